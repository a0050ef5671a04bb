#pragma once

#include <coroutine>
#include <deque>
#include <memory>

// Lets coroutine sections run one at a time, in the order they asked, for
// read-modify-write work whose callers do not wait for each other:
//
//     QCoro::Task<bool> Store::add(QString id)
//     {
//         const auto turn = co_await m_queue.enter();
//         auto data = co_await load();   // nobody else loads or saves meanwhile
//         ...
//         co_return co_await save(data);
//     }                                  // turn ends here; the next waiter goes on
//
// The next waiter is resumed from the event loop, never inside the section that
// just ended. Waiters left when the queue is destroyed are never resumed.
class SerialQueue {
    struct State {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiting;
    };

public:
    // Holding a Turn is being the one section that runs. Ends when destroyed.
    class Turn {
    public:
        Turn(Turn &&other) noexcept : m_state(std::move(other.m_state)) {}
        Turn &operator=(Turn &&) = delete;
        Turn(const Turn &) = delete;
        ~Turn();

    private:
        friend class SerialQueue;
        explicit Turn(std::weak_ptr<State> state) : m_state(std::move(state)) {}
        std::weak_ptr<State> m_state;
    };

    class Awaiter {
    public:
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        Turn await_resume() noexcept { return Turn(m_state); }

    private:
        friend class SerialQueue;
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    SerialQueue() : m_state(std::make_shared<State>()) {}
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // co_await: a Turn, once every section that asked earlier has ended.
    Awaiter enter() { return Awaiter(m_state); }
    // A section runs now (or is about to be resumed).
    bool busy() const { return m_state->busy; }

private:
    std::shared_ptr<State> m_state;
};
