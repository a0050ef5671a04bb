#include "platform/speech/qt_speech_engine.h"

#include "core/errors.h"
#include "platform/speech/threaded_speech_engine.h"

#include <QLocale>
#include <algorithm>

QtSpeechEngine::QtSpeechEngine(QStringList preferredEngines, QObject *parent)
    : SpeechEngine(parent), m_preferred(std::move(preferredEngines))
{
}

QtSpeechEngine::~QtSpeechEngine() = default;

double QtSpeechEngine::qtRate(double rate) { return std::clamp(2.0 * rate - 1.0, -1.0, 1.0); }

double QtSpeechEngine::qtPitch(double pitch) { return std::clamp(pitch - 1.0, -1.0, 1.0); }

QTextToSpeech &QtSpeechEngine::engine()
{
    if (m_tts)
        return *m_tts;
    // Looking for a backend can block for a second: once is enough for the run.
    if (m_noBackend)
        throw MissingPluginException(QStringLiteral("speak"), QStringLiteral("text_to_speech"));
    m_noBackend = true;
    const QStringList available = QTextToSpeech::availableEngines();
    for (const QString &name : m_preferred) {
        if (!available.contains(name))
            continue;
        auto tts = std::make_unique<QTextToSpeech>(name);
        if (tts->state() == QTextToSpeech::Error)
            continue;
        // Queued: reports reach the service from the event loop, after speak() returned.
        connect(tts.get(), &QTextToSpeech::stateChanged, this, &QtSpeechEngine::onState, Qt::QueuedConnection);
        m_tts = std::move(tts);
        m_noBackend = false;
        return *m_tts;
    }
    throw MissingPluginException(QStringLiteral("speak"), QStringLiteral("text_to_speech"));
}

void QtSpeechEngine::setLanguage(const QString &language)
{
    engine().setLocale(QLocale(QString(language).replace(QLatin1Char('-'), QLatin1Char('_'))));
}

bool QtSpeechEngine::hasVoiceFor(const QString &language)
{
    const QLocale wanted(QString(language).replace(QLatin1Char('-'), QLatin1Char('_')));
    const QList<QLocale> locales = engine().availableLocales();
    return std::any_of(locales.cbegin(), locales.cend(), [&wanted](const QLocale &l) {
        return l.language() == wanted.language() && l.territory() == wanted.territory();
    });
}

void QtSpeechEngine::setSpeechRate(double rate) { engine().setRate(qtRate(rate)); }

void QtSpeechEngine::setVolume(double volume) { engine().setVolume(std::clamp(volume, 0.0, 1.0)); }

void QtSpeechEngine::setPitch(double pitch) { engine().setPitch(qtPitch(pitch)); }

SpeechEngine::Utterance QtSpeechEngine::speak(const QString &text)
{
    QTextToSpeech &tts = engine();
    // In Error the engine takes a text without a word or a report: the caller would
    // wait for an end that never comes.
    if (tts.state() == QTextToSpeech::Error)
        throw AppError(QStringLiteral("Speech engine error: ") + tts.errorString());
    if (m_current && tts.state() != QTextToSpeech::Ready)
        m_stopped = m_current;
    m_current = ++m_last;
    m_startReported = false;
    tts.say(text);
    return m_current;
}

void QtSpeechEngine::stop()
{
    QTextToSpeech &tts = engine();
    if (!m_current)
        return;
    const Utterance stopped = m_current;
    m_current = 0;
    if (tts.state() == QTextToSpeech::Ready) {
        Q_EMIT cancelled(stopped);
        return;
    }
    m_stopped = stopped;
    tts.stop();
}

void QtSpeechEngine::onState(QTextToSpeech::State state)
{
    switch (state) {
    case QTextToSpeech::Speaking:
        // A new text started without a Ready for the stopped one: that one is over.
        if (m_stopped) {
            Q_EMIT cancelled(std::exchange(m_stopped, 0));
        }
        if (m_current && !m_startReported) {
            m_startReported = true;
            Q_EMIT started(m_current);
        }
        break;
    case QTextToSpeech::Ready:
        if (m_stopped) {
            Q_EMIT cancelled(std::exchange(m_stopped, 0));
        } else if (m_current && m_startReported) {
            Q_EMIT completed(std::exchange(m_current, 0));
        }
        break;
    case QTextToSpeech::Error: {
        const QString message = m_tts ? m_tts->errorString() : QString();
        if (m_stopped)
            Q_EMIT failed(std::exchange(m_stopped, 0), message);
        if (m_current)
            Q_EMIT failed(std::exchange(m_current, 0), message);
        break;
    }
    case QTextToSpeech::Paused:
        break;
    }
}

// Made on a thread of its own: the window's thread never waits for the search.
std::shared_ptr<SpeechEngine> makeSystemSpeechEngine()
{
    return std::make_shared<ThreadedSpeechEngine>([] { return std::make_unique<QtSpeechEngine>(); });
}
