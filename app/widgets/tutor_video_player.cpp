/*
 * Plays one video in a frameless dialog that switches between a loading, a failed and a video
 * page, and lends the same player to a full-screen page pushed on the navigator. The first
 * showEvent() starts the player; its signals set the flags from which render() picks the page,
 * building the controls when they are first needed. Both views draw frames with VideoSurface, lay
 * the e-mail over them with VideoWatermark, and share the play and seek helpers. The dialog owns
 * the player, so the full-screen page must not outlast its use of it. release() takes everything
 * down once, from done() or the destructor.
 */
#include "widgets/tutor_video_player.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/widget_kit.h"
#include "platform/video_player.h"
#include "services/log_service.h"
#include "services/secure_screen_service.h"
#include "services/user_windows.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kVideoIconColour(Qt::white);

// A strip that darkens from transparent at its top to `bottomAlpha` black at its foot,
// so white controls read over any picture.
class VideoShadeBar : public QWidget {
public:
    VideoShadeBar(int bottomAlpha, QWidget *parent) : QWidget(parent), m_bottomAlpha(bottomAlpha) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0, 0, 0, 0));
        // The alpha is on QColor's scale of 0 to 255: the dialog passes int(0.7 * 255) = 178, the
        // full-screen page int(0.87 * 255) = 221.
        gradient.setColorAt(1, QColor(0, 0, 0, m_bottomAlpha));
        painter.fillRect(rect(), gradient);
    }

private:
    int m_bottomAlpha;
};

QString videoPlayText() { return l10n(QStringLiteral("video_play"), QStringLiteral("Play")); }
QString videoPauseText() { return l10n(QStringLiteral("video_pause"), QStringLiteral("Pause")); }

// The play/pause button's icon and name follow the player's state.
void showVideoPlayState(QToolButton *button, VideoPlayer *player, int size)
{
    // A null player counts as paused, so the button then offers Play.
    const bool playing = player && player->isPlaying();
    button->setIcon(MaterialIcons::icon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"),
                                        kVideoIconColour, size));
    const QString name = playing ? videoPauseText() : videoPlayText();
    // Without an icon the button would be blank, so the name stands in for it.
    if (button->icon().isNull())
        button->setText(literalText(name));
    button->setToolTip(name);
    button->setAccessibleName(name);
}

void toggleVideoPlayback(VideoPlayer *player)
{
    if (!player)
        return;
    if (player->isPlaying())
        player->pause();
    else
        player->play();
}

QSlider *videoProgressBar(VideoPlayer *player, QWidget *parent)
{
    // The slider's values are milliseconds of playback.
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QStringLiteral("video_progress"));
    slider->setAccessibleName(l10n(QStringLiteral("video_progress"), QStringLiteral("Playback position")));
    slider->setProperty("trKey", QStringLiteral("video_progress"));
    // Arrow keys move by 5 seconds, page steps by 10.
    slider->setSingleStep(5000);
    slider->setPageStep(10000);
    // QSlider counts in int, so longer values are capped at INT_MAX milliseconds, a little under
    // 25 days.
    const auto setDuration = [slider](qint64 ms) { slider->setRange(0, int(std::min<qint64>(ms, INT_MAX))); };
    const auto setPosition = [slider](qint64 ms) {
        // While the user holds the handle, position reports must not pull it away.
        if (!slider->isSliderDown())
            slider->setValue(int(std::min<qint64>(ms, INT_MAX)));
    };
    if (player) {
        setDuration(player->duration());
        setPosition(player->position());
        QObject::connect(player, &VideoPlayer::durationChanged, slider, setDuration);
        QObject::connect(player, &VideoPlayer::positionChanged, slider, setPosition);
        // release() destroys the player before the dialog's child widgets go, so the slider can
        // outlive it.
        QPointer<VideoPlayer> target(player);
        // Clicks, keys and drags seek; the position the player then reports moves the handle.
        QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [slider, target](int) {
            // During actionTriggered, sliderPosition() already has the new place while value()
            // still has the old one. setValue() does not emit this signal, so ordinary position
            // reports never turn into seeks, as they would with valueChanged.
            if (target)
                target->setPosition(slider->sliderPosition());
        });
    } else {
        slider->setRange(0, 0);
    }
    return slider;
}

QString addressWithoutQuery(const QString &address)
{
    // Used for the log: a query or fragment can carry access tokens, so both are dropped before
    // the rest is redacted.
    return redactSecrets(QUrl(address).toString(QUrl::RemoveQuery | QUrl::RemoveFragment));
}

} // namespace

// --- VideoWatermark

std::vector<QPointF> VideoWatermark::positions(const QSizeF &area, int copies)
{
    std::vector<QPointF> out;
    // The copies' centres divide the area's diagonal evenly: 3 copies in 800 x 400 give steps of
    // 200 and 100, so centres at (200, 100), (400, 200) and (600, 300). The points returned are
    // top-left corners, hence the half box taken off below.
    const double stepX = area.width() / (copies + 1);
    const double stepY = area.height() / (copies + 1);
    for (int i = 0; i < copies; ++i) {
        const double x = stepX * (i + 1) - kBoxWidth / 2;
        const double y = stepY * (i + 1) - kBoxHeight / 2;
        // Within the area; in one narrower than a copy, at its edge.
        out.emplace_back(std::max(0.0, std::min(area.width() - kBoxWidth, x)),
                         std::max(0.0, std::min(area.height() - kBoxHeight, y)));
    }
    return out;
}

double VideoWatermark::alpha(double opacity, double factor)
{
    const double value = opacity * factor;
    // Written as a negation so that NaN also gives 0. At the other end, 0.8 * 1.5 = 1.2 is cut to
    // 1, which keeps the result in the range setAlphaF() accepts.
    if (!(value > 0))
        return 0;
    return std::min(1.0, value);
}

VideoWatermark::VideoWatermark(QWidget *parent, QString email, int copies, int pointSize, double opacityFactor)
    : QWidget(parent), m_email(std::move(email)), m_copies(copies), m_pointSize(pointSize), m_opacityFactor(opacityFactor)
{
    setObjectName(QStringLiteral("video_watermark"));
    // The watermark covers the whole picture, so clicks have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        // No layout holds the watermark: it takes the parent's rectangle here, and the event
        // filter keeps it that way.
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    setVisible(!m_email.isEmpty());
}

double VideoWatermark::drawnAlpha() const
{
    // Read at each paint, so a changed opacity setting shows at the next repaint.
    return alpha(SecureScreenService::getWatermarkOpacity(), m_opacityFactor);
}

bool VideoWatermark::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The resize is only observed; passing it on lets the parent handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void VideoWatermark::paintEvent(QPaintEvent *)
{
    if (m_email.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = this->font();
    font.setBold(true);
    // The size is in pixels despite the member's name.
    font.setPixelSize(m_pointSize);
    painter.setFont(font);
    QColor colour(Qt::white);
    colour.setAlphaF(float(drawnAlpha()));
    painter.setPen(colour);
    // The box is centred on the origin, so after the translation each copy turns about its own
    // middle and not about a corner.
    const QRectF box(-kBoxWidth / 2, -kBoxHeight / 2, kBoxWidth, kBoxHeight);
    for (const QPointF &topLeft : positions(QSizeF(size()), m_copies)) {
        // Without save and restore, each copy's shift and rotation would add to those of the
        // copies before it.
        painter.save();
        painter.translate(topLeft + QPointF(kBoxWidth / 2, kBoxHeight / 2));
        // kRotation is in radians, while QPainter::rotate() takes degrees.
        painter.rotate(kRotation * 180.0 / M_PI);
        // A long address runs past its box rather than being cut.
        painter.drawText(box, Qt::AlignCenter | Qt::TextDontClip, m_email);
        painter.restore();
    }
}

// --- VideoSurface

VideoSurface::VideoSurface(VideoPlayer *player, QWidget *parent) : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("video_surface"));
    // paintEvent() fills the whole rectangle, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1, 1);
    // update() only schedules a repaint, so frames that arrive faster than the screen is painted
    // are merged, and the latest one is drawn.
    if (player)
        connect(player, &VideoPlayer::frameChanged, this, qOverload<>(&QWidget::update));
}

QRect VideoSurface::pictureRect() const
{
    const QSize source = m_player ? m_player->videoSize() : QSize();
    if (source.isEmpty())
        return rect();
    // The picture is fitted whole and centred: 1920 x 1080 in an 800 x 600 widget becomes 800 x
    // 450 at (0, 75). While the size is unknown, the whole widget is used.
    QSize fitted = source.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void VideoSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_player)
        return;
    const QImage frame = m_player->currentFrame();
    // Until there is a frame, the surface stays black.
    if (frame.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), frame);
}

// --- TutorVideoPlayer

TutorVideoPlayer *TutorVideoPlayer::open(AppContext &context, QWidget *anchor, const QString &videoUrl,
                                         const QString &email)
{
    // The host is the anchor's whole window, which the dialog centres on and follows. Without an
    // anchor there is no parent, and fitToWindow() uses a default size.
    QWidget *host = anchor ? anchor->window() : nullptr;
    auto *dialog = new TutorVideoPlayer(context, videoUrl, email, host);
    // Not modal: a modal dialog never hears the click outside it that closes it.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // The dialog deletes itself on closing, so a caller that keeps this pointer needs a QPointer.
    return dialog;
}

TutorVideoPlayer::TutorVideoPlayer(AppContext &context, QString videoUrl, QString email, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_context(context), m_videoUrl(std::move(videoUrl)),
      m_email(std::move(email))
{
    setObjectName(QStringLiteral("tutor_video_player"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Lets what lies behind show through outside the rounded corners that paintEvent() draws.
    setAttribute(Qt::WA_TranslucentBackground);
    // The watermark is this user's e-mail: the video ends with their session.
    UserWindows::mark(this);
    setWindowTitle(l10n(QStringLiteral("video_player_title"), QStringLiteral("Video")));
    build();
    render();
    // Moves and resizes of the host make the dialog fit itself again.
    if (parent)
        parent->installEventFilter(this);
    // Only an application-wide filter sees presses in other windows; release() removes it.
    qApp->installEventFilter(this);
    connect(&Localization::instance(), &Localization::localeChanged, this, [this] { retranslate(); });
}

// Covers a dialog deleted without done(), for example together with its parent window.
TutorVideoPlayer::~TutorVideoPlayer() { release(); }

void TutorVideoPlayer::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *statesHost = new QWidget(this);
    outer->addWidget(statesHost);
    // The order of adding is the index that render() uses: 0 loading, 1 failed, 2 video.
    m_states = new QStackedLayout(statesHost);
    m_states->setStackingMode(QStackedLayout::StackOne);

    // Loading: the busy bar, and a close button at the top right.
    auto *loading = new QWidget(statesHost);
    auto *loadingGrid = new QGridLayout(loading);
    loadingGrid->setContentsMargins(8, 8, 8, 8);
    auto *busy = new QProgressBar(loading);
    busy->setObjectName(QStringLiteral("video_loading"));
    // An empty range makes QProgressBar show a busy animation instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    busy->setAccessibleName(l10n(QStringLiteral("loading"), QStringLiteral("Loading...")));
    m_loadingClose = iconButton(QStringLiteral("close"), QStringLiteral("close"), kVideoIconColour,
                                l10n(QStringLiteral("close"), QStringLiteral("Close")), loading);
    loadingGrid->addWidget(busy, 0, 0, 2, 1, Qt::AlignCenter);
    // Both widgets start in cell 0, 0, so the button sits in the corner without pushing the bar
    // off centre.
    loadingGrid->addWidget(m_loadingClose, 0, 0, Qt::AlignTop | Qt::AlignRight);
    connect(m_loadingClose, &QToolButton::clicked, this, &QDialog::reject);
    m_states->addWidget(loading);

    // Failed: an icon over the failure text, no close button (Esc or a click outside).
    auto *failed = new QWidget(statesHost);
    auto *failedColumn = new QVBoxLayout(failed);
    failedColumn->setContentsMargins(16, 16, 16, 16);
    failedColumn->addStretch();
    QLabel *icon = MaterialIcons::label(QStringLiteral("error_outline"), QColor(0xef, 0x53, 0x50), 48, failed);
    failedColumn->addWidget(icon, 0, Qt::AlignHCenter);
    // The text stays empty until retranslate() sets it.
    m_failedText = centredText(QStringLiteral("video_failed"), QString(), failed);
    setTextColour(m_failedText, Qt::white);
    failedColumn->addWidget(m_failedText);
    failedColumn->addStretch();
    m_states->addWidget(failed);

    // Left empty here: render() fills it once there is a player to show.
    m_videoPage = new QWidget(statesHost);
    m_states->addWidget(m_videoPage);
}

void TutorVideoPlayer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs on every show, because the host may have changed size while the dialog was hidden for
    // full screen.
    fitToWindow();
    // The return from full screen shows the dialog again, and that must not open a second player.
    if (!m_started) {
        m_started = true;
        start();
    }
}

void TutorVideoPlayer::fitToWindow()
{
    QWidget *host = parentWidget();
    const QSize space = host ? host->size() : QSize(1280, 800);
    // A 1280 x 800 host gives a width of 1248 and a height of at most 752 or kMaxHeight. A 16:9
    // video then asks for ceil(1248 * 9 / 16) = 702, and the smallest of these is used. The lower
    // bounds of 120 and 80 hold even if the host is smaller.
    const int width = std::max(120, space.width() - 2 * 16);
    int height = std::min(kMaxHeight, space.height() - 2 * 24);
    // The video keeps its aspect ratio: a wide window gets no black bands above and below.
    const QSize source = m_player && _initialized ? m_player->videoSize() : QSize(16, 9);
    // A stream without a picture size sets no ratio limit. The floor of 160 leaves room for the
    // controls in a narrow window: a width of 120 would give only 68 at 16:9.
    if (!source.isEmpty())
        height = std::min(height, std::max(160, int(std::ceil(double(width) * source.height() / source.width()))));
    height = std::max(80, height);
    resize(width, height);
    // The dialog is a window of its own, so its position is in screen coordinates.
    if (host)
        move(host->mapToGlobal(QPoint((space.width() - width) / 2, (space.height() - height) / 2)));
}

void TutorVideoPlayer::start()
{
    // A learner's whole session may be protected: closing gives back what was found.
    m_protectedBefore = SecureScreenService::isProtected();
    // The coroutine captures nothing, so it can outlive the dialog. Playback does not wait for it,
    // and a failure is only logged.
    spawn([]() -> QCoro::Task<> {
        try {
            co_await SecureScreenService::preventScreenshots();
        } catch (...) {
            LogService::log(QStringLiteral("⚠️ [TutorVideoPlayer] Failed to enable secure screen protection: ") +
                            redactSecrets(SilentReport::describe(std::current_exception())));
        }
    }, QStringLiteral("TutorVideoPlayer.preventScreenshots"));
    LogService::log(QStringLiteral("ℹ️ [TutorVideoPlayer] Initializing video controller for URL: ") +
                    addressWithoutQuery(m_videoUrl));

    auto factory = m_context.get<VideoPlayerFactory>();
    m_player = factory ? factory->create() : nullptr;
    if (!m_player) {
        LogService::log(QStringLiteral("❌ [TutorVideoPlayer] Video player initialization failed: no video player"));
        // A missing factory and a factory that returns no player end on the same failed page.
        _failed = true;
        render();
        return;
    }
    VideoPlayer *player = m_player.get();
    // The player is this dialog's: once released, nothing it would say arrives.
    connect(player, &VideoPlayer::ready, this, [this, player] {
        // Only the first ready signal counts, and none after a failure or after closing.
        if (m_closed || _initialized || _failed)
            return;
        // Set before the two calls below, since render() picks the page by it and fitToWindow()
        // takes the video's real size only when it is true. Playback starts last, with the surface
        // already in place.
        _initialized = true;
        render();
        fitToWindow();
        player->play();
    });
    connect(player, &VideoPlayer::errorOccurred, this, [this, player](const QString &message) {
        if (m_closed)
            return;
        // An error before the player is ready is final and shows the failed page. A later one only
        // pauses, and the controls stay so that the user can press Play again.
        if (!_initialized) {
            LogService::log(QStringLiteral("❌ [TutorVideoPlayer] Video player initialization failed: ") +
                            redactSecrets(message));
            _failed = true;
            render();
            return;
        }
        LogService::log(QStringLiteral("⚠️ [TutorVideoPlayer] Play block or autoplay restricted: ") + redactSecrets(message));
        player->pause();
        render();
    });
    connect(player, &VideoPlayer::playingChanged, this, [this] { render(); });
    // Opened after the signals are connected, so one emitted during open() is not missed.
    player->open(QUrl(m_videoUrl));
}

void TutorVideoPlayer::render()
{
    // Failure is tested first, so it wins whatever the other flags say.
    if (_failed) {
        m_states->setCurrentIndex(1);
    } else if (_initialized && m_player) {
        // The play button also marks whether the page has been built; render() runs on every play
        // or pause and must not build it twice.
        if (!m_playPause) {
            // Built once the player is ready: the video, its watermark, then the controls over both.
            auto *grid = new QGridLayout(m_videoPage);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->addWidget(new VideoSurface(m_player.get(), m_videoPage), 0, 0);
            // Siblings stack in the order they are created: the surface, then this, then the bar.
            // Creating the bar earlier would put the watermark over the controls.
            new VideoWatermark(m_videoPage, m_email, kCopies, 14, 1.0);
            auto *bar = new VideoShadeBar(int(0.7 * 255), m_videoPage);
            bar->setObjectName(QStringLiteral("video_controls"));
            auto *column = new QVBoxLayout(bar);
            column->setContentsMargins(12, 16, 12, 6);
            column->setSpacing(0);
            m_progress = videoProgressBar(m_player.get(), bar);
            column->addWidget(m_progress);
            auto *row = new QHBoxLayout;
            m_playPause = iconButton(QStringLiteral("video_play_pause"), QStringLiteral("play_arrow"), kVideoIconColour,
                                     videoPlayText(), bar);
            // The player is fetched at the click, so after release() this gets null and does
            // nothing.
            connect(m_playPause, &QToolButton::clicked, this, [this] { toggleVideoPlayback(m_player.get()); });
            m_fullScreen = iconButton(QStringLiteral("video_full_screen"), QStringLiteral("fullscreen"), kVideoIconColour,
                                      l10n(QStringLiteral("video_full_screen"), QString::fromUtf8("全螢幕播放")), bar);
            connect(m_fullScreen, &QToolButton::clicked, this, &TutorVideoPlayer::openFullScreen);
            // Without a navigator there is nowhere to push the full-screen page.
            m_fullScreen->setVisible(m_context.navigator() != nullptr);
            m_close = iconButton(QStringLiteral("close"), QStringLiteral("close"), kVideoIconColour,
                                 l10n(QStringLiteral("close"), QStringLiteral("Close")), bar);
            connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
            row->addWidget(m_playPause);
            row->addWidget(m_fullScreen);
            row->addStretch();
            row->addWidget(m_close);
            column->addLayout(row);
            // The bar shares the surface's cell and lies along its foot, so it covers the picture
            // instead of shrinking it.
            grid->addWidget(bar, 0, 0, Qt::AlignBottom);
            setTabOrder(m_progress, m_playPause);
            setTabOrder(m_playPause, m_fullScreen);
            setTabOrder(m_fullScreen, m_close);
        }
        m_states->setCurrentIndex(2);
        showVideoPlayState(m_playPause, m_player.get(), 22);
    } else {
        m_states->setCurrentIndex(0);
    }
    // Also gives the failed label its text and newly built controls their names.
    retranslate();
}

void TutorVideoPlayer::retranslate()
{
    // Not tested for null, unlike the video page's controls: build() must have run before this is
    // called.
    m_failedText->setText(l10n(QStringLiteral("video_play_failed"), QString::fromUtf8("無法播放影片，請確認連結是否有效")));
    setWindowTitle(l10n(QStringLiteral("video_player_title"), QStringLiteral("Video")));
    for (QToolButton *close : {m_loadingClose, m_close}) {
        if (!close)
            continue;
        const QString name = l10n(QStringLiteral("close"), QStringLiteral("Close"));
        close->setToolTip(name);
        close->setAccessibleName(name);
    }
    if (m_playPause)
        showVideoPlayState(m_playPause, m_player.get(), 22);
    if (m_fullScreen) {
        const QString name = l10n(QStringLiteral("video_full_screen"), QString::fromUtf8("全螢幕播放"));
        m_fullScreen->setToolTip(name);
        m_fullScreen->setAccessibleName(name);
    }
    if (m_progress)
        m_progress->setAccessibleName(l10n(QStringLiteral("video_progress"), QStringLiteral("Playback position")));
}

void TutorVideoPlayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    // This is the black card seen behind the loading and failed pages.
    painter.fillPath(path, Qt::black);
}

bool TutorVideoPlayer::eventFilter(QObject *watched, QEvent *event)
{
    // While hidden nothing is moved; showEvent() fits the dialog when it returns.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        if (isVisible())
            fitToWindow();
    } else if (event->type() == QEvent::MouseButtonPress && isVisible() && !m_away) {
        // A click on another of the app's windows (the one underneath) leaves the player.
        auto *widget = qobject_cast<QWidget *>(watched);
        // A press can also be delivered to a QWindow, which is no QWidget: the cast gives null and
        // the event passes on.
        QWidget *window = widget ? widget->window() : nullptr;
        bool inside = false;
        // Climbs through the parents, so a window opened from the player, such as a child dialog,
        // counts as inside. Popups are left out below, so a click in an open menu does not close
        // the video.
        for (QWidget *w = window; w; w = w->parentWidget())
            if (w == this)
                inside = true;
        if (widget && !inside && window && window->isWindow() && window->windowType() != Qt::Popup) {
            reject();
            // Swallows the press, so the click that closes the player does not also push a button
            // underneath.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TutorVideoPlayer::openFullScreen()
{
    if (!m_player || !_initialized || !m_context.navigator())
        return;
    spawn(fullScreen(), QStringLiteral("TutorVideoPlayer.fullScreen"));
}

QCoro::Task<void> TutorVideoPlayer::fullScreen()
{
    // The dialog can be destroyed while the full-screen page is open.
    QPointer<TutorVideoPlayer> self(this);
    PageNavigator *navigator = m_context.navigator();
    // Tells the event filter that clicks elsewhere now belong to the full-screen page.
    m_away = true;
    // Hidden, not closed: closing would release the player that the page is about to use.
    hide();
    // These locals live in the coroutine frame, so the lambda's references to them stay valid
    // across the await even if the dialog is gone.
    VideoPlayer *player = m_player.get();
    AppContext &context = m_context;
    const QString email = m_email;
    auto leaving = navigator->pushForResult([&] { return new FullScreenVideoPage(context, player, email); });
    // leave() pops with true, which brings the dialog back. An invalid QVariant reads as false and
    // ends the video.
    const QVariant left = co_await leaving;
    // No member may be touched before this test.
    if (!self || self->m_closed)
        co_return;
    self->m_away = false;
    // Taken away with the pages under it (signed out, back to the first page): so is the video.
    if (!left.toBool()) {
        self->reject();
        co_return;
    }
    self->show();
    self->raise();
    self->activateWindow();
    self->render();
}

void TutorVideoPlayer::done(int result)
{
    // Accepting, rejecting and closing the window all come through here. The player goes first, so
    // sound stops before the dialog hides and is scheduled for deletion.
    release();
    QDialog::done(result);
}

void TutorVideoPlayer::release()
{
    // done() and then the destructor both call this; the second call finds nothing left to do.
    if (m_closed)
        return;
    m_closed = true;
    qApp->removeEventFilter(this);
    // Protection is lifted only if start() asked for it and it was off before. If it was already
    // on, it stays on for the rest of the session.
    if (m_started && !m_protectedBefore) {
        spawn([]() -> QCoro::Task<> {
            try {
                co_await SecureScreenService::allowScreenshots();
            } catch (...) {
                LogService::log(QStringLiteral("⚠️ [TutorVideoPlayer] Failed to disable secure screen protection: ") +
                                redactSecrets(SilentReport::describe(std::current_exception())));
            }
        }, QStringLiteral("TutorVideoPlayer.allowScreenshots"));
    }
    if (m_player) {
        // Disconnected first, so a signal sent while the player is being destroyed cannot call
        // render() on a closing dialog.
        m_player->disconnect(this);
        m_player.reset();
    }
}

// --- FullScreenVideoPage

FullScreenVideoPage::FullScreenVideoPage(AppContext &context, VideoPlayer *player, QString email, QWidget *parent)
    : QWidget(parent), m_context(context), m_player(player), m_email(std::move(email))
{
    setObjectName(QStringLiteral("full_screen_video_page"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The page needs keyboard focus for Esc and Space to reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);

    auto *fill = new QGridLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(new VideoSurface(player, this), 0, 0);
    // The factor of 1.5 makes the mark stronger than in the dialog: an opacity setting of 0.2 is
    // drawn at 0.3 here and at 0.2 there.
    new VideoWatermark(this, m_email, kCopies, 16, 1.5);

    // The controls cover the page; a click between them falls through to the page.
    m_controls = new QWidget(this);
    m_controls->setObjectName(QStringLiteral("video_controls"));
    // A dark circle, so it reads over a bright picture.
    m_back = new QPushButton(m_controls);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setProperty("role", QStringLiteral("overlay"));
    m_back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), kVideoIconColour, 24));
    m_back->setIconSize(QSize(24, 24));
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setFixedSize(40, 40);
    if (m_back->icon().isNull())
        m_back->setText(l10n(QStringLiteral("back"), QStringLiteral("Back")));
    connect(m_back, &QPushButton::clicked, this, &FullScreenVideoPage::leave);

    m_bottomBar = new VideoShadeBar(int(0.87 * 255), m_controls);
    auto *column = new QVBoxLayout(m_bottomBar);
    column->setContentsMargins(16, 24, 16, 10);
    column->setSpacing(4);
    m_progress = videoProgressBar(player, m_bottomBar);
    column->addWidget(m_progress);
    auto *row = new QHBoxLayout;
    m_playPause = iconButton(QStringLiteral("video_play_pause"), QStringLiteral("play_arrow"), kVideoIconColour,
                             videoPlayText(), m_bottomBar, 28);
    connect(m_playPause, &QToolButton::clicked, this, [this] { toggleVideoPlayback(m_player); });
    m_exit = iconButton(QStringLiteral("video_exit_full_screen"), QStringLiteral("fullscreen_exit"), kVideoIconColour,
                        l10n(QStringLiteral("video_exit_full_screen"), QStringLiteral("Exit full screen")), m_bottomBar,
                        28);
    connect(m_exit, &QToolButton::clicked, this, &FullScreenVideoPage::leave);
    row->addWidget(m_playPause);
    row->addStretch();
    row->addWidget(m_exit);
    column->addLayout(row);
    setTabOrder(m_back, m_progress);
    setTabOrder(m_progress, m_playPause);
    setTabOrder(m_playPause, m_exit);

    // One effect on the container fades the back button and the bar together.
    m_fade = new QGraphicsOpacityEffect(m_controls);
    m_fade->setOpacity(1.0);
    m_controls->setGraphicsEffect(m_fade);
    m_animation = new QPropertyAnimation(m_fade, "opacity", this);
    m_animation->setDuration(kFadeMs);

    if (player)
        connect(player, &VideoPlayer::playingChanged, this, [this] { render(); });
    connect(&Localization::instance(), &Localization::localeChanged, this, [this] { retranslate(); });
    retranslate();
    placeControls();
}

double FullScreenVideoPage::controlsOpacity() const { return m_fade->opacity(); }

void FullScreenVideoPage::toggleControls()
{
    m_controlsVisible = !m_controlsVisible;
    m_animation->stop();
    // Starting from the present opacity avoids a jump when a fade is interrupted: a click at 0.4
    // on the way out fades from 0.4 back to 1.
    m_animation->setStartValue(m_fade->opacity());
    m_animation->setEndValue(m_controlsVisible ? 1.0 : 0.0);
    m_animation->start();
    // Hidden controls take no clicks and no keys.
    m_controls->setAttribute(Qt::WA_TransparentForMouseEvents, !m_controlsVisible);
    m_controls->setEnabled(m_controlsVisible);
    if (!m_controlsVisible)
        setFocus();
}

void FullScreenVideoPage::render() { showVideoPlayState(m_playPause, m_player, 28); }

void FullScreenVideoPage::retranslate()
{
    render();
    const QString back = l10n(QStringLiteral("back"), QStringLiteral("Back"));
    m_back->setToolTip(back);
    m_back->setAccessibleName(back);
    const QString exit = l10n(QStringLiteral("video_exit_full_screen"), QStringLiteral("Exit full screen"));
    m_exit->setToolTip(exit);
    m_exit->setAccessibleName(exit);
    m_progress->setAccessibleName(l10n(QStringLiteral("video_progress"), QStringLiteral("Playback position")));
}

void FullScreenVideoPage::placeControls()
{
    m_controls->setGeometry(rect());
    // Keeps the controls above the surface and the watermark.
    m_controls->raise();
    m_back->move(16, 8);
    // The bar takes the height its contents ask for and is set against the foot: a hint of 100 on
    // a page 800 high puts its top at 700.
    const int barHeight = m_bottomBar->sizeHint().height();
    m_bottomBar->setGeometry(0, height() - barHeight, width(), barHeight);
}

void FullScreenVideoPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout places the controls, so they have to be moved by hand at each new size.
    placeControls();
}

void FullScreenVideoPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void FullScreenVideoPage::mousePressEvent(QMouseEvent *event)
{
    // Other buttons go to the base class and leave the controls as they are.
    if (event->button() == Qt::LeftButton) {
        toggleControls();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FullScreenVideoPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    // While the controls show, Space is left to the focused button; handling it here as well could
    // toggle playback twice.
    if (event->key() == Qt::Key_Space && !m_controlsVisible) {
        toggleVideoPlayback(m_player);
        return;
    }
    QWidget::keyPressEvent(event);
}

void FullScreenVideoPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeControls();
    // The request is made once per page, however often it is shown. Nothing here lifts it: the
    // dialog's release() decides that.
    if (m_protected)
        return;
    m_protected = true;
    // Failures are of no matter here: the dialog underneath holds the protection.
    spawn([]() -> QCoro::Task<> {
        try {
            co_await SecureScreenService::preventScreenshots();
        } catch (...) {
        }
    }, QStringLiteral("FullScreenVideoPage.preventScreenshots"));
}

void FullScreenVideoPage::leave()
{
    PageNavigator *navigator = m_context.navigator();
    // A second click, or Esc while another page is on top, must not pop a page that is not this
    // one. The true value tells fullScreen() that the user came back on purpose.
    if (navigator && navigator->currentPage() == this)
        navigator->pop(QVariant(true));
}
