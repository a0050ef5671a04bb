#pragma once

#include <QStringList>

class PluginRegistry;

// Builds the platform layers and registers them in their fixed order.
void RegisterGeneratedPlugins(PluginRegistry &registry);

// The plugin keys in registration order.
QStringList pluginKeysInOrder();
