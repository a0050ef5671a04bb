#pragma once

#include "platform/speech/speech_engine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <memory>

class SerialQueue;
class TimerFactory;

// The one speech output of the app over the platform's engine: speak now (cutting
// off what is being said), or queue texts that are spoken one after another. No
// operation fails towards its caller: failures are printed to the console.
class TtsService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds endWait{30'000};

    // Null engine: every engine call fails as a missing plugin. timers: the 30 s wait.
    explicit TtsService(std::shared_ptr<SpeechEngine> engine = nullptr, TimerFactory *timers = nullptr);
    ~TtsService() override;

    static TtsService &instance();
    // Tests replace the process's service; null restores a default one.
    static void setInstance(std::shared_ptr<TtsService> service);
    // The root hands over the registered engine before init().
    void setEngine(std::shared_ptr<SpeechEngine> engine);

    // Configures the engine once: en-US, rate 0.5, volume 1.0, pitch 1.0. The first
    // text spoken does it; a failure is printed and kept until another engine is set.
    QCoro::Task<void> init();
    // Speaks at once in the language last set, stopping what is being spoken.
    QCoro::Task<void> speak(QString text);
    QCoro::Task<void> speakWithLanguage(QString text, QString language);
    // Queued behind earlier calls; completes when the text was spoken, cancelled or
    // failed, after 30 s at the latest, or at once when stop() drops it unspoken.
    QCoro::Task<void> speakAwait(QString text, QString language);
    // Stops speech and drops every queued text.
    QCoro::Task<void> stop();

    bool isSpeaking() const { return m_speaking; }
    bool isInitialized() const { return m_initialized; }

private:
    struct EndSignal;

    SpeechEngine &engine() const;
    // init(), then the kept failure rethrown.
    QCoro::Task<void> initOrThrow();
    QCoro::Task<void> _speakNow(QString text, std::optional<QString> language, QString errorPrefix);
    QCoro::Task<void> _speakAwaitImpl(QString text, QString language);
    void connectEngine();
    void onStarted(SpeechEngine::Utterance utterance);
    void onEnded(SpeechEngine::Utterance utterance, const QString *error);
    void stopNow();

    std::shared_ptr<SpeechEngine> m_engine;
    TimerFactory *m_timers;
    bool m_initialized = false;
    std::exception_ptr m_initFailure;
    bool m_handlersConnected = false;
    // Once a queued text has been spoken, engine errors are no longer printed.
    bool m_queuedHandlers = false;
    bool m_speaking = false;
    SpeechEngine::Utterance m_current = 0;
    std::shared_ptr<EndSignal> m_pendingEnd;
    std::shared_ptr<SerialQueue> m_chain;
    quint64 m_generation = 0;
};
