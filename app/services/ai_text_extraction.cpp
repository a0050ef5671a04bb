#include "services/ai_text_extraction.h"

#include <QStringList>

namespace {

// A present text stays non-null once trimmed, so callers can tell "" from nothing.
QString presentText(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isNull() ? QStringLiteral("") : trimmed;
}

const Json *stringMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

} // namespace

QString extractTextFromCandidate(const Json &candidate)
{
    // The argument is the whole response; its first candidate holds the answer.
    if (!candidate.is_object())
        return {};
    const auto candidates = candidate.find("candidates");
    if (candidates == candidate.end() || !candidates->is_array() || candidates->empty())
        return {};
    const Json &first = candidates->front();
    if (!first.is_object())
        return {};
    const auto content = first.find("content");
    if (content == first.end())
        return {};

    if (content->is_object()) {
        const auto parts = content->find("parts");
        if (parts != content->end() && parts->is_array() && !parts->empty()) {
            QStringList texts;
            for (const Json &part : *parts) {
                const Json *text = stringMember(part, "text");
                if (!text || text->get_ref<const std::string &>().empty())
                    continue;
                const auto thought = part.find("thought");
                if (thought != part.end() && thought->is_boolean() && thought->get<bool>())
                    continue;
                texts << toQString(text->get_ref<const std::string &>());
            }
            if (!texts.isEmpty())
                return presentText(texts.join(QLatin1Char('\n')));
            if (const Json *last = stringMember(parts->back(), "text"))
                return presentText(toQString(last->get_ref<const std::string &>()));
        }
        if (const Json *text = stringMember(*content, "text"))
            return presentText(toQString(text->get_ref<const std::string &>()));
        return {};
    }
    if (content->is_array() && !content->empty()) {
        if (const Json *text = stringMember(content->front(), "text"))
            return presentText(toQString(text->get_ref<const std::string &>()));
    }
    return {};
}
