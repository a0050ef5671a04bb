#include "screens/simtrial_report_screen.h"

#include "core/json.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/markdown_view.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "screens/simtrial_style.h"
#include "widgets/card_frame.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/question_view.h"
#include "widgets/exam/safe_image_widget.h"
#include "widgets/question_options_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
namespace Style = SimtrialStyle;

const QStringList kExplanationLanguages = {QStringLiteral("en"), QStringLiteral("zh-TW"), QStringLiteral("zh-CN"),
                                           QStringLiteral("ja")};

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = WidgetText::plain(text, Style::text, true, 1.15, parent);
    label->setContentsMargins(0, 12, 0, 4);
    return label;
}

CardFrame *card(QWidget *parent, const QColor &border = QColor(0xd0, 0xd7, 0xde), qreal width = 1)
{
    auto *frame = new CardFrame(parent);
    frame->setLook(Qt::white, border, width, 10);
    return frame;
}

// The share of a domain against the 75 % line.
class DomainBar : public QWidget {
public:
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
        if (m_share > 0) {
            painter.setBrush(m_fill);
            painter.drawRoundedRect(QRectF(0, 0, track.width() * std::min(1.0, m_share), track.height()), 4, 4);
        }
        painter.setPen(QPen(QColor(255, 255, 255, 220), 2));
        const qreal x = track.width() * 0.75;
        painter.drawLine(QPointF(x, 0), QPointF(x, track.height()));
    }

private:
    double m_share;
    QColor m_fill;
};

// The explanation of one question in the chosen language, with a choice among the
// languages it has.
QWidget *explanationSection(const Question &question, const QString &language,
                            std::function<void(const QString &)> onLanguageChanged, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("review_explanation"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    QStringList languages;
    if (question.explanationTexts.is_object()) {
        for (const auto &[code, value] : question.explanationTexts.items()) {
            if (kExplanationLanguages.contains(toQString(code)) && value.is_string())
                languages.append(toQString(code));
        }
    }
    if (languages.size() > 1) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        for (const QString &code : std::as_const(languages)) {
            auto *button = new QPushButton(code, box);
            button->setObjectName(QStringLiteral("explanation_language_") + code);
            button->setCheckable(true);
            button->setChecked(code == language);
            QObject::connect(button, &QPushButton::clicked, box, [onLanguageChanged, code] { onLanguageChanged(code); });
            row->addWidget(button);
        }
        row->addStretch(1);
        layout->addLayout(row);
    }
    QString text;
    if (question.explanationTexts.is_object()) {
        const auto it = question.explanationTexts.find(toStd(language));
        if (it != question.explanationTexts.end() && it->is_string())
            text = toQString(it->get<std::string>());
    }
    if (text.trimmed().isEmpty())
        text = question.explanationText.value_or(QString());
    if (text.trimmed().isEmpty())
        text = question.explanation;
    auto *view = new MarkdownView(box);
    view->setObjectName(QStringLiteral("explanation_text"));
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setMarkdown(text);
    // Grows with its text: the page scrolls, not the view.
    const auto fit = [view] { view->setFixedHeight(int(view->document()->size().height()) + 8); };
    QObject::connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, view, fit);
    fit();
    layout->addWidget(view);
    return box;
}
} // namespace

SimtrialReportScreen::SimtrialReportScreen(AppContext &context, std::shared_ptr<SimtrialController> controller,
                                           std::optional<QColor> color, QWidget *parent)
    : QWidget(parent), m_context(context), m_controller(std::move(controller)), m_color(std::move(color))
{
    setObjectName(QStringLiteral("simtrial_report_screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout *barLayout = nullptr;
    QWidget *bar = Style::titleBar(this, QStringLiteral("simtrial_report_bar"), barLayout);
    barLayout->setContentsMargins(16, 12, 16, 12);
    auto *title = WidgetText::plain(
        Localization::instance().trOr(QStringLiteral("simtrial_report_title"), QStringLiteral("Simulation Exam Report")),
        Style::text, true, 1.2);
    title->setObjectName(QStringLiteral("simtrial_report_title"));
    barLayout->addWidget(title);
    layout->addWidget(bar);

    auto *scroll = new QScrollArea(this);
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
    m_column->addStretch(1);
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);
    build();
}

QColor SimtrialReportScreen::accent() const { return m_color.value_or(Style::blueAccent); }

QString SimtrialReportScreen::tileLanguage(const Question &question, const std::optional<QString> &selected)
{
    const QString language = selected.value_or(QStringLiteral("en"));
    const Json &texts = question.explanationTexts;
    if (texts.is_object() && !texts.empty() && !texts.contains(toStd(language)))
        return toQString(texts.begin().key());
    return language;
}

void SimtrialReportScreen::build()
{
    if (m_sections)
        WidgetText::retire(m_sections);
    m_sections = new QWidget;
    auto *layout = new QVBoxLayout(m_sections);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(_buildScoreHeader());
    layout->addWidget(_buildDomainPerformances());
    layout->addWidget(_buildReviewList());
    m_column->insertWidget(0, m_sections);
}

QWidget *SimtrialReportScreen::_buildStatItem(const QString &caption, const QString &value, const QString &icon,
                                              const QString &name)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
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

QWidget *SimtrialReportScreen::_buildScoreHeader()
{
    const SimtrialController &controller = *m_controller;
    const bool passed = controller.isPassed();
    const QColor verdictColor = passed ? Style::green : Style::red;
    auto *frame = card(nullptr, verdictColor, 2);
    frame->setObjectName(QStringLiteral("simtrial_score_header"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    auto *verdict = new QLabel(passed ? QStringLiteral("PASS (通過)") : QStringLiteral("FAIL (未通過)"), frame);
    verdict->setObjectName(QStringLiteral("simtrial_verdict"));
    verdict->setStyleSheet(QStringLiteral("color: #ffffff; background-color: %1; border-radius: 12px; padding: 4px 14px; "
                                          "font-weight: bold;")
                               .arg(verdictColor.name()));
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
    layout->addWidget(heading(QStringLiteral("CCNA 知識學科領域分析 (Cisco Domain Analysis)"), box));
    const QList<DomainPerformance> domains = m_controller->calculateDomainPerformance();
    for (int i = 0; i < domains.size(); ++i) {
        const DomainPerformance &domain = domains.at(i);
        const QColor color = domain.isOnTarget() ? Style::green : Style::orange;
        auto *block = new QWidget(box);
        block->setObjectName(QStringLiteral("domain_%1").arg(i));
        auto *blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(4);
        auto *row = new QHBoxLayout;
        auto *name = WidgetText::plain(domain.domainName, Style::text);
        name->setObjectName(QStringLiteral("domain_name"));
        row->addWidget(name, 1);
        auto *share = WidgetText::plain(
            QStringLiteral("%1% (%2/%3)").arg(domain.percent()).arg(domain.correctCount).arg(domain.totalCount), color, true);
        share->setObjectName(QStringLiteral("domain_share"));
        share->setWordWrap(false);
        row->addWidget(share);
        blockLayout->addLayout(row);
        const double fraction = domain.totalCount < 1 ? 0.0 : double(domain.correctCount) / domain.totalCount;
        blockLayout->addWidget(new DomainBar(fraction, color, block));
        layout->addWidget(block);
    }
    return box;
}

QWidget *SimtrialReportScreen::_buildReviewList()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(heading(QStringLiteral("考題詳情回顧與檢討 (Review Questions)"), box));
    const QList<Question> &questions = m_controller->questions();
    for (int i = 0; i < questions.size(); ++i) {
        const Question &question = questions.at(i);
        const Json answer = m_controller->answerFor(question);
        const bool correct = SimtrialController::isAnswerCorrect(question, answer);
        QString icon = QStringLiteral("check_circle");
        QColor color = Style::green;
        QString status = QStringLiteral("答對 (Correct)");
        if (!correct && answer.is_null()) {
            icon = QStringLiteral("warning");
            color = Style::orange;
            status = QStringLiteral("未選答 (Unanswered)");
        } else if (!correct) {
            icon = QStringLiteral("cancel");
            color = Style::red;
            status = QStringLiteral("答錯 (Incorrect)");
        }
        auto *tile = card(box);
        tile->setObjectName(QStringLiteral("review_tile_%1").arg(i));
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 0);
        tileLayout->setSpacing(0);
        auto *header = new CardFrame(tile);
        header->setObjectName(QStringLiteral("review_header"));
        header->setLook(Qt::transparent, Qt::transparent, 0, 10);
        header->setAccessibleName(QStringLiteral("Question %1").arg(i + 1));
        auto *headerLayout = new QHBoxLayout(header);
        headerLayout->setContentsMargins(12, 10, 12, 10);
        headerLayout->setSpacing(12);
        auto *statusIcon = MaterialIcons::label(icon, color, 24, header);
        headerLayout->addWidget(statusIcon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(WidgetText::plain(QStringLiteral("Question %1").arg(i + 1), Style::text, true));
        auto *statusLabel = WidgetText::plain(status, color, false, 0.9);
        statusLabel->setObjectName(QStringLiteral("review_status"));
        texts->addWidget(statusLabel);
        headerLayout->addLayout(texts, 1);
        const bool expanded = m_expanded.contains(i);
        headerLayout->addWidget(MaterialIcons::label(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                                     Style::grey, 24, header));
        header->setOnClick([this, i] { setExpanded(i, !m_expanded.contains(i)); });
        tileLayout->addWidget(header);
        if (expanded)
            tileLayout->addWidget(buildReviewBody(i, question, answer));
        layout->addWidget(tile);
    }
    return box;
}

QWidget *SimtrialReportScreen::buildReviewBody(int index, const Question &question, const Json &answer)
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("review_body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 0, 16, 16);
    layout->setSpacing(8);
    auto *typeRow = new QHBoxLayout;
    typeRow->addStretch(1);
    QString typeName = questionTypeName(question.type);
    typeName = typeName.mid(typeName.lastIndexOf(QLatin1Char('.')) + 1);
    auto *type = new QLabel(typeName, body);
    type->setObjectName(QStringLiteral("review_type"));
    type->setStyleSheet(QStringLiteral("color: %1; background-color: #f0f3f6; border-radius: 4px; padding: 2px 6px; font-size: 8pt;")
                            .arg(Style::grey.name()));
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
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    layout->addWidget(WidgetText::plain(QStringLiteral("選項與作答狀態 (Options & Status):"), Style::grey, true));
    auto *options = new QuestionOptionsWidget(body);
    options->setInputs(question, answer, true);
    layout->addWidget(options);
    const QString language = tileLanguage(question, _selectedLanguages.contains(question.id)
                                                        ? std::optional<QString>(_selectedLanguages.value(question.id))
                                                        : std::nullopt);
    if (!images.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(new FloatingQuestionImageButton(m_context, question, answer, true, language, body));
        layout->addLayout(row);
    }
    layout->addWidget(WidgetText::plain(QStringLiteral("詳細解析 (Explanation):"), Style::grey, true));
    const qint64 id = question.id;
    layout->addWidget(explanationSection(
        question, language, [this, id](const QString &code) { _onLanguageChanged(id, code); }, body));
    Q_UNUSED(index);
    return body;
}

void SimtrialReportScreen::setExpanded(int index, bool expanded)
{
    if (expanded)
        m_expanded.insert(index);
    else
        m_expanded.remove(index);
    build();
}

void SimtrialReportScreen::_onLanguageChanged(qint64 questionId, const QString &language)
{
    _selectedLanguages.insert(questionId, language);
    build();
}

void SimtrialReportScreen::_onQuestionUpdated(const Question &updated)
{
    if (m_controller->replaceQuestion(updated))
        build();
}

void SimtrialReportScreen::returnToDashboard()
{
    if (PageNavigator *navigator = m_context.navigator())
        navigator->popToFirst();
}
