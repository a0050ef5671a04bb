#pragma once

#include "features/lab/models/practical_lab_question.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class AppContext;
class QWidget;

// What the question editor asks of the AI subsystem. Each action's controls show only
// while an implementation is registered in the AppContext.

// One language's explanation of a question, generated with the user's own keys.
class ExplanationGenerator {
public:
    virtual ~ExplanationGenerator() = default;
    // Tries the keys in order; none when none of them produced text. Throws the last
    // key's failure ("RESOURCE_EXHAUSTED" for a quota refusal).
    virtual QCoro::Task<std::optional<QString>> generateExplanationWithKeys(Question question, QString languageCode,
                                                                            QStringList keys) = 0;
};

// A practical lab for a simulation question, with the log of the last generation.
class LabGenerator {
public:
    virtual ~LabGenerator() = default;
    // None when every model failed; failures are logged, not thrown.
    virtual QCoro::Task<std::optional<PracticalLabQuestion>> generatePracticalCmlLab(Question question) = 0;
    // The last generation's progress lines, kept across editor openings.
    virtual QStringList lastCmlLabLogs() const = 0;
    // Opens the AI environment set-up (keys, on-device model, settings) over parent;
    // completes when it closes.
    virtual QCoro::Task<void> showEnvironmentSetup(QWidget *parent) = 0;
};

// Explanations through AiGeneratorService's single instance.
class AiServiceExplanationGenerator : public ExplanationGenerator {
public:
    QCoro::Task<std::optional<QString>> generateExplanationWithKeys(Question question, QString languageCode,
                                                                    QStringList keys) override;
};

// Labs through AiGeneratorService's single instance; the set-up is the AI environment
// dialog.
class AiServiceLabGenerator : public LabGenerator {
public:
    explicit AiServiceLabGenerator(AppContext &context) : m_context(context) {}
    QCoro::Task<std::optional<PracticalLabQuestion>> generatePracticalCmlLab(Question question) override;
    QStringList lastCmlLabLogs() const override;
    QCoro::Task<void> showEnvironmentSetup(QWidget *parent) override;

private:
    AppContext &m_context;
};
