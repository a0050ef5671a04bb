#pragma once

#include "platform/speech/speech_engine.h"

#include <QThread>
#include <functional>
#include <memory>

// A speech engine made, driven and ended on a thread of its own. Making the system's
// engine takes a quarter to half a second (speech-dispatcher is looked for before
// flite), and the window's thread must not wait for it. Calls are queued to that
// thread in their order; speak() numbers the utterance at once and the reports come
// back under that number. A text the inner engine refuses is reported as a failure of
// its utterance; a setting it refuses is printed once.
class ThreadedSpeechEngine : public SpeechEngine {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<SpeechEngine>()>;

    // make runs on the engine's thread, at the first call.
    explicit ThreadedSpeechEngine(Factory make);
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

    QThread m_thread;
    Host *m_host;
    Utterance m_last = 0;
};
