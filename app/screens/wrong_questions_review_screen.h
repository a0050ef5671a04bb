#pragma once

#include "controllers/wrong_questions_review_state.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class AppContext;
class ExplanationView;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QuestionView;
class ReviewProgressRing;
class WrongQuestionsService;

// Re-asks the questions stored as answered wrongly, one exam at a time: a question
// answered correctly can be eliminated from the store, any other is skipped and comes
// back later. A header shows how far the exam's review has come; the title bar's action
// clears the whole exam. Pops itself from its empty and all-cleared states.
//
// An elimination removes the question it started with, by its id, and only leaves
// the review when the store confirms the removal.
//
// Object names: "wrong_questions_back", "clear_wrong_questions" (title action),
// "review_loading", "review_error_view", "review_error_text", "retry",
// "review_empty_state", "review_page", "review_header", "review_progress_ring",
// "review_progress_percent", "session_progress", "eliminated_remaining_count",
// "initial_wrong_total", "exam_selector_row", "switch_database", "exam_selector",
// "active_review_section", "review_scroll", "explanation_section", "explanation_view",
// "review_action_bar", "check_answer_explanation", "hide_explanation", "next_question",
// "eliminate_wrong_question", "skip_question", "all_cleared_state", "go_back_dashboard".
class WrongQuestionsReviewScreen : public QWidget {
    Q_OBJECT
public:
    // service null: the single wrong-question store; repositories empty: the shared
    // repository factory.
    explicit WrongQuestionsReviewScreen(AppContext &context, WrongQuestionsService *service = nullptr,
                                        WrongQuestionsReviewState::RepositoryProvider repositories = {},
                                        QWidget *parent = nullptr);

    WrongQuestionsReviewState &state() const { return *m_state; }
    // eliminated / initial total; 0 while nothing was loaded.
    double reviewProgress() const;
    bool isRemoving() const { return m_removing; }

    QCoro::Task<> _eliminateCurrentQuestion();
    QCoro::Task<> _clearAllWrongQuestions();
    // The next remaining question, the first after the last; nothing is stored.
    void advance();
    // Shows or hides the verdict and the explanation (the button and the card's toggle).
    void toggleExplanation();

protected:
    // Esc leaves the screen.
    void keyPressEvent(QKeyEvent *event) override;
    // The counts' lines are composed: set again in the new language.
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildTitleBar();
    QWidget *_buildErrorView();
    QWidget *_buildEmptyState();
    QWidget *_buildReviewPage();
    QWidget *_buildDashboardHeader();
    QWidget *_buildExamSelector();
    QWidget *_buildActiveReviewSection();
    QWidget *_buildBottomActionBar();
    QWidget *_buildAllClearedState();

    void render();
    void renderHeader();
    void renderSelector();
    void renderActiveSection();
    void rebuildExplanation(const Question &question);
    void selectExam(int index);
    bool isCurrentAnswerCorrect() const;
    const Question *currentQuestion() const;
    void leave();
    // Still one of the navigator's pages (a popped page waits for its deletion).
    bool isOnStack() const;

    AppContext &m_context;
    WrongQuestionsReviewState *m_state;
    bool m_removing = false;

    QPushButton *m_clearAction;
    QStackedWidget *m_body;
    QWidget *m_loading;
    QWidget *m_errorView;
    QLabel *m_errorText;
    QWidget *m_emptyState;
    QWidget *m_reviewPage;

    ReviewProgressRing *m_ring;
    QLabel *m_eliminatedRemaining;
    QLabel *m_initialTotal;
    QWidget *m_selectorRow;
    QComboBox *m_selector;
    QStringList m_selectorExams;

    QStackedWidget *m_reviewStack;
    QWidget *m_activeSection;
    QWidget *m_allCleared;
    QScrollArea *m_scroll;
    QuestionView *m_questionView;
    QWidget *m_explanationSection;
    QVBoxLayout *m_explanationLayout;
    QPointer<ExplanationView> m_explanation;

    QPushButton *m_showExplanation;
    QPushButton *m_hideExplanation;
    QPushButton *m_next;
    QPushButton *m_eliminate;
    QPushButton *m_skip;
};
