#pragma once

#include "core/json.h"
#include "models/question.h"

#include <QList>
#include <QStringList>
#include <QString>
#include <optional>

// The one reading of a question's stored correct answer. The checker, the answer marks,
// the comparison view, the editor and the export views all read it here, so they agree
// on every form other clients of a bank store:
// - choice questions: an option index, its decimal text, an option letter ("b"), an
//   option's own text, a list of these, a text holding a JSON list, or a text of option
//   letters ("AC"); a real such as 2.0 names no option;
// - drag and drop: a map in either direction (target -> item or item -> target), or a
//   text holding one; names are item or target ids or texts, matched as whole keys. A
//   map whose direction the names cannot tell reads key -> value as item -> target;
//   without items and targets, either direction pairs.
// - simulation: the practical solution, else a text answer.
class AnswerKey {
public:
    explicit AnswerKey(const Question &question);

    // ---- Choice questions.
    // The right options, in stored order, without repeats; entries that name no option
    // of the question are left out. Empty when nothing readable is stored.
    const QList<int> &rightOptions() const { return m_rightOptions; }
    bool isRightOption(int index) const { return m_rightOptions.contains(index); }
    // Whether the key is stored as a list (or a text holding one): a multiple-choice
    // answer is then judged as a set, where naming an option twice does not matter.
    bool listsRightOptions() const { return m_listed; }
    // One value (an answer, or an element of a stored list) read as an option index.
    std::optional<int> optionIndex(const Json &value) const;

    // ---- Drag and drop.
    // One stored entry, turned item -> target; the names are as stored.
    struct Placement {
        QString item;
        QString target;
        bool operator==(const Placement &) const = default;
    };
    // The stored placements; none when the answer is no map (or text holding one).
    const QList<Placement> &placements() const { return m_placements; }
    // An answer value's placements: by its names; where they cannot tell, target -> item
    // as answers are given (item -> target, as the key reads, without items and targets).
    QList<Placement> answerPlacements(const Json &answer) const;
    // The position of the one item (target) a name stands for; -1 for none or several.
    int itemIndex(const QString &name) const;
    int targetIndex(const QString &name) const;
    // Whether the key puts that item on that target (ids of the question's lists).
    bool places(const QString &itemId, const QString &targetId) const;
    // Whether some item belongs on the target.
    bool expectsItemOn(const QString &targetId) const;
    // What to show for a stored name: the content or label it names, else itself.
    QString itemText(const QString &name) const;
    QString targetText(const QString &name) const;
    // Whether a drag-and-drop answer map holds exactly the stored placements.
    bool placementsMatch(const Json &answer) const;

    // ---- Simulation: the transcript the typed commands are checked against.
    const QString &solution() const { return m_solution; }

    // Pairing key: the text form without ".", "/", "-", "_" and white space, lower-cased.
    static QString pairingKey(const QString &text);
    // One pairing pass over two maps: every entry of `answer` finds a partner in
    // `expected`, key to key (or, inverted, key to value and value to key).
    static bool pairsMatch(const Json &answer, const Json &expected, bool inverted);
    // A stored value, or a text holding JSON that opens with `opening`, as that shape.
    static Json decoded(const Json &stored, char opening, Json::value_t wanted);

private:
    enum class Direction { ItemFirst, TargetFirst, Unknown };
    QList<Placement> readPlacements(const Json &map, Direction whenUnknown) const;
    QList<int> lettersNamed(const QString &text) const;
    QList<int> itemsNamed(const QString &name) const;
    QList<int> targetsNamed(const QString &name) const;
    Direction directionOf(const Json &map) const;
    bool sameItem(const QString &a, const QString &b) const;
    bool sameTarget(const QString &a, const QString &b) const;

    QStringList m_options;
    QList<DragAndDropOption> m_items;
    QList<DropTarget> m_targets;
    QList<int> m_rightOptions;
    bool m_listed = false;
    Json m_mapping; // the stored map, or null
    QList<Placement> m_placements;
    QString m_solution;
};
