#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <memory>

// A network video as the app asks for it: open an address, play, pause, seek, and the
// pictures as images, so the app draws them in its own widget (a native video window
// would cover the watermark laid over it). Deleting the player releases it.
class VideoPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts opening url; ready() or errorOccurred() follows from the event loop.
    virtual void open(const QUrl &url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    // Milliseconds; 0 while unknown.
    virtual qint64 duration() const = 0;
    virtual qint64 position() const = 0;
    virtual void setPosition(qint64 milliseconds) = 0;
    // The picture's size (its aspect ratio); empty for sound alone or before the first picture.
    virtual QSize videoSize() const = 0;
    // The latest picture; null before the first.
    virtual QImage currentFrame() const = 0;

Q_SIGNALS:
    void ready();
    // Before ready(): the address could not be opened. After: playback was refused.
    void errorOccurred(const QString &message);
    void playingChanged(bool playing);
    void positionChanged(qint64 milliseconds);
    void durationChanged(qint64 milliseconds);
    void frameChanged();
};

class VideoPlayerFactory {
public:
    virtual ~VideoPlayerFactory() = default;
    virtual std::unique_ptr<VideoPlayer> create() = 0;
};

// Where no media engine could be loaded: every address fails to open, saying why.
class UnavailableVideoPlayerFactory : public VideoPlayerFactory {
public:
    explicit UnavailableVideoPlayerFactory(QString reason) : m_reason(std::move(reason)) {}
    std::unique_ptr<VideoPlayer> create() override;

private:
    QString m_reason;
};

// The media engine lives in a module of its own, loaded on the first video: linked into
// the program, Qt Multimedia and its GStreamer back end would load before the first frame.
namespace VideoPlayerModule {
inline constexpr const char *fileName = "libsimtrial_video.so";
// extern "C" VideoPlayerFactory *simtrial_video_factory(): a new factory, owned by the caller.
inline constexpr const char *entryName = "simtrial_video_factory";
using Entry = VideoPlayerFactory *(*)();
} // namespace VideoPlayerModule

// Loads the module from directory on the first create(); when it is missing or broken,
// says so once on the console and makes players that fail to open.
class ModuleVideoPlayerFactory : public VideoPlayerFactory {
public:
    explicit ModuleVideoPlayerFactory(QString directory) : m_directory(std::move(directory)) {}
    std::unique_ptr<VideoPlayer> create() override;

private:
    VideoPlayerFactory &factory();

    QString m_directory;
    std::unique_ptr<VideoPlayerFactory> m_factory;
};
