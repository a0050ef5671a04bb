/*
 * Walks the user through the wrongly answered questions of one exam and removes a question once it
 * has been answered correctly. The exams, questions, position, answer and counters live in the
 * state object, whose changed signal leads to render(); that picks one page of a stack and
 * refreshes its widgets. User actions alter the state, or wait in a coroutine for the service and
 * then update it. The pages have to be built before the first render(), which uses their widgets
 * without null checks. After a wait, a coroutine checks that the screen still exists before it
 * touches a member.
 */
#include "screens/wrong_questions_review_screen.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/page_stack.h"
#include "screens/simtrial_style.h"
#include "services/answer_checker.h"
#include "services/wrong_questions_service.h"
#include "utils/exam_title_helper.h"
#include "widgets/ad_placement_widget.h"
#include "widgets/card_frame.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/exam/question_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

using namespace std::chrono_literals;

namespace {

const QColor kWrongQuestionsReviewScreenText(0x1f, 0x23, 0x28);
const QColor kWrongQuestionsReviewScreenMuted(0x57, 0x60, 0x6a);
const QColor kGreen(0x2e, 0x7d, 0x32);
const QColor kRingTrack(0xe0, 0xe4, 0xe8);
const QColor kBlue(0x19, 0x76, 0xd2);
const QColor kGrey(0x75, 0x75, 0x75);
const QColor kWrongReviewOrange(0xef, 0x6c, 0x00);
const QColor kWrongQuestionsReviewScreenRed(0xd3, 0x2f, 0x2f);
constexpr int kColumnWidth = 960;

// Returns the pointer it was given, so a label can be created, named and centred inside one
// expression.
QLabel *centred(QLabel *label, const QString &name)
{
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The key becomes the object name. With an empty icon name the button stays text only; with a null
// parent it belongs to nobody until a layout takes it.
QPushButton *filledButton(const QString &key, const QString &text, const QString &icon, const QColor &color,
                          QWidget *parent)
{
    auto *button = new QPushButton(literalText(text), parent);
    button->setObjectName(key);
    if (!icon.isEmpty())
        button->setIcon(MaterialIcons::icon(icon, Qt::white, 20));
    button->setCursor(Qt::PointingHandCursor);
    SimtrialStyle::fill(button, color, 8);
    return button;
}

// A state that fills the body: icon, title, text and one button, centred.
QWidget *messageState(const QString &name, const QString &icon, const QColor &iconColor, int iconSize, QLabel *title,
                      QLabel *text, QPushButton *button)
{
    // Created without a parent: the callers hand the result straight to a scroll area wrapper.
    auto *content = new QWidget;
    content->setObjectName(name);
    content->setMaximumWidth(520);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    // This stretch and the one after the button share the spare height, which keeps the group in
    // the vertical middle.
    column->addStretch();
    column->addWidget(MaterialIcons::label(icon, iconColor, iconSize, content), 0, Qt::AlignHCenter);
    // Either label may be null and is then left out, as the error view does with its title. The
    // button is added unchecked, so a caller has to pass one.
    if (title)
        column->addWidget(title);
    if (text)
        column->addWidget(text);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch();
    return content;
}

} // namespace

// The review progress as a ring (stroke 8, 76 x 76) with the percentage in its centre.
class ReviewProgressRing : public QWidget {
public:
    explicit ReviewProgressRing(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("review_progress_ring"));
        setFixedSize(76, 76);
        m_percent = new QLabel(this);
        m_percent->setObjectName(QStringLiteral("review_progress_percent"));
        m_percent->setAlignment(Qt::AlignCenter);
        // No layout manages the label. Its geometry is set once, which is enough because the ring
        // has a fixed size, and it has to follow setFixedSize() so that rect() is already 76 x 76.
        m_percent->setGeometry(rect());
        QFont font = m_percent->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.15);
        m_percent->setFont(font);
        // Comes last because setProgress() writes into the label; it also gives a new ring its
        // "0%" text.
        setProgress(0);
    }

    // Takes a fraction, not a percentage, and clamps it to 0..1. For example 3 of 8 gives 0.375,
    // and 37.5 is rounded away from zero to "38%".
    void setProgress(double progress)
    {
        m_progress = std::clamp(progress, 0.0, 1.0);
        m_percent->setText(QStringLiteral("%1%").arg(std::lround(m_progress * 100)));
        // The arc is only painted, so assistive tools get the progress through this name.
        setAccessibleName(m_percent->text());
        update();
    }
    double progress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen paints half its width on each side of the path. With a stroke of 8, an inset of 4
        // puts the outer edge exactly on the widget's border instead of having it cut off.
        const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
        QPen pen(kRingTrack, 8);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawEllipse(ring);
        // Without progress only the grey track is shown; the round caps of the arc would otherwise
        // have no length between them.
        if (m_progress <= 0)
            return;
        pen.setColor(kGreen);
        // An unfinished arc gets rounded ends. On a full circle both ends meet at the top, so flat
        // caps close it without an overlap.
        pen.setCapStyle(m_progress >= 1 ? Qt::FlatCap : Qt::RoundCap);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // 90 * 16 is the top and a negative span runs clockwise. At progress 0.25 the span is
        // -(0.25 * 360 * 16) = -1440, a quarter turn.
        painter.setPen(pen);
        // From twelve o'clock, clockwise.
        painter.drawArc(ring, 90 * 16, -int(std::lround(m_progress * 360 * 16)));
    }

private:
    QLabel *m_percent;
    double m_progress = 0;
};

// Builds all pages once; later changes only switch between them and refill their widgets. The
// state object is created with the screen as its parent.
WrongQuestionsReviewScreen::WrongQuestionsReviewScreen(AppContext &context, WrongQuestionsService *service,
                                                       WrongQuestionsReviewState::RepositoryProvider repositories,
                                                       QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_state(new WrongQuestionsReviewState(service, std::move(repositories), this))
{
    setObjectName(QStringLiteral("wrong_questions_review_screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());

    m_body = new QStackedWidget(this);
    m_loading = WidgetText::loadingPage(QStringLiteral("review_loading"), m_body);
    m_body->addWidget(m_loading);
    m_errorView = _buildErrorView();
    m_body->addWidget(m_errorView);
    m_emptyState = _buildEmptyState();
    m_body->addWidget(m_emptyState);
    m_reviewPage = _buildReviewPage();
    m_body->addWidget(m_reviewPage);
    layout->addWidget(m_body, 1);

    // Placed below the page stack rather than inside a page, so the banner keeps its place
    // whichever page is current.
    layout->addWidget(new BannerAdWidget(m_context, nullptr, this));


    // Connected before the load is started, so that no change it reports goes unnoticed. The
    // direct render() call brings the page in line with the initial state.
    connect(m_state, &WrongQuestionsReviewState::changed, this, &WrongQuestionsReviewScreen::render);
    render();
    spawn(m_state->_loadAvailableExams(), QStringLiteral("WrongQuestionsReviewScreen._loadAvailableExams"));
}

// Share of the starting questions eliminated so far: 3 of 12 gives 0.25. The early return avoids
// dividing by zero before an exam is loaded, and the cast keeps the division from being cut to an
// integer.
double WrongQuestionsReviewScreen::reviewProgress() const
{
    if (m_state->_initialWrongTotal < 1)
        return 0;
    return double(m_state->_eliminatedCount) / m_state->_initialWrongTotal;
}

QWidget *WrongQuestionsReviewScreen::buildTitleBar()
{
    QHBoxLayout *row = nullptr;
    QWidget *bar = SimtrialStyle::titleBar(this, QStringLiteral("review_title_bar"), row);
    row->setContentsMargins(8, 8, 12, 8);
    auto *back = new QPushButton(bar);
    back->setObjectName(QStringLiteral("wrong_questions_back"));
    back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), kWrongQuestionsReviewScreenText, 24));
    back->setToolTip(l10n(QStringLiteral("back"), QStringLiteral("Back")));
    back->setAccessibleName(back->toolTip());
    back->setProperty("trKey", QStringLiteral("back"));
    SimtrialStyle::flat(back);
    connect(back, &QPushButton::clicked, this, &WrongQuestionsReviewScreen::leave);
    row->addWidget(back);
    auto *title = WidgetText::plain(l10n(QStringLiteral("wrong_questions_title"), QStringLiteral("Wrong Question Review")),
                                    kWrongQuestionsReviewScreenText, true, 1.2, bar);
    title->setObjectName(QStringLiteral("wrong_questions_title"));
    title->setWordWrap(false);
    row->addWidget(title, 1);
    // Kept as a member because render() hides it whenever there is nothing to clear.
    m_clearAction = new QPushButton(bar);
    m_clearAction->setObjectName(QStringLiteral("clear_wrong_questions"));
    m_clearAction->setIcon(MaterialIcons::icon(QStringLiteral("delete_sweep"), kWrongQuestionsReviewScreenText, 24));
    const QString tooltip = l10n(QStringLiteral("clear_wrong_questions"), QStringLiteral("Clear wrong questions"));
    m_clearAction->setToolTip(tooltip);
    m_clearAction->setAccessibleName(tooltip);
    SimtrialStyle::flat(m_clearAction);
    connect(m_clearAction, &QPushButton::clicked, this,
            [this] { spawn(_clearAllWrongQuestions(), QStringLiteral("WrongQuestionsReviewScreen._clearAllWrongQuestions")); });
    row->addWidget(m_clearAction);
    return bar;
}

// The text label starts empty; render() fills it with the current error before switching here.
// Retry runs the same load that the constructor starts.
QWidget *WrongQuestionsReviewScreen::_buildErrorView()
{
    m_errorText = centred(WidgetText::plain(QString(), kWrongQuestionsReviewScreenText, false, 1.0), QStringLiteral("review_error_text"));
    auto *retry = filledButton(QStringLiteral("retry"), l10n(QStringLiteral("retry"), QStringLiteral("Retry")),
                               QStringLiteral("refresh"), kBlue, nullptr);
    connect(retry, &QPushButton::clicked, this,
            [this] { spawn(m_state->_loadAvailableExams(), QStringLiteral("WrongQuestionsReviewScreen._loadAvailableExams")); });
    auto *content = messageState(QStringLiteral("review_error_content"), QStringLiteral("error_outline"), kWrongQuestionsReviewScreenRed, 64, nullptr,
                                 m_errorText, retry);
    auto *scroll = WidgetText::centredScroll(content);
    scroll->setObjectName(QStringLiteral("review_error_view"));
    return scroll;
}

// Shown when no exam has wrong questions to offer. When exams are listed but the question list is
// empty, render() uses the page from _buildAllClearedState() instead.
QWidget *WrongQuestionsReviewScreen::_buildEmptyState()
{
    auto *title = centred(WidgetText::plain(l10n(QStringLiteral("no_wrong_questions"), QStringLiteral("No wrong questions")),
                                            kWrongQuestionsReviewScreenText, true, 1.4),
                          QStringLiteral("no_wrong_questions"));
    auto *text = centred(WidgetText::plain(l10n(QStringLiteral("empty_state_keep_exercising"),
                                                QStringLiteral("Questions you answer wrongly in practice and exams show up "
                                                               "here. Keep practising!")),
                                           kWrongQuestionsReviewScreenMuted),
                         QStringLiteral("empty_state_keep_exercising"));
    auto *back = filledButton(QStringLiteral("go_back_dashboard"),
                              l10n(QStringLiteral("go_back_dashboard"), QStringLiteral("Back to dashboard")),
                              QStringLiteral("arrow_back"), kBlue, nullptr);
    connect(back, &QPushButton::clicked, this, &WrongQuestionsReviewScreen::leave);
    auto *scroll = WidgetText::centredScroll(
        messageState(QStringLiteral("review_empty_content"), QStringLiteral("check_circle"), kGreen, 96, title, text, back));
    scroll->setObjectName(QStringLiteral("review_empty_state"));
    return scroll;
}

// Sits in the inner stack in place of the question area, so the progress header and the exam
// selector stay usable above it.
QWidget *WrongQuestionsReviewScreen::_buildAllClearedState()
{
    auto *title = centred(WidgetText::plain(l10n(QStringLiteral("all_wrong_cleared_title"), QStringLiteral("All cleared!")),
                                            kGreen, true, 1.4),
                          QStringLiteral("all_wrong_cleared_title"));
    auto *text = centred(WidgetText::plain(l10n(QStringLiteral("all_wrong_cleared_desc"),
                                                QStringLiteral("You have worked through every wrong question of this exam.")),
                                           kWrongQuestionsReviewScreenMuted),
                         QStringLiteral("all_wrong_cleared_desc"));
    auto *home = filledButton(QStringLiteral("go_back_dashboard"),
                              l10n(QStringLiteral("go_back_dashboard"), QStringLiteral("Back to dashboard")),
                              QStringLiteral("home"), kBlue, nullptr);
    connect(home, &QPushButton::clicked, this, &WrongQuestionsReviewScreen::leave);
    auto *scroll = WidgetText::centredScroll(
        messageState(QStringLiteral("all_cleared_content"), QStringLiteral("celebration"), kWrongReviewOrange, 80, title, text, home));
    scroll->setObjectName(QStringLiteral("all_cleared_state"));
    return scroll;
}

// Header and selector stay fixed on top, while the inner stack below them swaps between the active
// question and the cleared message.
QWidget *WrongQuestionsReviewScreen::_buildReviewPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("review_page"));
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(page);
    column->setMaximumWidth(kColumnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 12, 16, 0);
    layout->setSpacing(10);
    layout->addWidget(_buildDashboardHeader());
    layout->addWidget(_buildExamSelector());
    m_reviewStack = new QStackedWidget(column);
    m_activeSection = _buildActiveReviewSection();
    m_reviewStack->addWidget(m_activeSection);
    m_allCleared = _buildAllClearedState();
    m_reviewStack->addWidget(m_allCleared);
    layout->addWidget(m_reviewStack, 1);
    outer->addStretch();
    // The column's factor of 100 against the plain stretches lets it take the full width until it
    // reaches its maximum of 960. Beyond that the stretches share the rest: a page 1200 wide
    // leaves about 120 on each side.
    outer->addWidget(column, 100);
    outer->addStretch();
    return page;
}

// Creates the ring and the two count lines without values; renderHeader() supplies them on each
// render of the review page.
QWidget *WrongQuestionsReviewScreen::_buildDashboardHeader()
{
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("review_header"));
    card->setLook(Qt::white, QColor(0xd0, 0xd7, 0xde), 1, 12);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    m_ring = new ReviewProgressRing(card);
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto *heading = WidgetText::plain(l10n(QStringLiteral("session_progress"), QStringLiteral("Review progress")), kWrongQuestionsReviewScreenText,
                                      true, 1.15, card);
    heading->setObjectName(QStringLiteral("session_progress"));
    lines->addWidget(heading);
    m_eliminatedRemaining = WidgetText::plain(QString(), kWrongQuestionsReviewScreenText, false, 1.0, card);
    m_eliminatedRemaining->setObjectName(QStringLiteral("eliminated_remaining_count"));
    lines->addWidget(m_eliminatedRemaining);
    m_initialTotal = WidgetText::plain(QString(), kWrongQuestionsReviewScreenMuted, false, 1.0, card);
    m_initialTotal->setObjectName(QStringLiteral("initial_wrong_total"));
    lines->addWidget(m_initialTotal);
    row->addLayout(lines, 1);
    return card;
}

QWidget *WrongQuestionsReviewScreen::_buildExamSelector()
{
    m_selectorRow = new QWidget;
    m_selectorRow->setObjectName(QStringLiteral("exam_selector_row"));
    auto *row = new QHBoxLayout(m_selectorRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *label = WidgetText::plain(l10n(QStringLiteral("switch_database"), QStringLiteral("Exam")), kWrongQuestionsReviewScreenText, true, 1.0,
                                    m_selectorRow);
    label->setObjectName(QStringLiteral("switch_database"));
    label->setWordWrap(false);
    row->addWidget(label);
    m_selector = new QComboBox(m_selectorRow);
    m_selector->setObjectName(QStringLiteral("exam_selector"));
    // The width hint is based on 12 characters rather than on the longest entry, so a long exam
    // title cannot force the column wider.
    m_selector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_selector->setMinimumContentsLength(12);
    label->setBuddy(m_selector);
    row->addWidget(m_selector, 1);
    // activated is sent for a choice made by the user, not for setCurrentIndex(), so
    // renderSelector() cannot start a load. It is also sent when the current entry is chosen
    // again, which reloads that exam.
    connect(m_selector, &QComboBox::activated, this, &WrongQuestionsReviewScreen::selectExam);
    return m_selectorRow;
}

QWidget *WrongQuestionsReviewScreen::_buildActiveReviewSection()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("active_review_section"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_scroll = new QScrollArea(section);
    m_scroll->setObjectName(QStringLiteral("review_scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 16);
    column->setSpacing(16);
    m_questionView = new QuestionView(m_context, content);
    // The answer goes into the state first; the signal then makes render() pass it back to the
    // view and pick the matching buttons.
    m_questionView->setOnAnswerSelected([this](const Json &answer) {
        m_state->_reviewAnswer = answer;
        Q_EMIT m_state->changed();
    });
    m_questionView->setOnToggleShowAnswer([this] { toggleExplanation(); });
    column->addWidget(m_questionView);

    m_explanationSection = new QWidget(content);
    m_explanationSection->setObjectName(QStringLiteral("explanation_section"));
    m_explanationLayout = new QVBoxLayout(m_explanationSection);
    m_explanationLayout->setContentsMargins(0, 0, 0, 0);
    m_explanationLayout->setSpacing(8);
    // Stays the first entry of the section. rebuildExplanation() appends the explanation itself
    // below it when it is first needed.
    m_explanationLayout->addWidget(WidgetText::plain(QStringLiteral("Explanation:"), kWrongQuestionsReviewScreenText, true, 18.0 / 14.0));
    column->addWidget(m_explanationSection);
    column->addStretch();
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll, 1);
    // Added outside the scroll area, so the buttons remain in reach however long the question is.
    layout->addWidget(_buildBottomActionBar());
    return section;
}

// Creates all five buttons, of which renderActiveSection() shows two at a time: show or hide
// explanation, and one of next, eliminate or skip.
QWidget *WrongQuestionsReviewScreen::_buildBottomActionBar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("review_action_bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 10, 0, 12);
    row->setSpacing(12);
    m_showExplanation = filledButton(QStringLiteral("check_answer_explanation"),
                                     l10n(QStringLiteral("check_answer_explanation"), QStringLiteral("Check answer & explanation")),
                                     QStringLiteral("visibility"), kBlue, bar);
    m_hideExplanation = filledButton(QStringLiteral("hide_explanation"),
                                     l10n(QStringLiteral("hide_explanation"), QStringLiteral("Hide explanation")),
                                     QStringLiteral("visibility_off"), kGrey, bar);
    m_next = filledButton(QStringLiteral("next_question"), l10n(QStringLiteral("next_question"), QStringLiteral("Next question")),
                          QStringLiteral("arrow_forward"), kBlue, bar);
    m_eliminate = filledButton(QStringLiteral("eliminate_wrong_question"),
                               l10n(QStringLiteral("eliminate_wrong_question"), QStringLiteral("Eliminate")),
                               QStringLiteral("check"), kGreen, bar);
    m_skip = filledButton(QStringLiteral("skip_question"), l10n(QStringLiteral("skip_question"), QStringLiteral("Skip")),
                          QStringLiteral("arrow_forward"), kWrongReviewOrange, bar);
    for (QPushButton *button : {m_showExplanation, m_hideExplanation, m_next, m_eliminate, m_skip}) {
        // With the size hint ignored and equal stretch factors, the visible buttons get the same
        // width whatever the length of their translated texts.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        row->addWidget(button, 1);
    }
    connect(m_showExplanation, &QPushButton::clicked, this, &WrongQuestionsReviewScreen::toggleExplanation);
    connect(m_hideExplanation, &QPushButton::clicked, this, &WrongQuestionsReviewScreen::toggleExplanation);
    connect(m_next, &QPushButton::clicked, this, &WrongQuestionsReviewScreen::advance);
    // Skip does the same as next: the question stays in the list and comes round again. The two
    // differ only in when they are visible and how they look.
    connect(m_skip, &QPushButton::clicked, this, &WrongQuestionsReviewScreen::advance);
    connect(m_eliminate, &QPushButton::clicked, this, [this] {
        spawn(_eliminateCurrentQuestion(), QStringLiteral("WrongQuestionsReviewScreen._eliminateCurrentQuestion"));
    });
    return bar;
}

// Returns null when the index lies outside the list, which includes an empty list. The pointer
// refers to an element of the state's list, so it must not be kept across a change to that list or
// a co_await.
const Question *WrongQuestionsReviewScreen::currentQuestion() const
{
    const int index = m_state->_reviewIndex;
    if (index < 0 || index >= m_state->_questions.size())
        return nullptr;
    return &m_state->_questions[index];
}

bool WrongQuestionsReviewScreen::isCurrentAnswerCorrect() const
{
    return AnswerChecker::forReview(currentQuestion(), m_state->_reviewAnswer);
}

// The checks are ordered by priority: loading hides an error, and an error hides the empty state.
// Widgets of the review page are refreshed only when that page is about to be shown.
void WrongQuestionsReviewScreen::render()
{
    const WrongQuestionsReviewState &state = *m_state;
    const bool remaining = !state._questions.isEmpty();
    // Clearing needs a selected exam with questions left and no load or error in the way. Set
    // before the early returns so that it is right for each page.
    m_clearAction->setVisible(!state._isLoading && !state._errorMessage && remaining && state._selectedExamId);
    if (state._isLoading) {
        m_body->setCurrentWidget(m_loading);
        return;
    }
    if (state._errorMessage) {
        // An error whose text is empty still counts as an error and gets a fallback text.
        m_errorText->setText(state._errorMessage->isEmpty() ? QStringLiteral("Unknown error") : *state._errorMessage);
        m_body->setCurrentWidget(m_errorView);
        return;
    }
    if (state._availableExams.isEmpty()) {
        m_body->setCurrentWidget(m_emptyState);
        return;
    }
    renderHeader();
    renderSelector();
    if (remaining) {
        renderActiveSection();
        m_reviewStack->setCurrentWidget(m_activeSection);
    } else {
        m_reviewStack->setCurrentWidget(m_allCleared);
    }
    m_body->setCurrentWidget(m_reviewPage);
}

// The remaining count is the length of the list, not the starting total minus the eliminated
// count. Code that removes a question therefore has to update both the list and _eliminatedCount.
void WrongQuestionsReviewScreen::renderHeader()
{
    const WrongQuestionsReviewState &state = *m_state;
    m_ring->setProgress(reviewProgress());
    m_eliminatedRemaining->setText(l10n(QStringLiteral("eliminated_remaining_count"),
                                                                 QStringLiteral("Eliminated {0} · Remaining {1}"),
                                                                 state._eliminatedCount, int(state._questions.size())));
    m_initialTotal->setText(l10n(QStringLiteral("initial_wrong_total"),
                                                          QStringLiteral("Wrong questions at start: {0}"),
                                                          state._initialWrongTotal));
}

void WrongQuestionsReviewScreen::renderSelector()
{
    const WrongQuestionsReviewState &state = *m_state;
    // With a single exam there is nothing to switch to.
    m_selectorRow->setVisible(state._availableExams.size() > 1);
    // Refilling the combo box and setting its index would otherwise send index change signals for
    // something the user did not do.
    QSignalBlocker blocker(m_selector);
    // The entries are rebuilt only when the exam list differs from the one last shown. The copy
    // also maps a combo index back to its exam in selectExam(), so both must keep the same order.
    if (m_selectorExams != state._availableExams) {
        m_selectorExams = state._availableExams;
        m_selector->clear();
        for (const QString &exam : m_selectorExams)
            m_selector->addItem(ExamTitleHelper::getExamTitle(exam), exam);
    }
    // An exam missing from the list makes indexOf() return -1, which shows no entry, just as when
    // nothing is selected.
    m_selector->setCurrentIndex(state._selectedExamId ? int(m_selectorExams.indexOf(*state._selectedExamId)) : -1);
}

void WrongQuestionsReviewScreen::renderActiveSection()
{
    const WrongQuestionsReviewState &state = *m_state;
    const Question *question = currentQuestion();
    if (!question)
        return;
    const bool shown = state._showExplanation;
    m_questionView->setInputs(*question, state._reviewIndex, int(state._questions.size()), state._reviewAnswer, shown);
    m_explanationSection->setVisible(shown);
    // The explanation is filled only while it is visible, so its view is not created before the
    // user first asks for it.
    if (shown)
        rebuildExplanation(*question);

    // A null answer means not answered yet, which is neither right nor wrong: only next is
    // offered. A right answer offers eliminate, a wrong one skip.
    const bool answered = !state._reviewAnswer.is_null();
    const bool correct = answered && isCurrentAnswerCorrect();
    m_showExplanation->setVisible(!shown);
    m_hideExplanation->setVisible(shown);
    m_next->setVisible(!answered);
    m_eliminate->setVisible(answered && correct);
    m_skip->setVisible(answered && !correct);
}

// Creates the view on the first call and reuses it afterwards, handing it the new question and
// language.
void WrongQuestionsReviewScreen::rebuildExplanation(const Question &question)
{
    if (m_explanation) {
        m_explanation->setInputs(question, m_state->_explanationLanguage);
        return;
    }
    // The callbacks write to the state and emit changed. That leads through render() back into
    // this method, where the existing view receives the new inputs.
    m_explanation = new ExplanationView(
        m_context, question, m_state->_explanationLanguage,
        [this](const QString &code) {
            m_state->_explanationLanguage = code;
            Q_EMIT m_state->changed();
        },
        {},
        [this](const Question &updated) {
            // The question generated for is the one shown, unless the review moved on.
            const Question *current = currentQuestion();
            if (!current || current->id != updated.id)
                return;
            // Storing the updated question in the list keeps it for when the review comes round to
            // it again. The id check above ensures that the current index refers to the same
            // question.
            m_state->_questions[m_state->_reviewIndex] = updated;
            Q_EMIT m_state->changed();
        },
        m_explanationSection);
    m_explanation->setObjectName(QStringLiteral("explanation_view"));
    m_explanationLayout->addWidget(m_explanation);
    // The section is already visible at this point, and a child created under a visible parent is
    // not shown by itself.
    m_explanation->show();
}

void WrongQuestionsReviewScreen::toggleExplanation()
{
    m_state->_showExplanation = !m_state->_showExplanation;
    Q_EMIT m_state->changed();
}

// Moves on in a circle: with 4 questions index 3 is followed by 0, and a single question comes
// back with its answer cleared. The progress is not touched.
void WrongQuestionsReviewScreen::advance()
{
    WrongQuestionsReviewState &state = *m_state;
    if (state._questions.isEmpty())
        return;
    state._reviewIndex = (state._reviewIndex + 1) % int(state._questions.size());
    // Answer and open explanation belong to the question being left; kept, they would be applied
    // to the next one.
    state._reviewAnswer = Json();
    state._showExplanation = false;
    m_scroll->verticalScrollBar()->setValue(0);
    // changed is not emitted here, so the redraw depends on what _updateLanguageSetting() does.
    state._updateLanguageSetting(state._questions[state._reviewIndex]);
}

void WrongQuestionsReviewScreen::selectExam(int index)
{
    // Covers -1 as well, which a combo box uses for no entry.
    if (index < 0 || index >= m_selectorExams.size())
        return;
    // Set before the load starts, so that a removal or clearing still waiting for the store can
    // tell that its exam is no longer the selected one.
    m_state->_selectedExamId = m_selectorExams[index];
    spawn(m_state->_loadWrongQuestionsForExam(m_selectorExams[index]),
          QStringLiteral("WrongQuestionsReviewScreen._loadWrongQuestionsForExam"));
}

// Removes the question from the store first and from the list on screen only after that succeeded,
// so a failure leaves the review as it was.
QCoro::Task<> WrongQuestionsReviewScreen::_eliminateCurrentQuestion()
{
    WrongQuestionsReviewState &state = *m_state;
    const Question *question = currentQuestion();
    // m_removing drops a second click while the first removal is still waiting.
    if (m_removing || !question || !state._selectedExamId)
        co_return;
    // The question this elimination is about, whatever is shown when the store answers.
    const QString examId = *state._selectedExamId;
    // Copied because the pointer may dangle after the wait: a reload can replace the list it
    // points into.
    const qint64 questionId = question->id;
    // A QPointer turns null when the widget is destroyed, so the check after the wait has to come
    // before m_removing or the state is used.
    QPointer<WrongQuestionsReviewScreen> self(this);
    m_removing = true;
    auto removal = state._service->removeWrongQuestion(examId, QString::number(questionId));
    const bool removed = co_await removal;
    SIMTRIAL_GUARD(self);
    // Reset ahead of the other exits; a return before this would block further eliminations on
    // this screen.
    m_removing = false;
    // The user may have left the page during the wait, in which case neither a message nor a list
    // update is wanted.
    if (!isOnStack())
        co_return;
    if (!removed) {
        m_context.showSnackBar(l10n(QStringLiteral("eliminate_failed"),
                                    QStringLiteral("Could not remove the question; it stays in your review.")),
                               SnackBar::Kind::Error);
        co_return;
    }
    m_context.showSnackBar(l10n(QStringLiteral("eliminate_success"), QStringLiteral("Question eliminated from your review")),
                           SnackBar::Kind::Success, 2s);

    // Another exam (or a reload) took the review meanwhile: the question is gone from
    // the store, and the list on show is another one.
    if (state._isLoading || state._selectedExamId != examId)
        co_return;
    // Looked up again by id, because the index stored before the wait may now refer to a different
    // question if the user moved on.
    int position = -1;
    for (int i = 0; i < state._questions.size(); ++i) {
        if (state._questions[i].id == questionId) {
            position = i;
            break;
        }
    }
    if (position < 0)
        co_return;
    // Has to be worked out before the removal, which shifts the positions.
    const bool wasCurrent = position == state._reviewIndex;
    state._eliminatedCount += 1;
    state._questions.removeAt(position);
    // Keeps the same question on show when an earlier one disappears: viewing index 3 while
    // position 1 is removed makes it index 2.
    if (position < state._reviewIndex)
        state._reviewIndex -= 1;
    // Needed when the last entry was the current one: of 4 questions with index 3, three remain
    // and the index becomes 2. An empty list gives 0.
    if (state._reviewIndex >= state._questions.size())
        state._reviewIndex = std::max(0, int(state._questions.size()) - 1);
    // If the user has already moved on, the answer and explanation on show belong to another
    // question and are kept.
    if (wasCurrent) {
        state._reviewAnswer = Json();
        state._showExplanation = false;
        if (!state._questions.isEmpty()) {
            state._updateLanguageSetting(state._questions[state._reviewIndex]);
            co_return;
        }
    }
    // Reached when a question other than the one on show was removed, to update the counts, or
    // when the list became empty, to bring up the cleared page.
    Q_EMIT state.changed();
}

// Asks first, then clears the exam that was selected when the button was pressed, even if the
// selection changes during the dialog or the store's work.
QCoro::Task<> WrongQuestionsReviewScreen::_clearAllWrongQuestions()
{
    if (!m_state->_selectedExamId)
        co_return;
    const QString examId = *m_state->_selectedExamId;
    QPointer<WrongQuestionsReviewScreen> self(this);
    auto asked = confirm(this, l10n(QStringLiteral("clear_wrong_questions"), QStringLiteral("Clear wrong questions")),
                         l10n(QStringLiteral("confirm_clear_wrong_questions"),
                              QStringLiteral("Remove every wrong question of this exam from your review?")),
                         l10n(QStringLiteral("clear"), QStringLiteral("Clear")),
                         l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")), true);
    const bool yes = co_await asked;
    SIMTRIAL_GUARD(self);
    if (!yes)
        co_return;
    auto clearing = m_state->_service->clearWrongQuestions(examId);
    const bool cleared = co_await clearing;
    SIMTRIAL_GUARD(self);
    if (!isOnStack())
        co_return;
    // A failure is reported but does not end the method: the reload below runs in both cases, so
    // the screen shows what the store holds.
    if (!cleared)
        m_context.showSnackBar(l10n(QStringLiteral("clear_wrong_questions_failed"),
                                    QStringLiteral("Could not clear the wrong questions; they stay in your review.")),
                               SnackBar::Kind::Error);
    // The user switched exams meanwhile; reloading the old one would replace the list they are now
    // looking at.
    if (m_state->_selectedExamId != examId)
        co_return;
    auto reload = m_state->_loadWrongQuestionsForExam(examId);
    co_await reload;
}

// Only plain Escape leaves the page; with a modifier, or for another key, the event goes to the
// base class.
void WrongQuestionsReviewScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The header lines are composed from a translated pattern and the current counts, so after a
// language change they have to be put together again.
void WrongQuestionsReviewScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        renderHeader();
}

// Tells whether the page still takes part in the navigation. The coroutines ask this in addition
// to the QPointer check, which only says that the widget exists.
bool WrongQuestionsReviewScreen::isOnStack() const { return isPageOnStack(m_context.navigator(), this); }

// The common exit for the back button, both dashboard buttons and Escape.
void WrongQuestionsReviewScreen::leave() { leavePage(m_context.navigator(), this); }
