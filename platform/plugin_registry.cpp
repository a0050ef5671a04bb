#include "platform/plugin_registry.h"

void PluginRegistry::registerPlugin(const QString &key, std::shared_ptr<QObject> service)
{
    if (find(key))
        throw StateError(QStringLiteral("Plugin registered twice: ") + key);
    m_entries.push_back({key, false, std::move(service)});
}

void PluginRegistry::registrarOnly(const QString &key)
{
    if (find(key))
        throw StateError(QStringLiteral("Plugin registered twice: ") + key);
    m_entries.push_back({key, true, nullptr});
}

const PluginRegistry::Registration *PluginRegistry::find(const QString &key) const
{
    for (const auto &e : m_entries)
        if (e.key == key)
            return &e;
    return nullptr;
}

bool PluginRegistry::isAvailable(const QString &key) const
{
    const Registration *r = find(key);
    return r && r->service && !qobject_cast<UnavailableService *>(r->service.get());
}
