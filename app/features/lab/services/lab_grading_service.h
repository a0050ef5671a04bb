#pragma once

#include "features/lab/models/lab_grading_report.h"
#include "features/lab/models/practical_lab_question.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

// What the terminal collected: a node label gives that node's running configuration,
// "node::command" the output of that command on that node.
using LabOutputs = QMap<QString, QString>;

// Scores a finished lab by its pattern checks and asks a cloud model for an
// examiner's review under the user's own Gemini key.
class LabGradingService {
public:
    LabGradingService() = delete;

    // Steps are the checks when the lab has any, else its rules. Prints one console line.
    static LabGradingReport gradeLab(const LabOutputs &outputs, qint64 timeSpentSeconds,
                                     const PracticalLabQuestion &lab);
    // The review text, or one of the two fixed failure texts; never throws.
    static QCoro::Task<QString> evaluateLabWithAi(LabOutputs outputs, PracticalLabQuestion lab,
                                                  LabGradingReport report);
    // The built-in labs, made afresh on every call.
    static QList<PracticalLabQuestion> predefinedLabs();

    // The id of the result rule made from a verification step: "verify_" + node + "_" +
    // the FNV-1a 32-bit hash of the command's UTF-8, in decimal (stable across runs).
    static QString stepRuleId(const QString &targetNode, const QString &command);
    // The review prompt for these outputs.
    static QString buildEvaluationPrompt(const LabOutputs &outputs, const PracticalLabQuestion &lab,
                                         const LabGradingReport &report);
    static QString missingKeyText();
    static inline const QString allModelsFailedText =
        QStringLiteral("⚠️ AI 考官連線逾時或生成失敗，請檢查網路連線或稍後再試。");
    static inline const QStringList evaluationModels = {QStringLiteral("gemini-2.5-flash"),
                                                        QStringLiteral("gemini-2.5-pro"),
                                                        QStringLiteral("gemini-1.5-flash")};

    // Gemini's base address; empty gives the build setting, or the public endpoint.
    static void setGeminiApiUrl(QString url);
    static QString geminiApiUrl();
};
