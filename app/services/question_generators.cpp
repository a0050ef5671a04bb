/*
 * Forwards the question editor's AI requests to AiGeneratorService and the set-up dialog, keeping
 * no state and catching nothing, so results and exceptions reach the awaiting caller unchanged.
 */
#include "services/question_generators.h"

#include "services/ai_generator_service.h"
#include "widgets/ai_environment_setup_dialog.h"

QCoro::Task<std::optional<QString>> AiServiceExplanationGenerator::generateExplanationWithKeys(Question question,
                                                                                              QString languageCode,
                                                                                              QStringList keys)
{
    // The by-value parameters live in the coroutine frame, so they can be moved on without
    // touching the caller's objects.
    co_return co_await AiGeneratorService::instance().generateExplanationWithKeys(std::move(question),
                                                                                  std::move(languageCode), std::move(keys));
}

QCoro::Task<std::optional<PracticalLabQuestion>> AiServiceLabGenerator::generatePracticalCmlLab(Question question)
{
    co_return co_await AiGeneratorService::instance().generatePracticalCmlLab(std::move(question));
}

// A static call: the log does not depend on this generator object.
QStringList AiServiceLabGenerator::lastCmlLabLogs() const { return AiGeneratorService::lastCmlLabLogs(); }

QCoro::Task<void> AiServiceLabGenerator::showEnvironmentSetup(QWidget *parent)
{
    // m_context is a reference, so the AppContext must outlive this generator.
    co_await AiEnvironmentSetupDialog::show(parent, m_context);
}
