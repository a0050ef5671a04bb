#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>

// Work the process must not drop when it ends (releasing a billed cloud machine):
// started like `spawn`, counted while it runs, and waited for once the event loop
// has ended, with a bound so a silent peer cannot hold the quit.
//     QuitWork::spawn(releaseLab(...), u"lab tear-down"_s);   // anywhere
//     const int code = app.exec();
//     QuitWork::finish(4s);                                    // in main, after exec
namespace QuitWork {

// How long the app's end gives quit work (the host's shutdown passes it to finish), and
// how long a close waits for saves in flight before it decides whether to ask.
inline constexpr std::chrono::milliseconds bound{4000};

void spawn(QCoro::Task<> &&task, const QString &context);
// The same for a task with a result, which is dropped.
template <typename T>
void spawn(QCoro::Task<T> &&task, const QString &context)
{
    spawn([](QCoro::Task<T> run) -> QCoro::Task<> { co_await run; }(std::move(task)), context);
}
// Tasks started by spawn that have not ended yet.
int pending();
// Runs the event loop until no such task is left or the bound has passed; whether
// none is left. The app's end: from here on, `left` counts down to that deadline, until
// the event loop turns again (the app went on after all, as a test does).
bool finish(std::chrono::milliseconds bound);
// How long what must end with the app (a destructor waiting for its writes) may still
// wait: `bound` until finish is called; after that, what is left of finish's deadline,
// and nothing once finish has given up. The app's end then keeps one bound.
std::chrono::milliseconds left(std::chrono::milliseconds bound = QuitWork::bound);

} // namespace QuitWork
