#include "platform/plugin_registry.h"

void PluginRegistry::add(Registration entry)
{
    if (find(entry.key))
        throw StateError(QStringLiteral("Plugin registered twice: ") + entry.key);
    m_entries.push_back(std::move(entry));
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
    return r && r->service && r->type != std::type_index(typeid(UnavailableService));
}
