#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

// A D-Bus session bus of the test's own (dbus-daemon on a socket in a temporary
// folder) with no service files: nothing can be started on it and nobody owns a name
// but its clients, so no secret service or wallet is there. Ended with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Empty when dbus-daemon is missing or did not start.
    const QByteArray &address() const { return m_address; }
    // What went wrong when address() is empty.
    const QString &failure() const { return m_failure; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QByteArray m_address;
    QString m_failure;
};

// Points DBUS_SESSION_BUS_ADDRESS of this process at an address for the life of the
// object, then restores what was there.
class SessionBusAddress {
public:
    explicit SessionBusAddress(const QByteArray &address);
    ~SessionBusAddress();
    SessionBusAddress(const SessionBusAddress &) = delete;
    SessionBusAddress &operator=(const SessionBusAddress &) = delete;

private:
    QByteArray m_previous;
    bool m_had;
};
