#pragma once

#include "core/errors.h"

#include <QString>
#include <memory>
#include <typeindex>
#include <vector>

// Standing in for a platform facility that has nothing behind it on this machine:
// every call fails the way a call on a channel without a handler fails.
class UnavailableService {
public:
    explicit UnavailableService(QString channel) : m_channel(std::move(channel)) {}
    const QString &channel() const { return m_channel; }
    [[noreturn]] void invoke(const QString &method) const { throw MissingPluginException(method, m_channel); }

private:
    QString m_channel;
};

// The host's plugin registry: one entry per plugin key, in the order registered.
// Each entry is registered under the interface the app asks for, and the app looks
// its platform layers up by key and that interface.
class PluginRegistry {
public:
    struct Registration {
        QString key;
        bool registrarOnly = false;
        std::type_index type = typeid(void);
        std::shared_ptr<void> service; // null for registrar-only entries
    };

    template <typename Interface>
    void registerPlugin(const QString &key, std::shared_ptr<Interface> service)
    {
        add({key, false, typeid(Interface), std::move(service)});
    }
    // Nothing behind this plugin here: calls fail like a missing handler.
    void registerUnavailable(const QString &key)
    {
        registerPlugin(key, std::make_shared<UnavailableService>(key));
    }
    // The plugin takes its registrar and registers nothing (reached by direct calls).
    void registrarOnly(const QString &key) { add({key, true, typeid(void), nullptr}); }

    const std::vector<Registration> &registrations() const { return m_entries; }
    const Registration *find(const QString &key) const;

    // The service under key when it was registered as Interface; null otherwise.
    template <typename Interface>
    std::shared_ptr<Interface> get(const QString &key) const
    {
        const Registration *r = find(key);
        if (!r || r->type != std::type_index(typeid(Interface)))
            return nullptr;
        return std::static_pointer_cast<Interface>(r->service);
    }
    bool isAvailable(const QString &key) const;
    // The service under key, or MissingPluginException(method, key) when there is none.
    template <typename Interface>
    std::shared_ptr<Interface> require(const QString &key, const QString &method) const
    {
        if (auto s = get<Interface>(key))
            return s;
        throw MissingPluginException(method, key);
    }

private:
    void add(Registration entry);
    std::vector<Registration> m_entries;
};
