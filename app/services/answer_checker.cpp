#include "services/answer_checker.h"

#include "models/answer_key.h"

#include <QSet>

namespace {

bool isWhite(QChar c)
{
    // QChar::isSpace covers tab..CR, NEL and the space/line/paragraph separators;
    // the byte-order mark is white space for these rules too.
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QString trimmedTextOf(const Json &value) { return AnswerChecker::trimmed(textOf(value)); }

// The answer's options against the stored ones, all read through AnswerKey. An
// answer element that names no option cannot be right. Against a stored list the answer
// is a set ([2, 0, 2] is [0, 2]); against a single stored value it holds that one option,
// so naming it twice is two items and wrong.
bool checkChoice(const AnswerKey &key, const Json &answer, bool multiple)
{
    if (key.rightOptions().isEmpty())
        return false;
    if (!multiple) {
        const auto chosen = key.optionIndex(answer);
        return chosen && key.isRightOption(*chosen);
    }
    if (!answer.is_array())
        return false;
    QSet<int> chosen;
    for (const Json &element : answer) {
        const auto index = key.optionIndex(element);
        if (!index || (chosen.contains(*index) && !key.listsRightOptions()))
            return false;
        chosen.insert(*index);
    }
    const QList<int> &right = key.rightOptions();
    return chosen == QSet<int>(right.begin(), right.end());
}

bool checkSimulation(const Json &answer, const QString &solution)
{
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
    return AnswerKey::pairingKey(textOf(value));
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
    return AnswerKey::pairsMatch(answer, expected, inverted);
}

bool AnswerChecker::isCorrect(const Question &question, const Json &answer)
{
    if (answer.is_null())
        return false;
    const AnswerKey key(question);
    switch (question.type) {
    case QuestionType::SINGLE_CHOICE:
        return checkChoice(key, answer, false);
    case QuestionType::MULTIPLE_CHOICE:
        return checkChoice(key, answer, true);
    case QuestionType::DRAG_AND_DROP:
        return key.placementsMatch(answer);
    case QuestionType::SIMULATION:
        return checkSimulation(answer, key.solution());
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
