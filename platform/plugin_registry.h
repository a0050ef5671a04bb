#pragma once

#include "core/errors.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

// Standing in for a platform facility that has nothing behind it on this machine:
// every call fails the way a call on a channel without a handler fails.
class UnavailableService : public QObject {
    Q_OBJECT
public:
    explicit UnavailableService(QString channel) : m_channel(std::move(channel)) {}
    const QString &channel() const { return m_channel; }
    [[noreturn]] void invoke(const QString &method) const { throw MissingPluginException(method, m_channel); }

private:
    QString m_channel;
};

// The host's plugin registry: one entry per plugin key, in the order registered.
// The app looks its platform layers up here by key and kind.
class PluginRegistry {
public:
    struct Registration {
        QString key;
        bool registrarOnly = false;
        std::shared_ptr<QObject> service; // null for registrar-only entries
    };

    void registerPlugin(const QString &key, std::shared_ptr<QObject> service);
    // The plugin takes its registrar and registers nothing (reached by direct calls).
    void registrarOnly(const QString &key);

    const std::vector<Registration> &registrations() const { return m_entries; }
    const Registration *find(const QString &key) const;

    // The service under key when it is of kind T; null when absent, unavailable or another kind.
    template <typename T>
    std::shared_ptr<T> get(const QString &key) const
    {
        const Registration *r = find(key);
        return r ? std::dynamic_pointer_cast<T>(r->service) : nullptr;
    }
    bool isAvailable(const QString &key) const;

private:
    std::vector<Registration> m_entries;
};
