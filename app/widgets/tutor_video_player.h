#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class AppContext;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QSlider;
class QStackedLayout;
class QToolButton;
class VideoPlayer;

// The e-mail laid over a video: `copies` bold white copies, each turned -0.2 rad about
// its centre, drawn over the area it covers. Clicks pass through it to what lies below.
class VideoWatermark : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRotation = -0.2;
    static constexpr double kBoxWidth = 120;
    static constexpr double kBoxHeight = 40;

    // Copy i's top-left corner in an area of `area`: (W/(n+1)(i+1) - 60, H/(n+1)(i+1) - 20),
    // kept within the area (never below 0).
    static std::vector<QPointF> positions(const QSizeF &area, int copies);
    // The role's opacity times factor, within 0 and 1.
    static double alpha(double opacity, double factor);

    // Covers parent and follows its size. An empty email draws nothing.
    VideoWatermark(QWidget *parent, QString email, int copies, int pointSize, double opacityFactor);

    QString email() const { return m_email; }
    int copies() const { return m_copies; }
    // The opacity it draws with now (the role's, read at each paint).
    double drawnAlpha() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_email;
    int m_copies;
    int m_pointSize;
    double m_opacityFactor;
};

// The player's pictures, scaled to fit at their own aspect ratio on black.
class VideoSurface : public QWidget {
    Q_OBJECT
public:
    VideoSurface(VideoPlayer *player, QWidget *parent);
    // The rectangle the picture takes (the whole surface until its size is known).
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<VideoPlayer> m_player;
};

// A question's tutorial video in a black dialog over the window: loading (a busy bar and
// a close button), failed (the failure text), or the video with its watermark and
// controls. Screen capture is blocked while it is open and, when it closes, left as it
// was found; closing releases the player, and whatever the player says after that is
// not heard. It is the signed-in user's window (UserWindows): it closes with the session.
//
// Object names: "tutor_video_player", "video_loading", "video_close", "video_failed",
// "video_surface", "video_watermark", "video_controls", "video_progress",
// "video_play_pause", "video_full_screen".
class TutorVideoPlayer : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCopies = 3;
    static constexpr int kMaxHeight = 500;

    // Opens the dialog over anchor's window; it deletes itself once closed.
    static TutorVideoPlayer *open(AppContext &context, QWidget *anchor, const QString &videoUrl, const QString &email);

    TutorVideoPlayer(AppContext &context, QString videoUrl, QString email, QWidget *parent);
    ~TutorVideoPlayer() override;

    VideoPlayer *player() const { return m_player.get(); }
    bool initialised() const { return _initialized; }
    bool failed() const { return _failed; }
    // Pushes the full-screen page on the navigator; the dialog waits hidden until it leaves.
    void openFullScreen();
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void start();
    void render();
    void retranslate();
    void fitToWindow();
    void release();
    QCoro::Task<void> fullScreen();

    AppContext &m_context;
    QString m_videoUrl;
    QString m_email;
    std::unique_ptr<VideoPlayer> m_player;
    bool _initialized = false;
    bool _failed = false;
    bool m_started = false;
    // Capture was blocked already when the video started.
    bool m_protectedBefore = false;
    bool m_closed = false;
    bool m_away = false;

    QStackedLayout *m_states = nullptr;
    QToolButton *m_loadingClose = nullptr;
    QLabel *m_failedText = nullptr;
    QWidget *m_videoPage = nullptr;
    QSlider *m_progress = nullptr;
    QToolButton *m_playPause = nullptr;
    QToolButton *m_fullScreen = nullptr;
    QToolButton *m_close = nullptr;
};

// The same player over the whole window, black: the video, its watermark (4 copies) and
// controls that fade in and out over 300 ms; a click anywhere shows or hides them.
// Leaving keeps the player as it is (playing or paused); screen capture stays blocked,
// since the dialog underneath allows it again when it closes.
//
// Object names: "full_screen_video_page", "video_surface", "video_watermark",
// "video_controls", "back", "video_progress", "video_play_pause", "video_exit_full_screen".
class FullScreenVideoPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCopies = 4;
    static constexpr int kFadeMs = 300;

    FullScreenVideoPage(AppContext &context, VideoPlayer *player, QString email, QWidget *parent = nullptr);

    bool controlsVisible() const { return m_controlsVisible; }
    void toggleControls();
    // The controls' present opacity (animated).
    double controlsOpacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void leave();
    void render();
    void retranslate();
    void placeControls();

    AppContext &m_context;
    QPointer<VideoPlayer> m_player;
    QString m_email;
    bool m_controlsVisible = true;
    bool m_protected = false;
    QWidget *m_controls = nullptr;
    QPushButton *m_back = nullptr;
    QWidget *m_bottomBar = nullptr;
    QSlider *m_progress = nullptr;
    QToolButton *m_playPause = nullptr;
    QToolButton *m_exit = nullptr;
    QGraphicsOpacityEffect *m_fade = nullptr;
    QPropertyAnimation *m_animation = nullptr;
};
