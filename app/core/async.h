#pragma once

#include "core/clock.h"
#include "core/errors.h"
#include "core/silent_report.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <chrono>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// House helpers for coroutines. QCoro tasks start at once and run to the end
// even when nobody keeps their Task, so "fire and forget" only needs someone to
// catch what the task throws; a task cannot be cancelled, so a time limit only
// stops the waiting.

namespace AsyncDetail {

template<typename T>
inline constexpr bool isTask = false;
template<typename T>
inline constexpr bool isTask<QCoro::Task<T>> = true;

template<typename F>
concept TaskFactory = std::invocable<F &> && isTask<std::invoke_result_t<F &>>;

template<typename T>
QCoro::Task<> runReported(QCoro::Task<T> task, QString context)
{
    try {
        co_await task;
    } catch (...) {
        SilentReport::report(std::current_exception(), context);
    }
}

template<typename F>
QCoro::Task<> runReportedCall(F factory, QString context)
{
    try {
        auto task = std::invoke(factory);
        co_await task;
    } catch (...) {
        SilentReport::report(std::current_exception(), context);
    }
}

} // namespace AsyncDetail

// Fire and forget: runs the task to its end; whatever it throws goes to the
// silent report under `context`, never into the event loop.
template<typename T>
void spawn(QCoro::Task<T> &&task, const QString &context)
{
    AsyncDetail::runReported(std::move(task), context);
}

// The same for a callable returning a task. The callable is kept alive until its
// task ends, so a capturing lambda coroutine is safe here:
//     spawn([this, id] () -> QCoro::Task<> { co_await load(id); }, u"load"_s);
// (calling such a temporary lambda and passing its Task leaves the captures dangling).
// A throw from the call itself is reported too.
template<AsyncDetail::TaskFactory F>
void spawn(F &&factory, const QString &context)
{
    AsyncDetail::runReportedCall(std::decay_t<F>(std::forward<F>(factory)), context);
}

// Screen guard. A screen can be deleted while one of its coroutines waits; the
// coroutine then resumes with a dangling `this`. Take a QPointer before the first
// co_await and check it after each one:
//
//     QCoro::Task<> QuizScreen::load()
//     {
//         QPointer self(this);
//         auto rows = co_await m_repository->questions();
//         SIMTRIAL_GUARD(self);          // co_return; when the screen is gone
//         showRows(rows);
//     }
//
// Await into a local, not straight into a member (`m_rows = co_await ...` touches
// the screen before the guard can run). In a Task<T> give the value to return:
// SIMTRIAL_GUARD(self, T{}).
// Passing a raw pointer (e.g. `this`, which never turns null) does not compile.
namespace AsyncDetail {
template<typename T>
bool alive(const QPointer<T> &guard) noexcept
{
    return !guard.isNull();
}
template<typename T>
bool alive(T *) = delete;
} // namespace AsyncDetail

#define SIMTRIAL_GUARD(self, ...)                                                                   \
    do {                                                                                            \
        if (!::AsyncDetail::alive(self))                                                            \
            co_return __VA_ARGS__;                                                                  \
    } while (false)

namespace AsyncDetail {

// Whichever of the work and the time limit settles first wins; the loser's
// outcome is dropped. Shared by the waiting side, the work and the timer, so it
// lives as long as the last of them.
template<typename T>
class TimeoutRace {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    bool settled() const noexcept { return m_settled; }
    void succeed(Value value)
    {
        if (m_settled)
            return;
        m_value.emplace(std::move(value));
        finish();
    }
    void fail(std::exception_ptr error)
    {
        if (m_settled)
            return;
        m_error = std::move(error);
        finish();
    }
    T take()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_value);
    }

    auto wait()
    {
        struct Awaiter {
            TimeoutRace &race;
            bool await_ready() const noexcept { return race.m_settled; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { race.m_waiter = waiter; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    void finish()
    {
        m_settled = true;
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    std::optional<Value> m_value;
    std::exception_ptr m_error;
    bool m_settled = false;
    std::coroutine_handle<> m_waiter;
};

template<typename T>
QCoro::Task<> feedRace(QCoro::Task<T> work, std::shared_ptr<TimeoutRace<T>> race)
{
    std::optional<typename TimeoutRace<T>::Value> value;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await work;
            value.emplace();
        } else {
            auto result = co_await work;
            value.emplace(std::move(result));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // After a time-out these are no-ops: the late result or failure is dropped.
    if (error)
        race->fail(std::move(error));
    else
        race->succeed(std::move(*value));
}

QString timeoutMessage(std::chrono::milliseconds limit);

struct DeleteTimerLater {
    void operator()(Timer *timer) const
    {
        timer->stop();
        // The timer may be the one emitting right now.
        timer->deleteLater();
    }
};

} // namespace AsyncDetail

// Waits at most `limit` for `work`. If the limit passes first the caller gets
// TimeoutError, while the work runs on to its end in the background; its late
// result is dropped and its late failure swallowed (the caller has already been
// told the operation failed). `timers` defaults to real QTimers.
template<typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> work, std::chrono::milliseconds limit,
                           TimerFactory *timers = nullptr)
{
    auto race = std::make_shared<AsyncDetail::TimeoutRace<T>>();
    AsyncDetail::feedRace(std::move(work), race);
    if (!race->settled()) {
        std::unique_ptr<Timer, AsyncDetail::DeleteTimerLater> timer(TimerFactory::orSystem(timers).create());
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &Timer::timeout, timer.get(), [weak = std::weak_ptr(race), limit] {
            if (auto race = weak.lock())
                race->fail(std::make_exception_ptr(TimeoutError(AsyncDetail::timeoutMessage(limit))));
        });
        timer->start(limit);
        co_await race->wait();
    }
    co_return race->take();
}

// Runs every factory's task with at most `limit` in flight (a limit below 1
// counts as 1), starting them in input order; results come back in input order.
// A failure does not stop the others: once all have finished, the failure of the
// earliest failed item is rethrown. Callers that need every item's outcome catch
// inside their factories (e.g. return std::optional or their own result type).
// The factories are kept until all tasks end, so capturing lambda coroutines are safe:
//     std::vector<std::function<QCoro::Task<Json>()>> jobs;
//     for (const QString &id : ids)
//         jobs.push_back([this, id]() -> QCoro::Task<Json> { co_return co_await fetch(id); });
//     const auto rows = co_await runBounded(std::move(jobs), 4);
template<AsyncDetail::TaskFactory F>
auto runBounded(std::vector<F> factories, int limit)
    -> QCoro::Task<std::conditional_t<std::is_void_v<typename std::invoke_result_t<F &>::value_type>, void,
                                      std::vector<typename std::invoke_result_t<F &>::value_type>>>
{
    using T = typename std::invoke_result_t<F &>::value_type;
    using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Run {
        std::vector<F> factories;
        std::vector<std::optional<Slot>> results;
        std::vector<std::exception_ptr> errors;
        size_t next = 0;
    };
    Run run{std::move(factories), {}, {}, 0};
    const size_t count = run.factories.size();
    run.results.resize(count);
    run.errors.resize(count);

    // Each worker takes the next unstarted item until none are left; `run` lives
    // in this frame, which stays until all workers are awaited below.
    auto worker = [](Run &run) -> QCoro::Task<> {
        while (run.next < run.factories.size()) {
            const size_t index = run.next++;
            try {
                auto task = std::invoke(run.factories[index]);
                if constexpr (std::is_void_v<T>) {
                    co_await task;
                    run.results[index].emplace();
                } else {
                    auto result = co_await task;
                    run.results[index].emplace(std::move(result));
                }
            } catch (...) {
                run.errors[index] = std::current_exception();
            }
        }
    };
    std::vector<QCoro::Task<>> workers;
    const size_t width = std::min(count, size_t(std::max(limit, 1)));
    for (size_t i = 0; i < width; ++i)
        workers.push_back(worker(run));
    for (auto &w : workers)
        co_await w;

    for (const auto &error : run.errors) {
        if (error)
            std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        std::vector<T> results;
        results.reserve(count);
        for (auto &slot : run.results)
            results.push_back(std::move(*slot));
        co_return results;
    }
}
