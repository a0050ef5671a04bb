/*
 * Shows the result of a finished simulation exam as a scrolling column: score and domain summary,
 * one expandable tile per question, then a button back to the dashboard. All figures and verdicts
 * come from the shared controller; the screen itself keeps which tiles are open and which language
 * was picked per question. refreshTile is the one place that brings a tile in line with that
 * state, and it builds a tile's body when the tile is open and has none. The explanation view
 * inside a body reports language changes and edited questions back, and both handlers store the
 * change first and then refresh the tiles with that question id.
 */
#include "screens/simtrial_report_screen.h"
#include "core/ui/l10n.h"

#include "core/json.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/widget_kit.h"
#include "screens/simtrial_style.h"
#include "widgets/card_frame.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/question_view.h"
#include "widgets/exam/safe_image_widget.h"
#include "widgets/question_options_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
namespace Style = SimtrialStyle;

// The larger margin above than below (12 against 4) ties a heading to the section that follows it.
QLabel *reportHeading(const QString &text, QWidget *parent)
{
    auto *label = WidgetText::plain(text, Style::text, true, 1.15, parent);
    label->setContentsMargins(0, 12, 0, 4);
    return label;
}

// The defaults give the thin grey frame of the review tiles; the score header passes its verdict
// colour and a width of 2 instead.
CardFrame *reportCard(QWidget *parent, const QColor &border = QColor(0xd0, 0xd7, 0xde), qreal width = 1)
{
    auto *frame = new CardFrame(parent);
    frame->setLook(Qt::white, border, width, 10);
    return frame;
}

// The share of a domain against the 75 % line.
class DomainBar : public QWidget {
public:
    // share is a fraction, not a percentage: 0.6 means 60 %. The height of 8 matches the corner
    // radius of 4 used when painting, which gives fully round ends, and the width follows the
    // layout.
    DomainBar(double share, QColor fill, QWidget *parent) : QWidget(parent), m_share(share), m_fill(std::move(fill))
    {
        setObjectName(QStringLiteral("domain_bar"));
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    double share() const { return m_share; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track = rect();
        painter.setBrush(QColor(0xe4, 0xe8, 0xec));
        painter.drawRoundedRect(track, 4, 4);
        // The fill is capped at the full track, and a share of zero leaves the bare track. On a
        // bar 200 wide, a share of 0.6 fills 120 and the target line stands at 150.
        if (m_share > 0) {
            painter.setBrush(m_fill);
            painter.drawRoundedRect(QRectF(0, 0, track.width() * std::min(1.0, m_share), track.height()), 4, 4);
        }
        // Drawn last so that the target line stays visible on top of the fill once the share
        // passes it.
        painter.setPen(QPen(QColor(255, 255, 255, 220), 2));
        const qreal x = track.width() * 0.75;
        painter.drawLine(QPointF(x, 0), QPointF(x, track.height()));
    }

private:
    double m_share;
    QColor m_fill;
};

} // namespace

// The controller must not be null, because the summary and the review list read from it before the
// constructor returns.
SimtrialReportScreen::SimtrialReportScreen(AppContext &context, std::shared_ptr<SimtrialController> controller,
                                           std::optional<QColor> color, QWidget *parent)
    : QWidget(parent), m_context(context), m_controller(std::move(controller)), m_color(std::move(color))
{
    setObjectName(QStringLiteral("simtrial_report_screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // titleBar hands the bar's layout back through its last argument, so this pointer can be used
    // only after that call.
    QHBoxLayout *barLayout = nullptr;
    QWidget *bar = Style::titleBar(this, QStringLiteral("simtrial_report_bar"), barLayout);
    barLayout->setContentsMargins(16, 12, 16, 12);
    auto *title = WidgetText::plain(
        l10n(QStringLiteral("simtrial_report_title"), QStringLiteral("Simulation Exam Report")),
        Style::text, true, 1.2);
    title->setObjectName(QStringLiteral("simtrial_report_title"));
    barLayout->addWidget(title);
    layout->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    // Lets the page follow the width of the viewport; without it the page would keep its own size
    // and the texts would not adapt to the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    m_column = new QVBoxLayout(page);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
    auto *home = new QPushButton(QStringLiteral("返回儀表板 (Return to Dashboard)"), page);
    home->setObjectName(QStringLiteral("return_to_dashboard"));
    home->setIcon(MaterialIcons::icon(QStringLiteral("home"), Qt::white, 20));
    home->setMinimumHeight(44);
    Style::fill(home, accent(), 8);
    connect(home, &QPushButton::clicked, this, &SimtrialReportScreen::returnToDashboard);
    m_column->addWidget(home);
    // Takes up the spare height, so a short report stays at the top of the viewport.
    m_column->addStretch(1);
    // Qt needs the page to have its layout before this call. The scroll area owns the page from
    // here on, and widgets inserted into m_column later become children of the page.
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);
    // The order matters because both steps insert by index. The column starts as button, stretch;
    // the summary goes to 0 and the list to 1, giving summary, list, button, stretch. The other
    // way round, the button would end up between summary and list.
    buildSummary();
    m_column->insertWidget(1, _buildReviewList());
}

QColor SimtrialReportScreen::accent() const { return m_color.value_or(Style::blueAccent); }

// Picks a language the question has an explanation for. Without a choice it tries "en"; if the
// texts hold just "ja" and "zh", in that order, the result is "ja". When the texts are empty or
// not an object there is nothing to choose from, and the wanted language is returned as it is.
QString SimtrialReportScreen::tileLanguage(const Question &question, const std::optional<QString> &selected)
{
    const QString language = selected.value_or(QStringLiteral("en"));
    const Json &texts = question.explanationTexts;
    if (texts.is_object() && !texts.empty() && !texts.contains(toStd(language)))
        return toQString(texts.begin().key());
    return language;
}

// Runs at construction and again after a question was replaced. The old block is retired before
// m_summary is overwritten, since that pointer is how it is reached, and inserting at index 0
// keeps the new one above the review list.
void SimtrialReportScreen::buildSummary()
{
    if (m_summary)
        WidgetText::retire(m_summary);
    m_summary = new QWidget;
    auto *layout = new QVBoxLayout(m_summary);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(_buildScoreHeader());
    layout->addWidget(_buildDomainPerformances());
    m_column->insertWidget(0, m_summary);
}

// The box is returned without a parent and is adopted by the layout the caller adds it to. name
// becomes the object name of the value label, not of the box.
QWidget *SimtrialReportScreen::_buildStatItem(const QString &caption, const QString &value, const QString &icon,
                                              const QString &name)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    // This stretch and its twin after the caption share the spare width equally, which keeps icon
    // and caption centred as a pair.
    top->addStretch(1);
    top->addWidget(MaterialIcons::label(icon, Style::grey, 16, box));
    auto *captionLabel = WidgetText::plain(caption, Style::grey, false, 0.9);
    captionLabel->setWordWrap(false);
    top->addWidget(captionLabel);
    top->addStretch(1);
    layout->addLayout(top);
    auto *valueLabel = WidgetText::plain(value, Style::text, true, 1.6);
    valueLabel->setObjectName(name);
    valueLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(valueLabel);
    return box;
}

// The verdict is taken from isPassed() and not worked out here from the score. The maximum and
// pass mark shown further down are fixed text, so a changed pass rule in the controller needs that
// text changed too.
QWidget *SimtrialReportScreen::_buildScoreHeader()
{
    const SimtrialController &controller = *m_controller;
    const bool passed = controller.isPassed();
    const QColor verdictColor = passed ? Style::green : Style::red;
    auto *frame = reportCard(nullptr, verdictColor, 2);
    frame->setObjectName(QStringLiteral("simtrial_score_header"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    auto *verdict = new QLabel(passed ? QStringLiteral("PASS (通過)") : QStringLiteral("FAIL (未通過)"), frame);
    verdict->setObjectName(QStringLiteral("simtrial_verdict"));
    // No colour is set on this label here; the outcome is carried as a dynamic property, which Qt
    // style sheets can match on.
    verdict->setProperty("tone", passed ? QStringLiteral("success") : QStringLiteral("danger"));
    layout->addWidget(verdict, 0, Qt::AlignHCenter);
    auto *caption = WidgetText::plain(QStringLiteral("Cisco CCNA 官方等值得分"), Style::grey);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption);
    auto *score = WidgetText::plain(QString::number(controller.ciscoScore()), verdictColor, true, 3.0);
    score->setObjectName(QStringLiteral("simtrial_score"));
    score->setAlignment(Qt::AlignCenter);
    layout->addWidget(score);
    auto *line = WidgetText::plain(QStringLiteral("滿分 1000 / 通過標準 825"), Style::grey, false, 0.9);
    line->setAlignment(Qt::AlignCenter);
    layout->addWidget(line);
    auto *stats = new QHBoxLayout;
    stats->addWidget(_buildStatItem(QStringLiteral("答對題數"),
                                    QStringLiteral("%1 / %2").arg(controller.correctAnswersCount()).arg(controller.questions().size()),
                                    QStringLiteral("check_circle"), QStringLiteral("simtrial_correct_count")),
                     1);
    // The second percent sign has no digit after it, so arg() leaves it as text: 72 becomes "72%".
    stats->addWidget(_buildStatItem(QStringLiteral("整體答對率"), QStringLiteral("%1%").arg(controller.accuracyPercent()),
                                    QStringLiteral("pie_chart"), QStringLiteral("simtrial_accuracy")),
                     1);
    layout->addLayout(stats);
    return frame;
}

QWidget *SimtrialReportScreen::_buildDomainPerformances()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(reportHeading(QStringLiteral("CCNA 知識學科領域分析 (Cisco Domain Analysis)"), box));
    const QList<DomainPerformance> domains = m_controller->calculateDomainPerformance();
    for (int i = 0; i < domains.size(); ++i) {
        const DomainPerformance &domain = domains.at(i);
        const QColor color = domain.isOnTarget() ? Style::green : Style::orange;
        auto *block = new QWidget(box);
        // The block name carries the index, while the labels inside reuse the same names in every
        // block, so a lookup has to start from the block.
        block->setObjectName(QStringLiteral("domain_%1").arg(i));
        auto *blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(4);
        auto *row = new QHBoxLayout;
        auto *name = WidgetText::plain(domain.domainName, Style::text);
        name->setObjectName(QStringLiteral("domain_name"));
        row->addWidget(name, 1);
        // With percent() at 75 and 6 of 8 correct this reads "75% (6/8)". Wrapping is turned off
        // below so the figures stay on one line, while the name takes the remaining width.
        auto *share = WidgetText::plain(
            QStringLiteral("%1% (%2/%3)").arg(domain.percent()).arg(domain.correctCount).arg(domain.totalCount), color, true);
        share->setObjectName(QStringLiteral("domain_share"));
        share->setWordWrap(false);
        row->addWidget(share);
        blockLayout->addLayout(row);
        // A domain without questions gets 0 instead of a division by zero. The cast is needed
        // because 3 / 4 in whole numbers is 0; as a double it is 0.75, which fills the bar exactly
        // to its target line.
        const double fraction = domain.totalCount < 1 ? 0.0 : double(domain.correctCount) / domain.totalCount;
        blockLayout->addWidget(new DomainBar(fraction, color, block));
        layout->addWidget(block);
    }
    return box;
}

// Meant to run once per screen: it appends to m_tiles without clearing it, and the rest of the
// class relies on tile i belonging to question i.
QWidget *SimtrialReportScreen::_buildReviewList()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("review_list"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(reportHeading(QStringLiteral("考題詳情回顧與檢討 (Review Questions)"), box));
    const QList<Question> &questions = m_controller->questions();
    for (int i = 0; i < questions.size(); ++i) {
        auto *tile = reportCard(box);
        tile->setObjectName(QStringLiteral("review_tile_%1").arg(i));
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 0);
        tileLayout->setSpacing(0);
        // The header is a frame of its own inside the tile, so the click handler sits on it and
        // not on the body, where options and text have their own mouse use.
        auto *header = new CardFrame(tile);
        header->setObjectName(QStringLiteral("review_header"));
        header->setLook(Qt::transparent, Qt::transparent, 0, 10);
        auto *headerLayout = new QHBoxLayout(header);
        headerLayout->setContentsMargins(12, 10, 12, 10);
        headerLayout->setSpacing(12);
        auto *statusIcon = new QLabel(header);
        statusIcon->setObjectName(QStringLiteral("review_status_icon"));
        statusIcon->setFixedSize(24, 24);
        headerLayout->addWidget(statusIcon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(WidgetText::plain(QStringLiteral("Question %1").arg(i + 1), Style::text, true));
        // Left empty here; refreshTile sets the text and colour together with the two icons.
        auto *statusLabel = WidgetText::plain(QString(), Style::text, false, 0.9);
        statusLabel->setObjectName(QStringLiteral("review_status"));
        texts->addWidget(statusLabel);
        headerLayout->addLayout(texts, 1);
        auto *chevron = new QLabel(header);
        chevron->setObjectName(QStringLiteral("review_chevron"));
        chevron->setFixedSize(24, 24);
        headerLayout->addWidget(chevron);
        // The handler captures the index and looks up the open state at click time, so it toggles
        // correctly after the tile was opened or closed by other means.
        header->setOnClick([this, i] { setExpanded(i, !m_expanded.contains(i)); });
        tileLayout->addWidget(header);
        layout->addWidget(tile);
        // Must come before refreshTile, which finds the tile through this list and returns at once
        // if the index has no entry.
        m_tiles.append(tile);
        refreshTile(i);
    }
    return box;
}

// Brings one tile in line with the controller and m_expanded, and can be called repeatedly. The
// verdict and chevron are redone on every call; the body is then removed, built or updated
// depending on whether the tile is open and already has one.
void SimtrialReportScreen::refreshTile(int index)
{
    CardFrame *tile = m_tiles.value(index);
    if (!tile)
        return;
    const Question &question = m_controller->questions().at(index);
    const Json answer = m_controller->answerFor(question);
    const bool correct = SimtrialController::isAnswerCorrect(question, answer);
    QString icon = QStringLiteral("check_circle");
    QColor color = Style::green;
    QString status = QStringLiteral("答對 (Correct)");
    // Correctness is checked first, so orange is for a missing answer that was not judged correct;
    // any other answer that is not correct gets red.
    if (!correct && answer.is_null()) {
        icon = QStringLiteral("warning");
        color = Style::orange;
        status = QStringLiteral("未選答 (Unanswered)");
    } else if (!correct) {
        icon = QStringLiteral("cancel");
        color = Style::red;
        status = QStringLiteral("答錯 (Incorrect)");
    }
    tile->findChild<QLabel *>(QStringLiteral("review_status_icon"))
        ->setPixmap(MaterialIcons::pixmap(icon, color, 24, devicePixelRatioF()));
    auto *statusLabel = tile->findChild<QLabel *>(QStringLiteral("review_status"));
    statusLabel->setText(status);
    setTextColour(statusLabel, color);
    const bool expanded = m_expanded.contains(index);
    if (auto *header = tile->findChild<CardFrame *>(QStringLiteral("review_header")))
        header->setExpanded(expanded);
    tile->findChild<QLabel *>(QStringLiteral("review_chevron"))
        ->setPixmap(MaterialIcons::pixmap(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                          Style::grey, 24, devicePixelRatioF()));
    // The search is limited to direct children because the body is added to the tile's own layout,
    // and nothing nested deeper should be mistaken for it.
    QWidget *body = tile->findChild<QWidget *>(QStringLiteral("review_body"), Qt::FindDirectChildrenOnly);
    // Closing discards the body instead of hiding it. A language picked earlier survives, because
    // it is kept in _selectedLanguages and read again when the body is rebuilt.
    if (!expanded) {
        if (body)
            WidgetText::retire(body);
        return;
    }
    if (!body) {
        tile->layout()->addWidget(buildReviewBody(question, answer));
        return;
    }
    // The same tile again (a new copy of its question): its views take the new inputs.
    const QString language = languageOf(question);
    // Updating in place matters because this path is reached from the explanation view's own
    // callbacks; replacing the body would retire the view that is still in the middle of its call.
    if (auto *text = body->findChild<QLabel *>(QStringLiteral("review_question_text")))
        text->setText(question.title);
    if (auto *options = body->findChild<QuestionOptionsWidget *>())
        options->setInputs(question, answer, true);
    // The button exists only in bodies of questions with images, hence the check.
    if (auto *button = body->findChild<FloatingQuestionImageButton *>())
        button->setInitialLanguage(language);
    if (auto *explanation = body->findChild<ExplanationView *>())
        explanation->setInputs(question, language);
}

// An id without an entry is passed on as no choice. Using value() alone would give an empty
// string, which tileLanguage would take for a chosen language.
QString SimtrialReportScreen::languageOf(const Question &question) const
{
    return tileLanguage(question, _selectedLanguages.contains(question.id)
                                      ? std::optional<QString>(_selectedLanguages.value(question.id))
                                      : std::nullopt);
}

QWidget *SimtrialReportScreen::buildReviewBody(const Question &question, const Json &answer)
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("review_body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 0, 16, 16);
    layout->setSpacing(8);
    auto *typeRow = new QHBoxLayout;
    typeRow->addStretch(1);
    QString typeName = questionTypeName(question.type);
    // Keeps what follows the last dot, so "Type.single" becomes "single". Without a dot
    // lastIndexOf gives -1, the start becomes 0 and the whole name stays.
    typeName = typeName.mid(typeName.lastIndexOf(QLatin1Char('.')) + 1);
    auto *type = new QLabel(typeName, body);
    type->setObjectName(QStringLiteral("review_type"));
    typeRow->addWidget(type);
    layout->addLayout(typeRow);
    const QStringList images = QuestionView::imagesOf(question);
    for (const QString &image : images) {
        SafeImageOptions options;
        options.cornerRadius = 8;
        options.zoomEnabled = true;
        layout->addWidget(new SafeImageWidget(image, options, body));
        layout->addSpacing(12);
    }
    auto *text = WidgetText::plain(question.title, Style::text);
    text->setObjectName(QStringLiteral("review_question_text"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    layout->addWidget(WidgetText::plain(QStringLiteral("選項與作答狀態 (Options & Status):"), Style::grey, true));
    auto *options = new QuestionOptionsWidget(body);
    options->setInputs(question, answer, true);
    layout->addWidget(options);
    const QString language = languageOf(question);
    if (!images.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(new FloatingQuestionImageButton(m_context, question, answer, true, language, body));
        layout->addLayout(row);
    }
    layout->addWidget(WidgetText::plain(QStringLiteral("詳細解析 (Explanation):"), Style::grey, true));
    // The id is copied for the callback because question is a reference that need not be valid any
    // more when the user changes the language.
    const qint64 id = question.id;
    // The guarded pointer becomes null when the screen is destroyed, so a callback arriving after
    // that does nothing.
    QPointer<SimtrialReportScreen> self(this);
    layout->addWidget(new ExplanationView(
        m_context, question, language,
        [self, id](const QString &code) {
            if (self)
                self->_onLanguageChanged(id, code);
        },
        {},
        [self](const Question &updated) {
            if (self)
                self->_onQuestionUpdated(updated);
        },
        body));
    return body;
}

// The set is changed before the refresh, which reads the open state from it. Repeating the current
// state leaves the set as it is and just refreshes the tile.
void SimtrialReportScreen::setExpanded(int index, bool expanded)
{
    if (expanded)
        m_expanded.insert(index);
    else
        m_expanded.remove(index);
    refreshTile(index);
}

// The choice is stored under the question id and before the refresh, because refreshTile reads it
// back through languageOf. The loop does not stop at the first match, so a question listed twice
// has both tiles updated.
void SimtrialReportScreen::_onLanguageChanged(qint64 questionId, const QString &language)
{
    _selectedLanguages.insert(questionId, language);
    const QList<Question> &questions = m_controller->questions();
    for (int i = 0; i < questions.size(); ++i) {
        if (questions.at(i).id == questionId)
            refreshTile(i);
    }
}

void SimtrialReportScreen::_onQuestionUpdated(const Question &updated)
{
    // The replacement has to come first, since the summary and the tiles read the question from
    // the controller. If it reports false, the screen is left untouched.
    if (!m_controller->replaceQuestion(updated))
        return;
    // Scores and domains follow the question; of the list only its own tile changes.
    buildSummary();
    const QList<Question> &questions = m_controller->questions();
    for (int i = 0; i < questions.size(); ++i) {
        // Closed tiles are refreshed as well, because the new question can change the verdict
        // shown in the header.
        if (questions.at(i).id == updated.id)
            refreshTile(i);
    }
}

// Without a navigator in the context the button has no effect.
void SimtrialReportScreen::returnToDashboard()
{
    if (PageNavigator *navigator = m_context.navigator())
        navigator->popToFirst();
}
