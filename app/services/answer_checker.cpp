#include "services/answer_checker.h"

#include <QSet>

namespace {

bool isWhite(QChar c)
{
    // QChar::isSpace covers tab..CR, NEL and the space/line/paragraph separators;
    // the byte-order mark is white space for these rules too.
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QString trimmedTextOf(const Json &value) { return AnswerChecker::trimmed(textOf(value)); }

// A correct answer delivered as text holding JSON: decoded only when its trimmed
// form starts with the bracket that the wanted shape opens with. Anything else,
// malformed text included, gives null.
Json decodedShape(const Json &stored, QChar opening, Json::value_t wanted)
{
    if (stored.type() == wanted)
        return stored;
    if (!stored.is_string())
        return Json();
    const QString text = textOf(stored);
    if (!AnswerChecker::trimmed(text).startsWith(opening))
        return Json();
    try {
        Json decoded = parseJson(text);
        return decoded.type() == wanted ? decoded : Json();
    } catch (const std::exception &) {
        return Json();
    }
}

bool singleChoiceMatches(const Json &answer, const Json &correct)
{
    return !correct.is_null() && trimmedTextOf(answer) == trimmedTextOf(correct);
}

bool checkMultipleChoice(const Json &answer, const Json &correct)
{
    const Json expected = decodedShape(correct, QLatin1Char('['), Json::value_t::array);
    if (!answer.is_array())
        return false;
    if (expected.is_null()) {
        if (correct.is_null() || answer.size() != 1)
            return false;
        return singleChoiceMatches(answer.front(), correct);
    }
    QSet<QString> given;
    for (const Json &item : answer)
        given.insert(trimmedTextOf(item));
    QSet<QString> wanted;
    for (const Json &item : expected)
        wanted.insert(trimmedTextOf(item));
    return given.size() == wanted.size() && given.contains(wanted);
}

bool checkDragAndDrop(const Json &answer, const Json &correct)
{
    const Json expected = decodedShape(correct, QLatin1Char('{'), Json::value_t::object);
    if (!answer.is_object() || expected.is_null())
        return false;
    if (answer.size() != expected.size())
        return false;
    // Backends store the mapping in either direction: item -> target first.
    return AnswerChecker::checkMatch(answer, expected, true)
        || AnswerChecker::checkMatch(answer, expected, false);
}

bool checkSimulation(const Json &answer, const std::optional<QString> &practicalSolution,
                     const Json &correct)
{
    QString solution;
    if (practicalSolution)
        solution = *practicalSolution;
    else if (correct.is_string())
        solution = textOf(correct);
    if (solution.isEmpty())
        return true;

    const AnswerChecker::ExpectedCommands expected = AnswerChecker::parseExpected(solution);
    if (expected.empty())
        return trimmedTextOf(answer).toLower() == AnswerChecker::trimmed(solution).toLower();

    static const Json noCommands = Json::object();
    const Json &typed = answer.is_object() ? answer : noCommands;
    int total = 0;
    int matched = 0;
    for (const auto &[device, commands] : expected) {
        total += int(commands.size());
        QSet<QString> given;
        const auto it = typed.find(toStd(device));
        if (it != typed.end() && it->is_array()) {
            for (const Json &command : *it)
                given.insert(AnswerChecker::normalizeCmd(textOf(command)));
        }
        for (const QString &command : commands) {
            if (given.contains(AnswerChecker::normalizeCmd(command)))
                ++matched;
        }
    }
    return total == 0 || double(matched) / double(total) >= 0.8;
}

} // namespace

QString AnswerChecker::trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhite(text.at(begin)))
        ++begin;
    while (end > begin && isWhite(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString AnswerChecker::normalize(const Json &value)
{
    const QString text = textOf(value);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('.') || c == QLatin1Char('/') || c == QLatin1Char('-')
            || c == QLatin1Char('_') || isWhite(c))
            continue;
        out += c;
    }
    return out.toLower();
}

QString AnswerChecker::normalizeCmd(const QString &text)
{
    const QString lower = trimmed(text).toLower();
    QString out;
    out.reserve(lower.size());
    bool inWhite = false;
    for (const QChar c : lower) {
        if (isWhite(c)) {
            inWhite = true;
            continue;
        }
        if (inWhite)
            out += QLatin1Char(' ');
        inWhite = false;
        out += c;
    }
    return out;
}

AnswerChecker::ExpectedCommands AnswerChecker::parseExpected(const QString &solution)
{
    ExpectedCommands expected;
    const QStringList lines = solution.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = trimmed(raw);
        if (!line.contains(QLatin1Char('#')) || line.startsWith(QLatin1String("Task")))
            continue;
        const QStringList pieces = line.split(QLatin1Char('#'));
        if (pieces.size() < 2)
            continue;
        // "R1(config-if)" -> "R1"; whatever follows a second "#" is a remark.
        const QString device = trimmed(pieces.at(0).section(QLatin1Char('('), 0, 0));
        const QString command = trimmed(pieces.at(1));
        if (device.isEmpty() || command.isEmpty())
            continue;
        auto it = std::find_if(expected.begin(), expected.end(),
                               [&](const auto &entry) { return entry.first == device; });
        if (it == expected.end())
            it = expected.insert(expected.end(), {device, QStringList()});
        it->second.append(command);
    }
    return expected;
}

bool AnswerChecker::checkMatch(const Json &answer, const Json &expected, bool inverted)
{
    if (!answer.is_object() || !expected.is_object())
        return false;
    for (const auto &[key, value] : answer.items()) {
        const QString k = normalize(Json(key));
        const QString v = normalize(value);
        bool found = false;
        for (const auto &[expectedKey, expectedValue] : expected.items()) {
            const QString K = normalize(Json(expectedKey));
            const QString V = normalize(expectedValue);
            if (inverted ? (k == V && v == K) : (k == K && v == V)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

bool AnswerChecker::isCorrect(const Question &question, const Json &answer)
{
    if (answer.is_null())
        return false;
    switch (question.type) {
    case QuestionType::SINGLE_CHOICE:
        return singleChoiceMatches(answer, question.correctAnswer);
    case QuestionType::MULTIPLE_CHOICE:
        return checkMultipleChoice(answer, question.correctAnswer);
    case QuestionType::DRAG_AND_DROP:
        return checkDragAndDrop(answer, question.correctAnswer);
    case QuestionType::SIMULATION:
        return checkSimulation(answer, question.practicalSolution, question.correctAnswer);
    }
    return false;
}

bool AnswerChecker::forPractice(const Question *currentQuestion, const Json &storedAnswer)
{
    if (!currentQuestion)
        return true;
    return isCorrect(*currentQuestion, storedAnswer);
}

bool AnswerChecker::forReview(const Question *reviewedQuestion, const Json &currentAnswer)
{
    return reviewedQuestion && isCorrect(*reviewedQuestion, currentAnswer);
}

bool AnswerChecker::forTimedExam(const Question &question, const Json &answer)
{
    return isCorrect(question, answer);
}
