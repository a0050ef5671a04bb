#include "platform/speech/threaded_speech_engine.h"

#include "core/console.h"
#include "core/errors.h"
#include "core/silent_report.h"

#include <QCoreApplication>
#include <QHash>
#include <exception>

// The engine's side: lives on the engine's thread, owns the inner engine and maps its
// utterance numbers to the outer ones.
class ThreadedSpeechEngine::Host : public QObject {
public:
    Host(ThreadedSpeechEngine *outer, Factory make) : m_outer(outer), m_make(std::move(make)) {}

    SpeechEngine &engine()
    {
        if (!m_engine) {
            m_engine = m_make();
            if (!m_engine)
                throw StateError(QStringLiteral("No speech engine"));
            connect(m_engine.get(), &SpeechEngine::started, this, [this](quint64 inner) {
                if (const Utterance outer = m_ids.value(inner))
                    Q_EMIT m_outer->started(outer);
            });
            connect(m_engine.get(), &SpeechEngine::completed, this,
                    [this](quint64 inner) {
                        if (const Utterance outer = m_ids.take(inner))
                            Q_EMIT m_outer->completed(outer);
                    });
            connect(m_engine.get(), &SpeechEngine::cancelled, this,
                    [this](quint64 inner) {
                        if (const Utterance outer = m_ids.take(inner))
                            Q_EMIT m_outer->cancelled(outer);
                    });
            connect(m_engine.get(), &SpeechEngine::failed, this, [this](quint64 inner, const QString &message) {
                if (const Utterance outer = m_ids.take(inner))
                    Q_EMIT m_outer->failed(outer, message);
            });
        }
        return *m_engine;
    }

    // A setting the engine refuses: said once, the texts then fail one by one.
    void apply(const std::function<void(SpeechEngine &)> &change)
    {
        try {
            change(engine());
        } catch (...) {
            if (!m_saidRefusal)
                Console::print(QStringLiteral("⚠️ [Speech] ") + SilentReport::describe(std::current_exception()));
            m_saidRefusal = true;
        }
    }

    void speak(const QString &text, Utterance outer)
    {
        try {
            m_ids.insert(engine().speak(text), outer);
        } catch (...) {
            Q_EMIT m_outer->failed(outer, SilentReport::describe(std::current_exception()));
        }
    }

    void stop()
    {
        if (!m_engine)
            return;
        try {
            m_engine->stop();
        } catch (...) {
            Console::print(QStringLiteral("⚠️ [Speech] ") + SilentReport::describe(std::current_exception()));
        }
    }

    void end()
    {
        m_engine.reset();
        m_ids.clear();
    }

private:
    ThreadedSpeechEngine *m_outer;
    Factory m_make;
    std::unique_ptr<SpeechEngine> m_engine;
    QHash<Utterance, Utterance> m_ids;
    bool m_saidRefusal = false;
};

ThreadedSpeechEngine::ThreadedSpeechEngine(Factory make) : m_host(new Host(this, std::move(make)))
{
    m_thread.setObjectName(QStringLiteral("speech output"));
    m_host->moveToThread(&m_thread);
    // The engine's plugin goes while the application still exists.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ThreadedSpeechEngine::shutdown);
    m_thread.start();
}

ThreadedSpeechEngine::~ThreadedSpeechEngine()
{
    shutdown();
    delete m_host;
}

void ThreadedSpeechEngine::shutdown()
{
    if (!m_thread.isRunning())
        return;
    Host *host = m_host;
    QMetaObject::invokeMethod(host, [host] { host->end(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ThreadedSpeechEngine::setLanguage(const QString &language)
{
    Host *host = m_host;
    QMetaObject::invokeMethod(
        host, [host, language] { host->apply([&language](SpeechEngine &engine) { engine.setLanguage(language); }); },
        Qt::QueuedConnection);
}

bool ThreadedSpeechEngine::hasVoiceFor(const QString &language)
{
    if (!m_thread.isRunning())
        return false;
    Host *host = m_host;
    bool has = false;
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        host,
        [host, &language, &has, &failure] {
            try {
                has = host->engine().hasVoiceFor(language);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return has;
}

void ThreadedSpeechEngine::preferLanguage(const QString &language)
{
    Host *host = m_host;
    QMetaObject::invokeMethod(
        host, [host, language] { host->apply([&language](SpeechEngine &engine) { engine.preferLanguage(language); }); },
        Qt::QueuedConnection);
}

void ThreadedSpeechEngine::setSpeechRate(double rate)
{
    Host *host = m_host;
    QMetaObject::invokeMethod(
        host, [host, rate] { host->apply([rate](SpeechEngine &engine) { engine.setSpeechRate(rate); }); },
        Qt::QueuedConnection);
}

void ThreadedSpeechEngine::setVolume(double volume)
{
    Host *host = m_host;
    QMetaObject::invokeMethod(
        host, [host, volume] { host->apply([volume](SpeechEngine &engine) { engine.setVolume(volume); }); },
        Qt::QueuedConnection);
}

void ThreadedSpeechEngine::setPitch(double pitch)
{
    Host *host = m_host;
    QMetaObject::invokeMethod(
        host, [host, pitch] { host->apply([pitch](SpeechEngine &engine) { engine.setPitch(pitch); }); },
        Qt::QueuedConnection);
}

SpeechEngine::Utterance ThreadedSpeechEngine::speak(const QString &text)
{
    const Utterance utterance = ++m_last;
    if (!m_thread.isRunning()) {
        QMetaObject::invokeMethod(
            this, [this, utterance] { Q_EMIT failed(utterance, QStringLiteral("speech output has ended")); },
            Qt::QueuedConnection);
        return utterance;
    }
    Host *host = m_host;
    QMetaObject::invokeMethod(host, [host, text, utterance] { host->speak(text, utterance); }, Qt::QueuedConnection);
    return utterance;
}

void ThreadedSpeechEngine::stop()
{
    Host *host = m_host;
    QMetaObject::invokeMethod(host, [host] { host->stop(); }, Qt::QueuedConnection);
}
