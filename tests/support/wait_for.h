#pragma once

#include "core/errors.h"
#include "support/time_scale.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace Test {

// Blocks in a nested event loop until the task ends and gives its result or
// rethrows its failure. Use it instead of QCoro::waitFor, which in QCoro 0.8 never
// returns when the task throws. A task still running after `limit` (real time;
// the default grows with the time scale)
// throws TimeoutError, so a stuck test fails fast instead of waiting for the
// watchdog; the task's late end is then harmless.
template<typename T>
T waitFor(QCoro::Task<T> &task, std::chrono::milliseconds limit = scaled(std::chrono::seconds(10)))
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    auto run = [](QCoro::Task<T> &task, std::shared_ptr<State> state) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value.emplace();
            } else {
                auto result = co_await task;
                state->value.emplace(std::move(result));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        state->loop.quit();
    };
    auto runner = run(task, state);
    if (!state->done) {
        QTimer::singleShot(limit, &state->loop, [&state = *state] { state.loop.quit(); });
        state->loop.exec();
    }
    if (!state->done)
        throw TimeoutError(QStringLiteral("task still running after %1 ms").arg(limit.count()));
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

template<typename T>
T waitFor(QCoro::Task<T> &&task, std::chrono::milliseconds limit = scaled(std::chrono::seconds(10)))
{
    return waitFor(task, limit);
}

} // namespace Test
