#pragma once

#include <functional>
#include <utility>

// A live listener. Cancelling (or destroying the handle) stops further deliveries at
// once, including ones already queued; it is safe after the database is gone.
class RealtimeSubscription {
public:
    RealtimeSubscription() = default;
    explicit RealtimeSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~RealtimeSubscription() { cancel(); }
    RealtimeSubscription(RealtimeSubscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    RealtimeSubscription &operator=(RealtimeSubscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    RealtimeSubscription(const RealtimeSubscription &) = delete;
    RealtimeSubscription &operator=(const RealtimeSubscription &) = delete;

    bool isActive() const { return bool(m_cancel); }
    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }

private:
    std::function<void()> m_cancel;
};
