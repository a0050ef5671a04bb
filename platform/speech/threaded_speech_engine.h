#pragma once

#include "platform/speech/speech_engine.h"

#include <QThread>
#include <chrono>
#include <functional>
#include <memory>

// A speech engine made, driven and ended on a thread of its own. Making the system's
// engine takes a quarter to half a second (speech-dispatcher is looked for before
// flite), and the window's thread must not wait for it. Calls are queued to that
// thread in their order; speak() numbers the utterance at once and the reports come
// back under that number. A text the inner engine refuses is reported as a failure of
// its utterance; a setting it refuses is printed once.
// The engine ends at quit, or when this object goes, within a bound like all quit work:
// one that hangs (a speech server that stopped answering) is left to end on its thread,
// and reports nothing more.
class ThreadedSpeechEngine : public SpeechEngine {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<SpeechEngine>()>;
    static constexpr std::chrono::milliseconds defaultEndBound{2000};

    // make runs on the engine's thread, at the first call.
    explicit ThreadedSpeechEngine(Factory make, std::chrono::milliseconds endBound = defaultEndBound);
    ~ThreadedSpeechEngine() override;

    void setLanguage(const QString &language) override;
    // Waits for the engine's thread: the engine is made first when it is not yet.
    bool hasVoiceFor(const QString &language) override;
    // Queued like the settings: the caller never waits for the engine.
    void preferLanguage(const QString &language) override;
    void setSpeechRate(double rate) override;
    void setVolume(double volume) override;
    void setPitch(double pitch) override;
    Utterance speak(const QString &text) override;
    void stop() override;

private:
    class Host;

    void shutdown();
    // Queues work for the engine's thread; nothing once the engine has ended.
    void post(std::function<void(Host &)> work);

    QThread *m_thread;
    Host *m_host;
    std::chrono::milliseconds m_endBound;
    bool m_ended = false;
    Utterance m_last = 0;
};
