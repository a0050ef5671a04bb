/*
 * Turns one question and its given answer into a finished result card, all within the constructor.
 * The answer and the key are each formatted to text by static helpers, while the verdict comes
 * separately from AnswerChecker, so how the two texts read has no influence on it. The verdict
 * then picks the colours, icon and wording of the card. For a simulation with a solution, the
 * solution text is also split per device, and its commands are looked up one by one in the
 * answer's JSON.
 */
#include "widgets/exam/result_comparison_view.h"
#include "core/ui/app_colors.h"
#include "core/ui/widget_kit.h"

#include "core/ui/material_icons.h"
#include "models/answer_key.h"
#include "widgets/card_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Text sizes relative to the body text (14 units).
constexpr qreal kVerdictScale = 18.0 / 14.0;
constexpr qreal kHeadingScale = 16.0 / 14.0;

const QColor kResultComparisonViewGreen(0x2e, 0x7d, 0x32);
const QColor kResultComparisonViewRed(0xc6, 0x28, 0x28);
const QColor kResultComparisonViewGrey(0x61, 0x61, 0x61);
const QColor kNearBlack(0x21, 0x21, 0x21);

// A missing index or one past the end gives "?", so a multiple-choice answer still shows one entry
// per stored choice. With three options, index 3 gives "?".
QString optionText(const QStringList &options, std::optional<int> index)
{
    if (!index || *index >= options.size())
        return QStringLiteral("?");
    return options.at(*index);
}

// One line per placement, item first, as the key reads the map.
QString formatPlacements(const AnswerKey &key, const QList<AnswerKey::Placement> &placements)
{
    QStringList lines;
    for (const AnswerKey::Placement &p : placements)
        lines << QStringLiteral("• %1 ➔ %2").arg(key.itemText(p.item), key.targetText(p.target));
    return lines.join(QStringLiteral("\n\n"));
}

// Expects an object of device name to command array. Devices with another kind of value or an
// empty array are left out: {"R1": ["a", "b"], "R2": []} gives "[R1]", "a" and "b" on three lines.
// If no device has commands, the result is an empty string.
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
    // Two blank lines separate the devices; trimming drops blank lines left at the ends, for
    // example by an empty last command.
    return blocks.join(QStringLiteral("\n\n\n")).trimmed();
}

} // namespace

// Forwards to AnswerChecker so that the per-command marks follow its idea of equal commands; a
// rule added here alone would make the marks differ from the verdict.
QString ResultComparisonView::_normalizeCommand(const QString &command) { return AnswerChecker::normalizeCmd(command); }

AnswerChecker::ExpectedCommands ResultComparisonView::_parseExpectedCommandsByDevice(const QString &solution)
{
    return AnswerChecker::parseExpected(solution);
}

// The device is looked up by its exact key, while the commands are compared in normalised form.
// Position and repetition play no part: one typed entry satisfies the same expected command
// wherever it stands in the array. A null answer is not an object, so an unanswered simulation
// gives false for each command.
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

// Each case returns only when the value has the shape its question type needs; otherwise it breaks
// out to the plain text form at the end, so an odd stored value is still displayed.
QString ResultComparisonView::_formatAnswerValue(const Json &value, const Question &question)
{
    if (value.is_null())
        return QStringLiteral("No Answer");
    const AnswerKey key(question);
    const QStringList options = question.options.value_or(QStringList());
    switch (question.type) {
    case QuestionType::SINGLE_CHOICE:
        // An index outside the options falls through to the value's own text here, whereas the
        // multiple-choice case shows "?" for that entry.
        if (const auto index = key.optionIndex(value); index && *index < options.size())
            return options.at(*index);
        break;
    case QuestionType::MULTIPLE_CHOICE:
        if (value.is_array() && !options.isEmpty()) {
            QStringList shown;
            for (const Json &item : value)
                shown << optionText(options, key.optionIndex(item));
            return shown.join(QStringLiteral(", "));
        }
        break;
    case QuestionType::DRAG_AND_DROP:
        // An empty object is left to the text form, because without placements there would be no
        // lines to show.
        if (value.is_object() && !value.empty())
            return formatPlacements(key, key.answerPlacements(value));
        break;
    case QuestionType::SIMULATION:
        if (value.is_object())
            return formatSimulation(value);
        break;
    }
    return textOf(value);
}

// Works like _formatAnswerValue, but reads the key's parsed fields first and falls back to the raw
// correctAnswer when the key holds nothing usable for the type.
QString ResultComparisonView::correctAnswerText(const Question &question)
{
    const AnswerKey key(question);
    const QStringList options = question.options.value_or(QStringList());
    switch (question.type) {
    case QuestionType::SINGLE_CHOICE:
    case QuestionType::MULTIPLE_CHOICE:
        if (!key.rightOptions().isEmpty() && !options.isEmpty()) {
            QStringList shown;
            // at() needs a valid position, so rightOptions() must hold only indexes into this
            // question's options.
            for (int index : key.rightOptions())
                shown << options.at(index);
            return shown.join(QStringLiteral(", "));
        }
        break;
    case QuestionType::DRAG_AND_DROP:
        if (!key.placements().isEmpty())
            return formatPlacements(key, key.placements());
        break;
    case QuestionType::SIMULATION:
        // Simulations return here in both cases and do not reach the correctAnswer fallback below.
        return key.solution().isEmpty() ? QStringLiteral("No solution") : key.solution();
    }
    return question.correctAnswer.is_null() ? QStringLiteral("No Answer") : textOf(question.correctAnswer);
}

ResultComparisonView::ResultComparisonView(const Question &question, const Json &userAnswer, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("result_comparison_view"));
    const bool simulation = question.type == QuestionType::SIMULATION;
    // Null is tested before formatting so that the card says "Not Answered"; _formatAnswerValue
    // alone would give "No Answer".
    const QString userText = userAnswer.is_null() ? QStringLiteral("Not Answered") : _formatAnswerValue(userAnswer, question);
    const QString correctText = correctAnswerText(question);
    // Kept apart from correctText, which reads "No solution" when there is none; the raw text
    // stays empty then and decides below whether the analysis is built.
    const QString solution = AnswerKey(question).solution();
    // Has to be set before the widgets are made, since the colours, icon and verdict text below
    // all read it.
    m_correct = AnswerChecker::isCorrect(question, userAnswer);

    auto *box = new CardFrame(this);
    box->setObjectName(QStringLiteral("result_box"));
    box->setProperty("correct", m_correct);
    const QColor tone = m_correct ? kResultComparisonViewGreen : kResultComparisonViewRed;
    box->setLook(m_correct ? QColor(0xe8, 0xf5, 0xe9) : QColor(0xff, 0xeb, 0xee), tone.lighter(150), 1, 10);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto *verdictRow = new QHBoxLayout;
    verdictRow->setSpacing(8);
    verdictRow->addWidget(verdictIcon(m_correct, m_correct ? QStringLiteral("check_circle") : QStringLiteral("cancel"), tone, 28));
    // A wrong answer reads INCORRECT for all types; a right one reads COMPLETED for a simulation
    // and CORRECT otherwise.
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

    // Without a solution there are no expected commands to list, so the heading is left out
    // together with the list.
    if (simulation && !solution.isEmpty()) {
        auto *heading = WidgetText::plain(QStringLiteral("Detailed Analysis:"), kNearBlack, true, kHeadingScale);
        heading->setObjectName(QStringLiteral("result_analysis_heading"));
        layout->addSpacing(4);
        layout->addWidget(heading);
        layout->addWidget(_buildSimulationAnalysis(userAnswer, solution));
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);
    // Takes up spare height so that the card stays at the top at its natural size.
    outer->addStretch();
}

// Returns a row without a parent; the caller must add it to a layout, which then gives it one. The
// object name goes to the value label inside the frame, not to the row itself.
QWidget *ResultComparisonView::_buildSummaryRow(const QString &label, const QString &text, const QColor &color,
                                                const QString &name)
{
    auto *row = new QWidget;
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(WidgetText::plain(label, kResultComparisonViewGrey, true));
    auto *frame = new CardFrame(row);
    QColor border = color;
    // Half transparency softens the border while the text keeps the full colour.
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

// Marks come from commandTyped() command by command, independently of the overall verdict. As in
// _buildSummaryRow, the widget has no parent until the caller adds it to a layout.
QWidget *ResultComparisonView::_buildSimulationAnalysis(const Json &userAnswer, const QString &solution)
{
    auto *analysis = new QWidget;
    analysis->setObjectName(QStringLiteral("result_analysis"));
    auto *layout = new QVBoxLayout(analysis);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const auto &[device, commands] : _parseExpectedCommandsByDevice(solution)) {
        auto *name = WidgetText::plain(device, AppColors::darkBlue, true);
        name->setObjectName(QStringLiteral("result_analysis_device"));
        name->setWordWrap(false);
        layout->addSpacing(4);
        layout->addWidget(name, 0, Qt::AlignLeft);
        for (const QString &command : commands) {
            const bool matched = commandTyped(userAnswer, device, command);
            auto *row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(verdictIcon(matched, matched ? QStringLiteral("check") : QStringLiteral("close"), matched ? kResultComparisonViewGreen : kResultComparisonViewRed, 18),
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
