#include "core/ui/page_navigator.h"

#include "core/console.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/ui/l10n.h"
#include "core/ui/result_latch.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMetaProperty>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

PageNavigator::PageNavigator(QWidget *parent) : QWidget(parent), m_stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("page_navigator"));
    m_stack->setObjectName(QStringLiteral("page_stack"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    Localization &texts = Localization::instance();
    m_locale = texts.locale();
    connect(&texts, &LocalizationSignals::localeChanged, this, &PageNavigator::followLocale);
}

void PageNavigator::followLocale(const QString &locale)
{
    const QString from = std::exchange(m_locale, locale);
    QList<QPointer<QWidget>> pages;
    for (const Entry &entry : m_entries)
        pages << entry.page;
    for (const QPointer<QWidget> &page : pages) {
        if (!page)
            continue;
        retranslateByKeys(page, from);
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(page, &change);
    }
}

void PageNavigator::retranslateByKeys(QWidget *root, const QString &fromLocale)
{
    if (!root)
        return;
    const Localization &texts = Localization::instance();
    static const char *const properties[] = {"fullText", "text", "toolTip", "accessibleName", "placeholderText",
                                             "windowTitle", "title"};
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        const QVariant explicitKey = widget->property("trKey");
        const QString key = explicitKey.isValid() ? explicitKey.toString() : widget->objectName();
        if (key.isEmpty())
            continue;
        const QString before = texts.lookupIn(fromLocale, key);
        const QString after = texts.lookup(key);
        if (Localization::isKeyReturned(key, before) || before == after)
            continue;
        // A button reads a lone "&" as a shortcut marker, so its text holds a translation
        // through literalText ("&" doubled): matched, and replaced, in that form.
        const QString escapedBefore = literalText(before);
        const bool isButton = qobject_cast<QAbstractButton *>(widget);
        const QMetaObject *meta = widget->metaObject();
        bool fullTextSet = false;
        for (const char *name : properties) {
            if (fullTextSet && qstrcmp(name, "text") == 0)
                continue; // the label cut its own text from the full one
            const int index = meta->indexOfProperty(name);
            if (index < 0 || !meta->property(index).isWritable())
                continue;
            const QVariant value = widget->property(name);
            if (value.typeId() != QMetaType::QString)
                continue;
            const QString shown = value.toString();
            const bool escaped = escapedBefore != before && shown == escapedBefore;
            if (shown != before && !escaped)
                continue;
            const bool literal = escaped || (isButton && qstrcmp(name, "text") == 0);
            widget->setProperty(name, literal ? literalText(after) : after);
            fullTextSet = fullTextSet || qstrcmp(name, "fullText") == 0;
        }
    }
}

namespace {
PageNavigator::ErrorViewBuilder &errorViewBuilder()
{
    static PageNavigator::ErrorViewBuilder builder;
    return builder;
}
} // namespace

QWidget *PageNavigator::build(const PageFactory &make)
{
    if (!make)
        return nullptr;
    const ErrorViewBuilder &errorView = errorViewBuilder();
    if (!errorView)
        return make();
    try {
        return make();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString details = SilentReport::describe(error);
        Console::print(QStringLiteral("❌ [Qt] Error while building a page: ") + details);
        SilentReport::report(error, QString::fromLatin1(pageBuildErrorContext));
        return errorView(details);
    }
}

void PageNavigator::setErrorViewBuilder(ErrorViewBuilder builder)
{
    errorViewBuilder() = std::move(builder);
}

PageNavigator::~PageNavigator()
{
    // Pages die with the stack after this destructor; their destroyed() must not
    // reach a half-destroyed navigator.
    for (Entry &entry : m_entries) {
        if (entry.page)
            disconnect(entry.page, nullptr, this, nullptr);
        if (entry.latch)
            entry.latch->fire();
    }
}

void PageNavigator::push(QWidget *page)
{
    add(page, nullptr);
    showTop();
}

QCoro::Task<QVariant> PageNavigator::pushForResult(QWidget *page)
{
    ResultLatch latch;
    add(page, &latch);
    showTop();
    co_return co_await latch.wait();
}

void PageNavigator::replace(QWidget *page)
{
    if (!page)
        return;
    if (!m_entries.empty())
        removeTop({});
    add(page, nullptr);
    showTop();
}

bool PageNavigator::pop(const QVariant &result)
{
    if (!canPop())
        return false;
    removeTop(result);
    showTop();
    return true;
}

void PageNavigator::popToFirst()
{
    while (canPop())
        removeTop({});
    showTop();
}

QWidget *PageNavigator::pageHost() const
{
    return m_stack;
}

QWidget *PageNavigator::currentPage() const
{
    return m_entries.empty() ? nullptr : m_entries.back().page.data();
}

QWidget *PageNavigator::pageAt(int index) const
{
    return index >= 0 && index < depth() ? m_entries[size_t(index)].page.data() : nullptr;
}

void PageNavigator::add(QWidget *page, ResultLatch *latch)
{
    const bool present = std::any_of(m_entries.begin(), m_entries.end(),
                                     [page](const Entry &e) { return e.page == page; });
    if (!page || present) {
        // Nothing to wait for: the caller's page is not (newly) on the stack.
        if (latch)
            latch->fire();
        return;
    }
    m_stack->addWidget(page);
    m_entries.push_back({page, latch});
    connect(page, &QObject::destroyed, this, &PageNavigator::pageDestroyed);
}

void PageNavigator::removeTop(const QVariant &result)
{
    Entry entry = m_entries.back();
    m_entries.pop_back();
    if (entry.page) {
        disconnect(entry.page, nullptr, this, nullptr);
        if (m_entries.empty() || !m_entries.back().page)
            m_stack->setCurrentIndex(-1);
        else
            m_stack->setCurrentWidget(m_entries.back().page);
        m_stack->removeWidget(entry.page);
        entry.page->hide();
        entry.page->deleteLater();
    }
    if (entry.latch)
        entry.latch->fire(result);
}

void PageNavigator::showTop()
{
    QWidget *top = currentPage();
    if (top)
        m_stack->setCurrentWidget(top);
    if (m_shown != top) {
        m_shown = top;
        Q_EMIT currentPageChanged(top);
    }
}

void PageNavigator::pageDestroyed(QObject *page)
{
    // A page deleted by someone else leaves the stack without a result.
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [page](const Entry &e) { return e.page.data() == page || e.page.isNull(); });
    if (it == m_entries.end())
        return;
    QPointer<ResultLatch> latch = it->latch;
    m_entries.erase(it);
    if (latch)
        latch->fire();
    showTop();
}
