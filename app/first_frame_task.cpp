/*
 * Launches the follow-up work for the first frame in a fixed order, skipping steps whose callable
 * is empty. The asynchronous steps are spawned inside coroutines that catch their exceptions and
 * print them, while the configuration step subscribes a listener parented to the owner and
 * forwards one boolean from each update.
 */
#include "first_frame_task.h"

#include "core/async.h"
#include "core/console.h"

#include <QObject>

using namespace std::chrono_literals;

namespace {

// Rethrows to recover the type, so error must not be null; anything not derived from
// std::exception becomes "unknown error".
QString failureTextOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Taking step by value keeps its captures in this coroutine's frame while the task it returned is
// suspended.
QCoro::Task<void> guarded(std::function<QCoro::Task<void>()> step, QString label)
{
    try {
        auto running = step();
        co_await running;
    } catch (...) {
        Console::print(label + failureTextOf(std::current_exception()));
    }
}

// Owns the callable (a lambda's captures) for as long as its coroutine runs: the
// time-out below leaves that coroutine running.
QCoro::Task<void> runHolding(std::function<QCoro::Task<void>()> init)
{
    auto running = init();
    co_await running;
}

QCoro::Task<void> advertisingWithin5s(std::function<QCoro::Task<void>()> init, TimerFactory *timers)
{
    try {
        auto starting = runHolding(std::move(init));
        // The time-out arrives as TimeoutError, caught ahead of the catch-all so that it prints
        // its own line rather than the general error line.
        auto bounded = withTimeout(std::move(starting), 5s, timers);
        co_await bounded;
    } catch (const TimeoutError &) {
        Console::print(QStringLiteral("AdMob Initialization Timeout: Skipping after 5s"));
    } catch (...) {
        Console::print(QStringLiteral("AdMob Initialization Error: ") + failureTextOf(std::current_exception()));
    }
}

// Keeps the stream and its subscription together for the owner's life.
class ConfigListener : public QObject {
public:
    using QObject::QObject;
    // Declared before subscription and therefore destroyed after it, as members go in reverse
    // order.
    std::shared_ptr<Watch<Json>> stream;
    Subscription subscription;
};

} // namespace

void FirstFrameTask::start(QObject *owner) const
{
    if (errorReports)
        spawn(guarded(errorReports, QStringLiteral("ErrorReportService Setup Error: ")),
              QStringLiteral("ErrorReportService.init"));
    if (secureScreen)
        secureScreen();
    if (systemConfig) {
        try {
            auto *listener = new ConfigListener(owner);
            listener->stream = systemConfig();
            if (!listener->stream)
                throw std::runtime_error("no system configuration stream");
            listener->subscription = listener->stream->subscribe(
                listener,
                [update = updateTestMode](const Json &config) {
                    // The const lookup below needs an existing key, so updates without one end
                    // here and leave the mode unchanged.
                    if (!config.is_object() || !config.contains("isTestModeGlobal"))
                        return;
                    // Only a JSON boolean counts: true calls update(true), while the string "true"
                    // or the number 1 is ignored.
                    const Json &flag = config["isTestModeGlobal"];
                    if (flag.is_boolean() && update)
                        update(flag.get<bool>());
                },
                [](std::exception_ptr error) {
                    Console::print(QStringLiteral("SystemConfig stream error (non-fatal): ") + failureTextOf(error));
                });
        } catch (...) {
            Console::print(QStringLiteral("SystemConfig listener setup error: ") + failureTextOf(std::current_exception()));
        }
    }
    if (advertising)
        spawn(advertisingWithin5s(advertising, timers), QStringLiteral("AdService.init"));
}
