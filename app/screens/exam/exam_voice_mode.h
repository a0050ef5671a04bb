#pragma once

#include "models/question.h"
#include "platform/speech/heard_stretch.h"
#include "platform/speech/speech_recognizer.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class AppContext;
class ExamController;
class ExamScreenContent;
class QLabel;
class QToolButton;
class QWidget;
class Sleeper;
class TimerFactory;
class CardFrame;

// What a heard utterance asks for.
struct VoiceIntent {
    enum class Kind { Ignore, Explain, Option, AskTutor };
    Kind kind = Kind::Ignore;
    int option = -1; // 0 to 3 for Option
    bool operator==(const VoiceIntent &) const = default;
};
Q_DECLARE_METATYPE(VoiceIntent)

// What the words ask for. heard: lower-cased and trimmed. "explain" and its Chinese and
// Japanese words anywhere ask for the explanation; then options A to D, in that order:
// in English the word "option" followed by the letter as a word of its own ("option b",
// never "this option do" or "optional"), in Chinese and Japanese their patterns in the
// text with blanks removed ("選項b"), and on a final result the letter alone or its
// sound-alikes. Only a final sentence about the subject asks the tutor: once "a", "an",
// "the", "please" and the interjections "ah", "oh", "uh", "um", "hmm" are left out, it
// has two words or more and names a term the app teaches (NetworkingTerms, or its plural;
// one that is also an everyday word only in a question or request: "what", "how", "is",
// "tell", ...) or asks for an explanation ("explain", "explanation", "don't understand"), whatever it
// opens with; a final English sentence with "explain" and more words than "please" is
// such a sentence, not the command. Attempts at an answer never do: a letter standing as
// a word, "option" with at most one short word after it, "the answer is ...", "I think
// ...". Sentences in Chinese or Japanese of two characters or more ask the tutor. A
// partial result is a guess the recogniser may still change: only "explain" and the
// option phrases are recognised in it.
VoiceIntent classifyUtterance(const QString &heard, const QString &locale, bool isFinal = true);

// What voice mode does with a result: a command only when the recogniser names it as
// heard for sure, with a confidence that clears the command's floor, and the words are
// the command's alone; the tutor only for a final sentence (as above) the recogniser is
// sure enough of; anything else, however it reads, nothing.
VoiceIntent voiceIntent(const SpeechRecognizer::Result &result, const QString &locale);

// Whether a result that did nothing is worth telling the user why: words the recogniser
// has judged (at a pause, or at the end) that it was sure of, or that sound like a
// command ("option b" not heard for sure, "next", "repeat": one or two words).
bool tellsNothingDone(const SpeechRecognizer::Result &result, const QString &locale);

// A text and the voice (BCP 47) it is spoken in.
struct SpokenText {
    QString text;
    QString voice;
    bool operator==(const SpokenText &) const = default;
};
Q_DECLARE_METATYPE(SpokenText)

// What voice mode says for an interface locale ("en", "ja", "zh_TW", "zh_CN", or a
// locale text such as "en_US").
struct VoiceTexts {
    bool translate = false;   // the reading adds a translation after each English text
    QString translationVoice; // the voice of those translations
    SpokenText prompt;        // after the options
    SpokenText explain;       // before the explanation shows
    SpokenText askTutor;      // before the tutor opens
    SpokenText selected;      // + the option letter
    SpokenText selectedOption(QChar letter) const { return {selected.text + letter, selected.voice}; }
};
VoiceTexts voiceTexts(const QString &locale);

// Voice mode of the practice screen: reads the question and its options aloud (with
// translations outside English), then listens; an option heard for sure answers and
// moves on, "explain" toggles the explanation, a question asks the tutor (see
// voiceIntent). Whatever is heard shows on its card; what is not acted on leaves it
// listening, and the card tells what works when a sure sentence or a command-like
// phrase did nothing, until other words are heard. Fills the screen's "slot_voice_mode" and floats its card over the page while
// on. The recogniser learns the subject's terms at its first initialisation.
//
// Each listen() is one session that acts at most once; what it reports after that,
// after a stop was asked, or once voice mode is off, is ignored. Nothing listens while
// the page speaks or waits for the user (the comparison dialog, the tutor): the
// recogniser is stopped then and listening resumes afterwards. A start that keeps
// failing is retried less and less often.
//
// Object names: title bar "voice_mode"; card "voice_overlay" with "voice_status",
// "voice_heard" and "voice_hint".
class ExamVoiceMode : public QObject {
    Q_OBJECT
public:
    using Translate = std::function<QCoro::Task<QString>(QString text, QString locale)>;

    static inline const QString activatedText = QStringLiteral("Voice mode activated");
    static inline const QString deactivatedText = QStringLiteral("Voice mode deactivated");
    static constexpr std::chrono::milliseconds readingPause{1500};
    static constexpr std::chrono::milliseconds translationPause{1000};
    static constexpr std::chrono::milliseconds restartDelay{500};
    // Retries after failed starts wait twice as long each time, up to this.
    static constexpr std::chrono::milliseconds longestRetry{30'000};
    // The phrases the recogniser listens for beside the dictation.
    static inline const QStringList commands = {QStringLiteral("option a"), QStringLiteral("option b"),
                                                QStringLiteral("option c"), QStringLiteral("option d"),
                                                QStringLiteral("a"),        QStringLiteral("b"),
                                                QStringLiteral("c"),        QStringLiteral("d"),
                                                QStringLiteral("explain")};
    // The least confidence of words sent to the tutor: on synthetic voices most questions
    // came above it, and misheard commands below it or in command-like words.
    static constexpr double tutorConfidence = 0.5;
    // The least confidence of a command that acts.
    static constexpr double commandConfidence = HeardStretch::commandCertainty;

    // timers: the restart guard's wait.
    ExamVoiceMode(AppContext &context, ExamScreenContent *screen, TimerFactory *timers = nullptr);
    ~ExamVoiceMode() override;

    // Tests: the reading's pauses (null: real time) and the translation (empty:
    // GemmaLocalService).
    static void setSleeper(Sleeper *sleeper);
    static void setTranslator(Translate translate);

    // Follows the controller after each rebuild of the screen: reads a question not yet read.
    void render();
    void toggle();

    bool isVoiceMode() const { return _isVoiceMode; }
    bool isListening() const { return _isListening; }
    bool isSpeechAvailable() const { return _speechEnabled; }
    // Whether something the page says or shows keeps the recogniser off.
    bool isQuiet() const { return m_quiet > 0; }
    const QString &lastWords() const { return _lastWords; }
    int voiceGeneration() const { return _voiceGeneration; }
    std::optional<int> lastReadIndex() const { return _lastReadIndex; }

    QCoro::Task<> _readQuestionAndListen(QPointer<ExamController> controller);
    QCoro::Task<> _startVoiceListening(QPointer<ExamController> controller);
    QCoro::Task<> _initSpeech();
    QCoro::Task<> _selectVoiceAnswer(QPointer<ExamController> controller, int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // While one lives, nothing listens.
    class Quiet;

    ExamController *controller() const;
    void onError(const QString &error);
    void onStatus(const QString &status);
    void onResult(quint64 session, const SpeechRecognizer::Result &result);
    void explain(ExamController *controller);
    QCoro::Task<> _askTutor(QPointer<ExamController> controller, QString heard);
    QCoro::Task<> _prepareListening();
    void sayQuietly(const SpokenText &spoken);
    void scheduleRestart();
    // Ends the session: the recogniser stops and what it still reports is ignored.
    void endSession();
    void resumeListening();
    void renderControls();
    void placeOverlay();
    QCoro::Task<> switchOff();

    AppContext &m_context;
    QPointer<ExamScreenContent> m_screen;
    TimerFactory *m_timers;
    std::shared_ptr<SpeechRecognizer> m_recognizer;

    bool _isVoiceMode = false;
    bool _speechEnabled = false;
    bool _isListening = false;
    QString _lastWords;
    // Words that did nothing, told on the card with what works, until other words come.
    QString m_unheeded;
    int _voiceGeneration = 0;
    std::optional<int> _lastReadIndex;

    bool m_initializing = false;
    // Set once an initialisation said no: the card says so.
    bool m_unavailable = false;
    bool m_noMicrophone = false;
    int m_quiet = 0;
    quint64 m_sessions = 0;
    // The session whose results count; 0 when none does.
    quint64 m_session = 0;
    // The session whose end was counted, and whether it reported an error.
    quint64 m_endedSession = 0;
    bool m_sessionFailed = false;
    // Sessions in a row that failed.
    int m_failures = 0;
    bool m_restartPending = false;
    QSet<QString> m_errorsSaid;

    QPointer<QWidget> m_slot;
    QToolButton *m_button = nullptr;
    CardFrame *m_overlay = nullptr;
    QLabel *m_micIcon = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_heard = nullptr;
    QLabel *m_hint = nullptr;
};
