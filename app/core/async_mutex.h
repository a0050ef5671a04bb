#pragma once

#include <coroutine>
#include <deque>
#include <utility>

// A lock for coroutines on one thread: `auto held = co_await mutex.lock();` waits
// until earlier holders have released it, in arrival order. Releasing hands the lock
// straight to the next waiter and resumes it before returning. The mutex must
// outlive its holders and waiters.
class AsyncMutex {
public:
    class Lock {
    public:
        Lock() = default;
        explicit Lock(AsyncMutex *mutex) : m_mutex(mutex) {}
        Lock(Lock &&other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Lock &operator=(Lock &&other) noexcept
        {
            if (this != &other) {
                release();
                m_mutex = std::exchange(other.m_mutex, nullptr);
            }
            return *this;
        }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        ~Lock() { release(); }

        void release()
        {
            if (auto *mutex = std::exchange(m_mutex, nullptr))
                mutex->unlock();
        }

    private:
        AsyncMutex *m_mutex = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    auto lock()
    {
        struct Awaiter {
            AsyncMutex &mutex;
            bool await_ready() const noexcept
            {
                if (mutex.m_locked)
                    return false;
                mutex.m_locked = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> waiter) { mutex.m_waiters.push_back(waiter); }
            Lock await_resume() const noexcept { return Lock(&mutex); }
        };
        return Awaiter{*this};
    }

    bool isLocked() const noexcept { return m_locked; }

private:
    void unlock()
    {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // The lock passes to the next waiter without being free in between.
        auto next = m_waiters.front();
        m_waiters.pop_front();
        next.resume();
    }

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
