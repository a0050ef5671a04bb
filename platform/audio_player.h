#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

// One audio track as the app asks for it: open a file, an address or bytes held in
// memory, play, pause, seek, stop, and reports of position, length and playing. Made by
// an AudioPlayerFactory, so tests play on a fake and never need a sound device.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Ends once the track can play; throws AppError with the player's reason when it
    // cannot. Has no time limit of its own: the caller bounds the wait. A player
    // released while opening fails the open.
    virtual QCoro::Task<void> open(QUrl source) = 0;
    // The same for bytes kept in memory, read as mimeType (e.g. "audio/mpeg").
    virtual QCoro::Task<void> openBytes(QByteArray bytes, QString mimeType) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(qint64 positionMs) = 0;

    virtual qint64 position() const = 0;
    // 0 while the length is unknown.
    virtual qint64 duration() const = 0;
    virtual bool isPlaying() const = 0;

Q_SIGNALS:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void playingChanged(bool playing);
};

class AudioPlayerFactory {
public:
    virtual ~AudioPlayerFactory() = default;
    // A new player, owned by the caller.
    virtual std::unique_ptr<AudioPlayer> create() = 0;
};

// Where no sound backend exists: every open fails with noBackendMessage.
class SilentAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    static inline const QString noBackendMessage = QStringLiteral("No audio playback on this machine");
    using AudioPlayer::AudioPlayer;
    QCoro::Task<void> open(QUrl source) override;
    QCoro::Task<void> openBytes(QByteArray bytes, QString mimeType) override;
    void play() override {}
    void pause() override {}
    void stop() override {}
    void seek(qint64) override {}
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    bool isPlaying() const override { return false; }
};

class SilentAudioPlayerFactory : public AudioPlayerFactory {
public:
    std::unique_ptr<AudioPlayer> create() override { return std::make_unique<SilentAudioPlayer>(); }
};

// The media engine lives in a module of its own, loaded at the first player: linked
// into the program it would load the multimedia stack before the first frame.
namespace AudioModule {
inline constexpr const char *fileName = "libsimtrial_audio.so";
// extern "C" AudioPlayerFactory *simtrial_audio_factory(): a new factory, owned by the caller.
inline constexpr const char *entryName = "simtrial_audio_factory";
using Entry = AudioPlayerFactory *(*)();
} // namespace AudioModule

// Loads the module from directory on its first create(); when the module is missing or
// broken, says so once on the console and makes silent players instead.
class AudioModuleFactory : public AudioPlayerFactory {
public:
    explicit AudioModuleFactory(QString directory) : m_directory(std::move(directory)) {}
    std::unique_ptr<AudioPlayer> create() override;
    // Whether the module is loaded (after the first create()).
    bool loaded() const { return m_loaded; }

private:
    AudioPlayerFactory &factory();

    QString m_directory;
    std::unique_ptr<AudioPlayerFactory> m_factory;
    bool m_loaded = false;
};
