/*
 * Builds and drives the page on which a user works through an exam: a title bar, a stacked body
 * that shows one of five states, and a bottom area with the navigation. ExamScreen makes the
 * controller and the content; the controller's changed signal and a new user both lead to
 * render(), which refreshes the widgets in place from the controller's state. Input goes the other
 * way: answers and moves are handed to the controller, and a move passes first through a
 * comparison dialog run as a coroutine. The user decides the security wrapper, the watermark text,
 * the banner, the discussion and the guest limit. build() has to finish before the first render(),
 * which uses the widgets and tools made there.
 */
#include "screens/exam_screen.h"
#include "core/ui/elided_label.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"
#include "screens/exam/exam_admin_tools.h"
#include "screens/exam/exam_photo_search.h"
#include "screens/exam/exam_tutor_entry.h"
#include "screens/exam/exam_voice_mode.h"
#include "screens/question_search_screen.h"
#include "screens/sync_progress_dialog.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/silent_report.h"
#include "services/auth_service.h"
#include "services/error_report_service.h"
#include "services/admin_guard.h"
#include "services/provided_user.h"
#include "utils/exam_title_helper.h"
#include "widgets/ad_placement_widget.h"
#include "widgets/card_frame.h"
#include "widgets/discussion_widget.h"
#include "widgets/enhanced_security_watermark.h"
#include "widgets/exam/exam_export_menu.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/exam/question_view.h"
#include "widgets/exam/result_comparison_view.h"
#include "widgets/web_security_wrapper.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

const QColor kWhite(Qt::white);
const QColor kExamScreenRedAccent(0xff, 0x52, 0x52);
const QColor kOrange(0xef, 0x6c, 0x00);


// An empty, invisible place for a tool that comes later.
QWidget *slot(const QString &tool, QWidget *parent)
{
    // Hidden from the start, so the layout gives it no room until a tool fills and shows it. The
    // object name is the link to the tool: "voice_mode" becomes "slot_voice_mode", the place voice
    // mode fills. Renaming one side breaks that link without a compile error.
    auto *place = new QWidget(parent);
    place->setObjectName(QStringLiteral("slot_") + tool);
    place->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    place->hide();
    return place;
}

// A question with a cancel button and a default confirm button; accepted by confirm.
QDialog *makeChoiceDialog(QWidget *parent, const QString &name, const QString &title, const QString &text,
                          const QString &textName, const QString &confirmName, const QString &confirmLabel)
{
    // Nothing here shows the dialog: the caller awaits it and compares the result with
    // QDialog::Accepted. The parent must not be null, because its width is read below.
    QDialog *dialog = makeDialog(parent, name, title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(dialogTitle(title, dialog));
    auto *label = new QLabel(text, dialog);
    label->setObjectName(textName);
    // Plain text stops Qt from taking the words for markup, and keeps line breaks such as the
    // blank line in the login prompt.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = dialogButton(buttons, QStringLiteral("cancel"), l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")),
                                       QDialogButtonBox::RejectRole);
    QPushButton *confirm = dialogButton(buttons, confirmName, confirmLabel, QDialogButtonBox::AcceptRole);
    confirm->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // 32 pixels narrower than the parent, held between 280 and 440: a parent of 360 gives 328, one
    // of 1000 gives 440, and one of 200 gives 280.
    dialog->setMinimumWidth(std::min(440, std::max(280, parent->width() - 32)));
    return dialog;
}

// Publishing copies the question to the other databases, then shows it as published.
QCoro::Task<void> publishQuestion(QPointer<QWidget> parent, QPointer<ExamController> controller, Question question,
                                  std::shared_ptr<ProvidedUser> user)
{
    // The parameters are taken by value because the coroutine can outlive the call that started
    // it; references to the caller's objects could dangle after the await. A controller that is
    // already gone gives an empty exam id.
    const QString examId = controller ? controller->examId() : QString();
    auto copying = SyncProgressDialog::show(parent.data(), question, examId, std::move(user));
    co_await copying;
    // The page may have closed while the copying ran; then there is no local question left to
    // update.
    if (controller)
        controller->updateCurrentQuestionLocally(question);
}

} // namespace

// The order of the statements matters here: services and examId are both moved away, so whatever
// else needs them has to read them first.
ExamScreen::ExamScreen(AppContext &context, QString examId, bool usePowerSync, QString title, QColor color,
                       Services services, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("exam_screen"));
    std::optional<AppUser> user;
    if (auto provided = context.get<ProvidedUser>(); provided && provided->value())
        user = *provided->value();
    // Read before services moves into the controller, because the content needs the same timers.
    TimerFactory *timers = services.timers;
    // A guard supplied by the caller is kept; otherwise one is made that belongs to this screen.
    // It has to be in place before services is moved.
    if (!services.adminGuard)
        services.adminGuard = new AdminGuard(context, this);
    // examId goes in as a copy here, since the next statement still needs it and, as its last
    // user, moves it.
    m_controller = new ExamController(std::move(user), examId, usePowerSync, std::move(services), this);
    m_content = new ExamScreenContent(context, m_controller, std::move(title), std::move(color), std::move(examId),
                                      timers, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
}

// The destructor body runs before Qt deletes the child objects, so the controller is disposed
// while the content connected to it still exists.
ExamScreen::~ExamScreen() { m_controller->dispose(); }

// Reads the user first, because build() picks the wrapper and the watermark text from it. The
// signal and the user subscription are connected after build(), so neither can reach render() or
// onUser() while the widgets are missing.
ExamScreenContent::ExamScreenContent(AppContext &context, ExamController *controller, QString title, QColor color,
                                     QString examId, TimerFactory *timers, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_controller(controller)
    , m_title(std::move(title))
    , m_color(std::move(color))
    , m_examId(std::move(examId))
    , m_timers(timers)
{
    setObjectName(QStringLiteral("exam_screen_content"));
    if (auto provided = context.get<ProvidedUser>(); provided && provided->value())
        m_user = *provided->value();
    build();
    ExamExportMenu::install(this, context, controller, m_examId);
    connect(controller, &ExamController::changed, this, &ExamScreenContent::render);
    // The present user has been read above, so only later changes are of interest. Without a
    // ProvidedUser the page stays without a user for its whole life.
    if (auto provided = context.get<ProvidedUser>())
        m_userSubscription = provided->subscribe(
            this, [this](const std::optional<AppUser> &user) { onUser(user); }, WatchReplay::NewOnly);
    // Draws the state the controller is already in, without waiting for its next signal.
    render();
}

ExamScreenContent::~ExamScreenContent() = default;

// The first match wins, so the order matters: an id with both "powersync" and "supabase" gets
// sync_lock. Supabase ids with "200-301" get cloud, the others collections_bookmark.
// "cisco-350-401" also gets collections_bookmark, while "cisco-200-301" falls through to
// local_fire_department.
QString ExamScreenContent::_getDbBadgeIcon(const QString &examId)
{
    if (examId.contains(QLatin1String("powersync")))
        return QStringLiteral("sync_lock");
    if (examId.contains(QLatin1String("mongodb-")))
        return QStringLiteral("storage");
    if (examId.contains(QLatin1String("supabase-cisco-200-301"))
        || (examId.contains(QLatin1String("supabase")) && examId.contains(QLatin1String("200-301"))))
        return QStringLiteral("cloud");
    if (examId.contains(QLatin1String("supabase")))
        return QStringLiteral("collections_bookmark");
    if (examId.startsWith(QLatin1String("cisco-")) && !examId.contains(QLatin1String("200-301")))
        return QStringLiteral("collections_bookmark");
    return QStringLiteral("local_fire_department");
}

// Derived from the icon name, so the two cannot disagree about an id. An icon added to
// _getDbBadgeIcon() needs its own colour here, or it takes the orange at the end.
QColor ExamScreenContent::_getDbBadgeColor(const QString &examId)
{
    const QString icon = _getDbBadgeIcon(examId);
    if (icon == QLatin1String("sync_lock"))
        return QColor(0xFF1976D2);
    if (icon == QLatin1String("storage"))
        return QColor(0xFF388E3C);
    if (icon == QLatin1String("cloud"))
        return QColor(0xFF00796B);
    if (icon == QLatin1String("collections_bookmark"))
        return QColor(0xFF303F9F);
    return QColor(0xFFEF6C00);
}

// Having no user at all does not count as a guest, so the question limit and the countdown in
// _showComparisonAndNavigate() do not apply then.
bool ExamScreenContent::isGuest(const std::optional<AppUser> &user)
{
    return user && (user->isAnonymous || user->role == UserRole::guest);
}

// Takes the first that is not empty: the email, then the account's uid, then "Guest", so the
// watermark has a text in each case.
QString ExamScreenContent::watermarkIdentity(const std::optional<AppUser> &user)
{
    if (user && !user->email().isEmpty())
        return user->email();
    if (user && !user->account.uid.isEmpty())
        return user->account.uid;
    return QStringLiteral("Guest");
}

// Creates the widgets once; later changes go through the render methods. The title bar and the
// bottom area take m_page as their parent, so it is made first.
void ExamScreenContent::build()
{
    // Made without a parent on purpose: applyWrapper() takes the missing parent as the sign that
    // the page has not been placed yet.
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("exam_page"));
    auto *pageLayout = new QVBoxLayout(m_page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(buildTitleBar());

    m_body = new QStackedWidget(m_page);
    m_body->setObjectName(QStringLiteral("exam_body"));
    m_errorView = _buildErrorView();
    auto *progressPage = new QWidget;
    auto *progressLayout = new QVBoxLayout(progressPage);
    m_progress = new QProgressBar(progressPage);
    m_progress->setObjectName(QStringLiteral("exam_progress"));
    // An equal minimum and maximum turn the bar into a moving busy indicator, as the length of the
    // loading is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(160);
    progressLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    m_noQuestions = centredText(QStringLiteral("no_questions_available"),
                                l10n(QStringLiteral("no_questions_available"), QStringLiteral("No questions available")), nullptr);
    m_loadingQuestion = centredText(QStringLiteral("loading_question"),
                                    l10n(QStringLiteral("loading_question"), QStringLiteral("Loading question...")), nullptr);
    // The stack takes ownership of its pages, which is why they could be made without a parent.
    // renderBody() selects them by pointer, so their order carries no meaning beyond the first one
    // being current until the first render.
    m_body->addWidget(m_errorView);
    m_body->addWidget(progressPage);
    m_body->addWidget(m_noQuestions);
    m_body->addWidget(m_loadingQuestion);
    m_body->addWidget(buildColumn());
    // The stretch of 1 gives the spare height to the body; the title bar and the bottom area keep
    // the height they need.
    pageLayout->addWidget(m_body, 1);
    pageLayout->addWidget(buildBottomArea());

    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
    // Everyone but an admin gets the wrapper, and so does a page without a user.
    applyWrapper(!m_user || m_user->role != UserRole::admin);
    makeWatermark();
    // The tools come last, when the title bar and the bottom area with their named places exist.
    // render() calls m_adminTools and m_voice without a null check, so both must be made before it
    // first runs.
    m_adminTools = new ExamAdminTools(m_context, this, m_examId, m_timers);
    m_photoSearch = new ExamPhotoSearch(m_context, this, m_examId);
    m_tutorEntry = new ExamTutorEntry(m_context, this);
    m_voice = new ExamVoiceMode(m_context, this, m_timers);
}

// The voice state lives in ExamVoiceMode alone; these five pass it on and keep no copy. They may
// be called once build() has made m_voice.
bool ExamScreenContent::isVoiceMode() const { return m_voice->isVoiceMode(); }
bool ExamScreenContent::isListening() const { return m_voice->isListening(); }
QString ExamScreenContent::lastWords() const { return m_voice->lastWords(); }
int ExamScreenContent::voiceGeneration() const { return m_voice->voiceGeneration(); }
std::optional<int> ExamScreenContent::lastReadIndex() const { return m_voice->lastReadIndex(); }

QWidget *ExamScreenContent::buildTitleBar()
{
    auto *bar = new QFrame(m_page);
    // The style rule selects by this name. A rule for plain QFrame would also colour the frames
    // inside the bar, and a QLabel is a QFrame too.
    bar->setObjectName(QStringLiteral("exam_title_bar"));
    // The exam's own colour: no rule can name a colour from data.
    bar->setStyleSheet(QStringLiteral("QFrame#exam_title_bar { background-color: %1; }").arg(m_color.name()));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 6, 6, 6);
    layout->setSpacing(2);

    auto *back = iconButton(QStringLiteral("exam_back"), QStringLiteral("arrow_back"), kWhite,
                            l10n(QStringLiteral("back"), QStringLiteral("Back")), bar);
    back->setProperty("trKey", QStringLiteral("back"));
    connect(back, &QAbstractButton::clicked, this, &ExamScreenContent::leave);
    layout->addWidget(back);

    auto *heading = new QWidget(bar);
    auto *headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(4, 0, 4, 0);
    headingLayout->setSpacing(2);
    m_titleLabel = new ElidedLabel(m_title, heading, 0);
    m_titleLabel->setObjectName(QStringLiteral("exam_title"));
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The size is scaled from the label's own font, so the title follows the application's font:
    // 10 points become 11.5.
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    m_titleLabel->setFont(titleFont);
    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, kWhite);
    m_titleLabel->setPalette(titlePalette);
    setTextColour(m_titleLabel, Qt::white);
    headingLayout->addWidget(m_titleLabel);

    auto *badge = new QFrame(heading);
    badge->setObjectName(QStringLiteral("db_badge"));
    badge->setProperty("icon", _getDbBadgeIcon(m_examId));
    badge->setProperty("color", _getDbBadgeColor(m_examId));
    // The exam database's own colour, rounded: no rule can name a colour from data.
    badge->setStyleSheet(QStringLiteral("QFrame#db_badge { background-color: %1; border-radius: 4px; }")
                             .arg(_getDbBadgeColor(m_examId).name()));
    auto *badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(6, 1, 8, 1);
    badgeLayout->setSpacing(4);
    badgeLayout->addWidget(MaterialIcons::label(_getDbBadgeIcon(m_examId), kWhite, 12, badge));
    auto *badgeText = new QLabel(ExamTitleHelper::getExamDbLabel(m_examId), badge);
    badgeText->setObjectName(QStringLiteral("db_badge_label"));
    badgeText->setTextFormat(Qt::PlainText);
    setTextColour(badgeText, Qt::white);
    QFont badgeFont = badgeText->font();
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.8);
    badgeFont.setBold(true);
    badgeText->setFont(badgeFont);
    badgeLayout->addWidget(badgeText);
    headingLayout->addWidget(badge, 0, Qt::AlignLeft);
    // The heading takes the spare width, which pushes the tools to the right edge.
    layout->addWidget(heading, 1);

    // Tools in their order; the later ones fill their places.
    layout->addWidget(slot(QStringLiteral("ai_model_switch"), bar));
    layout->addWidget(slot(QStringLiteral("log_viewer"), bar));
    layout->addWidget(slot(QStringLiteral("export_menu"), bar));
    m_goToQuestion = iconButton(QStringLiteral("go_to_question"), QStringLiteral("search"), kWhite, QStringLiteral("Go to Question"), bar);
    connect(m_goToQuestion, &QAbstractButton::clicked, this, &ExamScreenContent::openQuestionSearch);
    layout->addWidget(m_goToQuestion);
    layout->addWidget(slot(QStringLiteral("photo_search"), bar));
    layout->addWidget(slot(QStringLiteral("voice_mode"), bar));
    layout->addWidget(slot(QStringLiteral("ai_tutor"), bar));
    auto *feedback = iconButton(QStringLiteral("feedback_support"), QStringLiteral("support"), kWhite,
                                l10n(QStringLiteral("feedback_support"), QStringLiteral("Feedback & Support")), bar);
    // The details are gathered at the click, not when the bar is built, so the report names the
    // question on screen at that moment. Without a current question it still goes out, with the
    // exam id alone.
    connect(feedback, &QAbstractButton::clicked, this, [this] {
        ErrorReportService::CaptureOptions options;
        if (m_user && !m_user->email().isEmpty())
            options.userEmail = m_user->email();
        options.examId = m_examId;
        if (m_controller && m_controller->currentQuestion()) {
            // The reference is used before the handler returns to the event loop; the strings in
            // the options are copies, so they stay valid while the report is sent.
            const Question &question = *m_controller->currentQuestion();
            options.questionId = QString::number(question.id);
            if (question.questionNumber)
                options.questionNumber = QString::number(*question.questionNumber);
        }
        spawn(ErrorReportService::captureAndSend(QStringLiteral("User feedback from Exam Screen"), options),
              QStringLiteral("ExamScreen feedback"));
    });
    layout->addWidget(feedback);
    return bar;
}

// Shared by the search button and the position label. The button is hidden when there are no
// questions, but the label calls in through the event filter, so the test for an empty list is
// made here for both.
void ExamScreenContent::openQuestionSearch()
{
    PageNavigator *navigator = m_context.navigator();
    if (!navigator || !m_controller || m_controller->questionKeys().isEmpty())
        return;
    navigator->push([this] { return new QuestionSearchScreen(m_context, m_controller); });
}

// A QLabel has no clicked signal, so a left button released on the position label stands in for
// one. Returning true ends the event there; other events and other widgets go to the base class.
bool ExamScreenContent::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_position && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        openQuestionSearch();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *ExamScreenContent::_buildErrorView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("exam_error_view"));
    auto *outer = new QVBoxLayout(view);
    // The stretches above and below the card centre it in the height, the alignment in the width.
    outer->setContentsMargins(16, 16, 16, 16);
    // White heading text as designed: it sits on a dark card.
    auto *card = new CardFrame(view);
    card->setLook(QColor(0x26, 0x32, 0x38), QColor(0x37, 0x47, 0x4f), 1, 12);
    card->setMaximumWidth(520);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(MaterialIcons::label(QStringLiteral("error_outline"), kExamScreenRedAccent, 64, card), 0, Qt::AlignHCenter);
    auto *heading = WidgetText::plain(QStringLiteral("載入題目時發生錯誤"), kWhite, true, 20.0 / 14.0, card);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto *text = WidgetText::plain(QStringLiteral("我們在載入測驗內容時遇到了一些問題。"), QColor(0xb0, 0xbe, 0xc5), false, 1.0, card);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *retry = new QPushButton(MaterialIcons::icon(QStringLiteral("refresh"), kWhite, 18),
                                  literalText(l10n(QStringLiteral("retry_tw"), QStringLiteral("Retry"))), card);
    retry->setObjectName(QStringLiteral("retry_tw"));
    retry->setDefault(true);
    auto *report = new QPushButton(MaterialIcons::icon(QStringLiteral("bug_report"), QColor(0xec, 0xef, 0xf1), 18),
                                   literalText(l10n(QStringLiteral("view_details_report"), QStringLiteral("View details / Report"))), card);
    report->setObjectName(QStringLiteral("view_details_report"));
    buttons->addStretch();
    buttons->addWidget(retry);
    buttons->addWidget(report);
    buttons->addStretch();
    layout->addLayout(buttons);
    outer->addStretch();
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();

    // The controller is tested at the click, not when the view is built. The handler cannot await,
    // so the loading is spawned with a name.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (m_controller)
            spawn(m_controller->_loadExam(), QStringLiteral("ExamController._loadExam"));
    });
    connect(report, &QPushButton::clicked, this, &ExamScreenContent::showErrorReport);
    return view;
}

void ExamScreenContent::showErrorReport()
{
    if (!m_controller)
        return;
    // The index is the controller's zero-based one, so the third question is reported as 2, while
    // the position label shows it as 3.
    const QString summary = QStringLiteral("ExamID: %1, Index: %2").arg(m_examId).arg(m_controller->currentIndex());
    const QString detail = m_controller->errorMessage().value_or(QStringLiteral("Unknown Error"));
    // The dialog's retry callback can run later than this method, when the page may be gone; it
    // therefore holds a guarded pointer to the controller and does not capture this.
    QPointer<ExamController> controller(m_controller);
    ErrorReportService::showErrorDialog(this, summary, detail, [controller] {
        if (controller)
            spawn(controller->_loadExam(), QStringLiteral("ExamController._loadExam"));
    });
}

QWidget *ExamScreenContent::buildColumn()
{
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("question_scroll"));
    // The column follows the width of the viewport, so texts wrap instead of running out sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("question_column"));
    auto *layout = new QVBoxLayout(m_column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);

    m_questionView = new QuestionView(m_context, m_column);
    // Both callbacks change the controller, not the view. The view gets the new answer and the
    // shown state back through setInputs() in renderBody(), so the controller stays the one place
    // that holds them.
    m_questionView->setOnAnswerSelected([this](const Json &value) {
        if (m_controller)
            m_controller->setAnswer(value);
    });
    m_questionView->setOnToggleShowAnswer([this] {
        if (m_controller)
            m_controller->toggleShowAnswer();
    });
    layout->addWidget(m_questionView);

    // Holds just its heading at first; renderExplanation() adds the view when an answer is first
    // shown. The discussion section below is filled in the same way.
    m_explanationSection = new QWidget(m_column);
    m_explanationSection->setObjectName(QStringLiteral("explanation_section"));
    auto *explanationLayout = new QVBoxLayout(m_explanationSection);
    explanationLayout->setContentsMargins(0, 0, 0, 0);
    explanationLayout->addWidget(WidgetText::plain(QStringLiteral("Explanation:"), QColor(0x1f, 0x23, 0x28), true, 18.0 / 14.0));
    layout->addWidget(m_explanationSection);

    m_discussionSection = new QWidget(m_column);
    m_discussionSection->setObjectName(QStringLiteral("discussion_section"));
    auto *discussionLayout = new QVBoxLayout(m_discussionSection);
    discussionLayout->setContentsMargins(0, 0, 0, 0);
    auto *discussionHeading = new QHBoxLayout;
    discussionHeading->addWidget(MaterialIcons::label(QStringLiteral("comment"), QColor(0x1f, 0x23, 0x28), 22));
    discussionHeading->addWidget(WidgetText::plain(QStringLiteral("Discussion"), QColor(0x1f, 0x23, 0x28), true, 18.0 / 14.0), 1);
    discussionLayout->addLayout(discussionHeading);
    discussionLayout->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde)));
    layout->addWidget(m_discussionSection);
    // Takes the height left over, so that a short question stays at the top instead of being
    // spread over the page.
    layout->addStretch();

    m_scroll->setWidget(m_column);
    return m_scroll;
}

QWidget *ExamScreenContent::buildBottomArea()
{
    m_bottom = new QFrame(m_page);
    m_bottom->setObjectName(QStringLiteral("bottom_area"));
    auto *layout = new QVBoxLayout(m_bottom);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_adminPanelSlot = slot(QStringLiteral("admin_panel"), m_bottom);
    layout->addWidget(m_adminPanelSlot);
    m_banner = new BannerAdWidget(m_context, nullptr, m_bottom);
    layout->addWidget(m_banner);

    auto *bar = new QWidget(m_bottom);
    bar->setObjectName(QStringLiteral("navigation_bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    const QColor ink(0x1f, 0x23, 0x28);
    m_previous = new QPushButton(MaterialIcons::icon(QStringLiteral("chevron_left"), ink, 20), QStringLiteral("Previous"), bar);
    m_previous->setObjectName(QStringLiteral("previous_question"));
    m_position = new QLabel(bar);
    m_position->setObjectName(QStringLiteral("question_position_chip"));
    m_position->setCursor(Qt::PointingHandCursor);
    m_position->setToolTip(QStringLiteral("Go to Question"));
    // Brings the label's mouse events to eventFilter(), which opens the search.
    m_position->installEventFilter(this);
    m_position->setAlignment(Qt::AlignCenter);
    m_next = new QPushButton(QStringLiteral("Next"), bar);
    m_next->setObjectName(QStringLiteral("next_question"));
    m_next->setIcon(MaterialIcons::icon(QStringLiteral("chevron_right"), kWhite, 20));
    // A button draws its icon before its text; the reversed direction puts the arrow after "Next".
    m_next->setLayoutDirection(Qt::RightToLeft);
    m_next->setDefault(true);
    // Shares the end of the row with the next button: renderBottom() shows one of the two,
    // depending on the position.
    m_submit = new QPushButton(MaterialIcons::icon(QStringLiteral("assignment_turned_in"), kWhite, 20),
                               QStringLiteral("Submit Exam"), bar);
    m_submit->setObjectName(QStringLiteral("submit_exam"));
    m_submit->setDefault(true);
    row->addWidget(m_previous);
    row->addStretch();
    row->addWidget(m_position);
    row->addStretch();
    row->addWidget(m_next);
    row->addWidget(m_submit);
    layout->addWidget(bar);

    // The three handlers start coroutines and return at once, since a click handler cannot wait
    // for a dialog. The coroutines check for themselves whether the page has survived the wait.
    connect(m_previous, &QPushButton::clicked, this,
            [this] { spawn(_showComparisonAndNavigate(false), QStringLiteral("ExamScreen previous")); });
    connect(m_next, &QPushButton::clicked, this,
            [this] { spawn(_showComparisonAndNavigate(true), QStringLiteral("ExamScreen next")); });
    connect(m_submit, &QPushButton::clicked, this,
            [this] { spawn(_showSubmitConfirmDialog(), QStringLiteral("ExamScreen submit")); });
    return m_bottom;
}

// Compares old and new before acting, so a change that alters neither the admin role nor the
// identity leaves the wrapper and the watermark as they are.
void ExamScreenContent::onUser(const std::optional<AppUser> &user)
{
    const bool wasAdmin = m_user && m_user->role == UserRole::admin;
    // Has to be taken before m_user is replaced, or the comparison below would set the new
    // identity against itself.
    const QString identity = watermarkIdentity(m_user);
    m_user = user;
    const bool admin = m_user && m_user->role == UserRole::admin;
    if (admin != wasAdmin)
        applyWrapper(!admin);
    if (identity != watermarkIdentity(m_user))
        makeWatermark();
    // Runs after every user change, because the banner and the discussion depend on the user as
    // well.
    render();
}

// Moves the same page between a wrapper and the bare layout. The page is not rebuilt, so its
// scroll position and its views survive a change of role.
void ExamScreenContent::applyWrapper(bool wrap)
{
    // The second condition matters on the first call for an admin: no wrapper is wanted and none
    // exists, yet the page has no parent and still has to be placed.
    if (wrap == bool(m_wrapper) && m_page->parentWidget())
        return;
    if (m_wrapper) {
        m_outer->removeWidget(m_wrapper);
        // Takes the page out of the wrapper before the wrapper is deleted; a widget deletes its
        // children, and the page would go with it.
        m_page->setParent(this);
        delete m_wrapper;
    }
    if (wrap) {
        m_wrapper = new WebSecurityWrapper(m_page, this);
        m_outer->addWidget(m_wrapper);
    } else {
        m_page->setParent(this);
        m_outer->addWidget(m_page);
    }
    // Changing a widget's parent hides it, so it has to be shown again.
    m_page->show();
    // A newly added child lies above its siblings and would cover the watermark.
    if (m_watermark)
        m_watermark->raise();
}

void ExamScreenContent::makeWatermark()
{
    // The identity is given at construction, so a changed one means a new watermark. A child made
    // after its parent is on screen stays hidden until it is shown, hence the show() below.
    delete m_watermark;
    m_watermark = new EnhancedSecurityWatermark(this, {watermarkIdentity(m_user), std::nullopt, 9, 8, 4});
    m_watermark->show();
    m_watermark->raise();
}

void ExamScreenContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_watermark)
        m_watermark->raise();
}

// Runs for the first draw, for each changed signal and for a new user, so it has to be cheap to
// repeat and must not assume that something changed. Voice mode comes last, when the widgets
// already show the question it follows.
void ExamScreenContent::render()
{
    if (!m_controller)
        return;
    renderBody();
    renderBottom();
    m_goToQuestion->setVisible(m_controller->totalQuestions() > 0);
    m_adminTools->render();
    m_voice->render();
}

// The first state that fits wins: error, loading, no questions, question not there yet, question.
// An error therefore hides the busy bar even if the controller is loading as well.
void ExamScreenContent::renderBody()
{
    const ExamController &controller = *m_controller;
    if (controller.errorMessage()) {
        m_body->setCurrentWidget(m_errorView);
        return;
    }
    if (controller.isLoading()) {
        // The stack holds the page around the bar, not the bar itself; setCurrentWidget() needs a
        // widget that was added to it.
        m_body->setCurrentWidget(m_progress->parentWidget());
        return;
    }
    if (controller.questionKeys().isEmpty()) {
        m_body->setCurrentWidget(m_noQuestions);
        return;
    }
    if (!controller.currentQuestion()) {
        m_body->setCurrentWidget(m_loadingQuestion);
        return;
    }
    const int index = controller.currentIndex();
    // value() gives an empty key for an index outside the list and a default Json for a question
    // without an answer, so neither case needs a branch.
    const QString key = controller.questionKeys().value(index);
    const Json answer = controller.answers().value(key, Json());
    m_questionView->setInputs(*controller.currentQuestion(), index, controller.totalQuestions(), answer,
                              controller.showAnswer());
    // Hiding the section keeps the view inside it, so showing the answer again refreshes that view
    // instead of making a new one.
    m_explanationSection->setVisible(controller.showAnswer());
    if (controller.showAnswer())
        renderExplanation(*controller.currentQuestion());
    // Whoever may discuss sees the thread, answer shown or not.
    const bool discussion = m_user && !m_user->isAnonymous && m_user->allowDiscussion;
    m_discussionSection->setVisible(discussion);
    if (discussion)
        renderDiscussion(*controller.currentQuestion());
    // Switched last, once the views hold the current question, so that the column does not come up
    // with the previous one.
    m_body->setCurrentWidget(m_scroll);
}

// Made when an answer is first shown, then refreshed in place.
void ExamScreenContent::renderExplanation(const Question &question)
{
    const QString language = m_controller->explanationLanguage();
    if (!m_explanationView) {
        // The callbacks stay with the view and may run after the controller is gone, so they hold
        // guarded pointers. The publishing one also keeps its own share of the provided user for
        // the coroutine it starts.
        QPointer<ExamController> controller(m_controller);
        m_explanationView = new ExplanationView(
            m_context, question, language,
            [controller](const QString &code) {
                if (controller)
                    controller->setExplanationLanguage(code);
            },
            [controller, page = QPointer<QWidget>(this), user = m_context.get<ProvidedUser>()](Question question) {
                return publishQuestion(page, controller, std::move(question), user);
            },
            [controller](const Question &updated) {
                if (controller)
                    controller->updateCurrentQuestionLocally(updated);
            },
            m_explanationSection);
        m_explanationSection->layout()->addWidget(m_explanationView);
    } else {
        m_explanationView->setInputs(question, language);
    }
}

// Made when first shown, then refreshed in place.
void ExamScreenContent::renderDiscussion(const Question &question)
{
    if (!m_discussionWidget) {
        QPointer<ExamController> controller(m_controller);
        m_discussionWidget = new DiscussionWidget(
            m_context, question, m_controller,
            [controller] {
                if (controller)
                    spawn(controller->refreshCurrentQuestion(), QStringLiteral("ExamController.refreshCurrentQuestion"));
            },
            m_discussionSection);
        m_discussionSection->layout()->addWidget(m_discussionWidget);
    } else {
        m_discussionWidget->setQuestion(question);
    }
}

// Derives the whole navigation from index and total. With 20 questions, index 4 reads "5 / 20";
// index 19 is the last, so the submit button takes the place of the next button.
void ExamScreenContent::renderBottom()
{
    const ExamController &controller = *m_controller;
    const int total = controller.totalQuestions();
    // Hides the area while loading or without questions, which also keeps a text such as "1 / 0"
    // off the screen.
    m_bottom->setVisible(!controller.isLoading() && total > 0);
    const bool admin = m_user && m_user->role == UserRole::admin;
    m_banner->setVisible(!admin);
    const int index = controller.currentIndex();
    m_previous->setEnabled(index >= 1);
    m_position->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(total));
    const bool last = index >= total - 1;
    m_next->setVisible(!last);
    m_submit->setVisible(last);
}

// Moves at once, without the comparison or the guest limit; _showComparisonAndNavigate() calls it
// after those checks. The ends of the list are left to the controller.
void ExamScreenContent::move(bool forward)
{
    if (!m_controller)
        return;
    if (forward)
        m_controller->nextQuestion();
    else
        m_controller->prevQuestion();
}

void ExamScreenContent::leave()
{
    PageNavigator *navigator = m_context.navigator();
    // The navigator's page is the ExamScreen around this widget, so that is what has to be
    // compared; the content itself counts when it has no parent.
    QWidget *page = parentWidget() ? parentWidget() : this;
    // Pops only while this page is on top. A second click, after the page has already gone from
    // the top, would otherwise take away the page beneath it.
    if (navigator && navigator->currentPage() == page && navigator->canPop())
        navigator->pop();
}

void ExamScreenContent::_showSnackBar(const QString &text) { m_context.showSnackBar(text); }

void ExamScreenContent::_openAiTutorBottomSheet(const Question &question, std::optional<QString> initialQuestion,
                                                std::optional<QString> customImageBase64)
{
    m_tutorEntry->_openAiTutorBottomSheet(question, std::move(initialQuestion), std::move(customImageBase64));
}

// Shows the given answer against the question, waits for the dialog and moves only when it was
// accepted. Closing it in another way leaves the user on the same question.
QCoro::Task<> ExamScreenContent::_showComparisonAndNavigate(bool forward)
{
    // The page can be deleted while a dialog is open. After each await, self and controller have
    // to be tested before a member is used.
    QPointer<ExamScreenContent> self(this);
    QPointer<ExamController> controller(m_controller);
    if (!controller)
        co_return;
    // There is nothing to compare yet, so the move happens without a dialog.
    if (!controller->currentQuestion()) {
        move(forward);
        co_return;
    }
    const bool guest = isGuest(m_user);
    // The index is zero-based: with a limit of 10 it stops a guest who goes forward from index 9,
    // the tenth question. Going back stays open to guests.
    if (guest && forward && controller->currentIndex() >= kGuestQuestionLimit - 1) {
        co_await _showLoginPrompt();
        co_return;
    }

    // Copies of the question and the answer, so the dialog keeps showing what was current at the
    // click even if the controller moves on while it is open.
    const Question question = *controller->currentQuestion();
    const Json answer = controller->answers().value(controller->questionKeys().value(controller->currentIndex()), Json());

    QDialog *dialog = makeDialog(this, QStringLiteral("result_comparison"),
                                 l10n(QStringLiteral("result_comparison"), QStringLiteral("Result Comparison")), true);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(dialogTitle(l10n(QStringLiteral("result_comparison"), QStringLiteral("Result Comparison")), dialog));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *view = new ResultComparisonView(question, answer);
    scroll->setWidget(view);
    layout->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *button = dialogButton(buttons, QStringLiteral("result_comparison_button"), QStringLiteral("Confirm"),
                                       QDialogButtonBox::AcceptRole);
    button->setDefault(true);
    if (guest) {
        auto *countdown = new QLabel(dialog);
        countdown->setObjectName(QStringLiteral("guest_countdown"));
        countdown->setTextFormat(Qt::PlainText);
        countdown->setWordWrap(true);
        countdown->setProperty("role", QStringLiteral("strong"));
        setTextColour(countdown, kOrange);
        layout->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde), dialog));
        layout->addWidget(countdown);
        // The raw pointers are children of the dialog, and so are the timers that call this later;
        // the calls end before the label and the button go.
        const auto show = [countdown, button](int n) {
            countdown->setText(QStringLiteral("Guest Mode: Auto-advancing in %1 seconds...").arg(n));
            button->setText(QStringLiteral("Wait (%1)").arg(n));
        };
        show(kGuestCountdownStart);
        // A guest cannot confirm by hand: the button stays disabled and is not connected, and the
        // countdown accepts the dialog instead.
        button->setEnabled(false);
        QPointer<QDialog> shown(dialog);
        _handleCountdown(dialog, show, [shown] {
            if (shown)
                shown->accept();
        });
    } else {
        connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    }
    layout->addWidget(buttons);
    // As tall as the comparison needs, within the page; longer ones scroll.
    const int dialogWidth = std::min(560, std::max(280, width() - 32));
    dialog->setMinimumWidth(dialogWidth);
    const int viewWidth = dialogWidth - 40;
    // Wrapped text gets taller as it gets narrower, so the height is asked for at the real width;
    // the size hint serves views without that relation.
    const int contentHeight = view->hasHeightForWidth() ? view->heightForWidth(viewWidth) : view->sizeHint().height();
    // On a page 800 high there is room for 540: a comparison of 300 gets 304 and shows in full,
    // one of 900 gets 540 and scrolls. On low pages the room does not fall below 160.
    scroll->setMinimumHeight(std::min(contentHeight + 4, std::max(160, height() - 260)));
    dialog->adjustSize();

    const int result = co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
    if (result != QDialog::Accepted || !controller)
        co_return;
    move(forward);
}

// Waits one second, then ticks once a second. The ticks pass 5, 4, 3, 2, 1 and 0 to onTick, so the
// 5 comes about two seconds after the start and onDone follows the 0 about five seconds later.
void ExamScreenContent::_handleCountdown(QDialog *dialog, std::function<void(int)> onTick, std::function<void()> onDone)
{
    // Both timers belong to the dialog: they stop with it.
    TimerFactory &timers = TimerFactory::orSystem(m_timers);
    QPointer<QDialog> shown(dialog);
    Timer *delay = timers.create(dialog);
    delay->setSingleShot(true);
    Timer *ticker = timers.create(dialog);
    // The count has to outlive this function, so it sits on the heap and the ticker's handler
    // keeps it alive.
    auto tick = std::make_shared<int>(0);
    // The delay is started before the caller shows the dialog. If the dialog is not visible when
    // the second is over, the ticker does not start and onDone is not called.
    connect(delay, &Timer::timeout, dialog, [shown, ticker] {
        if (shown && shown->isVisible())
            ticker->start(1s);
    });
    connect(ticker, &Timer::timeout, dialog, [shown, ticker, tick, onTick = std::move(onTick), onDone = std::move(onDone)] {
        if (!shown || !shown->isVisible()) {
            ticker->stop();
            return;
        }
        // Reads the count, then raises it: the first tick gives 5 - 0 = 5, the sixth 5 - 5 = 0,
        // which ends the countdown.
        const int n = 5 - (*tick)++;
        onTick(n);
        if (n <= 0) {
            // Stopped before onDone, which closes the dialog, so that no further tick can come and
            // call it twice.
            ticker->stop();
            onDone();
        }
    });
    delay->start(1s);
}

// Accepting signs the guest account out and returns to the first page; the method starts no login
// itself. A failed sign-out leaves the user where they are, with a message.
QCoro::Task<> ExamScreenContent::_showLoginPrompt()
{
    QPointer<ExamScreenContent> self(this);
    QDialog *dialog = makeChoiceDialog(
        this, QStringLiteral("login_required"), QStringLiteral("Login Required"),
        QStringLiteral("Guest accounts are limited to the first 10 questions.\n\nPlease log in with your Google account "
                       "to access all approved questions and features."),
        QStringLiteral("login_required_text"), QStringLiteral("login_via_google"), QStringLiteral("Log In via Google"));

    const int result = co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
    if (result != QDialog::Accepted)
        co_return;
    QString failure;
    // The failure is kept as text and dealt with after the guard, because the page may have gone
    // during the sign-out. A missing account service is thrown as an error too, so it ends in the
    // same message.
    try {
        AuthService *accounts = AuthService::instance();
        if (!accounts)
            throw StateError(QStringLiteral("No account service"));
        auto signOut = accounts->signOut();
        co_await signOut;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    if (!failure.isEmpty()) {
        Console::print(QStringLiteral("Logout Error: ") + failure);
        _showSnackBar(QStringLiteral("Error: ") + failure);
        co_return;
    }
    // Goes back past this page to the navigator's first one, since the exam was opened for the
    // account that has just been signed out.
    if (PageNavigator *navigator = m_context.navigator())
        navigator->popToFirst();
}

QCoro::Task<> ExamScreenContent::_showSubmitConfirmDialog()
{
    QPointer<ExamScreenContent> self(this);
    const QString title = l10n(QStringLiteral("submit_exam_title"), QStringLiteral("Submit Exam"));
    QDialog *dialog = makeChoiceDialog(
        this, QStringLiteral("submit_exam_dialog"), title,
        l10n(QStringLiteral("submit_exam_content"), QStringLiteral("Are you sure you want to submit?")),
        QStringLiteral("submit_exam_content"), QStringLiteral("confirm_submit"),
        l10n(QStringLiteral("confirm_submit"), QStringLiteral("Submit")));

    const int result = co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
    // Takes the same way out as the back button, with its test that this page is still on top.
    if (result == QDialog::Accepted)
        leave();
}
