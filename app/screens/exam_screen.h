#pragma once

#include "controllers/exam_controller.h"
#include "core/watch.h"
#include "models/app_user.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class AppContext;
class BannerAdWidget;
class DiscussionWidget;
class ExplanationView;
class EnhancedSecurityWatermark;
class ExamAdminTools;
class ExamPhotoSearch;
class ExamTutorEntry;
class ExamScreenContent;
class ExamVoiceMode;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QuestionView;
class WebSecurityWrapper;

// The practice page of one exam: makes one ExamController for the user signed in when
// the page opens and keeps it for the page's life (a later user change re-renders the
// body with the same controller), shows ExamScreenContent over it and disposes the
// controller when the page goes. The dashboard pushes it on the page navigator.
class ExamScreen : public QWidget {
    Q_OBJECT
public:
    // The controller's services; its timers also run the guests' countdown.
    using Services = ExamController::Services;

    ExamScreen(AppContext &context, QString examId, bool usePowerSync, QString title, QColor color,
               Services services = {}, QWidget *parent = nullptr);
    ~ExamScreen() override;

    ExamController *controller() const { return m_controller; }
    ExamScreenContent *content() const { return m_content; }

private:
    ExamController *m_controller;
    ExamScreenContent *m_content;
};

// The practice screen's body for the controller above it: the title bar with the
// backend badge, the question (or the error, loading and empty states), the revealed
// answer's places, and the navigation bar. Moving between questions passes through
// the result dialog; guests move on after a countdown and are stopped after the tenth
// question. Re-renders on every controller change and every change of the signed-in
// user. Places left for tools that come later carry object names "slot_<tool>".
//
// Object names: "exam_title_bar", "exam_title", "db_badge", "go_to_question",
// "feedback_support", "exam_error_view", "retry_tw", "view_details_report",
// "exam_progress", "no_questions_available", "loading_question", "question_column",
// "explanation_section", "discussion_section", "bottom_area", "previous_question",
// "question_position_chip", "next_question", "submit_exam"; dialogs "result_comparison"
// (button "result_comparison_button", countdown "guest_countdown"), "login_required"
// ("cancel", "login_via_google"), "submit_exam_dialog" ("cancel", "confirm_submit").
class ExamScreenContent : public QWidget {
    Q_OBJECT
public:
    ExamScreenContent(AppContext &context, ExamController *controller, QString title, QColor color, QString examId,
                      TimerFactory *timers = nullptr, QWidget *parent = nullptr);
    ~ExamScreenContent() override;

    // The backend badge of an exam id: icon name and colour.
    static QString _getDbBadgeIcon(const QString &examId);
    static QColor _getDbBadgeColor(const QString &examId);
    // A user is present and is anonymous or a guest.
    static bool isGuest(const std::optional<AppUser> &user);
    // The watermark's identity: the e-mail, else the account id, else "Guest".
    static QString watermarkIdentity(const std::optional<AppUser> &user);

    static constexpr int kGuestCountdownStart = 6;
    static constexpr int kGuestQuestionLimit = 10;

    const std::optional<AppUser> &user() const { return m_user; }
    ExamController *controller() const { return m_controller; }

    // Voice answering: its state and the reading, listening and answering.
    ExamVoiceMode *voiceMode() const { return m_voice; }
    bool isVoiceMode() const;
    bool isListening() const;
    QString lastWords() const;
    int voiceGeneration() const;
    std::optional<int> lastReadIndex() const;

    QCoro::Task<> _showComparisonAndNavigate(bool forward);
    QCoro::Task<> _showLoginPrompt();
    QCoro::Task<> _showSubmitConfirmDialog();
    void _showSnackBar(const QString &text);
    // The AI tutor panel over the screen for question, sending initialQuestion (and the
    // picture) by itself once shown.
    void _openAiTutorBottomSheet(const Question &question, std::optional<QString> initialQuestion = std::nullopt,
                                 std::optional<QString> customImageBase64 = std::nullopt);
    ExamPhotoSearch *photoSearch() const { return m_photoSearch; }
    ExamTutorEntry *tutorEntry() const { return m_tutorEntry; }
    // Pushes the question search page over the practice page (also the position chip).
    void openQuestionSearch();
    // Closes the practice page when it is the top page.
    void leave();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void onUser(const std::optional<AppUser> &user);
    void render();
    void renderBody();
    void renderBottom();
    void renderExplanation(const Question &question);
    void renderDiscussion(const Question &question);
    void applyWrapper(bool wrap);
    void makeWatermark();
    void move(bool forward);
    QWidget *buildTitleBar();
    QWidget *_buildErrorView();
    QWidget *buildColumn();
    QWidget *buildBottomArea();
    void showErrorReport();
    // Starts the guests' countdown after its first second: ticks 5..0 each second call
    // onTick while the dialog is shown; the tick with 0 then calls onDone.
    void _handleCountdown(QDialog *dialog, std::function<void(int)> onTick, std::function<void()> onDone);

    AppContext &m_context;
    QPointer<ExamController> m_controller;
    QString m_title;
    QColor m_color;
    QString m_examId;
    TimerFactory *m_timers;
    std::optional<AppUser> m_user;
    Subscription m_userSubscription;

    QVBoxLayout *m_outer = nullptr;
    QWidget *m_page = nullptr;
    QPointer<WebSecurityWrapper> m_wrapper;
    QPointer<EnhancedSecurityWatermark> m_watermark;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_goToQuestion = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_errorView = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_noQuestions = nullptr;
    QLabel *m_loadingQuestion = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_column = nullptr;
    QuestionView *m_questionView = nullptr;
    QWidget *m_explanationSection = nullptr;
    QWidget *m_discussionSection = nullptr;
    ExplanationView *m_explanationView = nullptr;
    DiscussionWidget *m_discussionWidget = nullptr;
    QWidget *m_bottom = nullptr;
    QWidget *m_adminPanelSlot = nullptr;
    BannerAdWidget *m_banner = nullptr;
    QPushButton *m_previous = nullptr;
    QLabel *m_position = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_submit = nullptr;
    ExamAdminTools *m_adminTools = nullptr;
    ExamPhotoSearch *m_photoSearch = nullptr;
    ExamTutorEntry *m_tutorEntry = nullptr;
    ExamVoiceMode *m_voice = nullptr;
};
