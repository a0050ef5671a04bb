#pragma once

#include "platform/video_player.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <vector>

// A video player the test drives: it opens nothing and says what it is told to say.
class FakeVideoPlayer : public VideoPlayer {
public:
    QUrl opened;
    bool playing = false;
    bool refusePlay = false;
    qint64 length = 0;
    qint64 at = 0;
    QSize size{640, 360};
    QImage frame;

    void open(const QUrl &url) override { opened = url; }
    void play() override
    {
        if (refusePlay) {
            Q_EMIT errorOccurred(QStringLiteral("NotAllowedError: play() needs a user gesture"));
            return;
        }
        setPlaying(true);
    }
    void pause() override { setPlaying(false); }
    bool isPlaying() const override { return playing; }
    qint64 duration() const override { return length; }
    qint64 position() const override { return at; }
    void setPosition(qint64 milliseconds) override
    {
        at = milliseconds;
        Q_EMIT positionChanged(at);
    }
    QSize videoSize() const override { return frame.isNull() ? QSize() : size; }
    QImage currentFrame() const override { return frame; }

    // The address opened: a length, a first picture (a blue-to-teal ramp), then ready.
    void load(qint64 milliseconds = 90000)
    {
        length = milliseconds;
        frame = QImage(size, QImage::Format_RGB32);
        QPainter painter(&frame);
        QLinearGradient ramp(0, 0, size.width(), size.height());
        ramp.setColorAt(0, QColor(0x1a, 0x73, 0xe8));
        ramp.setColorAt(1, QColor(0x0f, 0x76, 0x6e));
        painter.fillRect(frame.rect(), ramp);
        painter.end();
        Q_EMIT durationChanged(length);
        Q_EMIT ready();
        Q_EMIT frameChanged();
    }
    void fail(const QString &message) { Q_EMIT errorOccurred(message); }

private:
    void setPlaying(bool value)
    {
        if (playing == value)
            return;
        playing = value;
        Q_EMIT playingChanged(playing);
    }
};

class FakeVideoPlayerFactory : public VideoPlayerFactory {
public:
    bool refusePlay = false;
    std::vector<QPointer<FakeVideoPlayer>> made;

    std::unique_ptr<VideoPlayer> create() override
    {
        auto player = std::make_unique<FakeVideoPlayer>();
        player->refusePlay = refusePlay;
        made.emplace_back(player.get());
        return player;
    }
    FakeVideoPlayer *last() const { return made.empty() ? nullptr : made.back().data(); }
};
