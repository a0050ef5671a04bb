#include "core/async.h"

QString AsyncDetail::timeoutMessage(std::chrono::milliseconds limit)
{
    return QStringLiteral("Timed out after %1 ms").arg(limit.count());
}
