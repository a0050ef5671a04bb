#pragma once

#include "platform/speech/speech_engine.h"

#include <QHash>
#include <functional>
#include <memory>

class QThread;

namespace SpeechThreadDetail {
class Host;
}

// Another engine run on a thread of its own: making it (loading a speech backend,
// reaching the speech service) can take a second, and the window's thread must not
// wait for that. The inner engine is made there on the first call; calls reach it in
// order, and its reports come back on the caller's thread under this engine's
// utterance numbers. A call the inner engine refuses (no backend) fails the utterance
// it concerns through failed(); a refused setting is dropped.
// hasVoiceFor cannot ask without waiting, so it says yes; setLanguage takes effect
// only when the inner engine has a voice for the language, else its default voice stays.
// Destroying it waits for a call the inner engine is in the middle of.
class ThreadedSpeechEngine : public SpeechEngine {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<SpeechEngine>()>;

    explicit ThreadedSpeechEngine(Factory make, QObject *parent = nullptr);
    ~ThreadedSpeechEngine() override;

    void setLanguage(const QString &language) override;
    bool hasVoiceFor(const QString &) override { return true; }
    void setSpeechRate(double rate) override;
    void setVolume(double volume) override;
    void setPitch(double pitch) override;
    Utterance speak(const QString &text) override;
    void stop() override;

private:
    void post(std::function<void(SpeechEngine &)> call, Utterance utterance = 0);

    QThread *m_thread;
    SpeechThreadDetail::Host *m_host;
    Utterance m_last = 0;
};

// The system's engine (makeSystemSpeechEngine's) on its own thread.
std::shared_ptr<SpeechEngine> makeSystemSpeechEngineOffThread();
