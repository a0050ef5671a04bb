#include "widgets/exam/result_comparison_view.h"

#include "core/json_integer.h"
#include "core/ui/material_icons.h"
#include "widgets/card_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Text sizes relative to the body text (14 units).
constexpr qreal kVerdictScale = 18.0 / 14.0;
constexpr qreal kHeadingScale = 16.0 / 14.0;

const QColor kGreen(0x2e, 0x7d, 0x32);
const QColor kRed(0xc6, 0x28, 0x28);
const QColor kGrey(0x61, 0x61, 0x61);
const QColor kDarkBlue(0x0d, 0x47, 0xa1);
const QColor kNearBlack(0x21, 0x21, 0x21);

std::optional<qint64> indexOf(const Json &value)
{
    if (value.is_number_integer())
        return integerOf(value);
    if (value.is_string()) {
        bool ok = false;
        const qint64 parsed = textOf(value).toLongLong(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

QString optionAt(const QStringList &options, const std::optional<qint64> &index)
{
    if (!index || *index < 0 || *index >= options.size())
        return QStringLiteral("?");
    return options.at(qsizetype(*index));
}

QString formatDragAndDrop(const Json &map, const Question &question)
{
    // The first pair decides the direction for all lines; an empty map has none and
    // falls back to its text form.
    const auto first = map.items().begin();
    if (first == map.items().end())
        throw std::out_of_range("empty map");
    const QString firstKey = toQString(first.key());
    const QString firstValue = textOf(first.value());
    bool valueFirst = false;
    if (question.targets && !question.targets->isEmpty()) {
        for (const DropTarget &target : *question.targets) {
            if (firstKey == target.id || firstKey == target.label || firstKey.contains(target.label)) {
                valueFirst = true;
                break;
            }
        }
    } else {
        valueFirst = firstKey.size() > 50 && firstValue.size() < 20;
    }
    QStringList lines;
    for (const auto &[key, value] : map.items()) {
        const QString k = toQString(key);
        const QString v = textOf(value);
        lines << (valueFirst ? QStringLiteral("• %1 ➔ %2").arg(v, k) : QStringLiteral("• %1 ➔ %2").arg(k, v));
    }
    return lines.join(QStringLiteral("\n\n"));
}

QString formatSimulation(const Json &map)
{
    QStringList blocks;
    for (const auto &[device, commands] : map.items()) {
        if (!commands.is_array() || commands.empty())
            continue;
        QStringList lines{u'[' + toQString(device) + u']'};
        for (const Json &command : commands)
            lines << textOf(command);
        blocks << lines.join(u'\n');
    }
    return blocks.join(QStringLiteral("\n\n\n")).trimmed();
}

} // namespace

QString ResultComparisonView::_normalizeCommand(const QString &command) { return AnswerChecker::normalizeCmd(command); }

AnswerChecker::ExpectedCommands ResultComparisonView::_parseExpectedCommandsByDevice(const QString &solution)
{
    return AnswerChecker::parseExpected(solution);
}

bool ResultComparisonView::commandTyped(const Json &userAnswer, const QString &device, const QString &command)
{
    if (!userAnswer.is_object())
        return false;
    const auto it = userAnswer.find(toStd(device));
    if (it == userAnswer.end() || !it->is_array())
        return false;
    const QString wanted = _normalizeCommand(command);
    for (const Json &typed : *it) {
        if (_normalizeCommand(textOf(typed)) == wanted)
            return true;
    }
    return false;
}

bool ResultComparisonView::_isAnswerCorrect(const Json &userAnswer, const Json &solution, QuestionType type)
{
    if (userAnswer.is_null())
        return false;
    if (type == QuestionType::DRAG_AND_DROP && userAnswer.is_object() && solution.is_object()) {
        if (userAnswer.size() != solution.size())
            return false;
        return AnswerChecker::checkMatch(userAnswer, solution, true) || AnswerChecker::checkMatch(userAnswer, solution, false);
    }
    if (textOf(userAnswer) == textOf(solution))
        return true;
    if (userAnswer.is_array() && solution.is_array()) {
        if (userAnswer.size() != solution.size())
            return false;
        QSet<QString> given;
        for (const Json &item : userAnswer)
            given.insert(textOf(item));
        for (const Json &item : solution) {
            if (!given.contains(textOf(item)))
                return false;
        }
        return true;
    }
    if (type != QuestionType::SIMULATION)
        return false;

    const QString text = solution.is_string() ? textOf(solution) : QString();
    if (text.isEmpty())
        return true;
    const AnswerChecker::ExpectedCommands expected = _parseExpectedCommandsByDevice(text);
    if (expected.empty())
        return true;
    int total = 0;
    int matched = 0;
    for (const auto &[device, commands] : expected) {
        total += int(commands.size());
        for (const QString &command : commands) {
            if (commandTyped(userAnswer, device, command))
                ++matched;
        }
    }
    return total == 0 || double(matched) / double(total) >= 0.8;
}

QString ResultComparisonView::_formatAnswerValue(const Json &value, const Question &question)
{
    if (value.is_null())
        return QStringLiteral("No Answer");
    try {
        switch (question.type) {
        case QuestionType::SINGLE_CHOICE:
            if (value.is_number_integer() && question.options) {
                const qint64 index = integerOf(value).value_or(-1);
                if (index >= 0 && index < question.options->size())
                    return question.options->at(qsizetype(index));
            }
            break;
        case QuestionType::MULTIPLE_CHOICE:
            if (value.is_array() && question.options && !question.options->isEmpty()) {
                QStringList shown;
                for (const Json &item : value)
                    shown << optionAt(*question.options, indexOf(item));
                return shown.join(QStringLiteral(", "));
            }
            break;
        case QuestionType::DRAG_AND_DROP:
            if (value.is_object())
                return formatDragAndDrop(value, question);
            break;
        case QuestionType::SIMULATION:
            if (value.is_object())
                return formatSimulation(value);
            break;
        }
    } catch (const std::exception &) {
        // Falls through to the text form.
    }
    return textOf(value);
}

ResultComparisonView::ResultComparisonView(const Question &question, const Json &userAnswer, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("result_comparison_view"));
    const bool simulation = question.type == QuestionType::SIMULATION;
    const QString userText = userAnswer.is_null() ? QStringLiteral("Not Answered") : _formatAnswerValue(userAnswer, question);
    Json solution;
    QString correctText;
    if (simulation) {
        solution = question.practicalSolution ? toJson(*question.practicalSolution) : Json();
        correctText = question.practicalSolution ? *question.practicalSolution : QStringLiteral("No solution");
    } else {
        solution = question.correctAnswer;
        correctText = _formatAnswerValue(question.correctAnswer, question);
    }
    m_correct = _isAnswerCorrect(userAnswer, solution, question.type);

    auto *box = new CardFrame(this);
    box->setObjectName(QStringLiteral("result_box"));
    box->setProperty("correct", m_correct);
    const QColor tone = m_correct ? kGreen : kRed;
    box->setLook(m_correct ? QColor(0xe8, 0xf5, 0xe9) : QColor(0xff, 0xeb, 0xee), tone.lighter(150), 1, 10);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto *verdictRow = new QHBoxLayout;
    verdictRow->setSpacing(8);
    verdictRow->addWidget(MaterialIcons::label(m_correct ? QStringLiteral("check_circle") : QStringLiteral("cancel"), tone, 28));
    const QString verdict = !m_correct ? QStringLiteral("INCORRECT ❌")
                            : simulation ? QStringLiteral("COMPLETED ✅")
                                         : QStringLiteral("CORRECT ✅");
    auto *verdictLabel = WidgetText::plain(verdict, m_correct ? correctColor() : incorrectColor(), true, kVerdictScale);
    verdictLabel->setObjectName(QStringLiteral("result_verdict"));
    verdictRow->addWidget(verdictLabel, 1);
    layout->addLayout(verdictRow);
    layout->addWidget(WidgetText::divider(tone.lighter(160)));

    layout->addWidget(_buildSummaryRow(simulation ? QStringLiteral("Your Configuration") : QStringLiteral("Your Choice"),
                                       userText, m_correct ? correctColor() : incorrectColor(),
                                       QStringLiteral("result_user_answer")));
    layout->addWidget(_buildSummaryRow(simulation ? QStringLiteral("Standard Solution") : QStringLiteral("Correct Answer"),
                                       correctText, solutionColor(), QStringLiteral("result_correct_answer")));

    if (simulation && question.practicalSolution) {
        auto *heading = WidgetText::plain(QStringLiteral("Detailed Analysis:"), kNearBlack, true, kHeadingScale);
        heading->setObjectName(QStringLiteral("result_analysis_heading"));
        layout->addSpacing(4);
        layout->addWidget(heading);
        layout->addWidget(_buildSimulationAnalysis(userAnswer, *question.practicalSolution));
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);
    outer->addStretch();
}

QWidget *ResultComparisonView::_buildSummaryRow(const QString &label, const QString &text, const QColor &color,
                                                const QString &name)
{
    auto *row = new QWidget;
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(WidgetText::plain(label, kGrey, true));
    auto *frame = new CardFrame(row);
    QColor border = color;
    border.setAlphaF(0.5);
    frame->setLook(Qt::white, border, 1, 6);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(10, 8, 10, 8);
    auto *value = WidgetText::plain(text, color, true);
    value->setObjectName(name);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    frameLayout->addWidget(value);
    layout->addWidget(frame);
    return row;
}

QWidget *ResultComparisonView::_buildSimulationAnalysis(const Json &userAnswer, const QString &solution)
{
    auto *analysis = new QWidget;
    analysis->setObjectName(QStringLiteral("result_analysis"));
    auto *layout = new QVBoxLayout(analysis);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const auto &[device, commands] : _parseExpectedCommandsByDevice(solution)) {
        auto *name = WidgetText::plain(device, kDarkBlue, true);
        name->setObjectName(QStringLiteral("result_analysis_device"));
        name->setWordWrap(false);
        name->setStyleSheet(QStringLiteral("color: %1; background: #eeeeee; border-radius: 4px; padding: 2px 6px;")
                                .arg(kDarkBlue.name()));
        layout->addSpacing(4);
        layout->addWidget(name, 0, Qt::AlignLeft);
        for (const QString &command : commands) {
            const bool matched = commandTyped(userAnswer, device, command);
            auto *row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(MaterialIcons::label(matched ? QStringLiteral("check") : QStringLiteral("close"),
                                                matched ? kGreen : kRed, 18),
                           0, Qt::AlignTop);
            auto *text = WidgetText::plain(command, matched ? kNearBlack : incorrectColor());
            text->setObjectName(QStringLiteral("result_analysis_command"));
            text->setProperty("matched", matched);
            text->setFont(WidgetText::courier());
            row->addWidget(text, 1);
            layout->addLayout(row);
        }
    }
    return analysis;
}
