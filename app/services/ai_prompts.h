#pragma once

#include "core/json.h"
#include "models/question.h"

#include <QString>

// The texts the generators send to the cloud models, word for word, and the pieces
// of question data they are built from.
namespace AiPrompts {

// The stored correct answer in its plain text form: 1, [0, 2], {t1: o2}.
QString correctAnswerText(const Question &question);
// The question number, or the id when there is none.
QString questionNumberText(const Question &question);
// encodeURIComponent: letters, digits and - _ . ! ~ * ' ( ) kept, the rest as UTF-8 escapes.
QString encodeUriComponent(const QString &text);

// The detailed explanation: persona, language block and answer-consistency rule as the
// system instruction, the question as the prompt.
QString explanationSystemInstruction(const Question &question, const QString &languageCode);
QString explanationPrompt(const Question &question);

// The per-language explanation; an unlisted code means Traditional Chinese.
QString languageExplanationPrompt(const Question &question, const QString &languageCode);

// The study guide for learning English from the question. The site addresses go into
// the link rules as given.
QString learnEnglishPrompt(const Question &question, const QString &translateUrl, const QString &dictionaryUrl);
// The JSON schema the study-guide answer must follow.
Json learnEnglishSchema();
// The guide shown to the user from the three answer fields (before link repair).
QString learnEnglishGuide(const QString &grammarAnalysis, const QString &speedrunTips, const QString &mindmap);
// The two exam-topic versions as the study-guide prompt carries them.
QString ccnaTopicsReference();
// One version's topic lines (resource text), "1.1" or "2.0".
QString ccnaTopics(const QString &version);

// The bulk generator's on-device prompts: the study guide (learnMode) or one language's
// explanation, with the answer-consistency rule at the end of the prompt.
QString onDeviceSystemInstruction(const Question &question, const QString &language, bool learnMode);
QString onDevicePrompt(const Question &question, const QString &language, bool learnMode);

// A spoken walk-through of the question for the narrated presenter.
QString videoScriptPrompt(const Question &question);

// A deployable lab for the lab server, asked as one JSON object whose id is
// "ccna_lab_" and the question number (the id when there is none).
QString practicalLabPrompt(const Question &question);

} // namespace AiPrompts
