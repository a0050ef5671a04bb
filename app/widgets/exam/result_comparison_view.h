#pragma once

#include "core/json.h"
#include "models/question.h"
#include "services/answer_checker.h"

#include <QColor>
#include <QWidget>
#include <optional>

class QVBoxLayout;

// The body of the practice screen's result dialog: the verdict, the given answer beside
// the correct one as readable text, and for simulations a per-device list of the
// expected commands with a mark for each one typed. The verdict is AnswerChecker's and
// both answers are read through AnswerKey, so the dialog agrees with the marks and the
// wrong-question store on every stored form. Texts are fixed English. Object names: "result_verdict", "result_user_answer",
// "result_correct_answer", "result_analysis_heading", "result_analysis_device",
// "result_analysis_command" (property "matched").
class ResultComparisonView : public QWidget {
    Q_OBJECT
public:
    // userAnswer null: not answered.
    ResultComparisonView(const Question &question, const Json &userAnswer, QWidget *parent = nullptr);

    bool isCorrect() const { return m_correct; }

    // An answer value as readable text; anything it cannot read gives the value's text form.
    static QString _formatAnswerValue(const Json &value, const Question &question);
    // The stored correct answer as readable text (option texts, item ➔ target lines).
    static QString correctAnswerText(const Question &question);
    static AnswerChecker::ExpectedCommands _parseExpectedCommandsByDevice(const QString &solution);
    static QString _normalizeCommand(const QString &command);
    // Whether the expected command was typed on that device (both normalised).
    static bool commandTyped(const Json &userAnswer, const QString &device, const QString &command);

    // Dark verdict colours and the correct answer's blue-grey.
    static QColor correctColor() { return QColor(0x1b, 0x5e, 0x20); }
    static QColor incorrectColor() { return QColor(0xb7, 0x1c, 0x1c); }
    static QColor solutionColor() { return QColor(0x37, 0x47, 0x4f); }

private:
    QWidget *_buildSimulationAnalysis(const Json &userAnswer, const QString &solution);
    QWidget *_buildSummaryRow(const QString &label, const QString &text, const QColor &color, const QString &name);

    bool m_correct = false;
};
