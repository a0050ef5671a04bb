#include "core/clock.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <functional>
#include <map>
#include <optional>

namespace {

class SystemClock final : public Clock {
public:
    qint64 msecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

class SystemSleeper final : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { return QCoro::sleepFor(duration); }
};

class QtTimer final : public Timer {
public:
    explicit QtTimer(QObject *parent) : Timer(parent), m_timer(new QTimer(this))
    {
        connect(m_timer, &QTimer::timeout, this, [this] {
            if (isSingleShot())
                m_timer->stop();
            Q_EMIT timeout();
        });
    }
    void start(std::chrono::milliseconds interval) override { m_timer->start(interval); }
    void stop() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }

private:
    QTimer *m_timer;
};

class SystemTimerFactory final : public TimerFactory {
public:
    Timer *create(QObject *parent) override { return new QtTimer(parent); }
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

Sleeper &Sleeper::system()
{
    static SystemSleeper sleeper;
    return sleeper;
}

TimerFactory &TimerFactory::system()
{
    static SystemTimerFactory factory;
    return factory;
}

// Entries keyed by (due time, sequence) so equal due times keep scheduling order.
struct ManualClock::Schedule {
    using Key = std::pair<qint64, quint64>;

    qint64 now;
    quint64 sequence = 0;
    std::map<Key, std::function<void()>> entries;

    Key add(qint64 due, std::function<void()> action)
    {
        const Key key{due, sequence++};
        entries.emplace(key, std::move(action));
        return key;
    }

    void advanceTo(qint64 target)
    {
        // Re-read the front each round: an action may add or remove entries.
        while (!entries.empty() && entries.begin()->first.first <= target) {
            auto entry = entries.extract(entries.begin());
            now = std::max(now, entry.key().first);
            entry.mapped()();
        }
        now = std::max(now, target);
    }
};

namespace {

class FakeTimer final : public Timer {
public:
    FakeTimer(std::weak_ptr<ManualClock::Schedule> schedule, QObject *parent)
        : Timer(parent), m_schedule(std::move(schedule))
    {
    }
    ~FakeTimer() override { stop(); }

    void start(std::chrono::milliseconds interval) override
    {
        stop();
        m_interval = std::max<qint64>(interval.count(), 0);
        arm();
    }
    void stop() override
    {
        if (!m_key)
            return;
        if (auto schedule = m_schedule.lock())
            schedule->entries.erase(*m_key);
        m_key.reset();
    }
    bool isActive() const override { return m_key.has_value(); }

private:
    void arm()
    {
        auto schedule = m_schedule.lock();
        if (!schedule)
            return;
        // A repeating zero interval would fire forever inside one advance().
        const qint64 step = isSingleShot() ? m_interval : std::max<qint64>(m_interval, 1);
        m_key = schedule->add(schedule->now + step, [this] {
            m_key.reset();
            if (!isSingleShot())
                arm();
            Q_EMIT timeout(); // may delete this timer: nothing after it
        });
    }

    std::weak_ptr<ManualClock::Schedule> m_schedule;
    std::optional<ManualClock::Schedule::Key> m_key;
    qint64 m_interval = 0;
};

struct ScheduledWake {
    std::shared_ptr<ManualClock::Schedule> schedule;
    qint64 due;

    bool await_ready() const noexcept { return due <= schedule->now; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        schedule->add(due, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

ManualClock::ManualClock(qint64 startMsecsSinceEpoch) : m_schedule(std::make_shared<Schedule>())
{
    m_schedule->now = startMsecsSinceEpoch;
}

ManualClock::~ManualClock() = default;

qint64 ManualClock::msecsSinceEpoch() const { return m_schedule->now; }

void ManualClock::advance(std::chrono::milliseconds by)
{
    // Keep the schedule alive even if an action destroys this clock.
    const auto schedule = m_schedule;
    schedule->advanceTo(schedule->now + std::max<qint64>(by.count(), 0));
}

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration)
{
    if (m_autoAdvance) {
        advance(duration);
        co_return;
    }
    // Named: GCC 12 destroys a braced temporary awaiter twice in co_await.
    ScheduledWake wake{m_schedule, m_schedule->now + duration.count()};
    co_await wake;
}

Timer *ManualClock::create(QObject *parent) { return new FakeTimer(m_schedule, parent); }

int ManualClock::scheduledCount() const { return int(m_schedule->entries.size()); }
