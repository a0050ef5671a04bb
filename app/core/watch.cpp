/*
 * Reaches the Watch's node only through a weak pointer, so a Subscription may outlive its Watch.
 */
#include "core/watch.h"

Subscription &Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_node = std::exchange(other.m_node, {});
    }
    return *this;
}

void Subscription::cancel()
{
    if (auto node = m_node.lock()) {
        node->active = false;
        // Emptied before the call, so a nested cancel() cannot run it twice.
        if (auto release = std::exchange(node->onCancel, {}))
            release();
    }
    m_node.reset();
}

bool Subscription::isActive() const
{
    const auto node = m_node.lock();
    return node && node->alive();
}
