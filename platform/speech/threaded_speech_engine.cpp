#include "platform/speech/threaded_speech_engine.h"

#include "core/console.h"
#include "core/errors.h"
#include "core/silent_report.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <exception>

// The engine's side: lives on the engine's thread, owns the inner engine and maps its
// utterance numbers to the outer ones. It may outlive the outer object (an engine that
// hangs at its end), so it reaches it only while the outer object lets it.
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
                    report([outer](ThreadedSpeechEngine &to) { Q_EMIT to.started(outer); });
            });
            connect(m_engine.get(), &SpeechEngine::completed, this, [this](quint64 inner) {
                if (const Utterance outer = m_ids.take(inner))
                    report([outer](ThreadedSpeechEngine &to) { Q_EMIT to.completed(outer); });
            });
            connect(m_engine.get(), &SpeechEngine::cancelled, this, [this](quint64 inner) {
                if (const Utterance outer = m_ids.take(inner))
                    report([outer](ThreadedSpeechEngine &to) { Q_EMIT to.cancelled(outer); });
            });
            connect(m_engine.get(), &SpeechEngine::failed, this, [this](quint64 inner, const QString &message) {
                if (const Utterance outer = m_ids.take(inner))
                    report([outer, message](ThreadedSpeechEngine &to) { Q_EMIT to.failed(outer, message); });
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
            const QString message = SilentReport::describe(std::current_exception());
            report([outer, message](ThreadedSpeechEngine &to) { Q_EMIT to.failed(outer, message); });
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

    // From the window's thread: no report reaches the outer object after this returns.
    void detach()
    {
        QMutexLocker lock(&m_outerLock);
        m_outer = nullptr;
    }

private:
    // Reports are queued to the outer object's thread; the lock only keeps the object
    // from going while one is sent.
    void report(const std::function<void(ThreadedSpeechEngine &)> &send)
    {
        QMutexLocker lock(&m_outerLock);
        if (m_outer)
            send(*m_outer);
    }

    QMutex m_outerLock;
    ThreadedSpeechEngine *m_outer;
    Factory m_make;
    std::unique_ptr<SpeechEngine> m_engine;
    QHash<Utterance, Utterance> m_ids;
    bool m_saidRefusal = false;
};

ThreadedSpeechEngine::ThreadedSpeechEngine(Factory make, std::chrono::milliseconds endBound)
    : m_thread(new QThread), m_host(new Host(this, std::move(make))), m_endBound(endBound)
{
    m_thread->setObjectName(QStringLiteral("speech output"));
    m_host->moveToThread(m_thread);
    // The engine's plugin goes while the application still exists.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ThreadedSpeechEngine::shutdown);
    m_thread->start();
}

ThreadedSpeechEngine::~ThreadedSpeechEngine()
{
    shutdown();
}

void ThreadedSpeechEngine::shutdown()
{
    if (m_ended)
        return;
    m_ended = true;
    Host *host = m_host;
    host->detach();
    // The host and its engine go on their own thread, which then ends.
    QMetaObject::invokeMethod(
        host,
        [host] {
            host->end();
            host->deleteLater();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    QThread *thread = std::exchange(m_thread, nullptr);
    if (thread->wait(QDeadlineTimer(m_endBound))) {
        delete thread;
        return;
    }
    Console::print(QStringLiteral("⚠️ [Speech] The speech engine did not end within %1 ms; it is left to end on its own")
                       .arg(m_endBound.count()));
    // A running thread cannot be deleted: it goes once it ends, while an event loop runs.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        delete thread;
}

void ThreadedSpeechEngine::post(std::function<void(Host &)> work)
{
    if (m_ended)
        return;
    Host *host = m_host;
    QMetaObject::invokeMethod(host, [host, work = std::move(work)] { work(*host); }, Qt::QueuedConnection);
}

void ThreadedSpeechEngine::setLanguage(const QString &language)
{
    post([language](Host &host) { host.apply([&language](SpeechEngine &engine) { engine.setLanguage(language); }); });
}

bool ThreadedSpeechEngine::hasVoiceFor(const QString &language)
{
    if (m_ended)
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
    post([language](Host &host) { host.apply([&language](SpeechEngine &engine) { engine.preferLanguage(language); }); });
}

void ThreadedSpeechEngine::setSpeechRate(double rate)
{
    post([rate](Host &host) { host.apply([rate](SpeechEngine &engine) { engine.setSpeechRate(rate); }); });
}

void ThreadedSpeechEngine::setVolume(double volume)
{
    post([volume](Host &host) { host.apply([volume](SpeechEngine &engine) { engine.setVolume(volume); }); });
}

void ThreadedSpeechEngine::setPitch(double pitch)
{
    post([pitch](Host &host) { host.apply([pitch](SpeechEngine &engine) { engine.setPitch(pitch); }); });
}

SpeechEngine::Utterance ThreadedSpeechEngine::speak(const QString &text)
{
    const Utterance utterance = ++m_last;
    if (m_ended) {
        QMetaObject::invokeMethod(
            this, [this, utterance] { Q_EMIT failed(utterance, QStringLiteral("speech output has ended")); },
            Qt::QueuedConnection);
        return utterance;
    }
    post([text, utterance](Host &host) { host.speak(text, utterance); });
    return utterance;
}

void ThreadedSpeechEngine::stop()
{
    post([](Host &host) { host.stop(); });
}
