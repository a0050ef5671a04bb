/*
 * Offers a tool button whose popup exports the question on screen as an HTML page, in a picture or
 * a text variant. Visibility follows the signed-in user: each notification is checked against the
 * export account, and a change of the result is signalled so that the surrounding slot shows or
 * hides along with the button. Both menu entries lead into one coroutine, which copies the
 * question, runs the export under a modal spinner and ends in a snack bar for success or failure.
 * The account override and the sleeper are file-wide state shared by every menu.
 */
#include "widgets/exam/exam_export_menu.h"
#include "core/ui/l10n.h"

#include "controllers/exam_controller.h"
#include "core/async.h"
#include "core/localization.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/modal_progress.h"
#include "core/ui/page_navigator.h"
#include "services/provided_user.h"
#include "widgets/page_targets.h"

#include "build_settings.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <memory>
#include <utility>

namespace {

std::optional<QString> g_exportAccount;
Sleeper *g_sleeper = nullptr;

// Read anew at each user notification, so an override set later reaches an existing menu only with
// the next one. An override holding an empty string still wins over the build setting.
QString exportAccount()
{
    return g_exportAccount ? *g_exportAccount : QString::fromUtf8(BuildSettings::htmlExportAccount);
}

} // namespace

void ExamExportMenu::setExportAccount(std::optional<QString> account) { g_exportAccount = std::move(account); }

// The pointer is borrowed, not owned: the sleeper has to outlive every picture export started
// while it is set.
void ExamExportMenu::setSleeper(Sleeper *sleeper) { g_sleeper = sleeper; }

ExamExportMenu::ExamExportMenu(AppContext &context, ExamController *controller, QString examId, QWidget *parent)
    : QToolButton(parent), m_context(context), m_controller(controller), m_examId(std::move(examId)),
      m_popup(new QMenu(this))
{
    setObjectName(QStringLiteral("export_menu"));
    setIcon(MaterialIcons::icon(QStringLiteral("html"), Qt::white, 22));
    setIconSize(QSize(22, 22));
    setToolTip(QStringLiteral("Export Options"));
    setAccessibleName(QStringLiteral("Export Options"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setPopupMode(QToolButton::InstantPopup);

    m_popup->setObjectName(QStringLiteral("export_menu_popup"));
    const QColor ink(0x1f, 0x23, 0x28);
    QAction *image = m_popup->addAction(MaterialIcons::icon(QStringLiteral("image"), ink, 20),
                                        l10n(QStringLiteral("high_security"), QStringLiteral("High security (pictures)")));
    image->setObjectName(QStringLiteral("high_security"));
    // The triggered handler chooses the format by this data string, not by the object name or the
    // label, so the two must stay in step.
    image->setData(QStringLiteral("image"));
    QAction *pure = m_popup->addAction(MaterialIcons::icon(QStringLiteral("text_format"), ink, 20),
                                       l10n(QStringLiteral("fast_light_html"), QStringLiteral("Fast, light HTML")));
    pure->setObjectName(QStringLiteral("fast_light_html"));
    pure->setData(QStringLiteral("pure"));
    connect(m_popup, &QMenu::triggered, this, [this](QAction *action) {
        // Anything but "image" is the light page.
        if (action->data().toString() == QLatin1String("image"))
            spawn(_exportQuestionToImageHtml(), QStringLiteral("ExamScreen export"));
        else
            spawn(_exportQuestionToPureHtml(), QStringLiteral("ExamScreen export"));
    });
    setMenu(m_popup);

    // Starts hidden to match m_offered being false; without a ProvidedUser in the context nothing
    // ever shows it.
    hide();
    if (auto provided = context.get<ProvidedUser>())
        m_userSubscription = provided->subscribe(this, [this](const std::optional<AppUser> &user) { onUser(user); });
}

ExamExportMenu *ExamExportMenu::install(QWidget *screen, AppContext &context, ExamController *controller, QString examId)
{
    auto *place = screen ? screen->findChild<QWidget *>(QStringLiteral("slot_export_menu")) : nullptr;
    if (!place)
        return nullptr;
    auto *layout = new QHBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *menu = new ExamExportMenu(context, controller, std::move(examId), place);
    layout->addWidget(menu);
    // The constructor may already have changed the offer before anyone was connected, so the slot
    // takes the current state once here and follows the signal afterwards.
    place->setVisible(menu->isOffered());
    connect(menu, &ExamExportMenu::offeredChanged, place, &QWidget::setVisible);
    return menu;
}

void ExamExportMenu::onUser(const std::optional<AppUser> &user)
{
    const bool offered = QuestionHtmlExport::isExportAccount(user, exportAccount());
    setVisible(offered);
    // Stores the new value and compares the old one: false then true emits once, a second true
    // emits nothing.
    if (std::exchange(m_offered, offered) != offered)
        Q_EMIT offeredChanged(offered);
}

QCoro::Task<> ExamExportMenu::_exportQuestionToPureHtml() { return exportQuestion(HtmlExportFormat::pure); }

QCoro::Task<> ExamExportMenu::_exportQuestionToImageHtml() { return exportQuestion(HtmlExportFormat::image); }

QCoro::Task<> ExamExportMenu::exportQuestion(HtmlExportFormat format)
{
    // Taken before the first suspension, because the widget can be destroyed while the export
    // runs; members are touched again only after the guard below.
    QPointer<ExamExportMenu> self(this);
    if (!m_controller || !m_controller->currentQuestion())
        co_return;
    // A copy, so moving to another question during the export doesn't change what is exported.
    const Question question = *m_controller->currentQuestion();
    QuestionHtmlExport::Services services;
    if (format == HtmlExportFormat::image)
        services.capturer = std::make_shared<ViewPartCapturer>(window()->size(), g_sleeper);

    auto progress = std::make_unique<ModalProgress>(this, QString());
    QString fileName;
    std::optional<QString> failure;
    try {
        auto exporting = QuestionHtmlExport::run(format, question, m_examId, std::move(services));
        fileName = co_await exporting;
    } catch (...) {
        failure = redactSecrets(SilentReport::describe(std::current_exception()));
    }
    // A page closed meanwhile gets nothing; the upload has run anyway.
    SIMTRIAL_GUARD(self);
    // The spinner goes before either snack bar appears.
    progress.reset();
    if (failure) {
        m_context.showSnackBar(QStringLiteral("❌ Export failed: ") + *failure, SnackBar::Kind::Error, kSnackBarDuration);
        co_return;
    }
    showOutcome(format, fileName);
}

void ExamExportMenu::showOutcome(HtmlExportFormat format, const QString &fileName)
{
    const bool pictures = format == HtmlExportFormat::image;
    const QString text = pictures ? QStringLiteral("✅ Successfully exported to GitHub: ") + fileName
                                  : QStringLiteral("✅ Pure HTML uploaded successfully: ") + fileName;
    SnackBar::Action action;
    // Without a notes list target the action keeps its defaults and the snack bar gets no VIEW
    // label.
    if (auto pages = m_context.get<PageTargets>(); pages && pages->notesList) {
        action.label = QStringLiteral("VIEW");
        // Captures the context and a copy of the page maker rather than this, so the action
        // doesn't depend on the menu still existing; the navigator is looked up only on the click.
        action.onTriggered = [context = &m_context, make = pages->notesList] {
            if (PageNavigator *navigator = context->navigator())
                navigator->push(make());
        };
    }
    if (SnackBar *bar = m_context.showSnackBar(text, SnackBar::Kind::Success, kSnackBarDuration, std::move(action)))
        bar->setBackground(pictures ? kImageColor : kPureColor);
}
