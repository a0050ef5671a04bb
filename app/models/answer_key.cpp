#include "models/answer_key.h"

#include "core/json_integer.h"
#include "services/answer_checker.h"

#include <algorithm>
#include <climits>

namespace {

bool isWhite(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

QString trimmedText(const QString &text) { return AnswerChecker::trimmed(text); }

bool intersects(const QList<int> &a, const QList<int> &b)
{
    for (int x : a)
        if (b.contains(x))
            return true;
    return false;
}

} // namespace

AnswerKey::AnswerKey(const Question &question)
    : m_options(question.options.value_or(QStringList())),
      m_items(question.draggables.value_or(QList<DragAndDropOption>())),
      m_targets(question.targets.value_or(QList<DropTarget>()))
{
    const Json &stored = question.correctAnswer;

    const Json list = decoded(stored, '[', Json::value_t::array);
    const auto addOption = [this](const Json &value) {
        if (const auto index = optionIndex(value); index && !m_rightOptions.contains(*index))
            m_rightOptions.append(*index);
    };
    m_listed = list.is_array();
    if (m_listed) {
        for (const Json &element : list)
            addOption(element);
    } else if (!stored.is_null()) {
        addOption(stored);
        if (m_rightOptions.isEmpty() && stored.is_string())
            m_rightOptions = lettersNamed(toQString(stored.get_ref<const std::string &>()));
    }

    m_mapping = decoded(stored, '{', Json::value_t::object);
    if (m_mapping.is_object())
        m_placements = readPlacements(m_mapping, Direction::ItemFirst);

    if (question.practicalSolution)
        m_solution = *question.practicalSolution;
    else if (stored.is_string())
        m_solution = textOf(stored);
}

QString AnswerKey::pairingKey(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('.') || c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('_') || isWhite(c))
            continue;
        out += c;
    }
    return out.toLower();
}

bool AnswerKey::pairsMatch(const Json &answer, const Json &expected, bool inverted)
{
    if (!answer.is_object() || !expected.is_object())
        return false;
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        const QString k = pairingKey(toQString(it.key()));
        const QString v = pairingKey(textOf(it.value()));
        bool found = false;
        for (auto e = expected.begin(); e != expected.end() && !found; ++e) {
            const QString K = pairingKey(toQString(e.key()));
            const QString V = pairingKey(textOf(e.value()));
            found = inverted ? (k == V && v == K) : (k == K && v == V);
        }
        if (!found)
            return false;
    }
    return true;
}

Json AnswerKey::decoded(const Json &stored, char opening, Json::value_t wanted)
{
    if (stored.type() == wanted)
        return stored;
    if (!stored.is_string())
        return Json();
    const QString text = toQString(stored.get_ref<const std::string &>());
    if (!trimmedText(text).startsWith(QLatin1Char(opening)))
        return Json();
    try {
        Json value = parseJson(text);
        return value.type() == wanted ? value : Json();
    } catch (const std::exception &) {
        return Json();
    }
}

std::optional<int> AnswerKey::optionIndex(const Json &value) const
{
    const qsizetype count = m_options.size();
    // Without an option list (a malformed question) any index counts as named.
    const auto option = [count](qint64 n) -> std::optional<int> {
        if (n < 0 || n > INT_MAX || (count > 0 && n >= count))
            return std::nullopt;
        return int(n);
    };
    if (value.is_number_integer()) {
        const auto n = integerOf(value);
        return n ? option(*n) : std::nullopt;
    }
    if (!value.is_string())
        return std::nullopt;
    const QString text = trimmedText(toQString(value.get_ref<const std::string &>()));
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    if (ok)
        return option(n);
    if (text.size() == 1 && text.at(0).isLetter() && text.at(0).unicode() < 128)
        return option(text.at(0).toUpper().unicode() - 'A');
    // An option's own text, when exactly one option has it.
    std::optional<int> named;
    for (qsizetype i = 0; i < count && !text.isEmpty(); ++i) {
        if (trimmedText(m_options.at(i)) != text)
            continue;
        if (named)
            return std::nullopt;
        named = int(i);
    }
    return named;
}

QList<int> AnswerKey::lettersNamed(const QString &text) const
{
    // "AC", "b, d": two or more option letters, each once; anything else is no such text.
    QList<int> named;
    for (const QChar c : text) {
        if (isWhite(c) || c == QLatin1Char(','))
            continue;
        const auto index = c.unicode() < 128 && c.isLetter() ? optionIndex(Json(std::string(1, char(c.unicode()))))
                                                              : std::nullopt;
        if (!index || named.contains(*index))
            return {};
        named.append(*index);
    }
    return named.size() >= 2 ? named : QList<int>();
}

QList<int> AnswerKey::itemsNamed(const QString &name) const
{
    QList<int> found;
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).id == name || m_items.at(i).content == name)
            found << i;
    if (!found.isEmpty())
        return found;
    // Stored keys differ from ids in separators and case at times ("Gi0_1" for "Gi0/1").
    const QString key = pairingKey(name);
    for (int i = 0; i < m_items.size() && !key.isEmpty(); ++i)
        if (pairingKey(m_items.at(i).id) == key || pairingKey(m_items.at(i).content) == key)
            found << i;
    return found;
}

QList<int> AnswerKey::targetsNamed(const QString &name) const
{
    QList<int> found;
    for (int i = 0; i < m_targets.size(); ++i)
        if (m_targets.at(i).id == name || m_targets.at(i).label == name)
            found << i;
    if (!found.isEmpty())
        return found;
    const QString key = pairingKey(name);
    for (int i = 0; i < m_targets.size() && !key.isEmpty(); ++i)
        if (pairingKey(m_targets.at(i).id) == key || pairingKey(m_targets.at(i).label) == key)
            found << i;
    return found;
}

AnswerKey::Direction AnswerKey::directionOf(const Json &map) const
{
    // Each entry votes by its key; a key naming both an item and a target (or
    // neither) votes by its value.
    int targetFirst = 0;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString key = toQString(it.key());
        const bool keyTarget = !targetsNamed(key).isEmpty();
        const bool keyItem = !itemsNamed(key).isEmpty();
        if (keyTarget != keyItem) {
            targetFirst += keyTarget ? 1 : -1;
            continue;
        }
        const QString value = textOf(it.value());
        const bool valueTarget = !targetsNamed(value).isEmpty();
        const bool valueItem = !itemsNamed(value).isEmpty();
        if (valueTarget != valueItem)
            targetFirst += valueItem ? 1 : -1;
    }
    if (targetFirst == 0)
        return Direction::Unknown;
    return targetFirst > 0 ? Direction::TargetFirst : Direction::ItemFirst;
}

QList<AnswerKey::Placement> AnswerKey::readPlacements(const Json &map, Direction whenUnknown) const
{
    QList<Placement> out;
    if (!map.is_object())
        return out;
    Direction direction = directionOf(map);
    if (direction == Direction::Unknown)
        direction = whenUnknown;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString key = toQString(it.key());
        const QString value = textOf(it.value());
        out.append(direction == Direction::TargetFirst ? Placement{value, key} : Placement{key, value});
    }
    return out;
}

QList<AnswerKey::Placement> AnswerKey::answerPlacements(const Json &answer) const
{
    // Without items and targets the answer reads as the key does, so the two show alike.
    const bool lists = !m_items.isEmpty() || !m_targets.isEmpty();
    return readPlacements(answer, lists ? Direction::TargetFirst : Direction::ItemFirst);
}

int AnswerKey::itemIndex(const QString &name) const
{
    const QList<int> named = itemsNamed(name);
    return named.size() == 1 ? named.first() : -1;
}

int AnswerKey::targetIndex(const QString &name) const
{
    const QList<int> named = targetsNamed(name);
    return named.size() == 1 ? named.first() : -1;
}

bool AnswerKey::sameItem(const QString &a, const QString &b) const
{
    const QList<int> x = itemsNamed(a);
    const QList<int> y = itemsNamed(b);
    if (!x.isEmpty() && !y.isEmpty())
        return intersects(x, y);
    return pairingKey(a) == pairingKey(b);
}

bool AnswerKey::sameTarget(const QString &a, const QString &b) const
{
    // Two targets with one label both answer to it; their ids keep them apart.
    const QList<int> x = targetsNamed(a);
    const QList<int> y = targetsNamed(b);
    if (!x.isEmpty() && !y.isEmpty())
        return intersects(x, y);
    return pairingKey(a) == pairingKey(b);
}

bool AnswerKey::places(const QString &itemId, const QString &targetId) const
{
    return std::any_of(m_placements.begin(), m_placements.end(), [&](const Placement &p) {
        return sameItem(p.item, itemId) && sameTarget(p.target, targetId);
    });
}

bool AnswerKey::expectsItemOn(const QString &targetId) const
{
    return std::any_of(m_placements.begin(), m_placements.end(),
                       [&](const Placement &p) { return sameTarget(p.target, targetId); });
}

QString AnswerKey::itemText(const QString &name) const
{
    const QList<int> named = itemsNamed(name);
    return named.isEmpty() ? name : m_items.at(named.first()).content;
}

QString AnswerKey::targetText(const QString &name) const
{
    const QList<int> named = targetsNamed(name);
    return named.isEmpty() ? name : m_targets.at(named.first()).label;
}

bool AnswerKey::placementsMatch(const Json &answer) const
{
    if (!answer.is_object() || !m_mapping.is_object() || answer.size() != m_mapping.size())
        return false;
    // Without items and targets nothing tells a direction: either pairing counts.
    if (m_items.isEmpty() && m_targets.isEmpty())
        return pairsMatch(answer, m_mapping, true) || pairsMatch(answer, m_mapping, false);
    // Otherwise the key is judged as the marks show it, never in the other direction too.
    const QList<Placement> given = answerPlacements(answer);
    return std::all_of(given.begin(), given.end(), [this](const Placement &a) {
        return std::any_of(m_placements.begin(), m_placements.end(), [&](const Placement &p) {
            return sameItem(a.item, p.item) && sameTarget(a.target, p.target);
        });
    });
}
