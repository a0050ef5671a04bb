#pragma once

#include "models/question.h"

#include <QString>
#include <optional>

// The filters of a question search; an unset member does not filter.
// e.g. repo.searchQuestions(exam, {.keyword = u"ospf"_s, .topic = 3})
struct QuestionSearchFilter {
    std::optional<bool> hasImage;
    std::optional<qint64> questionNumber;
    std::optional<QuestionType> type;
    std::optional<QString> keyword;
    std::optional<qint64> topic;
};
