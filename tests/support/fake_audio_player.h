#pragma once

#include "core/errors.h"
#include "core/ui/result_latch.h"
#include "platform/audio_player.h"

#include <QFile>
#include <QPointer>
#include <QUrl>
#include <memory>

// A player without sound: opens answer as told (at once, with a failure, or never until
// the player is released), and the test moves the position by hand.
class FakeAudioPlayer : public AudioPlayer {
public:
    enum class Answer { Open, Fail, Silent };
    struct Script {
        Answer sources = Answer::Open; // files and addresses
        Answer bytes = Answer::Open;   // bytes in memory
        qint64 length = 100'000;       // reported once a track opens; 0 reports none
        QString failure = QStringLiteral("cannot open the track");
    };

    explicit FakeAudioPlayer(Script script) : m_script(std::move(script)) {}
    ~FakeAudioPlayer() override
    {
        if (m_pending)
            m_pending->fire(QStringLiteral("released"));
    }

    QCoro::Task<void> open(QUrl source) override
    {
        opened << source;
        fileExistedAtOpen = source.isLocalFile() && QFile::exists(source.toLocalFile());
        return answer(m_script.sources, source.toString());
    }
    QCoro::Task<void> openBytes(QByteArray bytes, QString mimeType) override
    {
        openedBytes << bytes;
        lastMimeType = mimeType;
        return answer(m_script.bytes, QStringLiteral("memory"));
    }
    void play() override
    {
        ++plays;
        setPlaying(true);
    }
    void pause() override
    {
        ++pauses;
        setPlaying(false);
    }
    void stop() override
    {
        ++stops;
        setPlaying(false);
    }
    void seek(qint64 positionMs) override
    {
        seeks << positionMs;
        moveTo(positionMs);
    }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    bool isPlaying() const override { return m_playing; }

    // The engine's report of a new position.
    void moveTo(qint64 positionMs)
    {
        m_position = positionMs;
        Q_EMIT positionChanged(positionMs);
    }
    void setPlaying(bool playing)
    {
        if (m_playing == playing)
            return;
        m_playing = playing;
        Q_EMIT playingChanged(playing);
    }

    Script &script() { return m_script; }

    QList<QUrl> opened;
    QList<QByteArray> openedBytes;
    QString lastMimeType;
    bool fileExistedAtOpen = false;
    int plays = 0;
    int pauses = 0;
    int stops = 0;
    QList<qint64> seeks;

private:
    QCoro::Task<void> answer(Answer kind, QString what)
    {
        if (kind == Answer::Fail)
            throw StateError(m_script.failure + QStringLiteral(": ") + what);
        if (kind == Answer::Silent) {
            ResultLatch latch;
            m_pending = &latch;
            const QVariant outcome = co_await latch.wait();
            // Only a release ends the wait: this player is gone.
            throw StateError(outcome.toString());
        }
        if (m_script.length > 0) {
            m_duration = m_script.length;
            Q_EMIT durationChanged(m_duration);
        }
    }

    Script m_script;
    QPointer<ResultLatch> m_pending;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    bool m_playing = false;
};

// Makes fake players from one script and keeps an eye on the latest.
class FakeAudioPlayerFactory : public AudioPlayerFactory {
public:
    FakeAudioPlayer::Script script;
    int made = 0;

    std::unique_ptr<AudioPlayer> create() override
    {
        ++made;
        auto player = std::make_unique<FakeAudioPlayer>(script);
        m_latest = player.get();
        return player;
    }
    // The latest player while it exists.
    FakeAudioPlayer *latest() const { return m_latest.data(); }

private:
    QPointer<FakeAudioPlayer> m_latest;
};
