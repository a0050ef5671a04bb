#pragma once

#include "core/json.h"
#include "features/lab/models/practical_lab_question.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Stored as the bare name; views pick their answer widget by this order.
enum class QuestionType { SINGLE_CHOICE, MULTIPLE_CHOICE, DRAG_AND_DROP, SIMULATION };

// "SINGLE_CHOICE", "MULTIPLE_CHOICE", ...
QString questionTypeName(QuestionType type);
// The generic reading of a stored type: null gives SINGLE_CHOICE; otherwise the text of
// the value, upper-cased, is searched for MULTIPLE, then DRAG, then SIMULATION.
QuestionType parseQuestionType(const Json &value);
// All four, in their fixed order (the editor's type list).
QList<QuestionType> allQuestionTypes();

// One entry of a question's discussion.
struct Comment {
    std::optional<QString> id; // none until stored, and for comments read from a list
    QString authorName = QStringLiteral("Anonymous");
    QString text;
    QString timestamp; // milliseconds since the epoch, decimal digits; empty when unknown
    std::optional<QString> userId;

    bool operator==(const Comment &) const = default;
};

// An item of a drag-and-drop question.
struct DragAndDropOption {
    QString id;
    QString content;

    // A map gives "id" (else "content") and "content"; any other value gives its text
    // for both fields.
    static DragAndDropOption fromJson(const Json &value);
    bool operator==(const DragAndDropOption &) const = default;
};

// A drop zone of a drag-and-drop question.
struct DropTarget {
    QString id;
    QString label;

    // A map gives "id" (else "label") and "label"; any other value gives its text for both.
    static DropTarget fromJson(const Json &value);
    bool operator==(const DropTarget &) const = default;
};

struct QuestionPatch;

// One exam question as every backend and screen sees it. A value: change it by copying.
// Loose values (correctAnswer, communityVotes, explanationTexts) are Json, null meaning none.
struct Question {
    qint64 id = 0;
    QString examId;
    QuestionType type = QuestionType::SINGLE_CHOICE;
    QString title;
    std::optional<QString> questionImage;
    std::optional<QStringList> options;
    std::optional<QList<DragAndDropOption>> draggables;
    std::optional<QList<DropTarget>> targets;
    // Option index, list of indices, target-to-item map, or a text holding one of these.
    Json correctAnswer;
    QString explanation;
    QList<Comment> discussion;
    qint64 topic = 0;
    Json communityVotes; // map of text to integer, or null; only carried along
    bool isApproved = false;
    std::optional<qint64> questionNumber;
    std::optional<QStringList> images;
    std::optional<QString> explanationText;
    std::optional<QString> practicalSolution;
    std::optional<QString> typeRaw;
    Json explanationTexts; // language code -> text, insertion order kept; or null
    std::optional<QString> learnEnglish;
    std::optional<QString> videoUrl;
    std::optional<QString> videoStatus;
    std::optional<QString> explanationStatus; // "pending", "approved" or "rejected"
    std::optional<QString> explanationAuthorId;
    std::optional<PracticalLabQuestion> cmlLab;

    // Reads the generic question map. A value of a kind its field cannot take throws
    // TypeFailure; nothing is defaulted over it.
    static Question fromMap(const Json &map);
    // The generic question map: 23 keys in fixed order, plus "dragDropData" when the
    // question has items or targets.
    Json toMap() const;
    // Items and targets as every writer stores them: their plain texts (what other
    // clients of a bank read), except an element whose text another element shares,
    // which is stored as {"id", "content"/"label"} so the two stay apart.
    Json storedDraggables() const;
    Json storedTargets() const;
    // The correct answer as every writer stores it. A drag-and-drop map (or a text
    // holding one) is written as the placements AnswerKey reads from it, target -> item,
    // each side named as its element is stored (its text, or its id where the text is
    // shared), so that a read-back judges and marks the same placements. Other answers
    // are unchanged.
    Json storedCorrectAnswer() const;
    // A copy with the given values replaced; a value left unset keeps the current one.
    Question copyWith(const QuestionPatch &patch) const;
    // A question image or a non-empty image list: what the image filters and chips mean.
    bool hasAnyImage() const
    {
        return (questionImage && !questionImage->isEmpty()) || (images && !images->isEmpty());
    }

    bool operator==(const Question &) const = default;
};

// The values copyWith may replace, e.g. q.copyWith({.examId = id, .isApproved = true}).
// Unset members keep the current value, so copyWith cannot clear a field.
struct QuestionPatch {
    std::optional<qint64> id;
    std::optional<QString> examId;
    std::optional<QString> questionImage;
    std::optional<QList<Comment>> discussion;
    std::optional<qint64> questionNumber;
    std::optional<QStringList> images;
    std::optional<Json> explanationTexts;
    std::optional<QString> learnEnglish;
    std::optional<QString> explanationStatus;
    std::optional<QString> explanationAuthorId;
    std::optional<bool> isApproved;
};
