#pragma once

#include <QObject>
#include <QString>
#include <memory>

// The platform's text-to-speech engine as the speech service drives it. Each speak()
// starts one utterance and returns its number; every report names the utterance it
// is about, so an end that arrives late can never be taken for the end of the next
// one. Reports come from the event loop, never from inside a call. Calls throw
// AppError when the engine cannot do them.
class SpeechEngine : public QObject {
    Q_OBJECT
public:
    using Utterance = quint64;

    using QObject::QObject;

    // BCP 47 tag ("en-US", "ja-JP", "zh-CN", "zh-TW").
    virtual void setLanguage(const QString &language) = 0;
    // Whether a voice of that language is installed; engines that cannot tell say yes.
    virtual bool hasVoiceFor(const QString &language) { return !language.isEmpty(); }
    // Takes the language when a voice of it is installed, else keeps the voice there is.
    virtual void preferLanguage(const QString &language)
    {
        if (hasVoiceFor(language))
            setLanguage(language);
    }
    // 0 to 1, 0.5 being the normal pace.
    virtual void setSpeechRate(double rate) = 0;
    // 0 to 1.
    virtual void setVolume(double volume) = 0;
    // 0.5 to 2, 1 being the normal pitch.
    virtual void setPitch(double pitch) = 0;
    // Speaks text, cutting off what is being spoken.
    virtual Utterance speak(const QString &text) = 0;
    // Ends the current utterance; its end is reported as cancelled.
    virtual void stop() = 0;

Q_SIGNALS:
    void started(quint64 utterance);
    void completed(quint64 utterance);
    void cancelled(quint64 utterance);
    void failed(quint64 utterance, const QString &message);
};

// The system's engine (QtTextToSpeech: speech-dispatcher, else flite, which speaks
// English only), made at the first call on a thread of its own. When neither is
// installed, every text fails.
std::shared_ptr<SpeechEngine> makeSystemSpeechEngine();
