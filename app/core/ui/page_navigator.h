#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <vector>

class QStackedWidget;
class ResultLatch;

// The main window's one page stack. Pages pushed here belong to the navigator and are
// deleted (later) when they leave the stack. The bottom page can never be popped.
//
// Language: every page follows a change of Localization's locale at once, without a
// restart and without losing what it holds. On localeChanged the navigator first runs
// retranslateByKeys() over each page on the stack, then sends the page
// QEvent::LanguageChange (Qt passes it on to every child). So a screen
//  - names each control by its translation key (or sets the dynamic property "trKey"
//    where the object name is taken), and those texts follow by themselves;
//  - overrides changeEvent() for QEvent::LanguageChange and sets again, in a
//    retranslate() of its own, what it composed (texts with arguments, joined texts),
//    keeping its state (a running exam goes on where it was);
//  - or, when it holds no state worth keeping, builds its body again there.
//
// Pages are made through build(): a page whose construction throws is printed and
// reported like any framework error, and the error view installed with
// setErrorViewBuilder takes its place. Without an error view the failure goes on to
// the caller.
class PageNavigator : public QWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget *()>;
    using ErrorViewBuilder = std::function<QWidget *(const QString &details)>;
    // The context of the silent report of a page that failed to build.
    static constexpr const char *pageBuildErrorContext = "Qt Framework Error (building a page)";

    explicit PageNavigator(QWidget *parent = nullptr);
    ~PageNavigator() override;

    // The page make() returns, or the error view when it throws.
    static QWidget *build(const PageFactory &make);
    // For the whole run; an empty builder lets failures through again.
    static void setErrorViewBuilder(ErrorViewBuilder builder);

    void push(const PageFactory &make) { push(build(make)); }
    QCoro::Task<QVariant> pushForResult(const PageFactory &make) { return pushForResult(build(make)); }
    void replace(const PageFactory &make) { replace(build(make)); }

    // A page already made (through build()).
    void push(QWidget *page);
    // Completes when the page leaves the stack: with the value given to pop(), or an
    // empty value when it was replaced, popped to first, deleted or the navigator went away.
    QCoro::Task<QVariant> pushForResult(QWidget *page);
    // The same, converted to T; nullopt when empty or not convertible.
    template <typename T>
    QCoro::Task<std::optional<T>> pushForResultAs(QWidget *page);

    // Puts page in place of the top page (or pushes it on an empty stack).
    void replace(QWidget *page);
    // Removes the top page with its result; false (and nothing happens) on the last page.
    bool pop(const QVariant &result = {});
    void popToFirst();

    // Puts the texts of `root` and its children into the present locale where they still
    // read the translation, in fromLocale, of their key ("trKey", else the object name),
    // as written or as literalText gave it: text (an elided label's full text), tool tip,
    // accessible name, placeholder, window title, title. A button's text, and a text
    // found in the literalText form, gets the new one through literalText. Texts the
    // screen composed are left alone.
    static void retranslateByKeys(QWidget *root, const QString &fromLocale);

    // The widget the pages live in. A page made as its child is pushed as it is; one
    // made elsewhere is moved in, which restyles every widget in it once more.
    QWidget *pageHost() const;

    QWidget *currentPage() const;
    int depth() const { return int(m_entries.size()); }
    QWidget *pageAt(int index) const;
    bool canPop() const { return depth() > 1; }

Q_SIGNALS:
    void currentPageChanged(QWidget *page);

private:
    struct Entry {
        QPointer<QWidget> page;
        QPointer<ResultLatch> latch;
    };

    void add(QWidget *page, ResultLatch *latch);
    void removeTop(const QVariant &result);
    void showTop();
    void pageDestroyed(QObject *page);

    void followLocale(const QString &locale);

    QStackedWidget *m_stack;
    std::vector<Entry> m_entries;
    QPointer<QWidget> m_shown;
    QString m_locale;
};

template <typename T>
QCoro::Task<std::optional<T>> PageNavigator::pushForResultAs(QWidget *page)
{
    const QVariant value = co_await pushForResult(page);
    if (value.isValid() && value.canConvert<T>())
        co_return value.value<T>();
    co_return std::nullopt;
}
