#include "core/quit_work.h"

#include "core/async.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

int &count()
{
    static int running = 0;
    return running;
}

// The loop of a finish in progress, quit when the last task ends.
QEventLoop *&waiting()
{
    static QEventLoop *loop = nullptr;
    return loop;
}

// When the app's end has to be over: set by finish; the steady clock's, as a wait
// after it is on real time.
std::optional<std::chrono::steady_clock::time_point> &deadline()
{
    static std::optional<std::chrono::steady_clock::time_point> end;
    return end;
}

bool &gaveUp()
{
    static bool given = false;
    return given;
}

// Calls of finish so far, so that a later one is not ended by an earlier one's news.
int &ends()
{
    static int made = 0;
    return made;
}

QCoro::Task<> counted(QCoro::Task<> task)
{
    // Counted down however the task ends; a throw goes on to spawn's report.
    struct Done {
        ~Done()
        {
            if (--count() == 0 && waiting())
                waiting()->quit();
        }
    } done;
    co_await task;
}

} // namespace

void QuitWork::spawn(QCoro::Task<> &&task, const QString &context)
{
    ++count();
    ::spawn(counted(std::move(task)), context);
}

int QuitWork::pending() { return count(); }

bool QuitWork::finish(std::chrono::milliseconds bound)
{
    const int end = ++ends();
    deadline() = std::chrono::steady_clock::now() + bound;
    gaveUp() = false;
    if (count() != 0) {
        QEventLoop loop;
        QTimer::singleShot(bound, &loop, &QEventLoop::quit);
        waiting() = &loop;
        loop.exec();
        waiting() = nullptr;
        gaveUp() = count() != 0;
    }
    // An app that turns its loop again has gone on after all (a test does): this end is over.
    if (QCoreApplication *app = QCoreApplication::instance())
        QTimer::singleShot(0, app, [end] {
            if (ends() == end)
                deadline().reset();
        });
    return !gaveUp();
}

std::chrono::milliseconds QuitWork::left(std::chrono::milliseconds bound)
{
    if (!deadline())
        return bound;
    if (gaveUp())
        return std::chrono::milliseconds(0);
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*deadline() - std::chrono::steady_clock::now());
    return std::clamp(rest, std::chrono::milliseconds(0), bound);
}
