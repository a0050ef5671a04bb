#pragma once

class PluginRegistry;

// Builds the platform layers and registers them in their fixed order.
void RegisterGeneratedPlugins(PluginRegistry &registry);
