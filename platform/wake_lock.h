#pragma once

#include <QCoro/QCoroTask>

class QDBusConnection;
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// Keeping the screen awake while a long task runs. Where nothing can hold the
// screen awake, both calls throw MissingPluginException and callers that only
// wish for it ignore that.
class WakeLock {
public:
    virtual ~WakeLock() = default;

    virtual QCoro::Task<void> enable() = 0;
    virtual QCoro::Task<void> disable() = 0;

    // The process's facility: the host's, else one that reports "unsupported".
    static WakeLock &instance();
    // Replaces it; null restores the default. Returns the previous one.
    static std::shared_ptr<WakeLock> setInstance(std::shared_ptr<WakeLock> lock);
};

class UnsupportedWakeLock : public WakeLock {
public:
    QCoro::Task<void> enable() override;
    QCoro::Task<void> disable() override;
};

// The desktop's screen saver over D-Bus (org.freedesktop.ScreenSaver Inhibit and
// UnInhibit on the session bus). One inhibition at a time: enabling twice holds one
// cookie, disabling without one does nothing. No bus or no screen-saver service
// reads as "unsupported" (MissingPluginException); any other refusal is an AppError.
class DBusWakeLock : public WakeLock {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
    static constexpr std::chrono::milliseconds callTimeout{3000};

    // An empty address means the session bus.
    explicit DBusWakeLock(QString busAddress = {}, QString applicationName = QStringLiteral("SimTrial"));
    ~DBusWakeLock() override;

    QCoro::Task<void> enable() override;
    QCoro::Task<void> disable() override;
    bool isHeld() const { return m_cookie.has_value(); }

private:
    QDBusConnection bus() const;

    QString m_connection; // our own connection's name; empty for the session bus
    QString m_application;
    std::optional<uint> m_cookie;
};
