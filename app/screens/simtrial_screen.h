#pragma once

#include "controllers/simtrial_controller.h"
#include "core/ui/close_prompt.h"
#include "core/watch.h"
#include "models/app_user.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class AppContext;
class EnhancedSecurityWatermark;
class FloatingQuestionImageButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QuestionOptionsWidget;

// The page of a running timed exam: one question at a time, forward only, with the
// countdown in the title bar. It owns the exam's controller (made from the signed-in
// user when the page is made) and ends in the report, which it puts in its own place
// once, whichever of submit, exit or time-out comes first. Closing the window asks
// first (submit and close, or keep going); a page taken away otherwise (the access gate
// rerouting, the app quitting) submits what was answered, so every question is recorded.
// The image sheet shows no explanation and no results, and closes when the exam ends.
// Object names: "simtrial_exit", "simtrial_title", "simtrial_subtitle",
// "simtrial_countdown", "simtrial_countdown_icon", "simtrial_loading", "simtrial_error",
// "simtrial_progress", "simtrial_position", "question_type_badge", "question_images",
// "simtrial_question_text", "simtrial_select_option", "simtrial_answer_state",
// "simtrial_next", "simtrial_submit", "view_question_image".
class SimtrialScreen : public QWidget, public ClosePrompt {
    Q_OBJECT
public:
    // services: the controller's (tests); unset members are the process defaults.
    SimtrialScreen(AppContext &context, QString examId, bool usePowerSync, int questionCount, int timeLimitMinutes,
                   QString title, std::optional<QColor> color, SimtrialController::Services services = {},
                   QWidget *parent = nullptr);
    ~SimtrialScreen() override;

    const QString examId;
    const bool usePowerSync;
    const int questionCount;
    const int timeLimitMinutes;
    const QString title;
    const std::optional<QColor> color;

    const std::shared_ptr<SimtrialController> &controller() const { return m_controller; }
    // The page's accent: its colour, blue accent when none.
    QColor accent() const;
    bool hasNavigated() const { return _hasNavigated; }

    static QString _formatTime(int seconds);
    // The countdown's icon and text colours for the seconds left.
    static QColor countdownIconColor(int seconds);
    static QColor countdownTextColor(int seconds);

    // The exit button: asks, then submits and opens the report.
    void requestExit();
    void _showSubmitConfirmDialog();
    void _submitAndNavigate();

    // Mid-exam: questions on screen, not yet submitted.
    bool asksBeforeClose() const override;
    // "Submit and close" submits (the records finish as the app quits); "keep going" stays.
    QCoro::Task<bool> confirmClose() override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<void> askExit();
    QCoro::Task<void> askSubmit();
    void onUser(const std::optional<AppUser> &user);
    void refresh();
    void showQuestion(const Question &question);
    void updateCountdown(int seconds);
    void placeContent(bool wrapped);

    AppContext &m_context;
    std::shared_ptr<SimtrialController> m_controller;
    std::optional<AppUser> m_user;
    Subscription m_userSubscription;
    bool _hasNavigated = false;
    bool m_navigationScheduled = false;

    QVBoxLayout *m_rootLayout;
    QWidget *m_content;
    QPointer<QWidget> m_wrapper;
    bool m_placed = false;
    QPointer<EnhancedSecurityWatermark> m_watermark;
    QString m_watermarkLabel;

    QLabel *m_countdownIcon;
    QLabel *m_countdown;
    QStackedWidget *m_body;
    QLabel *m_error;
    QProgressBar *m_progress;
    QScrollArea *m_scroll;
    QLabel *m_position;
    QWidget *m_badgeBox;
    QWidget *m_imagesBox;
    QLabel *m_questionText;
    QuestionOptionsWidget *m_options;
    QWidget *m_imageButtonBox;
    QPointer<FloatingQuestionImageButton> m_imageButton;
    QWidget *m_bottom;
    QLabel *m_answerState;
    QPushButton *m_next;
    QPushButton *m_submit;
    std::optional<qint64> m_shownQuestionId;
};
