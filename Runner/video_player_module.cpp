/*
 * Plays video with Qt Multimedia for a host that gets hold of it through one exported C function.
 * Each picture that can be decoded is turned into an image, kept and announced, so a view can ask
 * for the latest one at any time. The player's status, errors, state, position and length are
 * passed on as the signals of VideoPlayer. The exported function makes a factory, and the factory
 * makes the players.
 */
#include "platform/video_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

namespace {
// Qt Multimedia behind the app's player: pictures leave through a video sink as images.
class MultimediaVideoPlayer : public VideoPlayer {
public:
    MultimediaVideoPlayer()
    {
        m_player.setAudioOutput(&m_audio);
        m_player.setVideoSink(&m_sink);
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            const QImage image = frame.toImage();
            // A frame that gives no image leaves the last good picture in place and announces
            // nothing.
            if (image.isNull())
                return;
            m_frame = image;
            Q_EMIT frameChanged();
        });
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            // ready() goes out once per player; later rounds of loading and buffering do not
            // repeat it.
            if (m_ready)
                return;
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
                m_ready = true;
                Q_EMIT ready();
            } else if (status == QMediaPlayer::InvalidMedia && m_player.error() == QMediaPlayer::NoError) {
                // Reported here only while the player holds no error of its own; otherwise
                // errorOccurred below tells it, and the user would read it twice.
                Q_EMIT errorOccurred(QStringLiteral("The media could not be read"));
            }
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) { Q_EMIT errorOccurred(text); });
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this,
                [this](QMediaPlayer::PlaybackState state) { Q_EMIT playingChanged(state == QMediaPlayer::PlayingState); });
        connect(&m_player, &QMediaPlayer::positionChanged, this, &VideoPlayer::positionChanged);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &VideoPlayer::durationChanged);
    }
    ~MultimediaVideoPlayer() override
    {
        // Cut off before stop(), because stopping can change the state and the picture, and the
        // handlers would then emit from an object already being destroyed.
        m_sink.disconnect(this);
        m_player.disconnect(this);
        m_player.stop();
    }

    void open(const QUrl &url) override
    {
        if (!m_player.isAvailable()) {
            // Queued, so the error arrives after open() has returned, like other load errors, and
            // is dropped if the player is destroyed first.
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT errorOccurred(QStringLiteral("No media back end is available")); },
                Qt::QueuedConnection);
            return;
        }
        m_player.setSource(url);
    }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    qint64 duration() const override { return m_player.duration(); }
    qint64 position() const override { return m_player.position(); }
    void setPosition(qint64 milliseconds) override { m_player.setPosition(milliseconds); }
    // Until the first picture is kept, the sink's own size is the only one known.
    QSize videoSize() const override { return m_frame.isNull() ? m_sink.videoSize() : m_frame.size(); }
    QImage currentFrame() const override { return m_frame; }

private:
    // Declared before the player, so they outlive it.
    QAudioOutput m_audio;
    QVideoSink m_sink;
    QMediaPlayer m_player;
    QImage m_frame;
    bool m_ready = false;
};

class MultimediaVideoPlayerFactory : public VideoPlayerFactory {
public:
    std::unique_ptr<VideoPlayer> create() override { return std::make_unique<MultimediaVideoPlayer>(); }
};
} // namespace

// The C name lets the host look the function up in the loaded module. Nothing here keeps the new
// factory, so the caller owns it.
extern "C" __attribute__((visibility("default"))) VideoPlayerFactory *simtrial_video_factory()
{
    return new MultimediaVideoPlayerFactory;
}
