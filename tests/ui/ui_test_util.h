#pragma once

#include "core/errors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QCoro/QCoroTask>

namespace UiTest {
// The message a task failed with, or an empty text when it succeeded. (QCoro::waitFor
// never returns from a task that throws.)
template <typename T>
QCoro::Task<QString> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const AppError &e) {
        co_return e.message();
    }
    co_return QString();
}

inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace UiTest
