#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The platform's speech recognition as the app uses it: initialise once with an error
// and a status callback, then listen with a result callback until a limit or stop().
// Statuses are "listening", "notListening" and "done". Every callback arrives on the
// event loop of the thread that made the recogniser, never from inside a call.
//
// While listening, partial results carry the words guessed so far and change as more is
// heard; listening ends with one final result. Beside the words, a recogniser listens
// for the command phrases it was given with a search that knows only those: a result
// names one only when both searches heard it and the recogniser is sure of it, which it
// can be once the speaker paused after it (a partial result then) or at the end.
class SpeechRecognizer : public QObject {
    Q_OBJECT
public:
    struct Result {
        QString words;
        bool isFinal = false;
        // How sure the recogniser is of the words, from 0 to 1: low when they may be a
        // command phrase misheard, or speech its models do not fit, and for guesses made
        // while the words still come.
        double confidence = 1.0;
        // One of the listening's commands, exactly as given, when it was heard for sure.
        QString command;
        // The speaker paused after these words: the command and the confidence are the
        // recogniser's verdict on them, as on a final result.
        bool paused = false;
    };
    // A word the recogniser may lack, and how it is said as common words and spelled
    // letters ("ospf": "o s p f").
    struct Term {
        QString word;
        QString saidAs;
    };
    struct ListenOptions {
        bool dictation = true;
        bool partialResults = true;
        bool onDevice = false;
        // Empty: the system's default recognition language.
        QString localeId;
        // Both counted in heard audio, not in wall time.
        std::chrono::milliseconds listenFor{30'000};
        std::chrono::milliseconds pauseFor{8'000};
        // Lower-case phrases of words and single letters ("option b", "b", "explain").
        QStringList commands;
    };
    using ErrorCallback = std::function<void(const QString &error)>;
    using StatusCallback = std::function<void(const QString &status)>;
    using ResultCallback = std::function<void(const Result &result)>;

    static inline const QString listening = QStringLiteral("listening");
    static inline const QString notListening = QStringLiteral("notListening");
    static inline const QString done = QStringLiteral("done");

    using QObject::QObject;

    // Whether recognition can be used here. The callbacks replace earlier ones. Throws
    // AppError when the initialisation itself breaks. The first one loads the models off
    // the caller's thread, with the terms given before it.
    virtual QCoro::Task<bool> initialize(ErrorCallback onError, StatusCallback onStatus) = 0;
    // Words to know beside the recogniser's own, for the next initialisation that loads
    // the models; a recogniser that cannot add words ignores them.
    virtual void setVocabulary(QList<Term> terms) { Q_UNUSED(terms); }
    // Starts listening; a call while listening restarts it. Not available: nothing happens.
    virtual QCoro::Task<void> listen(ResultCallback onResult, ListenOptions options) = 0;
    // Ends listening; what was heard so far arrives as a final result.
    virtual QCoro::Task<void> stop() = 0;
    virtual bool isListening() const = 0;
    // Whether the last initialize() said no for want of an input device.
    virtual bool microphoneMissing() const { return false; }
};

// The recogniser lives in a module beside the program, loaded at the first
// initialisation, so that its audio and decoder libraries are not loaded at start-up.
namespace SpeechInputModule {
// The noise suppressor before the recogniser: speexdsp's preprocessor or the WebRTC audio
// processing module, each after a high-pass stage.
enum class Suppressor { None, Speex, WebRtc };
inline constexpr const char *fileName = "libsimtrial_speech_input.so";
// extern "C" SpeechRecognizer *simtrial_speech_input_recognizer(const SpeechInputModule::Options *):
// a new recogniser, owned by the caller.
inline constexpr const char *entryName = "simtrial_speech_input_recognizer";
struct Options {
    // The acoustic model, language model and dictionary of one language.
    QString modelDirectory = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    // Not empty: 16 kHz mono 16-bit little-endian samples read from this file instead of
    // the microphone, followed by silence, afresh at each listening; empty: the system's
    // default input device.
    QString audioFile;
    // How long the recogniser's end (at quit, or when it goes) may keep its thread, as
    // other quit work; a model still loading then is left to end on its own.
    std::chrono::milliseconds endBound{2000};
    // Chosen on the voice table (SpeechInputTest): the WebRTC module let commands act in a
    // hum and in pink noise where speexdsp and no suppressor let none act.
    Suppressor suppressor = Suppressor::WebRtc;
    // The recogniser's own spectral-subtraction noise removal, measured the same way.
    bool recognizerNoiseRemoval = true;
    // Notches on a mains hum's harmonics before the suppressor, when the listening's lead
    // holds one (MainsHum).
    bool humRemoval = true;
};
using Entry = SpeechRecognizer *(*)(const Options *);
} // namespace SpeechInputModule

// Loads the module from directory at the first initialize(), off the caller's thread,
// and forwards to it. A module that is missing or cannot load makes recognition
// unavailable, said once.
class SpeechInputModuleRecognizer : public SpeechRecognizer {
    Q_OBJECT
public:
    explicit SpeechInputModuleRecognizer(QString directory, SpeechInputModule::Options options = {});
    ~SpeechInputModuleRecognizer() override;

    QCoro::Task<bool> initialize(ErrorCallback onError, StatusCallback onStatus) override;
    void setVocabulary(QList<Term> terms) override;
    QCoro::Task<void> listen(ResultCallback onResult, ListenOptions options) override;
    QCoro::Task<void> stop() override;
    bool isListening() const override;
    bool microphoneMissing() const override;

private:
    struct Resolved {
        QFunctionPointer entry = nullptr;
        QString problem;
    };
    QCoro::Task<SpeechRecognizer *> engine();

    QString m_directory;
    SpeechInputModule::Options m_options;
    QList<Term> m_vocabulary;
    bool m_loaded = false;
    std::optional<QFuture<Resolved>> m_loading;
    std::unique_ptr<SpeechRecognizer> m_engine;
};
