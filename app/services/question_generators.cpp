#include "services/question_generators.h"

#include "services/ai_generator_service.h"

QCoro::Task<std::optional<QString>> AiServiceExplanationGenerator::generateExplanationWithKeys(Question question,
                                                                                              QString languageCode,
                                                                                              QStringList keys)
{
    co_return co_await AiGeneratorService::instance().generateExplanationWithKeys(std::move(question),
                                                                                  std::move(languageCode), std::move(keys));
}
