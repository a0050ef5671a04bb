#pragma once

#include "core/clock.h"
#include "core/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class NetworkTime;
class SecureStore;

enum class TimeValidationStatus { valid, rollbackDetected };
Q_DECLARE_METATYPE(TimeValidationStatus)

// The trusted clock: the device time corrected by an offset measured once per run
// against a network time server, and a guard against the device clock being set
// back, based on the latest trusted time seen ("high-water" time), kept in the
// secure store across runs and in memory for this run. Every access-expiry test
// uses now(). Reached as instance(); tests put their own in place.
//
// Store failures never make a check fail: they are printed and the check goes on
// with the time kept in memory, so a broken keyring cannot switch the guard off.
class TimeService : public std::enable_shared_from_this<TimeService> {
public:
    static constexpr const char *lastKnownKey = "secure_time_last_known";
    // A device clock may lag the high-water time by this much (inclusive).
    static constexpr std::chrono::milliseconds rollbackTolerance{60 * 1000};
    // A silent network ends the measurement, offset zero, after this long.
    static constexpr std::chrono::milliseconds defaultNetworkLimit{3000};

    struct Dependencies {
        Clock *clock = nullptr;                    // null: the system clock
        SecureStore *store = nullptr;              // null: SecureStore::instance() at use
        std::shared_ptr<NetworkTime> networkTime;  // null: the configured server
        std::chrono::milliseconds networkLimit = defaultNetworkLimit;
    };

    TimeService();
    explicit TimeService(Dependencies dependencies);
    ~TimeService();
    TimeService(const TimeService &) = delete;
    TimeService &operator=(const TimeService &) = delete;

    // The process's clock, made on first use.
    static TimeService &instance();
    // Replaces it (tests); null goes back to a fresh default. Returns the previous one.
    static std::shared_ptr<TimeService> setInstance(std::shared_ptr<TimeService> service);

    // Measures the offset once per run (later calls wait for that one) and raises
    // the high-water time. Never fails.
    QCoro::Task<void> initialize();
    // Device time plus the offset (zero before the measurement), as local time.
    QDateTime now() const;
    // rollbackDetected when now() is more than the tolerance before the high-water
    // time; otherwise raises it and gives valid. Measures first when needed. Never fails.
    QCoro::Task<TimeValidationStatus> validateTime();

    bool isInitialized() const { return m_initialized; }
    qint64 offsetMsecs() const { return m_offsetMsecs; }

    // The stored form: local time as ISO-8601 with milliseconds and its UTC offset.
    static QString formatStamp(const QDateTime &time);
    // none for text that is no date; an older stamp without a zone reads as local time.
    static std::optional<QDateTime> parseStamp(const QString &text);

private:
    QCoro::Task<void> _updateLastKnownTime();
    // The stored high-water time folded into the one in memory; the memory's on failure.
    QCoro::Task<std::optional<qint64>> lastKnown();
    // The stored time; none when missing or no date (printed). Store failures throw.
    QCoro::Task<std::optional<qint64>> readStored();
    void remember(qint64 msecs);
    SecureStore &store() const;

    Clock &m_clock;
    SecureStore *m_store;
    std::shared_ptr<NetworkTime> m_networkTime;
    std::chrono::milliseconds m_networkLimit;
    qint64 m_offsetMsecs = 0;
    bool m_initialized = false;
    std::optional<qint64> m_highWater; // msecs since the epoch
    SerialQueue m_measuring;
    SerialQueue m_raising;
};
