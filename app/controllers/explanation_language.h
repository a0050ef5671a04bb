#pragma once

#include "core/json.h"
#include "models/question.h"

#include <QString>

// The explanation language to show with a question: "en" when it has an English
// explanation, else its first language; a question without per-language explanations
// keeps the current choice.
inline QString explanationLanguageFor(const Question &question, const QString &current)
{
    const Json &texts = question.explanationTexts;
    if (!texts.is_object() || texts.empty())
        return current;
    if (texts.contains("en"))
        return QStringLiteral("en");
    return toQString(texts.begin().key());
}
