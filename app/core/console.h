#pragma once

#include <QString>
#include <functional>

// The console: start-up, accounts, the gate and advertising write here only, and the
// application log echoes here. Tests swap the sink to capture lines.
namespace Console {
using Sink = std::function<void(const QString &line)>;

void print(const QString &line);
// Replaces the sink; returns the previous one. An empty sink restores stdout.
Sink setSink(Sink sink);
} // namespace Console
