#include "core/serial_queue.h"

#include <QTimer>

bool SerialQueue::Awaiter::await_ready() const noexcept
{
    if (m_state->busy)
        return false;
    m_state->busy = true;
    return true;
}

void SerialQueue::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    m_state->waiting.push_back(waiter);
}

SerialQueue::Turn::~Turn()
{
    const auto state = m_state.lock();
    if (!state)
        return;
    if (state->waiting.empty()) {
        state->busy = false;
        return;
    }
    // The queue stays busy: the turn passes straight to the next waiter.
    const std::coroutine_handle<> next = state->waiting.front();
    state->waiting.pop_front();
    QTimer::singleShot(0, [next, weak = std::weak_ptr<State>(state)] {
        if (!weak.expired())
            next.resume();
    });
}
