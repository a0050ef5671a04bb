#pragma once

#include "models/question.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AudioPlayer;
class AudioPlayerFactory;
class Clock;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTemporaryDir;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;
class TimerFactory;

// Plays a spoken explanation of one question: the question with its correct options
// marked, captions that follow the narration, a small sound visualiser and a player
// bar. Given an address it plays that track; given none it has the narration script
// and its speech made, then plays them. Three views: loading, error, player.
//
// Object names: "presenter_loading" ("presenter_status", "presenter_progress",
// "cancel"), "presenter_error" ("presenter_error_message", "retry", "close"),
// "presenter_player" ("presenter_title", "close", "presenter_question",
// "presenter_option" rows, "presenter_captions" with "caption_previous",
// "caption_current", "caption_next", "presenter_visualizer", "presenter_position",
// "presenter_slider", "presenter_duration", "seek_back", "play_pause", "seek_forward").
class AiVideoGeneratorWidget : public QWidget {
    Q_OBJECT
public:
    using ScriptSource = std::function<QCoro::Task<std::optional<QString>>(Question)>;
    using AudioSource = std::function<QCoro::Task<std::optional<QString>>(QString)>;

    struct Dependencies {
        std::shared_ptr<AudioPlayerFactory> players; // null: players that cannot open a track
        ScriptSource script;                         // null: the generation client's
        AudioSource speech;                          // null: the generation client's
        TimerFactory *timers = nullptr;              // the open time limit
        Clock *clock = nullptr;                      // the narration file's name
        // Where the private folder of the narration is made (a QTemporaryDir template);
        // empty: the system's temporary folder.
        QString temporaryTemplate;
    };

    static constexpr std::chrono::milliseconds openTimeLimit{15'000};
    static constexpr int visualizerPeriodMs = 1500;
    static inline const QString readyCaption = QStringLiteral("Ready to present explanations.");

    AiVideoGeneratorWidget(Question question, std::function<void()> onClose, QString preloadedAudioUrl,
                           Dependencies dependencies, QWidget *parent = nullptr);
    ~AiVideoGeneratorWidget() override;

    // The captions of a text: split at the full-width comma, full stop, "！", "？",
    // line breaks and semicolons (and, for a script, after a full stop "." followed by
    // white space), trimmed, pieces of two characters or more; readyCaption when none.
    static QStringList splitCaptions(const QString &text, bool script);
    // "mm:ss" with minutes and seconds each modulo 60.
    static QString _formatDuration(qint64 milliseconds);
    // Whether the option at index is a right one, as every view reads the stored answer.
    static bool isAnswerCorrect(const Question &question, int index);
    bool _isAnswerCorrect(int index) const { return isAnswerCorrect(question, index); }
    // The caption index for a position in a track of the given length (both in ms).
    static int captionIndexAt(qint64 position, qint64 duration, int count);

    const Question question;
    const QString preloadedAudioUrl;

    // State, read by tests.
    bool _isLoading = false;
    double _progress = 0;
    QString _statusText;
    std::optional<QString> _errorMessage;
    bool _isPlaying = false;
    QByteArray _audioBytes;
    QStringList _sentences;
    int _activeCaptionIndex = 0;
    qint64 _position = 0;
    qint64 _duration = 0;

    AudioPlayer *audioPlayer() const { return _audioPlayer.get(); }
    QVariantAnimation *visualizer() const { return _visualizerController; }
    // The folder holding the narration file; null until one was written.
    const QTemporaryDir *temporaryFolder() const { return m_temporary.get(); }
    // The slider's maximum in whole seconds (15 while no length is known).
    int sliderMaximum() const;

    void _retry();
    void seekBy(qint64 deltaMs);
    void togglePlay();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _prepareSentences();
    void _setupAudioListeners();
    void _updateActiveCaptionIndex();
    QCoro::Task<void> _loadPreloadedAudio(QString address);
    QCoro::Task<void> _startExplanationGeneration();
    // Opens what the generation made: the file, else the bytes in memory.
    QCoro::Task<void> openNarration(QByteArray bytes);
    QCoro::Task<void> openWithin(QCoro::Task<void> opening);
    void close();

    QWidget *buildLoadingView();
    QWidget *buildErrorView();
    QWidget *buildPlayerView();
    QWidget *_buildQuestionDashboard();
    void retranslate();
    void refresh();
    void refreshCaptions();
    void refreshBar();

    std::function<void()> m_onClose;
    Dependencies m_deps;
    std::unique_ptr<AudioPlayer> _audioPlayer;
    QVariantAnimation *_visualizerController = nullptr;
    QMetaObject::Connection m_positionSubscription;
    QMetaObject::Connection m_durationSubscription;
    QMetaObject::Connection m_stateSubscription;
    std::unique_ptr<QTemporaryDir> m_temporary;
    bool m_sliderHeld = false;

    QStackedWidget *m_views = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QWidget *m_playerView = nullptr;
    QLabel *m_statusLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QLabel *m_errorTitle = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_errorCloseButton = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_closeButton = nullptr;
    QLabel *m_previousCaption = nullptr;
    QLabel *m_currentCaption = nullptr;
    QLabel *m_nextCaption = nullptr;
    QWidget *m_visualizerView = nullptr;
    QLabel *m_positionLabel = nullptr;
    QLabel *m_durationLabel = nullptr;
    QSlider *m_slider = nullptr;
    QToolButton *m_backButton = nullptr;
    QToolButton *m_playButton = nullptr;
    QToolButton *m_forwardButton = nullptr;
};
