/*
 * Corrects the device clock by a network offset and detects when it has been set back.
 * initialize() measures the offset in one queue, leaves that queue and then raises the high-water
 * time in a second one, so the two steps never hold each other up. validateTime() compares now()
 * with the larger of the stored and the in-memory high-water time, and a passing check ends with
 * another raise. The high-water time in memory only moves up, which is what lets the check go on
 * when the store fails.
 */
#include "services/time_service.h"

#include "core/console.h"
#include "core/errors.h"
#include "core/secure_store.h"
#include "platform/network_time.h"

#include <cstdlib>

namespace {

std::shared_ptr<TimeService> &processInstance()
{
    static std::shared_ptr<TimeService> service;
    return service;
}

QString failureText(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

// As hours:minutes:seconds.microseconds, e.g. "0:00:01.250000".
QString durationText(qint64 msecs)
{
    // The sign is taken off first so that the divisions work on a positive number: -3723004 ms
    // gives 1 hour, 62 % 60 = 2 minutes, 3 seconds and 4 * 1000 microseconds, printed as
    // "-1:02:03.004000".
    const qint64 magnitude = std::llabs(msecs);
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(msecs < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 3600000)
        .arg((magnitude / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((magnitude / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((magnitude % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

} // namespace

TimeService::TimeService() : TimeService(Dependencies{}) {}

TimeService::TimeService(Dependencies d)
    : m_clock(Clock::orSystem(d.clock)),
      m_store(d.store),
      m_networkTime(d.networkTime ? std::move(d.networkTime) : std::make_shared<NetworkTime>(std::nullopt, NetworkTime::kDefaultPort, d.clock)),
      m_networkLimit(d.networkLimit)
{
}

TimeService::~TimeService() = default;

TimeService &TimeService::instance()
{
    auto &service = processInstance();
    if (!service)
        service = std::make_shared<TimeService>();
    return *service;
}

std::shared_ptr<TimeService> TimeService::setInstance(std::shared_ptr<TimeService> service)
{
    // Handing back the previous service lets the caller put it back later.
    return std::exchange(processInstance(), std::move(service));
}

SecureStore &TimeService::store() const { return m_store ? *m_store : SecureStore::instance(); }

QString TimeService::formatStamp(const QDateTime &time)
{
    // With its offset: a zone change or the autumn hour read back the same instant.
    const QDateTime local = time.toLocalTime();
    // The sign is written separately because abs() drops it: an offset of -12600 s becomes 210
    // minutes and prints as "-03:30".
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> TimeService::parseStamp(const QString &text)
{
    const QString trimmed = text.trimmed();
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

QDateTime TimeService::now() const
{
    // The offset is signed: with a device clock at 1000000 ms and an offset of -2500, the result
    // is 997500 ms.
    return QDateTime::fromMSecsSinceEpoch(m_clock.msecsSinceEpoch() + m_offsetMsecs);
}

void TimeService::remember(qint64 msecs)
{
    // Moves up only: 5000 followed by 3000 leaves 5000. An empty value takes whatever comes first.
    if (!m_highWater || *m_highWater < msecs)
        m_highWater = msecs;
}

QCoro::Task<void> TimeService::initialize()
{
    // Holds the service through the suspensions below, since setInstance() may drop the last other
    // reference meanwhile. The lock gives null for an object no shared_ptr owns; its owner must
    // then keep it alive.
    const auto keep = weak_from_this().lock();
    {
        // Callers arriving while a measurement runs wait for it instead of starting another.
        const auto turn = co_await m_measuring.enter();
        // Tested inside the turn, so a caller that waited for a running measurement finds it done
        // and leaves without measuring or raising again.
        if (m_initialized)
            co_return;
        try {
            const qint64 offset = co_await m_networkTime->offset(m_networkLimit);
            m_offsetMsecs = offset;
            Console::print(QStringLiteral("TimeService: NTP Offset: ") + durationText(offset));
        } catch (const std::exception &error) {
            m_offsetMsecs = 0;
            Console::print(QStringLiteral("TimeService: Failed to get NTP time: ") + failureText(error));
        }
        // Set after a failure too, so a run without network keeps offset zero and does not wait
        // for the limit again.
        m_initialized = true;
    }
    co_await _updateLastKnownTime();
}

QCoro::Task<std::optional<qint64>> TimeService::readStored()
{
    const std::optional<QString> stored = co_await store().read(QString::fromLatin1(lastKnownKey));
    if (!stored)
        co_return std::nullopt;
    // Text that is no date counts as missing, so the next raise overwrites it with a proper stamp.
    const std::optional<QDateTime> parsed = parseStamp(*stored);
    if (!parsed) {
        Console::print(QStringLiteral("TimeService: Error parsing last time: not a date: \"%1\"").arg(*stored));
        co_return std::nullopt;
    }
    co_return parsed->toMSecsSinceEpoch();
}

QCoro::Task<std::optional<qint64>> TimeService::lastKnown()
{
    try {
        if (const std::optional<qint64> stored = co_await readStored())
            remember(*stored);
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("TimeService: Secure store unreadable, using the time kept in memory: ")
                       + failureText(error));
    }
    // Read after the fold above, so this is the larger of both times, or none when neither exists.
    co_return m_highWater;
}

QCoro::Task<void> TimeService::_updateLastKnownTime()
{
    const auto keep = weak_from_this().lock();
    // One raise at a time: a slower one can never write an older time over a newer.
    const auto turn = co_await m_raising.enter();
    // Read after the wait for the turn, so the stamp is not older than a raise that went before.
    const QDateTime current = now();
    // Remembered before the store is touched, so a failing store still leaves this time in memory.
    remember(current.toMSecsSinceEpoch());
    try {
        const std::optional<qint64> stored = co_await readStored();
        // No tolerance here: with 100000 stored and now at 70000, validateTime() still answers
        // valid, but the stored time must not fall to 70000.
        if (stored && current.toMSecsSinceEpoch() < *stored) {
            remember(*stored);
            co_return;
        }
        co_await store().write(QString::fromLatin1(lastKnownKey), formatStamp(current));
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("TimeService: Secure store failed, the time is kept in memory: ") + failureText(error));
    }
}

QCoro::Task<TimeValidationStatus> TimeService::validateTime()
{
    const auto keep = weak_from_this().lock();
    if (!m_initialized)
        co_await initialize();
    const QDateTime current = now();
    const std::optional<qint64> last = co_await lastKnown();
    // With a last time of 1000000 ms the limit is 940000: a clock at exactly 940000 passes, one at
    // 939999 is a rollback. Without a last time there is nothing to compare with, and the check
    // passes.
    if (last && current.toMSecsSinceEpoch() < *last - rollbackTolerance.count()) {
        Console::print(QStringLiteral("TimeService: Rollback Detected! Current: %1, Last: %2")
                           .arg(formatStamp(current), formatStamp(QDateTime::fromMSecsSinceEpoch(*last))));
        co_return TimeValidationStatus::rollbackDetected;
    }
    co_await _updateLastKnownTime();
    co_return TimeValidationStatus::valid;
}
