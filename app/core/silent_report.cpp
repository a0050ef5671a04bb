#include "core/silent_report.h"

#include "core/errors.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_hookMutex;
SilentReport::Hook g_hook;
} // namespace

void SilentReport::setHook(Hook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

void SilentReport::report(const QString &error, const QString &context)
{
    Hook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) {
        try {
            hook(error, context);
            return;
        } catch (...) {
            // A failing reporter must not take the app down; fall through to print.
        }
    }
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(context), qUtf8Printable(error));
}

QString SilentReport::describe(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

void SilentReport::report(std::exception_ptr error, const QString &context)
{
    report(describe(error), context);
}
