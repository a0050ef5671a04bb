#include "platform/speech/threaded_speech_engine.h"

#include "core/errors.h"
#include "platform/speech/qt_speech_engine.h"

#include <QThread>

namespace SpeechThreadDetail {

// Lives on the engine's thread and owns the inner engine there.
class Host : public QObject {
    Q_OBJECT
public:
    explicit Host(ThreadedSpeechEngine::Factory make) : m_make(std::move(make)) {}

    void run(const std::function<void(SpeechEngine &)> &call, quint64 outer)
    {
        try {
            call(engine());
        } catch (const AppError &error) {
            if (outer)
                Q_EMIT failed(outer, error.message());
        } catch (const std::exception &error) {
            if (outer)
                Q_EMIT failed(outer, QString::fromUtf8(error.what()));
        }
    }
    void speak(const QString &text, quint64 outer)
    {
        run([this, text, outer](SpeechEngine &engine) { m_outer.insert(engine.speak(text), outer); }, outer);
    }
    void release() { m_engine.reset(); }

Q_SIGNALS:
    void started(quint64 utterance);
    void completed(quint64 utterance);
    void cancelled(quint64 utterance);
    void failed(quint64 utterance, const QString &message);

private:
    SpeechEngine &engine()
    {
        if (m_engine)
            return *m_engine;
        m_engine = m_make();
        if (!m_engine)
            throw MissingPluginException(QStringLiteral("speak"), QStringLiteral("text_to_speech"));
        SpeechEngine *inner = m_engine.get();
        connect(inner, &SpeechEngine::started, this, [this](quint64 u) {
            if (const quint64 outer = m_outer.value(u))
                Q_EMIT started(outer);
        });
        connect(inner, &SpeechEngine::completed, this, [this](quint64 u) {
            if (const quint64 outer = m_outer.take(u))
                Q_EMIT completed(outer);
        });
        connect(inner, &SpeechEngine::cancelled, this, [this](quint64 u) {
            if (const quint64 outer = m_outer.take(u))
                Q_EMIT cancelled(outer);
        });
        connect(inner, &SpeechEngine::failed, this, [this](quint64 u, const QString &message) {
            if (const quint64 outer = m_outer.take(u))
                Q_EMIT failed(outer, message);
        });
        return *m_engine;
    }

    ThreadedSpeechEngine::Factory m_make;
    std::unique_ptr<SpeechEngine> m_engine;
    QHash<quint64, quint64> m_outer; // inner utterance -> ours
};

} // namespace SpeechThreadDetail

using SpeechThreadDetail::Host;

ThreadedSpeechEngine::ThreadedSpeechEngine(Factory make, QObject *parent)
    : SpeechEngine(parent), m_thread(new QThread), m_host(new Host(std::move(make)))
{
    m_thread->setObjectName(QStringLiteral("speech"));
    m_host->moveToThread(m_thread);
    // Queued: the reports arrive from the event loop, as every engine's do.
    connect(m_host, &Host::started, this, &SpeechEngine::started, Qt::QueuedConnection);
    connect(m_host, &Host::completed, this, &SpeechEngine::completed, Qt::QueuedConnection);
    connect(m_host, &Host::cancelled, this, &SpeechEngine::cancelled, Qt::QueuedConnection);
    connect(m_host, &Host::failed, this, &SpeechEngine::failed, Qt::QueuedConnection);
    m_thread->start();
}

ThreadedSpeechEngine::~ThreadedSpeechEngine()
{
    disconnect(m_host, nullptr, this, nullptr);
    // The inner engine goes on its own thread, after what was asked of it before.
    QMetaObject::invokeMethod(m_host, [host = m_host] {
        try {
            host->release();
        } catch (...) {
        }
    }, Qt::QueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_host;
    delete m_thread;
}

void ThreadedSpeechEngine::post(std::function<void(SpeechEngine &)> call, Utterance utterance)
{
    QMetaObject::invokeMethod(m_host, [host = m_host, call = std::move(call), utterance] { host->run(call, utterance); },
                              Qt::QueuedConnection);
}

void ThreadedSpeechEngine::setLanguage(const QString &language)
{
    post([language](SpeechEngine &engine) {
        if (engine.hasVoiceFor(language))
            engine.setLanguage(language);
    });
}

void ThreadedSpeechEngine::setSpeechRate(double rate)
{
    post([rate](SpeechEngine &engine) { engine.setSpeechRate(rate); });
}

void ThreadedSpeechEngine::setVolume(double volume)
{
    post([volume](SpeechEngine &engine) { engine.setVolume(volume); });
}

void ThreadedSpeechEngine::setPitch(double pitch)
{
    post([pitch](SpeechEngine &engine) { engine.setPitch(pitch); });
}

SpeechEngine::Utterance ThreadedSpeechEngine::speak(const QString &text)
{
    const Utterance utterance = ++m_last;
    QMetaObject::invokeMethod(m_host, [host = m_host, text, utterance] { host->speak(text, utterance); },
                              Qt::QueuedConnection);
    return utterance;
}

void ThreadedSpeechEngine::stop()
{
    post([](SpeechEngine &engine) { engine.stop(); });
}

std::shared_ptr<SpeechEngine> makeSystemSpeechEngineOffThread()
{
    return std::make_shared<ThreadedSpeechEngine>([] { return std::make_unique<QtSpeechEngine>(); });
}

#include "threaded_speech_engine.moc"
