#include "platform/audio_player.h"

#include "core/errors.h"
#include "core/ui/result_latch.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaPlayer>
#include <QPointer>

namespace {

// The multimedia engine's player with its own audio output. An open waits for the
// engine to say the track is loaded, or fails with the engine's reason.
class MediaAudioPlayer : public AudioPlayer {
public:
    MediaAudioPlayer()
    {
        m_player.setAudioOutput(&m_output);
        connect(&m_player, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &AudioPlayer::durationChanged);
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
            Q_EMIT playingChanged(state == QMediaPlayer::PlayingState);
        });
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            switch (status) {
            case QMediaPlayer::LoadedMedia:
            case QMediaPlayer::BufferingMedia:
            case QMediaPlayer::BufferedMedia:
                settle({});
                break;
            case QMediaPlayer::InvalidMedia:
                settle(m_player.errorString().isEmpty() ? QStringLiteral("The track cannot be played")
                                                        : m_player.errorString());
                break;
            default:
                break;
            }
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
            settle(text.isEmpty() ? QStringLiteral("The track cannot be played") : text);
        });
    }
    ~MediaAudioPlayer() override
    {
        settle(QStringLiteral("The player was released"));
        m_player.stop();
        // Qt 6.4's GStreamer player can crash tearing down a decoder while its outputs
        // go: emptying the source first removes the decoder in order.
        m_player.setSource(QUrl());
    }

    QCoro::Task<void> open(QUrl source) override
    {
        ResultLatch latch;
        begin(latch);
        m_player.setSource(source);
        const QVariant outcome = co_await latch.wait();
        // The player may be gone by now: only the outcome is read.
        finish(outcome);
    }

    QCoro::Task<void> openBytes(QByteArray bytes, QString mimeType) override
    {
        ResultLatch latch;
        begin(latch);
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        // The name only hints at the type; the bytes never leave memory.
        const QString suffix = mimeType.contains(QLatin1String("mp")) ? QStringLiteral("mp3")
                                                                      : mimeType.section(QLatin1Char('/'), 1);
        m_player.setSourceDevice(buffer.get(), QUrl(QStringLiteral("narration.") + suffix));
        m_buffer = std::move(buffer);
        const QVariant outcome = co_await latch.wait();
        finish(outcome);
    }

    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    void seek(qint64 positionMs) override { m_player.setPosition(positionMs); }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }

private:
    void begin(ResultLatch &latch)
    {
        settle(QStringLiteral("Another track was opened"));
        m_pending = &latch;
    }
    void settle(const QString &error)
    {
        if (QPointer<ResultLatch> latch = std::exchange(m_pending, nullptr))
            latch->fire(error);
    }
    static void finish(const QVariant &outcome)
    {
        const QString error = outcome.toString();
        if (!error.isEmpty())
            throw StateError(error);
    }

    QAudioOutput m_output;
    std::unique_ptr<QBuffer> m_buffer;
    QPointer<ResultLatch> m_pending;
    // Declared last: released before the output, the bytes and the open it may report to.
    QMediaPlayer m_player;
};

class MediaAudioPlayerFactory : public AudioPlayerFactory {
public:
    std::unique_ptr<AudioPlayer> create() override { return std::make_unique<MediaAudioPlayer>(); }
};

} // namespace

extern "C" __attribute__((visibility("default"))) AudioPlayerFactory *simtrial_audio_factory()
{
    return new MediaAudioPlayerFactory;
}
