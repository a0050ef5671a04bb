#pragma once

#include "core/silent_report.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

// What a task threw; null when it ended well. (A task cannot give an exception_ptr itself.)
struct Caught {
    std::exception_ptr failure;
};

// Runs the task that `work` returns to its end and gives back what it threw: a coroutine
// may not co_await inside a catch block, but may after this.
inline QCoro::Task<Caught> failureOf(std::function<QCoro::Task<>()> work)
{
    Caught caught;
    try {
        auto running = work();
        co_await running;
    } catch (...) {
        caught.failure = std::current_exception();
    }
    co_return caught;
}

// What a controller's loads set: its busy flag and error text, the count of its loads
// begun (null where a load is never overtaken) and how it tells its watchers.
struct LoadFields {
    QPointer<QObject> owner;
    bool *loading = nullptr;
    std::optional<QString> *error = nullptr;
    quint64 *loads = nullptr;
    std::function<void()> notify;
};

// One load: the controller turns busy with no error and says so, then `work` runs,
// given the load's number. A failure ends the load with errorPrefix and its reason,
// unless the controller went away or a later load has begun meanwhile: that one shows
// its own outcome. On success the work ends the busy state itself.
inline QCoro::Task<> runLoad(LoadFields fields, QString errorPrefix, std::function<QCoro::Task<>(quint64 load)> work)
{
    const quint64 load = fields.loads ? ++*fields.loads : 0;
    *fields.loading = true;
    fields.error->reset();
    fields.notify();
    auto running = failureOf([&work, load] { return work(load); });
    const Caught outcome = co_await running;
    const std::exception_ptr failure = outcome.failure;
    if (!failure || !fields.owner || (fields.loads && *fields.loads != load))
        co_return;
    *fields.loading = false;
    *fields.error = errorPrefix + SilentReport::describe(failure);
    fields.notify();
}
