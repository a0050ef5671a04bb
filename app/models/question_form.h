#pragma once

#include "models/question.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// The question editor's form as plain values: read from a stored question, checked, and
// built back into the records the editor saves and hands to the AI. The editor screen
// binds its controls to one of these and keeps only the layout.
//
// A stored question comes back whole: the answer is read through AnswerKey (every stored
// form, not only the typed ones) and written back only when the marks were touched;
// explanation languages the form does not list, item and target ids, and the fields the
// form neither shows nor sets stay as they were.
struct QuestionForm {
    using Mapping = std::pair<QString, QString>; // (drag item text, target text)
    static inline const QStringList languages = {QStringLiteral("en"), QStringLiteral("zh-TW"), QStringLiteral("ja"),
                                                 QStringLiteral("zh-CN")};

    QString title;
    QString explanation; // no control shows it; carried along and sent to the AI
    QString explanationText;
    QString learnEnglish;
    QString videoUrl;
    QString numberText;
    QuestionType type = QuestionType::SINGLE_CHOICE;
    int topic = 1;
    QStringList optionTexts;
    int correctIndex = 0;
    QList<int> correctIndices;
    QStringList draggableTexts;
    QStringList targetTexts;
    QList<Mapping> mappings;
    QString practicalSolution;
    std::optional<PracticalLabQuestion> cmlLab;
    QStringList imageSources;
    bool isApproved = false;
    QHash<QString, QString> explanations; // language code -> text, for `languages`
    bool answerTouched = false;           // the marks, mappings or type were changed

    // The form for a stored question, or the empty form of a new one.
    static QuestionForm read(const std::optional<Question> &question);

    // Rows' texts trimmed, empty ones left out, in row order.
    static QStringList currentTexts(const QStringList &rows);

    // What the controls change.
    void setType(QuestionType newType);
    void markOption(int index, bool on); // the radio (single) or a check box (multiple)
    void removeOption(int row);
    void addMapping();
    void setMapping(int row, bool itemSide, const QString &text);
    void removeMapping(int row);

    // The fields that fail the form's checks (rows by index).
    struct Problems {
        bool title = false;
        QList<int> options, draggables, targets, mappingItems, mappingTargets;
        bool any() const;
    };
    Problems problems() const;
    // A choice question needs at least one option with text.
    bool lacksOptions() const;

    // The number to save: the typed one, else the stored one; keepEmpty when the typed
    // text is no number (the question then gets none, not one made from its id).
    struct Number {
        std::optional<qint64> value;
        bool keepEmpty = false;
    };
    Number number(const std::optional<Question> &original) const;

    // The record the save writes; `examId` is the editor's exam, used for a new question.
    Question savedRecord(const std::optional<Question> &original, const QString &examId, qint64 id,
                         std::optional<qint64> number) const;
    // The options a kept stored answer names by their own text, when the edited texts
    // would make the saved answer name other options (or none); empty otherwise. The
    // editor asks before such a save.
    QStringList answerOptionsRenamed(const std::optional<Question> &original) const;
    // The records handed to the explanation and lab generators.
    Question explanationRecord(const std::optional<Question> &original, const QString &examId) const;
    Question labRecord(const std::optional<Question> &original, const QString &examId) const;

private:
    Json markedAnswer() const;
    Json explanationTextsOver(const Json &stored) const;
};
