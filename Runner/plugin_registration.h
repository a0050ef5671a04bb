#pragma once

#include <QStringList>
#include <memory>

class AudioPlayerFactory;
class PluginRegistry;

// Builds the platform layers and registers them in their fixed order.
void RegisterGeneratedPlugins(PluginRegistry &registry);

// The plugin keys in registration order.
QStringList pluginKeysInOrder();

// The media engine's factory (the module beside the program). Only the app program
// defines it; elsewhere the "audio_player" row gets players that cannot open a track.
std::shared_ptr<AudioPlayerFactory> makeAudioPlayerFactory();
