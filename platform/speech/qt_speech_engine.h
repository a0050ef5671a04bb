#pragma once

#include "platform/speech/speech_engine.h"

#include <QStringList>
#include <QTextToSpeech>
#include <memory>

// SpeechEngine on QtTextToSpeech. Qt 6.4 reports only states, with no utterance and
// the same Ready after a stop as after the end of a text; this keeps track of which
// utterance a state belongs to and turns the Ready that follows stop() into a
// cancellation of the stopped utterance.
class QtSpeechEngine : public SpeechEngine {
    Q_OBJECT
public:
    // The first of these engines that QtTextToSpeech offers is used.
    explicit QtSpeechEngine(QStringList preferredEngines = {QStringLiteral("speechd"), QStringLiteral("flite")},
                            QObject *parent = nullptr);
    ~QtSpeechEngine() override;

    void setLanguage(const QString &language) override;
    bool hasVoiceFor(const QString &language) override;
    void setSpeechRate(double rate) override;
    void setVolume(double volume) override;
    void setPitch(double pitch) override;
    Utterance speak(const QString &text) override;
    void stop() override;

    // The Qt scales: rate and pitch -1..1 around 0.
    static double qtRate(double rate);
    static double qtPitch(double pitch);

private:
    QTextToSpeech &engine();
    void onState(QTextToSpeech::State state);

    QStringList m_preferred;
    std::unique_ptr<QTextToSpeech> m_tts;
    Utterance m_last = 0;
    Utterance m_current = 0;   // being spoken, 0 when none
    Utterance m_stopped = 0;   // stopped, its Ready not yet seen
    bool m_startReported = false;
    // Set while looking for a backend and kept when none was found.
    bool m_noBackend = false;
};
