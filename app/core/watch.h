#pragma once

#include "core/silent_report.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace WatchDetail {
// One subscriber's registration; the Watch owns it, Subscription only points at it.
struct Node {
    bool active = true;
    bool hasContext = false;
    QPointer<QObject> context;
    // Events up to this number were already there when it subscribed.
    quint64 since = 0;
    // Run once when the Subscription ends it, for sources holding something open.
    std::function<void()> onCancel;

    bool alive() const { return active && (!hasContext || context); }
};
} // namespace WatchDetail

// Ends one subscription: by cancel(), when this object is destroyed or assigned
// over, or when the Watch goes away. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::weak_ptr<WatchDetail::Node> node) : m_node(std::move(node)) {}
    Subscription(Subscription &&other) noexcept : m_node(std::exchange(other.m_node, {})) {}
    Subscription &operator=(Subscription &&other) noexcept;
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel();
    // False once cancelled, or the context or the Watch is gone.
    bool isActive() const;

private:
    std::weak_ptr<WatchDetail::Node> m_node;
};

// Whether a new subscriber gets the latest event at once.
enum class WatchReplay { Latest, NewOnly };

// A small stream for the UI thread: the latest value (none until the first set())
// and subscribers that hear each later one. By default a new subscriber first gets
// the latest event right away, inside subscribe(), which is what screens showing
// current state need. An error is an event too: it reaches subscribers that gave an
// error callback, and a later set() replaces it as the latest event.
//
// Events are delivered in order even when a callback sets the Watch again (the
// nested event waits until the current one has reached everyone). A callback that
// throws goes to the silent report; the others still get the event.
template<typename T>
class Watch {
public:
    using ValueCallback = std::function<void(const T &)>;
    using ErrorCallback = std::function<void(std::exception_ptr)>;

    Watch() : m_core(std::make_shared<Core>()) {}
    explicit Watch(T initial) : Watch() { m_core->latest.emplace(std::move(initial)); }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    const std::optional<T> &value() const { return m_core->latest; }
    // The failure when the latest event is an error, else null.
    std::exception_ptr error() const { return m_core->latestError; }

    void set(T value)
    {
        // A callback may destroy this Watch: the core stays until delivery ends.
        const auto core = m_core;
        core->latest = value;
        core->latestError = nullptr;
        core->post(Event(std::in_place_index<0>, std::move(value)));
    }
    void setError(std::exception_ptr error)
    {
        const auto core = m_core;
        core->latestError = error;
        core->post(Event(std::in_place_index<1>, std::move(error)));
    }

    // Callbacks run on the caller's thread and never after `context` is destroyed
    // (context may be null: then only the Subscription ends it).
    [[nodiscard]] Subscription subscribe(QObject *context, ValueCallback onValue, ErrorCallback onError = {},
                                         WatchReplay replay = WatchReplay::Latest)
    {
        auto sub = std::make_shared<Sub>();
        sub->hasContext = context != nullptr;
        sub->context = context;
        sub->since = m_core->sequence;
        sub->onValue = std::move(onValue);
        sub->onError = std::move(onError);
        m_core->prune();
        m_core->subs.push_back(sub);
        if (replay == WatchReplay::Latest) {
            const auto core = m_core;
            if (core->latestError)
                Core::deliver(*sub, Event(std::in_place_index<1>, core->latestError));
            else if (core->latest)
                Core::deliver(*sub, Event(std::in_place_index<0>, *core->latest));
        }
        return Subscription(sub);
    }
    [[nodiscard]] Subscription subscribe(QObject *context, ValueCallback onValue, WatchReplay replay)
    {
        return subscribe(context, std::move(onValue), {}, replay);
    }

    // The next value set after this call; throws the next error instead if that
    // comes first. Waits as long as it takes, so keep the Watch alive meanwhile.
    QCoro::Task<T> next()
    {
        NextAwaiter awaiter{m_core, {}};
        co_return co_await awaiter;
    }

    // Live subscribers, pending next() included.
    int subscriberCount() const
    {
        return int(std::count_if(m_core->subs.begin(), m_core->subs.end(),
                                 [](const auto &sub) { return sub->alive(); }));
    }

private:
    using Event = std::variant<T, std::exception_ptr>;

    struct Sub : WatchDetail::Node {
        ValueCallback onValue;
        ErrorCallback onError;
    };

    struct Core {
        std::optional<T> latest;
        std::exception_ptr latestError;
        std::vector<std::shared_ptr<Sub>> subs;
        std::deque<std::pair<quint64, Event>> queue;
        quint64 sequence = 0;
        bool delivering = false;

        void prune()
        {
            std::erase_if(subs, [](const auto &sub) { return !sub->alive(); });
        }

        void post(Event event)
        {
            queue.emplace_back(++sequence, std::move(event));
            if (delivering)
                return;
            delivering = true;
            while (!queue.empty()) {
                auto [number, next] = std::move(queue.front());
                queue.pop_front();
                prune();
                // Callbacks may subscribe or cancel: walk a snapshot.
                const auto snapshot = subs;
                for (const auto &sub : snapshot) {
                    if (sub->since < number)
                        deliver(*sub, next);
                }
            }
            delivering = false;
        }

        static void deliver(Sub &sub, const Event &event)
        {
            if (!sub.alive())
                return;
            try {
                if (event.index() == 0) {
                    if (sub.onValue)
                        sub.onValue(std::get<0>(event));
                } else if (sub.onError) {
                    sub.onError(std::get<1>(event));
                }
            } catch (...) {
                SilentReport::report(std::current_exception(), QStringLiteral("Watch subscriber"));
            }
        }
    };

    struct NextAwaiter {
        std::shared_ptr<Core> core;
        std::optional<Event> outcome;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            auto sub = std::make_shared<Sub>();
            sub->since = core->sequence;
            Sub *self = sub.get();
            sub->onValue = [this, self, waiter](const T &value) {
                self->active = false;
                outcome.emplace(std::in_place_index<0>, value);
                waiter.resume();
            };
            sub->onError = [this, self, waiter](std::exception_ptr error) {
                self->active = false;
                outcome.emplace(std::in_place_index<1>, error);
                waiter.resume();
            };
            core->prune();
            core->subs.push_back(std::move(sub));
        }
        T await_resume()
        {
            if (outcome->index() == 1)
                std::rethrow_exception(std::get<1>(*outcome));
            return std::move(std::get<0>(*outcome));
        }
    };

    std::shared_ptr<Core> m_core;
};
