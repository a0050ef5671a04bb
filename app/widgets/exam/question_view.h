#pragma once

#include "core/json.h"
#include "features/lab/models/practical_lab_question.h"
#include "models/question.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class AppContext;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QuestionOptionsWidget;

// The card of one practice question: where it stands in the session, the approval
// badge for reviewers, the type badge, number, images, text, the answer input, the
// image reference button, the lab card and the show/hide answer button. It keeps no
// answer: changes go out through the two callbacks and the caller refreshes it with
// setInputs(). The caller scrolls it (the card has no scroll area of its own).
// Object names: "question_header", "approval_badge", "question_type_badge",
// "question_number", "question_images", "question_title", "lab_card",
// "start_cml_lab_exam", "show_answer".
class QuestionView : public QWidget {
    Q_OBJECT
public:
    explicit QuestionView(AppContext &context, QWidget *parent = nullptr);

    // Refreshes the card in place; the signed-in user's role is read anew.
    void setInputs(const Question &question, int currentIndex, int totalQuestions, const Json &userAnswer,
                   bool showAnswer);
    void setOnAnswerSelected(std::function<void(const Json &)> callback);
    void setOnToggleShowAnswer(std::function<void()> callback);

    QuestionOptionsWidget *optionsWidget() const { return m_options; }

    // The lab the lab button opens: the question's own, else the first predefined lab
    // whose id holds the question number's digits, else the first predefined lab.
    static std::optional<PracticalLabQuestion> chooseLab(const Question &question);
    static QStringList imagesOf(const Question &question);
    static QWidget *_buildQuestionTypeBadge(QuestionType type);
    static QColor typeColor(QuestionType type);
    // The lab page's time limit from this card, whatever the lab's own duration.
    static constexpr int kLabMinutes = 20;

    void openLab();

private:
    void rebuildHeader();
    void rebuildImages();
    void rebuildTail();

    AppContext &m_context;
    Question m_question;
    int m_currentIndex = 0;
    int m_totalQuestions = 0;
    Json m_userAnswer;
    bool m_showAnswer = false;
    std::function<void()> m_onToggleShowAnswer;

    QWidget *m_header;
    QLabel *m_number;
    QWidget *m_imagesBox;
    QLabel *m_title;
    QuestionOptionsWidget *m_options;
    QVBoxLayout *m_tailLayout;
    QPointer<QWidget> m_tail;
    QStringList m_shownImages;
    bool m_imagesBuilt = false;
};
