#include "core/quit_work.h"

#include "core/async.h"

#include <QEventLoop>
#include <QTimer>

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
    if (count() == 0)
        return true;
    QEventLoop loop;
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    waiting() = &loop;
    loop.exec();
    waiting() = nullptr;
    return count() == 0;
}
