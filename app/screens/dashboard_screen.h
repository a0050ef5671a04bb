#pragma once

#include "controllers/exam_opening.h"
#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"
#include "models/exam.h"
#include "screens/dashboard/dashboard_dialogs.h"
#include "screens/dashboard/dashboard_services.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppContext;
class DashboardDrawer;
class ModalProgress;
class QLabel;
class QTabWidget;
class QVBoxLayout;
class Timer;

// The signed-in hub: the top bar with the drawer and the tools, two tabs of exams (the
// CCNA banks with the entry cards, and the secondary exams), and the banner at the foot.
// Exam cards carry the exam id as object name; the head cards "welcome_section",
// "cisco_simtrial", "wrong_questions_review", "rag_tutor_card", "admin_quick_actions"
// and "study_guide". F5 or a tab's "refresh" button asks for the secondary exams again.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    explicit DashboardScreen(AppContext &context, QWidget *parent = nullptr);
    ~DashboardScreen() override;

    struct ExamLists {
        QList<ExamMetadata> core;
        QList<ExamMetadata> secondary;
        bool isEmpty() const { return core.isEmpty() && secondary.isEmpty(); }
    };
    // The list for a user and the secondary records (none while pending or failed).
    static ExamLists buildExamLists(const std::optional<AppUser> &user, const std::optional<Json> &secondary);
    // Whether the allowed databases include the one holding the exam.
    static bool mayUseDatabase(const QStringList &allowedDatabases, const QString &examId);
    static QColor _getExamColor(const QString &examId);
    QCoro::Task<int> _getExamQuestionCount(std::optional<AppUser> user, QString examId);

    // Asks for the secondary exams again; completes with the request.
    QCoro::Task<void> refresh();
    QTabWidget *tabs() const { return m_tabs; }
    DashboardDrawer *drawer();
    bool isOpening() const { return m_examOpening->isBusy(); }

protected:
    bool event(QEvent *event) override;

private:
    QWidget *buildTopBar();
    void rebuildLists();
    void updateTitleLine();
    void afterFirstFrame();
    void startLists();
    std::optional<AppUser> currentUser() const;
    DashboardTargets targets() const;
    void pushTarget(const std::function<QWidget *()> &make);

    QWidget *_buildExamCard(const std::optional<AppUser> &user, const ExamMetadata &exam, std::function<void()> onTap);
    QWidget *_buildWelcomeSection(const std::optional<AppUser> &user);
    QWidget *_buildSimtrialEntranceCard();
    QWidget *_buildWrongQuestionsReviewCard();
    QWidget *_buildRagTutorCard();
    QWidget *_buildAdminQuickActions();
    QWidget *_buildStudyGuideSection();
    QWidget *buildSecondaryBanner(int count);

    QCoro::Task<void> loadSecondaryExams();
    // Opening an exam: the rules are ExamOpening's; the screen shows their outcome.
    void startOpening(const QString &examId, bool retrySync);
    void showOpening(const QString &examId, const ExamOpening::Result &result);
    // wipeFailure: why the local data could not be wiped, empty when it was.
    void showSecurityViolation(bool expired, const QString &wipeFailure);
    void followSyncStart();
    QCoro::Task<void> _navigateToWrongQuestionsReview();
    void openExamScreen(const QString &examId, bool usePowerSync);

    AppContext &m_context;
    DashboardServices m_services;
    std::optional<AppUser> m_user;
    Subscription m_userSubscription;
    // The latest outcome of the secondary request; none while the first is pending or after a failure.
    std::optional<Json> m_secondary;
    int m_secondaryRequest = 0;
    bool m_listsBuilt = false;
    bool m_listsStarted = false;
    ExamOpening *m_examOpening = nullptr;
    std::unique_ptr<ModalProgress> m_syncProgress;
    bool m_firstFrame = false;

    QTabWidget *m_tabs = nullptr;
    QVBoxLayout *m_coreList = nullptr;
    QVBoxLayout *m_secondaryList = nullptr;
    QLabel *m_titleLine = nullptr;
    DashboardDrawer *m_drawer = nullptr;
    Timer *m_updateTimer = nullptr;
    TitleTapCounter m_taps;
    AdIdRegistrar m_adIds;
};
