/*
 * Takes a chosen exam through the access check and, for a sync exam, the start of the sync
 * database, and reports how far it got as a Result. Both entry points go through run(), whose busy
 * flag turns away a second call; the sync step follows only when the access check ended in Open.
 * The object may be destroyed while a step is awaited, so members are touched after a wait only
 * once a QPointer shows it still exists.
 */
#include "controllers/exam_opening.h"

#include "core/console.h"
#include "core/silent_report.h"
#include "services/powersync_service.h"

#include <QPointer>

ExamOpening::ExamOpening(Steps steps, QObject *parent) : QObject(parent), m_steps(std::move(steps)) {}

// Case-sensitive and matched anywhere: "a-powersync-1" counts, "PowerSync" does not.
bool ExamOpening::usesSync(const QString &examId) { return examId.contains(QLatin1String("powersync")); }

bool ExamOpening::accessExpired(const std::optional<AppUser> &user, const QDateTime &now)
{
    return user && isAccessExpired(*user, now);
}

QCoro::Task<ExamOpening::Result> ExamOpening::open(QString examId) { return run(std::move(examId), true); }

QCoro::Task<ExamOpening::Result> ExamOpening::retrySync(QString examId) { return run(std::move(examId), false); }

QCoro::Task<ExamOpening::Result> ExamOpening::run(QString examId, bool checkAccessFirst)
{
    // Tested and set with no wait between, and returned before setBusy(), so a refused call leaves
    // the running one's flag raised.
    if (m_busy)
        co_return Result{Outcome::Busy, usesSync(examId), {}};
    setBusy(true);
    QPointer<ExamOpening> self(this);
    Result result{Outcome::Open, usesSync(examId), {}};
    try {
        if (checkAccessFirst) {
            auto checking = checkAccess(examId);
            result = co_await checking;
        }
        if (self && result.outcome == Outcome::Open && result.usePowerSync) {
            auto starting = startSync();
            result = co_await starting;
        }
    } catch (...) {
        // The flag must drop before the exception goes on to the caller, or each later opening
        // would end as Busy.
        if (self)
            self->setBusy(false);
        throw;
    }
    if (self)
        self->setBusy(false);
    co_return result;
}

QCoro::Task<ExamOpening::Result> ExamOpening::checkAccess(QString examId)
{
    QPointer<ExamOpening> self(this);
    auto validating = m_steps.validateTime();
    const TimeValidationStatus status = co_await validating;
    // Busy here means the object went during the clock check: m_steps is gone and nothing has been
    // wiped.
    if (!self)
        co_return Result{Outcome::Busy, usesSync(examId), {}};
    // The user as it is now, after the clock check.
    const bool expired = accessExpired(m_steps.currentUser(), m_steps.trustedNow());
    if (status == TimeValidationStatus::rollbackDetected || expired) {
        // Never a wipe claimed that did not happen: its failure goes with the outcome.
        QString wipeFailure;
        try {
            auto clearing = m_steps.clearLocalData();
            co_await clearing;
        } catch (const InstanceIndexNotSavedError &error) {
            // Wiped all the same.
            Console::print(QStringLiteral("⚠️ [ExamOpening] ") + error.message());
        } catch (...) {
            wipeFailure = SilentReport::describe(std::current_exception());
        }
        // Expiry wins when both hold: a clock set back with an expired access gives AccessExpired.
        co_return Result{expired ? Outcome::AccessExpired : Outcome::ClockSetBack, usesSync(examId), wipeFailure};
    }
    co_return Result{Outcome::Open, usesSync(examId), {}};
}

QCoro::Task<ExamOpening::Result> ExamOpening::startSync()
{
    const std::optional<AppUser> user = m_steps.currentUser();
    if (user && (user->role == UserRole::guest || user->isAnonymous))
        co_return Result{Outcome::GuestRefused, true, {}};
    if (m_steps.syncInitialized())
        co_return Result{Outcome::Open, true, {}};
    QPointer<ExamOpening> self(this);
    setStartingSync(true);
    // Being set marks the failure, not its text, so an exception with an empty message still gives
    // SyncFailed.
    std::optional<QString> failure;
    try {
        auto initializing = m_steps.initializeSync();
        co_await initializing;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (self)
        self->setStartingSync(false);
    if (failure)
        co_return Result{Outcome::SyncFailed, true, *failure};
    co_return Result{Outcome::Open, true, {}};
}

void ExamOpening::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

// Signals real changes only, after the field is set, so listeners read the new value. A sync exam
// whose database must first start gives four signals: busy on, starting on, starting off, busy
// off.
void ExamOpening::setStartingSync(bool starting)
{
    if (m_startingSync == starting)
        return;
    m_startingSync = starting;
    Q_EMIT changed();
}
