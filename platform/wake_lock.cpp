/*
 * Holds the screen awake by asking the desktop's screen saver over D-Bus for an inhibition and
 * keeping the cookie it returns. Enabling stores the cookie and disabling sends it back; both go
 * through one helper that waits for the reply and turns error replies into exceptions. The
 * process-wide instance is a replaceable shared pointer, filled on demand with a lock that reports
 * no support.
 */
#include "platform/wake_lock.h"

#include "core/errors.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace {

[[noreturn]] void unsupported(const QString &method) { throw MissingPluginException(method, QStringLiteral("wake_lock")); }

// One call on the screen saver; its reply, or the failure as the interface words it.
QCoro::Task<QDBusMessage> callScreenSaver(QDBusConnection bus, QString method, QVariantList arguments)
{
    if (!bus.isConnected())
        unsupported(method);
    QDBusMessage message =
        QDBusMessage::createMethodCall(DBusWakeLock::service, DBusWakeLock::path, DBusWakeLock::service, method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, int(DBusWakeLock::callTimeout.count())));
    // A call that has already finished is read at once, without suspending.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // These errors mean that nobody answers to this interface, so they read as no support.
        // Others, such as a timeout or denied access, become an AppError with the bus's message.
        const QDBusError::ErrorType error = QDBusError(reply).type();
        if (error == QDBusError::ServiceUnknown || error == QDBusError::UnknownObject ||
            error == QDBusError::UnknownInterface || error == QDBusError::UnknownMethod || error == QDBusError::Disconnected)
            unsupported(method);
        throw AppError(QStringLiteral("Screen saver refused %1: %2").arg(method, reply.errorMessage()));
    }
    co_return reply;
}

// Built on first use; null until a lock is set or asked for.
std::shared_ptr<WakeLock> &installedWakeLock()
{
    static std::shared_ptr<WakeLock> lock;
    return lock;
}
} // namespace

WakeLock &WakeLock::instance()
{
    auto &lock = installedWakeLock();
    if (!lock)
        lock = std::make_shared<UnsupportedWakeLock>();
    return *lock;
}

// The caller receives the old lock and can put it back later; references from instance() do not
// keep a replaced lock alive.
std::shared_ptr<WakeLock> WakeLock::setInstance(std::shared_ptr<WakeLock> lock)
{
    return std::exchange(installedWakeLock(), std::move(lock));
}

QCoro::Task<void> UnsupportedWakeLock::enable()
{
    throw MissingPluginException(QStringLiteral("enable"), QStringLiteral("wake_lock"));
    // Never reached, but it makes this a coroutine, so the exception is thrown on awaiting the
    // task, not at the call.
    co_return;
}

QCoro::Task<void> UnsupportedWakeLock::disable()
{
    throw MissingPluginException(QStringLiteral("disable"), QStringLiteral("wake_lock"));
    co_return;
}

DBusWakeLock::DBusWakeLock(QString busAddress, QString applicationName) : m_application(std::move(applicationName))
{
    if (!busAddress.isEmpty()) {
        // Connection names are shared across the process, so each object takes its own:
        // wake_lock_1, then wake_lock_2.
        static int made = 0;
        m_connection = QStringLiteral("wake_lock_%1").arg(++made);
        QDBusConnection::connectToBus(busAddress, m_connection);
    }
}

DBusWakeLock::~DBusWakeLock()
{
    if (!m_connection.isEmpty())
        QDBusConnection::disconnectFromBus(m_connection);
}

QDBusConnection DBusWakeLock::bus() const
{
    // Looks up the connection the constructor registered under this name.
    return m_connection.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(m_connection);
}

QCoro::Task<void> DBusWakeLock::enable()
{
    if (m_cookie)
        co_return;
    QCoro::Task<QDBusMessage> calling = callScreenSaver(
        bus(), QStringLiteral("Inhibit"), {m_application, QStringLiteral("A long study task is running")});
    const QDBusMessage reply = co_await calling;
    const QVariantList values = reply.arguments();
    // A reply without a usable number leaves the lock not held.
    if (values.isEmpty() || !values.first().canConvert<uint>())
        throw AppError(QStringLiteral("Screen saver gave no inhibition cookie"));
    m_cookie = values.first().toUInt();
}

QCoro::Task<void> DBusWakeLock::disable()
{
    if (!m_cookie)
        co_return;
    const uint cookie = *m_cookie;
    // Forgotten first: a failed release must not keep later enables from asking again.
    m_cookie.reset();
    QCoro::Task<QDBusMessage> calling = callScreenSaver(bus(), QStringLiteral("UnInhibit"), {cookie});
    co_await calling;
}
