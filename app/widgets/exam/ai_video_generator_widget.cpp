/*
 * Presents a spoken explanation of one exam question: the question and its options on top,
 * captions that follow the playback below them. On construction it either opens a ready audio
 * address or has a script written, turned into speech, decoded and opened. These slow steps are
 * coroutines that check whether the presenter still exists before using it after a wait. They and
 * the player's signals write the shared status, error, position and caption fields, and refresh()
 * or its parts copy those into one of three stacked views. The playback buttons only send
 * commands; the bar changes when the player reports back.
 */
#include "widgets/exam/ai_video_generator_widget.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_colors.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "models/answer_key.h"
#include "platform/audio_player.h"
#include "services/ai_generator_service.h"
#include "services/log_service.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

const QColor kPresenterHighlight{0x1a, 0x73, 0xe8};

// Four bars whose heights follow the animation while the track plays.
class PresenterVisualizer : public QWidget {
public:
    // The playing state comes as a callback rather than a value, so each paint asks for the state
    // of that moment. The animation is not owned here.
    PresenterVisualizer(QVariantAnimation *animation, std::function<bool()> playing, QWidget *parent)
        : QWidget(parent), m_animation(animation), m_playing(std::move(playing))
    {
        setObjectName(QStringLiteral("presenter_visualizer"));
        setFixedWidth(50);
        setMinimumHeight(64);
        setAccessibleName(QStringLiteral("Sound visualiser"));
        // Repaints come from the animation's ticks alone, so once it stops, someone else has to
        // call update() to have the resting bars drawn.
        connect(animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }

    // At rest a bar is 12 high. While playing, the sine term runs from 0 to 1, which gives 12 to
    // 54; at t = 0 it is 0.5 and every bar is 33 high. The bars use the factors 1, 3, 5 and 7, so
    // they move at different speeds, yet all are back near 33 at t = 1 and the loop restarts
    // without a visible jump.
    static qreal barHeight(int bar, qreal t, bool playing)
    {
        qreal height = 60 * 0.2;
        if (playing)
            height = 60 * (0.2 + 0.7 * std::abs(0.5 + 0.5 * std::sin((2 * bar + 1) * 3.14 * t)));
        return std::clamp(height, 8.0, 60.0);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPresenterHighlight);
        const qreal t = m_animation->currentValue().toReal();
        const bool playing = m_playing();
        // Five equal gaps surround the four bars of width 5. At the fixed width of 50 the gap is
        // (50 - 20) / 5 = 6, which puts the bars at x = 6, 17, 28 and 39.
        const qreal gap = (width() - 4 * 5) / 5.0;
        for (int i = 0; i < 4; ++i) {
            const qreal h = barHeight(i, t, playing);
            const QRectF bar(gap + i * (5 + gap), (height() - h) / 2, 5, h);
            painter.drawRoundedRect(bar, 2.5, 2.5);
        }
    }

private:
    QVariantAnimation *m_animation;
    std::function<bool()> m_playing;
};

QLabel *presenterText(const QString &objectName, const QString &text, QWidget *parent = nullptr)
{
    QLabel *label = plainLabel(text, parent, objectName);
    return label;
}

QToolButton *presenterButton(const QString &objectName, const QString &icon, const QString &name, int size = 28)
{
    QToolButton *button = iconButton(objectName, icon, AppColors::text, name, nullptr, size);
    // Strong focus makes the button reachable by Tab as well as by click, which the tab order set
    // in buildPlayerView() relies on.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Waits for an open at most openTimeLimit; a player that never answers fails like one
// that refuses the track.
QCoro::Task<void> openWithinLimit(QCoro::Task<void> opening, TimerFactory *timers)
{
    auto limited = withTimeout(std::move(opening), AiVideoGeneratorWidget::openTimeLimit, timers);
    co_await limited;
}

// Every error text that is logged or shown by the coroutines goes through here, so secrets are
// redacted before the text leaves the catch block.
QString presenterError(std::exception_ptr error) { return redactSecrets(SilentReport::describe(error)); }

} // namespace

AiVideoGeneratorWidget::AiVideoGeneratorWidget(Question question, std::function<void()> onClose,
                                               QString preloadedAudioUrl, Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , question(std::move(question))
    , preloadedAudioUrl(std::move(preloadedAudioUrl))
    , m_onClose(std::move(onClose))
    , m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("ai_video_generator"));
    // Without a factory a silent one stands in, so create() below is never called through a null
    // pointer.
    if (!m_deps.players)
        m_deps.players = std::make_shared<SilentAudioPlayerFactory>();
    // 1. The player and the visualiser's animation.
    _audioPlayer = m_deps.players->create();
    // Must exist before buildPlayerView(), which hands it to the visualiser to connect to. The
    // loop count of -1 keeps it running until it is stopped.
    _visualizerController = new QVariantAnimation(this);
    _visualizerController->setStartValue(0.0);
    _visualizerController->setEndValue(1.0);
    _visualizerController->setDuration(visualizerPeriodMs);
    _visualizerController->setLoopCount(-1);

    // 2. Captions from the explanation.
    _prepareSentences();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_views = new QStackedWidget(this);
    layout->addWidget(m_views);
    // All three views are built before any loading starts, because refresh() writes to labels and
    // buttons in each of them.
    m_loadingView = buildLoadingView();
    m_errorView = buildErrorView();
    m_playerView = buildPlayerView();
    m_views->addWidget(m_loadingView);
    m_views->addWidget(m_errorView);
    m_views->addWidget(m_playerView);
    connect(&Localization::instance(), &LocalizationSignals::localeChanged, this, [this] { retranslate(); });

    // 3. The player's reports, then 4. the track.
    _setupAudioListeners();
    // The member needs this-> here: the constructor parameter has the same name and has already
    // been moved from. The listeners above are connected first, so no report from the opening
    // track is missed.
    if (!this->preloadedAudioUrl.isEmpty())
        spawn(_loadPreloadedAudio(this->preloadedAudioUrl), QStringLiteral("AiVideoGeneratorWidget.load"));
    else
        spawn(_startExplanationGeneration(), QStringLiteral("AiVideoGeneratorWidget.generate"));
    refresh();
}

AiVideoGeneratorWidget::~AiVideoGeneratorWidget()
{
    // The lambdas behind these connections touch the views and the animation. Cutting them first
    // keeps a report caused by stop() from running them in a half-destroyed presenter; Qt's own
    // disconnect would come only in the base class destructor.
    disconnect(m_positionSubscription);
    disconnect(m_durationSubscription);
    disconnect(m_stateSubscription);
    _visualizerController->stop();
    if (_audioPlayer) {
        _audioPlayer->stop();
        // A pending open fails; its coroutine resumes later and finds the presenter gone.
        _audioPlayer.reset();
    }
    // After the player: the narration file is no longer read.
    m_temporary.reset();
}

// Cuts a text into captions at the listed punctuation and at line breaks, which are dropped. With
// script set, white space after a full stop also cuts, and the stop stays because it is only
// looked behind at: "Use TLS 1.2. Then test" gives "Use TLS 1.2." and "Then test". The stop inside
// "1.2" has no space after it and does not cut.
QStringList AiVideoGeneratorWidget::splitCaptions(const QString &text, bool script)
{
    static const QRegularExpression plain(QStringLiteral("[，。！？\\n；;]"));
    static const QRegularExpression withStops(QStringLiteral("[，。！？\\n；;]|(?<=\\.)\\s+"));
    QStringList out;
    for (const QString &piece : text.split(script ? withStops : plain)) {
        const QString trimmed = piece.trimmed();
        // Drops empty pieces, such as those between two adjacent marks, and single characters left
        // over from the split.
        if (trimmed.size() >= 2)
            out << trimmed;
    }
    // The list is never empty on return, so there is a caption to show even for an empty
    // explanation.
    if (out.isEmpty())
        out << readyCaption;
    return out;
}

// Formats as two-digit minutes and seconds, with the rest of a second cut off: 83500 ms is 83 s
// and reads 01:23.
QString AiVideoGeneratorWidget::_formatDuration(qint64 milliseconds)
{
    const qint64 seconds = milliseconds / 1000;
    const qint64 minutes = (seconds / 60) % 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool AiVideoGeneratorWidget::isAnswerCorrect(const Question &question, int index)
{
    return AnswerKey(question).isRightOption(index);
}

// Gives each caption an equal share of the track, whatever its length in words. With 4 captions
// over 10000 ms, position 5000 gives 5000 * 4 / 10000 = 2. At the very end the division gives 4,
// which is clamped to the last index, 3. A negative position counts as 0, and an unknown length or
// an empty list gives 0.
int AiVideoGeneratorWidget::captionIndexAt(qint64 position, qint64 duration, int count)
{
    if (duration <= 0 || count <= 0)
        return 0;
    // Whole milliseconds in integers: exact where a division in floating point is not.
    const qint64 index = std::max<qint64>(position, 0) * count / duration;
    return int(std::clamp<qint64>(index, 0, count - 1));
}

// The slider counts whole seconds, so 83500 ms gives 83. Until the player has reported a length it
// uses 15, the same range buildPlayerView() starts with.
int AiVideoGeneratorWidget::sliderMaximum() const { return _duration > 0 ? int(_duration / 1000) : 15; }

// These captions stay for a ready audio track; on the generation path they are replaced once the
// narration script has arrived.
void AiVideoGeneratorWidget::_prepareSentences() { _sentences = splitCaptions(question.explanation, false); }

// The player's reports are the source for position, length and playing state. The handlers store
// the value first and then redraw only the parts that depend on it.
void AiVideoGeneratorWidget::_setupAudioListeners()
{
    AudioPlayer *player = _audioPlayer.get();
    m_positionSubscription = connect(player, &AudioPlayer::positionChanged, this, [this](qint64 position) {
        _position = position;
        _updateActiveCaptionIndex();
        refreshBar();
    });
    m_durationSubscription = connect(player, &AudioPlayer::durationChanged, this, [this](qint64 duration) {
        // A length of zero or less means nothing usable is known yet, so the last good length is
        // kept.
        if (duration <= 0)
            return;
        _duration = duration;
        _updateActiveCaptionIndex();
        refreshBar();
    });
    m_stateSubscription = connect(player, &AudioPlayer::playingChanged, this, [this](bool playing) {
        // Follows the player and not the click, so the button also changes when the track ends or
        // stops by itself and the player reports it.
        _isPlaying = playing;
        if (playing)
            _visualizerController->start();
        else
            _visualizerController->stop();
        refreshBar();
        // The stopped animation sends no more ticks, so this update is what lets the bars drop to
        // their resting height.
        m_visualizerView->update();
    });
}

void AiVideoGeneratorWidget::_updateActiveCaptionIndex()
{
    if (_duration <= 0 || _sentences.isEmpty())
        return;
    const int index = captionIndexAt(_position, _duration, int(_sentences.size()));
    // Position reports come far more often than captions change, so the labels are only touched
    // when the index moves.
    if (index == _activeCaptionIndex)
        return;
    _activeCaptionIndex = index;
    refreshCaptions();
}

// Opens a finished track and starts it. The address is taken by value, so the coroutine keeps its
// own copy while it waits, even if the presenter is destroyed.
QCoro::Task<void> AiVideoGeneratorWidget::_loadPreloadedAudio(QString address)
{
    // Turns null when the presenter is deleted during the wait. It has to be checked after the
    // wait and before any member is used, in the failure path too.
    QPointer<AiVideoGeneratorWidget> self(this);
    _isLoading = true;
    _errorMessage.reset();
    _statusText = QString::fromUtf8("正在載入語音音軌...");
    _progress = 0.5;
    refresh();
    try {
        auto opening = openWithinLimit(_audioPlayer->open(QUrl(address)), m_deps.timers);
        co_await opening;
        SIMTRIAL_GUARD(self);
        _isLoading = false;
        _progress = 1.0;
        _statusText = QString::fromUtf8("載入完成，開始播放");
        refresh();
        _audioPlayer->play();
    } catch (...) {
        // The error may carry the signed address: never its token.
        const QString error = presenterError(std::current_exception());
        // Logging comes before the check because it needs no member, so a failure is recorded even
        // when the presenter has gone.
        LogService::log(QStringLiteral("❌ [Presenter] Failed to load preloaded audio URL: ") + error);
        SIMTRIAL_GUARD(self);
        _statusText = QString::fromUtf8("載入失敗: ") + error;
        _errorMessage = QString::fromUtf8("載入失敗，請確認網路連線或該題目已生成影音。 (") + error + QLatin1Char(')');
        _isLoading = false;
        refresh();
    }
}

// Runs script, speech and playback one after the other; each step needs the result of the one
// before. The progress values 0.3, 0.6 and 1.0 mark the stages and do not measure time. Any
// failure, including a missing or empty result, ends in the single catch block, which shows the
// error view.
QCoro::Task<void> AiVideoGeneratorWidget::_startExplanationGeneration()
{
    QPointer<AiVideoGeneratorWidget> self(this);
    // This copy and the two sources below live in the coroutine itself, so they stay valid if the
    // presenter and its m_deps are destroyed during a wait.
    const Question subject = question;
    // An injected source takes precedence; without one the shared generator service is used.
    ScriptSource script = m_deps.script ? m_deps.script : [](Question q) {
        return AiGeneratorService::instance().generateVideoScriptWithKeys(std::move(q));
    };
    AudioSource speech = m_deps.speech ? m_deps.speech : [](QString text) {
        return AiGeneratorService::instance().generateAudioFromTextWithKeys(std::move(text));
    };
    // Throws instead of returning, so a closed presenter leaves through the same catch block as an
    // error. The check there then ends the coroutine before a member is touched.
    const auto stillShown = [&self] {
        if (!self)
            throw StateError(QStringLiteral("The presenter was closed"));
    };
    _isLoading = true;
    _errorMessage.reset();
    _progress = 0.1;
    _statusText = QString::fromUtf8("正在利用 AI 產生影音旁白腳本 (維持至少3分鐘)...");
    _progress = 0.3;
    refresh();
    try {
        auto scripting = script(subject);
        const std::optional<QString> raw = co_await scripting;
        stillShown();
        // These Markdown marks are taken out before the text is used, so they appear neither in
        // the speech request nor in the captions.
        static const QRegularExpression marks(QStringLiteral("[*#_`]"));
        const QString cleaned = raw.value_or(QString()).remove(marks).trimmed();
        if (cleaned.isEmpty())
            throw StateError(QString::fromUtf8("無法生成旁白腳本"));
        // The captions are cut from the same text that is sent to be spoken, so they match the
        // narration. The index goes back to 0 because the old one belonged to the replaced list.
        _sentences = splitCaptions(cleaned, true);
        _activeCaptionIndex = 0;
        _progress = 0.6;
        _statusText = QString::fromUtf8("正在合成 AI 學科語音音訊 (長音軌)...");
        refresh();

        auto speaking = speech(cleaned);
        const std::optional<QString> audio = co_await speaking;
        stillShown();
        if (!audio || audio->isEmpty())
            throw StateError(QString::fromUtf8("無法生成旁白音訊"));
        // Strict decoding: by default Qt skips invalid characters, which would pass damaged audio
        // on to the player. Here they make the result false and raise an error.
        const auto decoded = QByteArray::fromBase64Encoding(audio->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw FormatError(QStringLiteral("The narration audio is not valid Base64"));
        _audioBytes = *decoded;

        auto opening = openNarration(_audioBytes);
        co_await opening;
        stillShown();
        _isLoading = false;
        _progress = 1.0;
        _statusText = QString::fromUtf8("語音生成成功，開始播放");
        refresh();
        _audioPlayer->play();
    } catch (...) {
        const QString error = presenterError(std::current_exception());
        LogService::log(QStringLiteral("❌ [Presenter] Explanation generation failed: ") + error);
        SIMTRIAL_GUARD(self);
        _statusText = QString::fromUtf8("解說生成失敗: ") + error;
        _errorMessage = QString::fromUtf8("解說生成失敗，請確認 API 金鑰有效性或網路連線。 (") + error + QLatin1Char(')');
        _isLoading = false;
        refresh();
    }
}

// Tries a temporary file first and falls back to playing from memory when the folder, the write or
// the opening fails. If the fallback fails too, its error goes to the caller. The bytes are taken
// by value because they are needed again after the first wait.
QCoro::Task<void> AiVideoGeneratorWidget::openNarration(QByteArray bytes)
{
    QPointer<AiVideoGeneratorWidget> self(this);
    // Copied out of m_deps before the first wait, since the member must not be read once the
    // presenter may be gone.
    TimerFactory *timers = m_deps.timers;
    // Carries the error text out of the catch block: C++ does not allow co_await inside a handler,
    // so the fallback has to run after it.
    QString problem;
    try {
        // A folder of our own, removed when the presenter closes: the narration never
        // lingers in the shared temporary folder.
        if (!m_temporary) {
            const QString pattern = m_deps.temporaryTemplate.isEmpty()
                                        ? QDir::temp().filePath(QStringLiteral("simtrial-narration-XXXXXX"))
                                        : m_deps.temporaryTemplate;
            m_temporary = std::make_unique<QTemporaryDir>(pattern);
        }
        if (!m_temporary->isValid())
            throw StateError(QStringLiteral("No temporary folder: ") + m_temporary->errorString());
        // The time in the name gives a retry a fresh file in the same folder, so it does not
        // overwrite one the player may still have open.
        const QString path = m_temporary->filePath(
            QStringLiteral("temp_explanation_%1.mp3").arg(Clock::orSystem(m_deps.clock).msecsSinceEpoch()));
        QFile file(path);
        // A short write counts as a failure. The flush brings out errors of buffered data, such as
        // a full disk, before the player is given the file.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw StateError(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        file.close();
        auto opening = openWithinLimit(_audioPlayer->open(QUrl::fromLocalFile(path)), timers);
        co_await opening;
        co_return;
    } catch (...) {
        problem = presenterError(std::current_exception());
    }
    LogService::log(QStringLiteral("⚠️ [Presenter] File write fallback failed, trying the audio in memory: ") + problem);
    // The first opening may have failed just because the presenter was destroyed, in which case
    // there is no player left for a second try.
    if (!self)
        throw StateError(QStringLiteral("The presenter was closed"));
    auto opening = openWithinLimit(_audioPlayer->openBytes(bytes, QStringLiteral("audio/mpeg")), timers);
    co_await opening;
}

// Clearing the error and setting the loading flag brings back the loading view at once. The choice
// of path is the constructor's; generation starts over from the script, with nothing reused from
// the failed run.
void AiVideoGeneratorWidget::_retry()
{
    _errorMessage.reset();
    _isLoading = true;
    _progress = 0;
    refresh();
    if (!preloadedAudioUrl.isEmpty())
        spawn(_loadPreloadedAudio(preloadedAudioUrl), QStringLiteral("AiVideoGeneratorWidget.load"));
    else
        spawn(_startExplanationGeneration(), QStringLiteral("AiVideoGeneratorWidget.generate"));
}

// Keeps the target inside the track: 3000 - 5000 becomes 0, and 8000 + 5000 in a track of 10000
// becomes 10000. _position is left alone; it changes when the player reports the new place.
void AiVideoGeneratorWidget::seekBy(qint64 deltaMs)
{
    qint64 target = std::max<qint64>(0, _position + deltaMs);
    // While the length is unknown there is no end to stop at.
    if (_duration > 0)
        target = std::min(target, _duration);
    _audioPlayer->seek(target);
}

// Sends the command only. _isPlaying flips later, in the playingChanged handler.
void AiVideoGeneratorWidget::togglePlay()
{
    if (_isPlaying)
        _audioPlayer->pause();
    else
        _audioPlayer->play();
}

// The presenter neither hides nor deletes itself; what closing means is up to the callback.
// Without one, nothing happens.
void AiVideoGeneratorWidget::close()
{
    if (m_onClose)
        m_onClose();
}

void AiVideoGeneratorWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

QWidget *AiVideoGeneratorWidget::buildLoadingView()
{
    // Created without a parent: the stack takes ownership when the constructor adds the view.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("presenter_loading"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    column->addStretch(1);
    auto *spinner = new QProgressBar(view);
    spinner->setObjectName(QStringLiteral("presenter_spinner"));
    // A range of 0 to 0 makes Qt draw a busy bar that shows activity without a value; the staged
    // progress has its own bar below.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(200);
    spinner->setAccessibleName(QStringLiteral("Working"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    m_statusLabel = centredText(QStringLiteral("presenter_status"), QString(), view);
    column->addWidget(m_statusLabel);
    m_progressBar = new QProgressBar(view);
    m_progressBar->setObjectName(QStringLiteral("presenter_progress"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    m_progressBar->setMinimumWidth(200);
    m_progressBar->setMaximumWidth(360);
    m_progressBar->setAccessibleName(QStringLiteral("Progress"));
    auto *progressRow = new QHBoxLayout;
    progressRow->addStretch(1);
    progressRow->addWidget(m_progressBar, 3);
    progressRow->addStretch(1);
    column->addLayout(progressRow);
    m_cancelButton = new QPushButton(view);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    setStyleProperty(m_cancelButton, "role", QStringLiteral("outlined"));
    // Outlined buttons keep their look with focus in a dialog; Esc is the dialog's own.
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { close(); });
    column->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *AiVideoGeneratorWidget::buildErrorView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("presenter_error"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(MaterialIcons::label(QStringLiteral("error_outline"), AppColors::red, 56, view), 0, Qt::AlignHCenter);
    m_errorTitle = centredText(QStringLiteral("presenter_error_title"), QString::fromUtf8("播放解說出錯"), view);
    setStyleProperty(m_errorTitle, "role", QStringLiteral("title"));
    column->addWidget(m_errorTitle);
    m_errorLabel = centredText(QStringLiteral("presenter_error_message"), QString(), view);
    // Lets the user select the message with the mouse and copy it.
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_errorLabel);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_retryButton = new QPushButton(QString::fromUtf8("重新載入"), view);
    m_retryButton->setObjectName(QStringLiteral("retry"));
    m_retryButton->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), Qt::white, 18));
    setStyleProperty(m_retryButton, "role", QStringLiteral("filled"));
    // As the default button it answers Enter in a dialog, so a retry needs no mouse.
    m_retryButton->setDefault(true);
    connect(m_retryButton, &QPushButton::clicked, this, [this] { _retry(); });
    buttons->addWidget(m_retryButton);
    m_errorCloseButton = new QPushButton(view);
    m_errorCloseButton->setObjectName(QStringLiteral("close"));
    setStyleProperty(m_errorCloseButton, "role", QStringLiteral("outlined"));
    m_errorCloseButton->setAutoDefault(false);
    connect(m_errorCloseButton, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(m_errorCloseButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    return view;
}

// Built once from the question and not touched by refresh(), so a later change to the question
// would not show here.
QWidget *AiVideoGeneratorWidget::_buildQuestionDashboard()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("presenter_question_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("presenter_question"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(10);
    QLabel *title = plainLabel(question.title, body, QStringLiteral("presenter_question_title"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    column->addWidget(title);
    // A question without options gives an empty list, and only the title is shown.
    const QStringList options = question.options.value_or(QStringList());
    for (int i = 0; i < options.size(); ++i) {
        // A right option is marked by green text, bold type and a check icon, so the mark does not
        // depend on colour alone.
        const bool correct = _isAnswerCorrect(i);
        auto *row = new QWidget(body);
        row->setObjectName(QStringLiteral("presenter_option"));
        row->setProperty("correct", correct);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        const QColor ink = correct ? AppColors::green : AppColors::text;
        // Letters cover the first 26 options, index 0 as "A." and 25 as "Z."; from there on
        // numbers are used, so index 26 reads "27.".
        auto *letter = new QLabel(i < 26 ? QString(QChar(u'A' + i)) + QLatin1Char('.') : QString::number(i + 1) + QLatin1Char('.'), row);
        QFont letterFont = letter->font();
        letterFont.setBold(true);
        letter->setFont(letterFont);
        setTextColour(letter, ink);
        line->addWidget(letter, 0, Qt::AlignTop);
        QLabel *text = plainLabel(options.at(i), row);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setTextColour(text, ink);
        if (correct) {
            QFont strong = text->font();
            strong.setBold(true);
            text->setFont(strong);
        }
        line->addWidget(text, 1);
        if (correct)
            line->addWidget(verdictIcon(true, QStringLiteral("check_circle"), AppColors::green, 20, row), 0, Qt::AlignTop);
        column->addWidget(row);
    }
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

QWidget *AiVideoGeneratorWidget::buildPlayerView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("presenter_player"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(view);
    header->setObjectName(QStringLiteral("presenter_header"));
    setStyleProperty(header, "role", QStringLiteral("top_bar"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 8, 8, 8);
    headerRow->addWidget(MaterialIcons::label(QStringLiteral("record_voice_over"), kPresenterHighlight, 24, header));
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("presenter_title"));
    m_title->setTextFormat(Qt::PlainText);
    setStyleProperty(m_title, "role", QStringLiteral("title"));
    headerRow->addWidget(m_title, 1);
    m_closeButton = presenterButton(QStringLiteral("close"), QStringLiteral("close"), QString());
    connect(m_closeButton, &QToolButton::clicked, this, [this] { close(); });
    headerRow->addWidget(m_closeButton);
    column->addWidget(header);

    // The question three fifths, the captions two fifths of what remains.
    column->addWidget(_buildQuestionDashboard(), 3);

    auto *captions = new QWidget(view);
    captions->setObjectName(QStringLiteral("presenter_captions"));
    auto *captionRow = new QHBoxLayout(captions);
    captionRow->setContentsMargins(16, 8, 24, 8);
    captionRow->setSpacing(16);
    // The lambda reads _isPlaying at paint time, so the bars follow the state set by the
    // playingChanged handler.
    m_visualizerView = new PresenterVisualizer(_visualizerController, [this] { return _isPlaying; }, captions);
    captionRow->addWidget(m_visualizerView, 0, Qt::AlignVCenter);
    auto *captionColumn = new QVBoxLayout;
    captionColumn->setSpacing(8);
    captionColumn->addStretch(1);
    m_previousCaption = new ElidedLabel(QString(), captions);
    m_previousCaption->setObjectName(QStringLiteral("caption_previous"));
    m_previousCaption->setAlignment(Qt::AlignCenter);
    setStyleProperty(m_previousCaption, "role", QStringLiteral("caption"));
    captionColumn->addWidget(m_previousCaption);
    m_currentCaption = plainLabel(QString(), captions, QStringLiteral("caption_current"));
    m_currentCaption->setAlignment(Qt::AlignCenter);
    QFont large = m_currentCaption->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.5);
    m_currentCaption->setFont(large);
    setTextColour(m_currentCaption, kPresenterHighlight);
    captionColumn->addWidget(m_currentCaption);
    m_nextCaption = new ElidedLabel(QString(), captions);
    m_nextCaption->setObjectName(QStringLiteral("caption_next"));
    m_nextCaption->setAlignment(Qt::AlignCenter);
    setStyleProperty(m_nextCaption, "role", QStringLiteral("caption"));
    captionColumn->addWidget(m_nextCaption);
    captionColumn->addStretch(1);
    captionRow->addLayout(captionColumn, 1);
    column->addWidget(captions, 2);

    auto *bar = new QWidget(view);
    bar->setObjectName(QStringLiteral("presenter_bar"));
    auto *barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(16, 4, 16, 12);
    barColumn->setSpacing(4);
    auto *timeRow = new QHBoxLayout;
    m_positionLabel = presenterText(QStringLiteral("presenter_position"), _formatDuration(0), bar);
    m_durationLabel = presenterText(QStringLiteral("presenter_duration"), _formatDuration(0), bar);
    m_slider = new QSlider(Qt::Horizontal, bar);
    m_slider->setObjectName(QStringLiteral("presenter_slider"));
    m_slider->setRange(0, 15);
    m_slider->setAccessibleName(QStringLiteral("Position"));
    // valueChanged also fires when code moves the slider. m_sliderHeld marks refreshBar()'s own
    // moves; without it a report of 7400 ms would set the slider to 7 and send the player back to
    // 7000.
    connect(m_slider, &QSlider::valueChanged, this, [this](int seconds) {
        if (!m_sliderHeld)
            _audioPlayer->seek(qint64(seconds) * 1000);
    });
    timeRow->addWidget(m_positionLabel);
    timeRow->addWidget(m_slider, 1);
    timeRow->addWidget(m_durationLabel);
    barColumn->addLayout(timeRow);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(24);
    buttons->addStretch(1);
    m_backButton = presenterButton(QStringLiteral("seek_back"), QStringLiteral("replay_5"), QStringLiteral("Back 5 seconds"));
    connect(m_backButton, &QToolButton::clicked, this, [this] { seekBy(-5000); });
    buttons->addWidget(m_backButton);
    m_playButton = presenterButton(QStringLiteral("play_pause"), QStringLiteral("play_circle_filled"), QStringLiteral("Play"), 48);
    connect(m_playButton, &QToolButton::clicked, this, [this] { togglePlay(); });
    buttons->addWidget(m_playButton);
    m_forwardButton =
        presenterButton(QStringLiteral("seek_forward"), QStringLiteral("forward_5"), QStringLiteral("Forward 5 seconds"));
    connect(m_forwardButton, &QToolButton::clicked, this, [this] { seekBy(5000); });
    buttons->addWidget(m_forwardButton);
    buttons->addStretch(1);
    barColumn->addLayout(buttons);
    column->addWidget(bar);
    // Tab goes from the close button to the slider and then through the playback buttons from left
    // to right.
    QWidget::setTabOrder(m_closeButton, m_slider);
    QWidget::setTabOrder(m_slider, m_backButton);
    QWidget::setTabOrder(m_backButton, m_playButton);
    QWidget::setTabOrder(m_playButton, m_forwardButton);
    return view;
}

// Sets only the texts that come from the translations. It touches widgets of all three views, so
// they must have been built. refresh() calls it too, which is how the buttons created without text
// get their first one.
void AiVideoGeneratorWidget::retranslate()
{
    const QString closeText = l10n(QStringLiteral("close"), QStringLiteral("Close"));
    m_cancelButton->setText(literalText(l10n(QStringLiteral("cancel"), QStringLiteral("Cancel"))));
    m_errorCloseButton->setText(literalText(closeText));
    m_closeButton->setToolTip(closeText);
    m_closeButton->setAccessibleName(closeText);
    m_title->setText(l10n(QStringLiteral("ai_tutor_explanation"), QStringLiteral("AI Tutor Explanation")));
}

void AiVideoGeneratorWidget::refresh()
{
    if (!m_views)
        return;
    retranslate();
    m_statusLabel->setText(_statusText);
    // Rounds instead of truncating, because a fraction times 100 can land just under the whole
    // number and would then show one per cent less.
    m_progressBar->setValue(int(std::lround(std::clamp(_progress, 0.0, 1.0) * 100)));
    m_errorLabel->setText(_errorMessage.value_or(QString()));
    // An error wins over loading, and loading over the player, so a failed run shows its error
    // whatever the loading flag says.
    QWidget *shown = _errorMessage ? m_errorView : _isLoading ? m_loadingView : m_playerView;
    // Focus moves only when the view changes; otherwise each refresh would pull it away from the
    // control the user is on.
    if (m_views->currentWidget() != shown) {
        m_views->setCurrentWidget(shown);
        // Where Enter lands in each view.
        if (shown == m_errorView)
            m_retryButton->setFocus();
        else if (shown == m_loadingView)
            m_cancelButton->setFocus();
        else
            m_playButton->setFocus();
    }
    refreshCaptions();
    refreshBar();
}

void AiVideoGeneratorWidget::refreshCaptions()
{
    const int count = int(_sentences.size());
    // The inner max keeps the upper bound at 0 for an empty list, since std::clamp needs its low
    // bound not above the high one. value() then returns an empty string instead of reading out of
    // range.
    const int index = std::clamp(_activeCaptionIndex, 0, std::max(0, count - 1));
    m_currentCaption->setText(_sentences.value(index));
    // The casts hold because buildPlayerView() puts an ElidedLabel in both places; another widget
    // type there would break them.
    auto *previous = static_cast<ElidedLabel *>(m_previousCaption);
    auto *next = static_cast<ElidedLabel *>(m_nextCaption);
    previous->setFullText(index > 0 ? _sentences.value(index - 1) : QString());
    // The first caption has no previous one and the last has no next one. With three captions and
    // index 0 the upper label is hidden and the lower shows caption 1.
    previous->setVisible(index > 0);
    next->setFullText(index + 1 < count ? _sentences.value(index + 1) : QString());
    next->setVisible(index + 1 < count);
}

void AiVideoGeneratorWidget::refreshBar()
{
    m_positionLabel->setText(_formatDuration(_position));
    m_durationLabel->setText(_formatDuration(_duration));
    // Covers both calls below, since lowering the maximum can also change the value and emit
    // valueChanged.
    m_sliderHeld = true;
    // The maximum goes first: Qt clips a value to the current range, so 20 seconds set under an
    // old maximum of 15 would stop at 15.
    m_slider->setMaximum(sliderMaximum());
    m_slider->setValue(int(_position / 1000));
    m_sliderHeld = false;
    const QString playName = _isPlaying ? QStringLiteral("Pause") : QStringLiteral("Play");
    const QString icon = _isPlaying ? QStringLiteral("pause_circle_filled") : QStringLiteral("play_circle_filled");
    // This runs on every position report, so the icon and its names are only replaced when the
    // icon name differs from the one stored on the button.
    if (m_playButton->property("icon_name").toString() != icon) {
        m_playButton->setProperty("icon_name", icon);
        m_playButton->setIcon(MaterialIcons::icon(icon, kPresenterHighlight, 48));
        m_playButton->setAccessibleName(playName);
        m_playButton->setToolTip(playName);
    }
}
