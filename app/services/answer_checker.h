#pragma once

#include "core/json.h"
#include "models/question.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// Decides whether an answer to a question is correct. One rule set for the practice
// session, the wrong-question review and the timed exam; they differ only in what
// "nothing to check" means, hence one entry point each. A null Json is "no answer".
//
// Answer values: SINGLE_CHOICE an option index; MULTIPLE_CHOICE a list of indices;
// DRAG_AND_DROP a map target id -> item id; SIMULATION a map device -> typed commands.
// Any other value is judged by the same rules (and usually ends as wrong).
//
// Pure and synchronous: reads only its arguments, never throws.
class AnswerChecker {
public:
    // Device name -> expected commands, devices in order of first appearance.
    using ExpectedCommands = std::vector<std::pair<QString, QStringList>>;

    // The rules themselves; a null answer is wrong for every type.
    static bool isCorrect(const Question &question, const Json &answer);

    // ExamController._checkIfCurrentAnswerIsCorrect: the practice session's current
    // question with the answer stored under its key. No question shown: correct
    // (nothing to record as wrong); no answer stored: wrong.
    static bool forPractice(const Question *currentQuestion, const Json &storedAnswer);
    // _WrongQuestionsReviewScreenState._isCurrentAnswerCorrect: the reviewed question
    // (null when the position lies past the loaded questions) with the review's
    // current answer. No question or no answer yet: wrong.
    static bool forReview(const Question *reviewedQuestion, const Json &currentAnswer);
    // SimtrialController.isAnswerCorrect: a timed-exam question with the answer given
    // for it, null when it was not answered (then wrong).
    static bool forTimedExam(const Question &question, const Json &answer);

    // The steps of the rules.
    // Solution transcript -> expected commands per device.
    static ExpectedCommands parseExpected(const QString &solution);
    // Pairing key: text form without ".", "/", "-", "_" and white space, lower-cased.
    static QString normalize(const Json &value);
    // Command form: trimmed, lower-cased, white-space runs collapsed to one blank.
    static QString normalizeCmd(const QString &text);
    // One pairing pass: every entry of the answer map finds a partner in the expected
    // map, key to key (or, inverted, key to value and value to key).
    static bool checkMatch(const Json &answer, const Json &expected, bool inverted);

    // Unicode-aware trim (also no-break spaces, separators and the byte-order mark).
    static QString trimmed(const QString &text);
};
