#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <chrono>
#include <memory>

// Injectable time. A service takes `Clock *`, `Sleeper *` and `TimerFactory *` as
// optional constructor arguments (null means the process default, `X::orSystem`);
// a test passes one ManualClock for all three and runs in milliseconds:
//
//     ManualClock time;
//     SyncService service(&time, &time, &time);
//     time.advance(30s); // fires what fell due, in time order

// Wall-clock time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 msecsSinceEpoch() const = 0;
    // Local time, as QDateTime::currentDateTime() gives it.
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch()); }

    static Clock &system();
    static Clock &orSystem(Clock *clock) { return clock ? *clock : system(); }
};

// An awaitable pause.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;

    static Sleeper &system();
    static Sleeper &orSystem(Sleeper *sleeper) { return sleeper ? *sleeper : system(); }
};

// A QTimer-like timer whose time source is injectable. Single-shot or repeating
// (the default, as with QTimer); the mode is read each time it fires.
class Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts, or restarts from now when already running.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }

Q_SIGNALS:
    void timeout();

private:
    bool m_singleShot = false;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // A stopped timer, owned by parent (or by the caller when parent is null).
    virtual Timer *create(QObject *parent = nullptr) = 0;

    static TimerFactory &system();
    static TimerFactory &orSystem(TimerFactory *timers) { return timers ? *timers : system(); }
};

// Fake time for tests: a clock that moves only when told, and the timers and
// sleeps that run on it. advance() fires whatever falls due in time order (ties in
// the order they were scheduled), each seeing now() at its own due time; what a
// callback schedules within the advanced span fires in the same call. Everything
// runs synchronously inside advance(), so its effects are visible when it returns.
//
// Timers and sleeps may outlive the clock; they simply never fire then.
// A zero-interval single-shot timer fires on the next advance(), even advance(0ms);
// a repeating timer fires at most once per millisecond; a sleep of zero or less
// completes at once.
class ManualClock : public Clock, public Sleeper, public TimerFactory {
public:
    // 2024-01-01T00:00:00Z: a fixed start keeps test output stable.
    static constexpr qint64 DefaultStart = 1704067200000;

    explicit ManualClock(qint64 startMsecsSinceEpoch = DefaultStart);
    explicit ManualClock(const QDateTime &start) : ManualClock(start.toMSecsSinceEpoch()) {}
    ~ManualClock() override;
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    qint64 msecsSinceEpoch() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    Timer *create(QObject *parent = nullptr) override;

    void advance(std::chrono::milliseconds by);
    // With auto-advance, a sleep does not wait for the test: it moves the clock
    // forward by its duration at once (firing what falls due meanwhile) and
    // completes. Timers still wait for advance().
    void setAutoAdvance(bool on) { m_autoAdvance = on; }
    // Armed timers and pending sleeps.
    int scheduledCount() const;

    struct Schedule;

private:
    std::shared_ptr<Schedule> m_schedule;
    bool m_autoAdvance = false;
};
