#pragma once

#include "models/notebook_models.h"
#include "widgets/card_frame.h"

#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QVariantAnimation;
class SpeechEngine;

namespace PodcastPlayerDetail {
class HostBadge;
}

// Plays a two-host audio overview aloud, one line at a time, each host at its own
// pitch. Never starts by itself; the speech engine is asked for at the first play, so
// opening the player costs no engine. A speech failure stops playback and keeps the
// line; the end of a line that the player itself stopped (pause, skip) is not taken
// for the line having been spoken; a line with nothing left to say counts as spoken.
// Object names: "podcast_player", "podcast_close", "podcast_speed", "podcast_previous",
// "podcast_play", "podcast_next", "podcast_position", "podcast_speaker", "podcast_line",
// "podcast_host_alex", "podcast_host_taylor".
class PodcastPlayerWidget : public CardFrame {
    Q_OBJECT
public:
    static inline const QString alexSpeaker = QStringLiteral("Alex (專家)");
    static const QList<double> &speeds();
    // The engine to speak on, called at the first play; null: the system's, on a
    // thread of its own.
    using EngineSource = std::function<std::shared_ptr<SpeechEngine>()>;

    PodcastPlayerWidget(StudioArtifact artifact, std::function<void()> onClose, QWidget *parent = nullptr,
                        EngineSource engines = {});
    ~PodcastPlayerWidget() override;

    const StudioArtifact &artifact() const { return m_artifact; }
    const QList<PodcastDialogueLine> &script() const { return _script; }
    int currentIndex() const { return _currentIndex; }
    bool isPlaying() const { return _isPlaying; }
    double speed() const { return _speed; }
    // The text as spoken: no emphasis, heading or code marks, rules, 【】 or [n].
    static QString spokenText(const QString &text);
    // "1.0", "0.75", "2.0".
    static QString speedText(double speed);

    void setSpeed(double speed);
    // Stops speaking and lets go of the engine's reports, which another player may use next.
    void silence();

private:
    void _initTts();
    void _playCurrentLine();
    void _togglePlayPause();
    void _skipNext();
    void _skipPrevious();
    void onCompleted(quint64 utterance);
    void onFailed(quint64 utterance);
    void stopEngine();
    QString currentSpeaker() const;
    void redraw();

    StudioArtifact m_artifact;
    std::function<void()> m_onClose;
    EngineSource m_engines;
    std::shared_ptr<SpeechEngine> _tts;
    QList<PodcastDialogueLine> _script;
    int _currentIndex = 0;
    bool _isPlaying = false;
    double _speed = 1.0;
    quint64 m_utterance = 0; // the line being spoken; 0 when none
    QVariantAnimation *_animController = nullptr;

    PodcastPlayerDetail::HostBadge *m_alex = nullptr;
    PodcastPlayerDetail::HostBadge *m_taylor = nullptr;
    QLabel *m_speaker = nullptr;
    QLabel *m_line = nullptr;
    QToolButton *m_speedButton = nullptr;
    QToolButton *m_play = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QLabel *m_position = nullptr;
};
