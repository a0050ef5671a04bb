#pragma once

#include "controllers/simtrial_controller.h"
#include "core/watch.h"
#include "models/app_user.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QWidget>
#include <optional>

class AppContext;
class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

// One question source offered for a timed exam.
struct SimtrialSource {
    QString id;
    QString title;
    QString subtitle;
    QString icon; // Material icon name
    QColor color;
};

// The page that prepares a timed exam: the rules, the question source, the number of
// questions and the time limit; its start button opens the exam page on top of it.
// The dashboard's timed-exam card pushes it as it is.
// Object names: "simtrial_setup_back", "simtrial_rules", "source_<id>" (cards, with
// "source_radio" or "source_login_required" inside), "count_<n>" (chips),
// "guest_count_limit", "time_minutes", "time_slider", "time_hint", "start_exam",
// "powersync_initializing".
class SimtrialSetupScreen : public QWidget {
    Q_OBJECT
public:
    // examServices: what the exam page's controller is made with (tests); unset members
    // are the process defaults.
    explicit SimtrialSetupScreen(AppContext &context, SimtrialController::Services examServices = {},
                                 QWidget *parent = nullptr);

    static const QList<SimtrialSource> &allSources();
    static const QList<int> &countChoices();
    // The sources a user is offered: pending users and guests only those of the
    // databases they may use (all when that leaves none); everybody else all.
    static QList<SimtrialSource> sourcesFor(const std::optional<AppUser> &user);
    // Role guest or an anonymous account; no user is not a guest here.
    static bool isGuest(const std::optional<AppUser> &user);
    // No user, or role guest: fixed to the guest defaults and count.
    static bool isGuestOrSignedOut(const std::optional<AppUser> &user);
    // count x 1.2, rounded.
    static int suggestedMinutes(int count);
    // The exam page's title and colour for a source: by its backend only.
    static QString examTitleFor(const QString &sourceId);
    static QColor examColorFor(const QString &sourceId);

    const QString &selectedExamId() const { return _selectedExamId; }
    int questionCount() const { return _questionCount; }
    int timeLimitMinutes() const { return _timeLimitMinutes; }
    bool isInitializing() const { return _isInitializing; }
    const QList<SimtrialSource> &shownSources() const { return _dbOptions; }

    // Runs when the page is first built and whenever the signed-in user changes.
    void didChangeDependencies(const std::optional<AppUser> &user);
    void _onQuestionCountChanged(int count);
    // A tap on a source card (refused with a snack bar for guests on the sync database).
    void tapSource(const QString &sourceId);
    void _startSimulation();

private:
    void build();
    void refreshChoices();
    QWidget *_buildRulesCard();
    QWidget *_buildQuestionCountSelector();
    QWidget *_buildTimeDurationSelector();
    QWidget *_buildDbOptionCard(const SimtrialSource &source, bool guest);
    void rebuildSources();
    QCoro::Task<void> start(std::optional<AppUser> user);

    AppContext &m_context;
    SimtrialController::Services m_examServices;
    std::optional<AppUser> m_user;
    Subscription m_userSubscription;

    QString _selectedExamId = QStringLiteral("cisco-200-301");
    int _questionCount = 50;
    int _timeLimitMinutes = 60;
    bool _isInitializing = false;
    QList<SimtrialSource> _dbOptions;

    QStackedWidget *m_stack;
    QWidget *m_sourcesBox;
    QWidget *m_countBox;
    QMap<int, QPushButton *> m_countChips;
    QLabel *m_minutes;
    QSlider *m_slider;
    QLabel *m_hint;
    bool m_settingSlider = false;
};
