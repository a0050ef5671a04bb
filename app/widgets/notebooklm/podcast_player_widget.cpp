/*
 * Plays a podcast script aloud one line at a time and draws it as a card with two host badges, the
 * current line and the playback controls. Button clicks and engine signals change a few shared
 * fields (line index, playing flag, id of the running utterance), and redraw() then shows them.
 * Playback is a chain: _togglePlayPause() calls _playCurrentLine(), which hands a line to the
 * engine and keeps the returned id, and the end of that id reaches onCompleted(), which starts the
 * next line. An id of 0 means that no end is awaited. A skip drops the old id before it moves the
 * index, so the two must stay in that order.
 */
#include "widgets/notebooklm/podcast_player_widget.h"

#include "core/errors.h"
#include "core/silent_report.h"
#include "core/ui/app_colors.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "platform/speech/speech_engine.h"
#include "services/log_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

const QColor alexColour{0x00, 0x83, 0x8f};   // cyan
const QColor taylorColour{0xc2, 0x18, 0x5b}; // pink
// The utterance of a line with nothing to say: it ends from the event loop, as spoken lines do.
constexpr quint64 silentLine = std::numeric_limits<quint64>::max();

} // namespace

namespace PodcastPlayerDetail {

// One host's pill: plain or, while it speaks, tinted, bordered, bold and pulsing.
class HostBadge : public QWidget {
public:
    HostBadge(const QString &text, const QColor &colour, QWidget *parent) : QWidget(parent), m_text(text), m_colour(colour)
    {
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void setActive(bool active)
    {
        // The badge keeps its size when this changes, because sizeHint() measures bold text in
        // both states; a repaint is enough and no new layout is needed.
        m_active = active;
        setAccessibleDescription(active ? QStringLiteral("speaking") : QString());
        update();
    }
    bool isActive() const { return m_active; }
    void setScale(qreal scale)
    {
        // Both badges get each step of the pulse, but paintEvent() uses the value only while the
        // badge is active.
        m_scale = scale;
        update();
    }
    QSize sizeHint() const override
    {
        // Measured in bold even when idle, so that the text still fits once the host starts to
        // speak. A bold text 72 px wide gives 72 + 28 = 100, and the hint is 106.
        QFont bold = font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        // Room for the 5 % pulse.
        return QSize(int((metrics.horizontalAdvance(m_text) + 28) * 1.06), int((metrics.height() + 14) * 1.06));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The origin moves to the centre so that scaling grows the pill evenly on all sides, not
        // away from the top left corner.
        p.translate(width() / 2.0, height() / 2.0);
        const qreal scale = m_active ? m_scale : 1.0;
        p.scale(scale, scale);
        QFont f = font();
        f.setBold(m_active);
        p.setFont(f);
        // Undoes the 1.06 of sizeHint(): a widget 106 px wide draws a pill of 100, which reaches
        // 105 at the peak scale of 1.05 and so is not clipped.
        const QSizeF box(width() / 1.06, height() / 1.06);
        const QRectF rect(-box.width() / 2, -box.height() / 2, box.width(), box.height());
        QColor fill = m_active ? m_colour : QColor(0xf3, 0xf4, 0xf6);
        if (m_active)
            fill.setAlpha(36);
        p.setBrush(fill);
        p.setPen(m_active ? QPen(m_colour, 1.5) : QPen(QColor(0xe1, 0xe4, 0xe8), 1));
        // The inset of 1 px leaves room for the outer half of the border, 0.75 px for the active
        // pen of 1.5.
        p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), rect.height() / 2, rect.height() / 2);
        p.setPen(m_active ? m_colour : QColor(0x4b, 0x55, 0x63));
        p.drawText(rect, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QColor m_colour;
    bool m_active = false;
    qreal m_scale = 1.0;
};

} // namespace PodcastPlayerDetail

using PodcastPlayerDetail::HostBadge;

// The speed menu lists the values in this order. The list is static, so the returned reference
// stays valid after the call.
const QList<double> &PodcastPlayerWidget::speeds()
{
    static const QList<double> all{0.75, 1.0, 1.25, 1.5, 2.0};
    return all;
}

QString PodcastPlayerWidget::speedText(double speed)
{
    // Two decimals, less one trailing zero: 0.75 stays "0.75", 1.5 goes from "1.50" to "1.5", and
    // 1.0 gives "1.0" because just one zero is cut. The menu's object names are built from this
    // text too.
    QString text = QString::number(speed, 'f', 2);
    if (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

// Strips what should not be read out, while redraw() shows the line as written. "**Qt** has slots
// [2]" becomes "Qt has slots "; a single asterisk or a bracket such as "[a]" stays. The result can
// be empty or blank, which _playCurrentLine() handles.
QString PodcastPlayerWidget::spokenText(const QString &text)
{
    static const QRegularExpression citation(QStringLiteral("\\[\\d+\\]"));
    QString spoken = text;
    for (const char *mark : {"**", "#", "`", "---", "【", "】"})
        spoken.remove(QString::fromUtf8(mark));
    return spoken.remove(citation);
}

PodcastPlayerWidget::PodcastPlayerWidget(StudioArtifact artifact, std::function<void()> onClose, QWidget *parent,
                                         EngineSource engines)
    : CardFrame(parent), m_artifact(std::move(artifact)), m_onClose(std::move(onClose)), m_engines(std::move(engines))
{
    setObjectName(QStringLiteral("podcast_player"));
    setAccessibleName(QStringLiteral("AI Audio Overview"));
    // A missing script and an empty one both fall back to a single line: the whole artefact
    // content, spoken by Alex. From here on _script holds at least one line, so index 0 is valid
    // and the position never reads "1/0".
    _script = m_artifact.podcastScript.value_or(QList<PodcastDialogueLine>());
    if (_script.isEmpty())
        _script = {PodcastDialogueLine{alexSpeaker, m_artifact.content, 0.95}};

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    auto *top = new QHBoxLayout;
    auto *pill = new QFrame(this);
    pill->setObjectName(QStringLiteral("podcast_pill"));
    auto *pillLayout = new QHBoxLayout(pill);
    pillLayout->setContentsMargins(10, 3, 10, 3);
    pillLayout->setSpacing(6);
    pillLayout->addWidget(MaterialIcons::label(QStringLiteral("podcasts"), QColor(0x6d, 0x28, 0xd9), 16, pill));
    QLabel *pillText = plainLabel(QStringLiteral("AI Audio Overview"), pill, QStringLiteral("podcast_pill_text"));
    pillText->setWordWrap(false);
    pillText->setProperty("role", QStringLiteral("strong"));
    pillLayout->addWidget(pillText);
    top->addWidget(pill);
    top->addStretch(1);
    QToolButton *close = iconButton(QStringLiteral("podcast_close"), QStringLiteral("close"), QColor(0x65, 0x6d, 0x76),
                                    QStringLiteral("關閉"), this, 20);
    // Without a close handler the button does nothing; the player does not close itself.
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    top->addWidget(close);
    layout->addLayout(top);

    auto *hosts = new QHBoxLayout;
    hosts->addStretch(1);
    m_alex = new HostBadge(QStringLiteral("🎙️ Alex (專家)"), alexColour, this);
    m_alex->setObjectName(QStringLiteral("podcast_host_alex"));
    m_taylor = new HostBadge(QStringLiteral("🎧 Taylor (助教)"), taylorColour, this);
    m_taylor->setObjectName(QStringLiteral("podcast_host_taylor"));
    hosts->addWidget(m_alex);
    hosts->addWidget(MaterialIcons::label(QStringLiteral("swap_horiz"), QColor(0x8c, 0x95, 0x9f), 18, this));
    hosts->addWidget(m_taylor);
    hosts->addStretch(1);
    layout->addLayout(hosts);

    auto *box = new CardFrame(this);
    box->setObjectName(QStringLiteral("podcast_line_box"));
    box->setLook(QColor(0xf9, 0xfa, 0xfb), QColor(0xe5, 0xe7, 0xeb), 1, 8);
    // The minimum height keeps the controls below from moving up when a short line follows a
    // longer one.
    box->setMinimumHeight(70);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 8, 12, 8);
    boxLayout->setSpacing(4);
    m_speaker = plainLabel(QString(), box, QStringLiteral("podcast_speaker"));
    m_speaker->setProperty("role", QStringLiteral("strong"));
    m_line = plainLabel(QString(), box, QStringLiteral("podcast_line"));
    m_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxLayout->addWidget(m_speaker);
    boxLayout->addWidget(m_line, 1);
    layout->addWidget(box);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    m_speedButton = new QToolButton(this);
    m_speedButton->setObjectName(QStringLiteral("podcast_speed"));
    m_speedButton->setToolTip(QStringLiteral("播放語速"));
    m_speedButton->setAccessibleName(QStringLiteral("播放語速"));
    m_speedButton->setPopupMode(QToolButton::InstantPopup);
    m_speedButton->setCursor(Qt::PointingHandCursor);
    auto *menu = new QMenu(m_speedButton);
    menu->setObjectName(QStringLiteral("podcast_speed_menu"));
    // Each action captures its own speed by value, as the loop variable is gone by the time the
    // menu is used. The action for 1.25 is named "podcast_speed_1.25".
    for (const double choice : speeds()) {
        QAction *action = menu->addAction(speedText(choice) + QStringLiteral("x 語速"));
        action->setObjectName(QStringLiteral("podcast_speed_") + speedText(choice));
        connect(action, &QAction::triggered, this, [this, choice] { setSpeed(choice); });
    }
    m_speedButton->setMenu(menu);
    controls->addWidget(m_speedButton);
    controls->addStretch(1);
    m_previous = iconButton(QStringLiteral("podcast_previous"), QStringLiteral("skip_previous"), AppColors::text, QStringLiteral("上一句"), this, 26);
    connect(m_previous, &QToolButton::clicked, this, [this] { _skipPrevious(); });
    controls->addWidget(m_previous);
    m_play = iconButton(QStringLiteral("podcast_play"), QStringLiteral("play_arrow"), Qt::white, QStringLiteral("播放"), this, 30);
    connect(m_play, &QToolButton::clicked, this, [this] { _togglePlayPause(); });
    controls->addWidget(m_play);
    m_next = iconButton(QStringLiteral("podcast_next"), QStringLiteral("skip_next"), AppColors::text, QStringLiteral("下一句"), this, 26);
    connect(m_next, &QToolButton::clicked, this, [this] { _skipNext(); });
    controls->addWidget(m_next);
    controls->addStretch(1);
    m_position = plainLabel(QString(), this, QStringLiteral("podcast_position"));
    m_position->setWordWrap(false);
    m_position->setProperty("role", QStringLiteral("caption"));
    controls->addWidget(m_position);
    layout->addLayout(controls);

    _animController = new QVariantAnimation(this);
    // One pulse goes from 1.0 to 1.05 at 1200 ms and back to 1.0 at 2400 ms, with 1.025 at 600 ms.
    // Start and end are equal, so the endless loop shows no jump. It also runs while nothing
    // plays, when the badges ignore it.
    _animController->setDuration(2400);
    _animController->setStartValue(1.0);
    _animController->setKeyValueAt(0.5, 1.05);
    _animController->setEndValue(1.0);
    _animController->setLoopCount(-1);
    connect(_animController, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal scale = value.toReal();
        m_alex->setScale(scale);
        m_taylor->setScale(scale);
    });
    _animController->start();

    // Must come last: it writes to the badges, labels and buttons made above, several of which
    // have had no text or state so far.
    redraw();
}

PodcastPlayerWidget::~PodcastPlayerWidget() { silence(); }

// Stops the engine only if this player has a line running, since the engine may be shared and
// another player could be speaking. The disconnect is final for this player: _initTts() makes the
// connections and runs only while _tts is null, so a later play would speak one line and never
// hear its end.
void PodcastPlayerWidget::silence()
{
    if (m_utterance)
        stopEngine();
    if (_tts)
        disconnect(_tts.get(), nullptr, this, nullptr);
}

void PodcastPlayerWidget::_initTts()
{
    try {
        // An engine source may hand out an engine that other players use as well; without a source
        // the system's engine is made. A null result is thrown so that it is logged like any other
        // failure, and as _tts then stays null, the next play tries again.
        _tts = m_engines ? m_engines() : makeSystemSpeechEngine();
        if (!_tts)
            throw StateError(QStringLiteral("No speech engine"));
        // Without a zh-TW voice the default one reads the podcast.
        _tts->preferLanguage(QStringLiteral("zh-TW"));
        _tts->setSpeechRate(_speed * 0.5);
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [PodcastPlayer] Speech output unavailable: ") +
                        SilentReport::describe(std::current_exception()));
    }
    if (!_tts)
        return;
    // These signals carry the utterance id, and both handlers compare it with m_utterance, so the
    // ends of other players' lines on a shared engine are ignored.
    connect(_tts.get(), &SpeechEngine::completed, this, &PodcastPlayerWidget::onCompleted);
    connect(_tts.get(), &SpeechEngine::failed, this, [this](quint64 utterance, const QString &) { onFailed(utterance); });
}

// Speaks the line at _currentIndex. Callers set _isPlaying beforehand, because a failure here sets
// it back to false.
void PodcastPlayerWidget::_playCurrentLine()
{
    if (_currentIndex >= _script.size())
        return;
    const PodcastDialogueLine &line = _script.at(_currentIndex);
    const QString spoken = spokenText(line.text);
    if (spoken.trimmed().isEmpty()) {
        // An engine given nothing to say may never report an end: the line passes as spoken.
        m_utterance = silentLine;
        // Going through the event loop keeps a run of blank lines from nesting calls ever deeper.
        // With this as the context object, the call is dropped if the player is destroyed first.
        QTimer::singleShot(0, this, [this] { onCompleted(silentLine); });
        return;
    }
    try {
        // The first play makes (or takes) the engine, not the opening.
        if (!_tts)
            _initTts();
        if (!_tts)
            throw StateError(QStringLiteral("No speech engine"));
        // Set before each line, since pitch differs from line to line and another player may have
        // changed both values on a shared engine. Speed 1.0 is passed on as 0.5, and 2.0 as 1.0.
        _tts->setPitch(line.pitch);
        _tts->setSpeechRate(_speed * 0.5);
        m_utterance = _tts->speak(spoken);
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [PodcastPlayer] Cannot speak: ") + SilentReport::describe(std::current_exception()));
        // The index is left alone, so pressing play again retries the same line.
        m_utterance = 0;
        _isPlaying = false;
        redraw();
    }
}

void PodcastPlayerWidget::onCompleted(quint64 utterance)
{
    // Only the end of the line being spoken moves on; a stopped line ends as a cancel.
    if (utterance != m_utterance)
        return;
    m_utterance = 0;
    if (_isPlaying && _currentIndex < _script.size() - 1) {
        ++_currentIndex;
        redraw();
        _playCurrentLine();
        return;
    }
    _isPlaying = false;
    _currentIndex = 0;
    redraw();
}

// Unlike a normal end, a failure keeps _currentIndex, so the next play starts at the line that
// failed.
void PodcastPlayerWidget::onFailed(quint64 utterance)
{
    if (utterance != m_utterance)
        return;
    m_utterance = 0;
    _isPlaying = false;
    redraw();
}

void PodcastPlayerWidget::stopEngine()
{
    // Read before the id is cleared, as a silent line never reached the engine and there is
    // nothing to stop. Clearing the id before stop() means that an end reported by the stop no
    // longer matches and cannot advance the script.
    const bool silent = m_utterance == silentLine;
    m_utterance = 0;
    if (!_tts || silent)
        return;
    try {
        _tts->stop();
    } catch (...) {
    }
}

// Pausing stops the utterance, so playing again reads the current line from its beginning, not
// from the word where it stopped.
void PodcastPlayerWidget::_togglePlayPause()
{
    if (_isPlaying) {
        stopEngine();
        _isPlaying = false;
        redraw();
        return;
    }
    // Set before _playCurrentLine(): the other way round, a failure to speak would be overwritten
    // and the button would show a pause icon with nothing playing.
    _isPlaying = true;
    redraw();
    _playCurrentLine();
}

void PodcastPlayerWidget::_skipNext()
{
    // On the last line nothing happens and speech goes on. While paused, a skip moves the shown
    // line without speaking it.
    if (_currentIndex >= _script.size() - 1)
        return;
    stopEngine();
    ++_currentIndex;
    redraw();
    if (_isPlaying)
        _playCurrentLine();
}

void PodcastPlayerWidget::_skipPrevious()
{
    if (_currentIndex <= 0)
        return;
    stopEngine();
    --_currentIndex;
    redraw();
    if (_isPlaying)
        _playCurrentLine();
}

void PodcastPlayerWidget::setSpeed(double speed)
{
    // Stored before the engine is told, so the choice holds even with no engine yet or when the
    // call throws; _playCurrentLine() passes it on with the next line. The value is not checked
    // against speeds().
    _speed = speed;
    try {
        if (_tts)
            _tts->setSpeechRate(_speed * 0.5);
    } catch (...) {
    }
    redraw();
}

QString PodcastPlayerWidget::currentSpeaker() const
{
    return _currentIndex < _script.size() ? _script.at(_currentIndex).speaker : alexSpeaker;
}

// Brings the whole card in line with the current fields and changes none of them, so it can be
// called at any time after construction. Any speaker whose name lacks "Alex" is shown as Taylor,
// in the badge as well as in the colour of the border and name.
void PodcastPlayerWidget::redraw()
{
    const QString speaker = currentSpeaker();
    const bool alex = speaker.contains(QStringLiteral("Alex"));
    const QColor colour = alex ? alexColour : taylorColour;
    m_alex->setActive(_isPlaying && alex);
    m_taylor->setActive(_isPlaying && !alex);
    setLook(Qt::white, colour, 2, 14);
    m_speaker->setText(speaker);
    setTextColour(m_speaker, colour);
    m_line->setText(_currentIndex < _script.size() ? _script.at(_currentIndex).text : m_artifact.content);
    m_speedButton->setText(speedText(_speed) + QLatin1Char('x'));
    const QString playName = _isPlaying ? QStringLiteral("暫停") : QStringLiteral("播放");
    m_play->setIcon(MaterialIcons::icon(_isPlaying ? QStringLiteral("pause") : QStringLiteral("play_arrow"), Qt::white, 30));
    m_play->setToolTip(playName);
    m_play->setAccessibleName(playName);
    m_play->setProperty("playing", _isPlaying);
    // Matches the early returns of the skip methods: with three lines, previous is off at index 0
    // and next is off at index 2. A one-line script has both off.
    m_previous->setEnabled(_currentIndex > 0);
    m_next->setEnabled(_currentIndex < _script.size() - 1);
    // The index counts from 0 and the display from 1, so index 0 of three lines reads "1/3".
    m_position->setText(QStringLiteral("%1/%2").arg(_currentIndex + 1).arg(_script.size()));
}
