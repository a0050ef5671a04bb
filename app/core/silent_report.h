#pragma once

#include <QString>
#include <exception>
#include <functional>

// Where failures nobody awaited go: fire-and-forget tasks, the event loop's last net.
// Start-up points the hook at the error report service; until then it prints.
namespace SilentReport {
using Hook = std::function<void(const QString &error, const QString &context)>;

void setHook(Hook hook);
void report(const QString &error, const QString &context);
// The message of a captured exception (AppError text, what(), or "unknown error").
QString describe(std::exception_ptr error);
void report(std::exception_ptr error, const QString &context);
} // namespace SilentReport
