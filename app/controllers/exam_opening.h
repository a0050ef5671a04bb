#pragma once

#include "models/app_user.h"
#include "services/time_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Opening an exam from the dashboard, without the screen: the access check (a clock set
// back, or an access that has run out for a role that expires) wipes the local secure
// data and refuses; an exam of the sync database then needs a signed-in account and the
// sync database started. One opening runs at a time.
class ExamOpening : public QObject {
    Q_OBJECT
public:
    struct Steps {
        std::function<QCoro::Task<TimeValidationStatus>()> validateTime;
        std::function<QDateTime()> trustedNow;
        std::function<QCoro::Task<void>()> clearLocalData;
        std::function<bool()> syncInitialized;
        std::function<QCoro::Task<void>()> initializeSync;
        // The signed-in user as it is when each step runs.
        std::function<std::optional<AppUser>()> currentUser;
    };

    enum class Outcome {
        Open,          // open the exam (usePowerSync says which backend)
        Busy,          // another opening is running; this one did nothing
        ClockSetBack,  // local data wiped
        AccessExpired, // local data wiped
        GuestRefused,  // the sync database needs a signed-in account
        SyncFailed,    // the sync database did not start; retrySync may follow
    };
    struct Result {
        Outcome outcome = Outcome::Open;
        bool usePowerSync = false;
        QString error; // SyncFailed: the failure's text; ClockSetBack, AccessExpired: the wipe's, if it failed
    };

    explicit ExamOpening(Steps steps, QObject *parent = nullptr);

    static bool usesSync(const QString &examId);
    // Whether the access of user has run out at now (administrators and viewers never do).
    static bool accessExpired(const std::optional<AppUser> &user, const QDateTime &now);

    // The whole opening of an exam that was chosen.
    QCoro::Task<Result> open(QString examId);
    // The sync step alone, after a failed start: the access check is not repeated.
    QCoro::Task<Result> retrySync(QString examId);

    bool isBusy() const { return m_busy; }
    bool isStartingSync() const { return m_startingSync; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<Result> run(QString examId, bool checkAccessFirst);
    QCoro::Task<Result> checkAccess(QString examId);
    QCoro::Task<Result> startSync();
    void setBusy(bool busy);
    void setStartingSync(bool starting);

    Steps m_steps;
    bool m_busy = false;
    bool m_startingSync = false;
};
Q_DECLARE_METATYPE(ExamOpening::Outcome)
