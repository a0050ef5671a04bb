#pragma once

#include "core/json.h"

#include <QString>

// The answer text of a decoded Gemini generateContent response: the first
// candidate's non-reasoning text parts joined by "\n", else its last part's text,
// else the text of its "content" given as a list or a map; trimmed. A null QString
// means the response holds no text at all; an answer whose text trims to nothing
// is the empty, non-null QString.
QString extractTextFromCandidate(const Json &candidate);
