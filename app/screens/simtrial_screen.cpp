/*
 * Runs the timed exam page, showing one question at a time under a countdown and ending in a
 * submission and the report. The constructor builds the widget tree once; later redraws come from
 * the controller, through refresh on its changed signal and updateCountdown on its clock signal,
 * while answers and the step to the next question go back to it. The exam is handed in by
 * _submitAndNavigate, confirmClose or the destructor, which share _hasNavigated as the mark that
 * leaving has begun. User updates take a separate path through onUser and touch the wrapper and
 * the watermark.
 */
#include "screens/simtrial_screen.h"
#include "core/ui/widget_kit.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "screens/simtrial_report_screen.h"
#include "screens/simtrial_style.h"
#include "services/provided_user.h"
#include "utils/exam_title_helper.h"
#include "widgets/ad_placement_widget.h"
#include "widgets/card_frame.h"
#include "core/ui/elided_label.h"
#include "widgets/enhanced_security_watermark.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/question_view.h"
#include "widgets/exam/safe_image_widget.h"
#include "widgets/question_options_widget.h"
#include "widgets/web_security_wrapper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
namespace Style = SimtrialStyle;
// The limit itself still counts as calm: both colour functions test with >=, so 300 is green and
// 299 is the first warning second.
constexpr int kWarningSeconds = 300;

// Empties a box but keeps its layout: a layout is not a QWidget, so the search passes it over and
// showQuestion can go on adding to box->layout().
void clearBox(QWidget *box)
{
    // The search returns a list of its own, so children may leave the box during the loop. Only
    // direct children are listed, as deeper widgets belong to them.
    for (QWidget *child : box->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        WidgetText::retire(child);
}

// The email wins over the uid, and an account with both empty is labelled like no user at all, so
// the watermark text is not blank.
QString watermarkLabelOf(const std::optional<AppUser> &user)
{
    if (user && !user->email().isEmpty())
        return user->email();
    if (user && !user->account.uid.isEmpty())
        return user->account.uid;
    return QStringLiteral("Guest");
}
} // namespace

// The string and colour parameters are moved into the members, so the body must read examId, title
// and color, not the names with the trailing underscore, which are left moved-from.
SimtrialScreen::SimtrialScreen(AppContext &context, QString examId_, bool usePowerSync_, int questionCount_,
                               int timeLimitMinutes_, QString title_, std::optional<QColor> color_,
                               SimtrialController::Services services, QWidget *parent)
    : QWidget(parent)
    , examId(std::move(examId_))
    , usePowerSync(usePowerSync_)
    , questionCount(questionCount_)
    , timeLimitMinutes(timeLimitMinutes_)
    , title(std::move(title_))
    , color(std::move(color_))
    , m_context(context)
{
    setObjectName(QStringLiteral("simtrial_screen"));
    const auto provided = context.get<ProvidedUser>();
    // Read before the controller is made, because the controller takes the user in its
    // constructor. With no provider or no signed-in user, m_user stays empty.
    if (provided && provided->value())
        m_user = *provided->value();
    // Held by shared pointer because the report reads the same controller after this page has been
    // replaced.
    m_controller = std::make_shared<SimtrialController>(m_user, examId, usePowerSync, questionCount, timeLimitMinutes,
                                                        std::move(services));

    m_rootLayout = new QVBoxLayout(this);
    m_rootLayout->setContentsMargins(0, 0, 0, 0);
    m_rootLayout->setSpacing(0);
    // The whole page hangs under this one widget, so placeContent can put it inside the security
    // wrapper or straight into the root layout without building it again.
    m_content = new QWidget(this);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Title bar: exit, two title lines, countdown.
    QHBoxLayout *barLayout = nullptr;
    QWidget *bar = Style::titleBar(m_content, QStringLiteral("simtrial_app_bar"), barLayout);
    barLayout->setContentsMargins(8, 6, 12, 6);
    auto *exit = new QPushButton(bar);
    exit->setObjectName(QStringLiteral("simtrial_exit"));
    exit->setIcon(MaterialIcons::icon(QStringLiteral("exit_to_app"), Style::text, 24));
    Style::flat(exit);
    exit->setToolTip(QStringLiteral("中途交卷退出"));
    exit->setAccessibleName(exit->toolTip());
    barLayout->addWidget(exit);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    // One line each, cut with an ellipsis on a narrow window.
    auto *titleLabel = new ElidedLabel(title, bar);
    titleLabel->setObjectName(QStringLiteral("simtrial_title"));
    QFont titleFont = titleLabel->font();
    titleFont.setBold(true);
    // A font sized in pixels reports a point size of -1; scaling that would give an invalid size,
    // so such a font is left as it is.
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    titleLabel->setFont(titleFont);
    setTextColour(titleLabel, Style::text);
    auto *subtitle = new ElidedLabel(QStringLiteral("模擬測驗 • ") + ExamTitleHelper::getExamDbLabel(examId), bar);
    subtitle->setObjectName(QStringLiteral("simtrial_subtitle"));
    QFont subtitleFont = subtitle->font();
    if (subtitleFont.pointSizeF() > 0)
        subtitleFont.setPointSizeF(subtitleFont.pointSizeF() * 0.85);
    subtitle->setFont(subtitleFont);
    setTextColour(subtitle, Style::grey);
    titles->addWidget(titleLabel);
    titles->addWidget(subtitle);
    // The stretch gives the titles all the spare width, which keeps the countdown at the right
    // edge and makes the titles the part that shrinks.
    barLayout->addLayout(titles, 1);
    m_countdownIcon = new QLabel(bar);
    m_countdownIcon->setObjectName(QStringLiteral("simtrial_countdown_icon"));
    m_countdownIcon->setFixedSize(22, 22);
    m_countdown = new QLabel(bar);
    m_countdown->setObjectName(QStringLiteral("simtrial_countdown"));
    QFont clockFont = WidgetText::courier();
    clockFont.setPointSizeF(18);
    clockFont.setBold(true);
    m_countdown->setFont(clockFont);
    barLayout->addWidget(m_countdownIcon);
    barLayout->addWidget(m_countdown);
    layout->addWidget(bar);

    // Body: loading, error, or the question page.
    m_body = new QStackedWidget(m_content);
    // The order of the addWidget calls on m_body matters: refresh selects by number, 0 for
    // loading, 1 for the error and 2 for the question.
    auto *loading = new QWidget(m_body);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    spinner->setObjectName(QStringLiteral("simtrial_loading"));
    // An empty range turns the bar into a busy indicator, since the loading time is not known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_body->addWidget(loading);

    auto *errorPage = new QWidget(m_body);
    auto *errorLayout = new QVBoxLayout(errorPage);
    errorLayout->addStretch(1);
    errorLayout->addWidget(MaterialIcons::label(QStringLiteral("error"), Style::red, 48, errorPage), 0, Qt::AlignHCenter);
    m_error = WidgetText::plain(QString(), Style::red);
    m_error->setObjectName(QStringLiteral("simtrial_error"));
    m_error->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(m_error);
    errorLayout->addStretch(1);
    m_body->addWidget(errorPage);

    auto *page = new QWidget(m_body);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    m_progress = new QProgressBar(page);
    m_progress->setObjectName(QStringLiteral("simtrial_progress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    // Square, thin, in the exam's own colour: no rule can name a colour from data.
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 0; background-color: #e4e8ec; }"
                                             "QProgressBar::chunk { background-color: %1; border-radius: 0; }")
                                  .arg(accent().name()));
    pageLayout->addWidget(m_progress);
    m_scroll = new QScrollArea(page);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent; the scroll area takes ownership in setWidget below.
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(16, 16, 16, 16);
    columnLayout->setSpacing(12);
    auto *head = new QHBoxLayout;
    m_position = WidgetText::plain(QString(), Style::text, true, 1.1);
    m_position->setObjectName(QStringLiteral("simtrial_position"));
    m_position->setWordWrap(false);
    head->addWidget(m_position);
    head->addStretch(1);
    // This box, m_imagesBox and m_imageButtonBox start empty and are refilled by showQuestion for
    // each new question. Each needs its layout from the start, because showQuestion uses layout()
    // without a null check.
    m_badgeBox = new QWidget(column);
    auto *badgeLayout = new QHBoxLayout(m_badgeBox);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    head->addWidget(m_badgeBox);
    columnLayout->addLayout(head);
    columnLayout->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde), column));
    m_imagesBox = new QWidget(column);
    m_imagesBox->setObjectName(QStringLiteral("question_images"));
    auto *imagesLayout = new QVBoxLayout(m_imagesBox);
    imagesLayout->setContentsMargins(0, 0, 0, 0);
    imagesLayout->setSpacing(16);
    columnLayout->addWidget(m_imagesBox);
    m_questionText = WidgetText::plain(QString(), Style::text, false, 1.1);
    m_questionText->setObjectName(QStringLiteral("simtrial_question_text"));
    m_questionText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    columnLayout->addWidget(m_questionText);
    auto *select = WidgetText::plain(QStringLiteral("請選擇答案 (Select Option):"), Style::grey, true);
    select->setObjectName(QStringLiteral("simtrial_select_option"));
    columnLayout->addWidget(select);
    m_options = new QuestionOptionsWidget(column);
    // The callback holds the controller weakly, so the options widget does not prolong its life,
    // and a selection arriving after it has gone is dropped.
    const std::weak_ptr<SimtrialController> weak = m_controller;
    m_options->setOnAnswerSelected([weak](const Json &value) {
        if (const auto controller = weak.lock())
            controller->selectAnswer(value);
    });
    columnLayout->addWidget(m_options);
    m_imageButtonBox = new QWidget(column);
    auto *imageButtonLayout = new QHBoxLayout(m_imageButtonBox);
    imageButtonLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch pushes the image button to the right. It survives clearBox, being a layout item
    // and not a widget.
    imageButtonLayout->addStretch(1);
    columnLayout->addWidget(m_imageButtonBox);
    columnLayout->addStretch(1);
    m_scroll->setWidget(column);
    pageLayout->addWidget(m_scroll, 1);
    m_body->addWidget(page);
    layout->addWidget(m_body, 1);

    // Bottom: answered state and the one way forward.
    m_bottom = new QWidget(m_content);
    m_bottom->setObjectName(QStringLiteral("simtrial_bottom"));
    auto *bottomLayout = new QHBoxLayout(m_bottom);
    bottomLayout->setContentsMargins(16, 8, 16, 8);
    m_answerState = new QLabel(m_bottom);
    m_answerState->setObjectName(QStringLiteral("simtrial_answer_state"));
    m_answerState->setProperty("role", QStringLiteral("strong"));
    bottomLayout->addWidget(m_answerState);
    bottomLayout->addStretch(1);
    m_next = new QPushButton(QStringLiteral("下一題 (Next)"), m_bottom);
    m_next->setObjectName(QStringLiteral("simtrial_next"));
    m_next->setIcon(MaterialIcons::icon(QStringLiteral("chevron_right"), Qt::white, 20));
    // Reversing the direction puts the arrow after the text instead of before it.
    m_next->setLayoutDirection(Qt::RightToLeft);
    Style::fill(m_next, accent());
    // Both buttons exist for the whole exam; refresh shows Submit on the last question and Next on
    // the others.
    m_submit = new QPushButton(QStringLiteral("交卷 (Submit Exam)"), m_bottom);
    m_submit->setObjectName(QStringLiteral("simtrial_submit"));
    m_submit->setIcon(MaterialIcons::icon(QStringLiteral("check"), Qt::white, 20));
    Style::fill(m_submit, Style::red);
    bottomLayout->addWidget(m_next);
    bottomLayout->addWidget(m_submit);
    layout->addWidget(m_bottom);
    layout->addWidget(new BannerAdWidget(context, nullptr, m_content));

    connect(exit, &QPushButton::clicked, this, &SimtrialScreen::requestExit);
    connect(m_next, &QPushButton::clicked, this, [this] { m_controller->nextQuestion(); });
    connect(m_submit, &QPushButton::clicked, this, &SimtrialScreen::_showSubmitConfirmDialog);
    // Passing this as the receiver ends both controller connections with the page, which matters
    // because the report can keep the controller alive for longer.
    connect(m_controller.get(), &SimtrialController::changed, this, &SimtrialScreen::refresh);
    connect(m_controller.get(), &SimtrialController::timeRemainingChanged, this, &SimtrialScreen::updateCountdown);

    // An administrator gets the bare content; any other role, and nobody signed in, gets the
    // wrapper. This first placement uses the user read above.
    placeContent(!m_user || m_user->role != UserRole::admin);
    // The subscription is tied to this page and feeds later user changes to onUser. Without a
    // provider no user can arrive that way, so onUser is called once by hand to create the "Guest"
    // watermark.
    if (provided)
        m_userSubscription = provided->subscribe(this, [this](const std::optional<AppUser> &user) { onUser(user); });
    else
        onUser(std::nullopt);
    // The signals report changes only, so the starting time and state are drawn by hand, after
    // every widget they touch exists.
    updateCountdown(m_controller->timeRemaining());
    refresh();
}

// An exam that never got its questions is not submitted here, and neither is one already handed in
// by _submitAndNavigate or confirmClose, as both set _hasNavigated first.
SimtrialScreen::~SimtrialScreen()
{
    // The report may still hold the controller: stop it, keep its results.
    m_controller->dispose();
    // Taken away without the report (the gate rerouted, the app quit): what was
    // answered still counts and every question is recorded.
    if (!_hasNavigated && !m_controller->questions().isEmpty())
        m_controller->submitExam();
}

QColor SimtrialScreen::accent() const { return color.value_or(Style::blueAccent); }

// Splits the seconds by division and remainder: 3725 gives 3725 / 3600 = 1, then 125 / 60 = 2,
// then 3725 % 60 = 5, shown as "01:02:05". Two digits are a minimum, so 100 hours would show
// three.
QString SimtrialScreen::_formatTime(int seconds)
{
    // A count below zero is shown as "00:00:00", since a negative remainder would put minus signs
    // in the text.
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s % 3600 / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The icon changes colour once, at the limit, and then stays red while the digits beside it
// alternate.
QColor SimtrialScreen::countdownIconColor(int seconds) { return seconds >= kWarningSeconds ? Style::green : Style::red; }

QColor SimtrialScreen::countdownTextColor(int seconds)
{
    if (seconds >= kWarningSeconds)
        return Style::green;
    // Odd seconds are orange and even ones red, so the digits blink as the time falls: 300 is
    // green, 299 orange, 298 red, and 0 ends on red.
    return seconds % 2 == 1 ? Style::orange : Style::red;
}

void SimtrialScreen::updateCountdown(int seconds)
{
    // Drawn again on each call, because the colour depends on the time; the device pixel ratio
    // keeps the icon sharp on a scaled display.
    m_countdownIcon->setPixmap(MaterialIcons::pixmap(QStringLiteral("timer"), countdownIconColor(seconds), 22,
                                                     devicePixelRatioF()));
    m_countdown->setText(_formatTime(seconds));
    setTextColour(m_countdown, countdownTextColor(seconds));
}

void SimtrialScreen::placeContent(bool wrapped)
{
    // A first call with wrapped false would already match the unset wrapper and return with the
    // content in no layout; m_placed makes sure the first call goes through.
    if (m_placed && wrapped == bool(m_wrapper))
        return;
    m_placed = true;
    const QPointer<QWidget> old = m_wrapper;
    if (wrapped) {
        m_wrapper = new WebSecurityWrapper(m_content, this);
        m_rootLayout->addWidget(m_wrapper);
    } else {
        m_content->setParent(this);
        m_rootLayout->addWidget(m_content);
        // In Qt, setParent hides the widget even when the parent stays the same, so the content
        // has to be shown again.
        m_content->show();
    }
    if (old && old != m_wrapper)
        delete old;
}

// Runs for each user update, and once directly when there is no provider. It changes only what
// depends on the user; the exam and its answers stay untouched.
void SimtrialScreen::onUser(const std::optional<AppUser> &user)
{
    m_user = user;
    placeContent(!user || user->role != UserRole::admin);
    const QString label = watermarkLabelOf(user);
    // The label is fixed when the watermark is built, so a new label needs a new widget. An update
    // that leaves the label alone keeps the present one.
    if (!m_watermark || label != m_watermarkLabel) {
        delete m_watermark;
        m_watermarkLabel = label;
        m_watermark = new EnhancedSecurityWatermark(this, {label, std::nullopt, 9, 8, 4});
        m_watermark->show();
    }
    // Placing the content can put a newer sibling on top, so the watermark is raised even when it
    // was not rebuilt.
    m_watermark->raise();
}

void SimtrialScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_watermark)
        m_watermark->raise();
}

// Brings the page in line with the controller and may run at any time. Loading is tested before
// the error, and the error before the question, so an old message cannot cover a new load.
void SimtrialScreen::refresh()
{
    SimtrialController &controller = *m_controller;
    if (controller.isSubmitted() && !_hasNavigated && !m_navigationScheduled) {
        // The countdown ran out: leave once the current event is done.
        m_navigationScheduled = true;
        if (m_imageButton)
            m_imageButton->closeSheet();
        // Leaving replaces this page, which should not happen inside the controller's signal that
        // led here. With this as the context, the call is dropped if the page is destroyed first.
        QTimer::singleShot(0, this, [this] { _submitAndNavigate(); });
    }
    const auto question = controller.currentQuestion();
    if (controller.isLoading()) {
        m_body->setCurrentIndex(0);
    } else if (controller.errorMessage()) {
        m_error->setText(*controller.errorMessage());
        m_body->setCurrentIndex(1);
    } else if (!question) {
        // No load, no error and no question yet: the spinner is shown instead of an empty page.
        m_body->setCurrentIndex(0);
    } else {
        m_body->setCurrentIndex(2);
        showQuestion(*question);
    }
    const bool answering = !controller.isLoading() && !controller.errorMessage() && question;
    // With no question on screen there is nothing to answer or submit, so the whole bottom bar
    // goes, and the return below protects the question-> accesses that follow.
    m_bottom->setVisible(answering);
    if (!answering)
        return;
    // The index counts from zero: with 40 questions, index 39 is the last, since 39 + 1 == 40.
    const bool last = controller.currentIndex() + 1 == controller.questions().size();
    m_next->setVisible(!last);
    m_submit->setVisible(last);
    // Presence in the map decides, not the content of the answer.
    const bool answered = controller.userAnswers().contains(question->id);
    m_answerState->setText(answered ? QStringLiteral("已選答 (Answered)") : QStringLiteral("未選答 (Unanswered)"));
    setTextColour(m_answerState, answered ? Style::green : Style::orange);
}

// Works in two parts: progress and answer are updated on every call, while the text, badge and
// images are rebuilt only when the question id changes.
void SimtrialScreen::showQuestion(const Question &question)
{
    SimtrialController &controller = *m_controller;
    const int total = int(controller.questions().size());
    m_progress->setRange(0, total);
    // One-based, so the first of 40 questions already shows 1/40 and the last fills the bar.
    m_progress->setValue(controller.currentIndex() + 1);
    const Json answer = controller.answerFor(question);
    m_options->setInputs(question, answer, false);
    // The image button carries its own copy of the answer state, so it has to be told as well; the
    // pointer is null for a question without images.
    if (m_imageButton)
        m_imageButton->setUserAnswer(answer);
    // The same question comes back after each answer. Stopping here avoids reloading its images
    // and keeps the reader's scroll position.
    if (m_shownQuestionId == question.id)
        return;
    m_shownQuestionId = question.id;
    m_position->setText(QStringLiteral("Question %1 of %2").arg(controller.currentIndex() + 1).arg(total));
    clearBox(m_badgeBox);
    m_badgeBox->layout()->addWidget(QuestionView::_buildQuestionTypeBadge(question.type));
    clearBox(m_imagesBox);
    const QStringList images = QuestionView::imagesOf(question);
    for (const QString &image : images) {
        SafeImageOptions options;
        options.cornerRadius = 10;
        options.zoomEnabled = true;
        m_imagesBox->layout()->addWidget(new SafeImageWidget(image, options, m_imagesBox));
    }
    m_imagesBox->setVisible(!images.isEmpty());
    m_questionText->setText(question.title);
    clearBox(m_imageButtonBox);
    // Cleared by hand so that it cannot lead to the previous question's button, whenever that is
    // destroyed; it stays null if the new question has no images.
    m_imageButton.clear();
    if (!images.isEmpty()) {
        m_imageButton = new FloatingQuestionImageButton(m_context, question, answer, false, std::nullopt, m_imageButtonBox);
        // No explanation and no results while the exam runs.
        m_imageButton->setExplanationShown(false);
        m_imageButtonBox->layout()->addWidget(m_imageButton);
    }
    m_imageButtonBox->setVisible(!images.isEmpty());
    // Starts the new question at its top, not at the scroll position left by the previous one.
    m_scroll->ensureVisible(0, 0);
}

// A button click cannot await a coroutine, so the dialog task is handed to spawn, with a name for
// the task.
void SimtrialScreen::requestExit() { spawn(askExit(), QStringLiteral("SimtrialScreen exit")); }

void SimtrialScreen::_showSubmitConfirmDialog() { spawn(askSubmit(), QStringLiteral("SimtrialScreen submit")); }

QCoro::Task<void> SimtrialScreen::askExit()
{
    // The exam keeps running while the dialog is open, so the page can be gone when the answer
    // arrives. The guarded pointer is tested before any member is used.
    QPointer<SimtrialScreen> self(this);
    const bool leave = co_await confirm(this, QStringLiteral("確定要中斷考試退出嗎？"),
                                        QStringLiteral("中斷考試將以目前已答題目進行計分交卷，此動作無法復原。"),
                                        QStringLiteral("強制交卷"), QStringLiteral("返回做題"), true);
    if (self && leave)
        self->_submitAndNavigate();
}

QCoro::Task<void> SimtrialScreen::askSubmit()
{
    QPointer<SimtrialScreen> self(this);
    const bool submit = co_await confirm(this, QStringLiteral("確定交卷嗎？ (Submit Exam)"),
                                         QStringLiteral("交卷後系統將立即計算分數，您將無法修改答案或繼續做題。"),
                                         QStringLiteral("確定交卷"), QStringLiteral("繼續做題"), true);
    if (self && submit)
        self->_submitAndNavigate();
}

// Nothing is asked while the questions are loading, after a failed load that left none, or once
// the exam is submitted: there is then no work to hand in.
bool SimtrialScreen::asksBeforeClose() const
{
    return !_hasNavigated && !m_controller->isSubmitted() && !m_controller->questions().isEmpty();
}

// Unlike the other two dialogs, this one opens no report: it submits and returns true so that the
// close can go ahead.
QCoro::Task<bool> SimtrialScreen::confirmClose()
{
    QPointer<SimtrialScreen> self(this);
    const std::shared_ptr<SimtrialController> controller = m_controller;
    const Localization &l10n = Localization::instance();
    const bool submit = co_await confirm(
        this, l10n.trOr(QStringLiteral("exam_close_title"), QStringLiteral("Leave the exam?")),
        l10n.trOr(QStringLiteral("exam_close_content"),
                  QStringLiteral("Closing the app submits the exam: your answers so far are scored and recorded, and "
                                 "unanswered questions count as wrong.")),
        l10n.trOr(QStringLiteral("exam_close_submit"), QStringLiteral("Submit and close")),
        l10n.trOr(QStringLiteral("exam_close_keep_going"), QStringLiteral("Keep going")), true);
    // The page went meanwhile (the time ran out and the report took its place): its own
    // way out has submitted, and the user sees the report.
    if (!self || !submit)
        co_return false;
    // Set before submitExam, so that a refresh during the submission does not schedule the report
    // and the destructor does not submit again.
    _hasNavigated = true;
    if (m_imageButton)
        m_imageButton->closeSheet();
    controller->submitExam();
    co_return true;
}

// The shared way to the report for both dialogs and for time running out. The exam is submitted
// first, so the report has a result to read.
void SimtrialScreen::_submitAndNavigate()
{
    // The clock can run out while a confirmation is open, so two calls can arrive; the second
    // stops here.
    if (_hasNavigated)
        return;
    _hasNavigated = true;
    if (m_imageButton)
        m_imageButton->closeSheet();
    m_controller->submitExam();
    PageNavigator *navigator = m_context.navigator();
    // Without a navigator the exam is still submitted, but no report opens.
    if (!navigator)
        return;
    // The navigator gets a function that builds the report, which shares the controller, so the
    // results outlive this page.
    const auto report = [this] { return new SimtrialReportScreen(m_context, m_controller, color); };
    // Replacing is right only while this page is in front, and leaves no finished exam to return
    // to. If another page is in front, the report goes on top of it instead of taking its place.
    if (navigator->currentPage() == this)
        navigator->replace(report);
    else
        navigator->push(report);
}
