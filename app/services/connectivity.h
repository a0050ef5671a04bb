#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>

class TimerFactory;

// Resolving a host name; the seam tests replace.
class HostLookup {
public:
    virtual ~HostLookup() = default;
    // The addresses found; throws AppError when the lookup fails.
    virtual QCoro::Task<QList<QHostAddress>> lookup(QString host) = 0;
};

// QHostInfo's lookup.
class SystemHostLookup : public HostLookup {
public:
    QCoro::Task<QList<QHostAddress>> lookup(QString host) override;
};

// The online test before cloud or on-device answers are chosen: resolve a
// well-known public host. Online when the lookup gives a first address that is
// not empty; a failed lookup, or none within 3 s, is offline.
class Connectivity {
public:
    static constexpr std::chrono::milliseconds limit{3'000};
    static inline const QString defaultHost = QStringLiteral("google.com");

    // Null lookup: the system's; empty host: the build setting, else defaultHost.
    explicit Connectivity(std::shared_ptr<HostLookup> lookup = nullptr, QString host = {},
                          TimerFactory *timers = nullptr);

    static Connectivity &instance();
    // Tests replace the process's test; null restores the default.
    static void setInstance(std::shared_ptr<Connectivity> connectivity);

    QString host() const { return m_host; }
    QCoro::Task<bool> isOnline();

private:
    std::shared_ptr<HostLookup> m_lookup;
    QString m_host;
    TimerFactory *m_timers;
};
