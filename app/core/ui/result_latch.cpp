#include "core/ui/result_latch.h"

#include <QCoro/QCoroSignal>

void ResultLatch::fire(const QVariant &value)
{
    if (m_fired)
        return;
    m_fired = true;
    m_value = value;
    Q_EMIT fired(value);
}

QCoro::Task<QVariant> ResultLatch::wait()
{
    if (m_fired)
        co_return QVariant(m_value); // a copy: GCC 12 moves from members in co_return
    // The queued resume keeps the awaiting code off the stack of whoever fired.
    const QVariant value = co_await qCoro(this, &ResultLatch::fired);
    co_return value;
}
