#pragma once

#include "models/question.h"
#include "platform/speech/speech_recognizer.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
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

// heard: lower-cased and trimmed. Blanks are removed before matching; the explain
// words win over the option patterns (A before D), and any other utterance longer
// than two characters goes to the tutor.
VoiceIntent classifyUtterance(const QString &heard, const QString &locale);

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
// translations outside English), then listens; a heard option letter answers and moves
// on, "explain" toggles the explanation, anything longer asks the tutor. Fills the
// screen's "slot_voice_mode" and floats its card over the page while on.
//
// Object names: title bar "voice_mode"; card "voice_overlay" with "voice_status" and
// "voice_heard".
class ExamVoiceMode : public QObject {
    Q_OBJECT
public:
    using Translate = std::function<QCoro::Task<QString>(QString text, QString locale)>;

    static inline const QString activatedText = QStringLiteral("Voice mode activated");
    static inline const QString deactivatedText = QStringLiteral("Voice mode deactivated");
    static constexpr std::chrono::milliseconds readingPause{1500};
    static constexpr std::chrono::milliseconds translationPause{1000};
    static constexpr std::chrono::milliseconds restartDelay{500};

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
    const QString &lastWords() const { return _lastWords; }
    int voiceGeneration() const { return _voiceGeneration; }
    std::optional<int> lastReadIndex() const { return _lastReadIndex; }

    QCoro::Task<> _readQuestionAndListen(QPointer<ExamController> controller);
    QCoro::Task<> _startVoiceListening(QPointer<ExamController> controller);
    QCoro::Task<> _initSpeech();
    QCoro::Task<> _selectVoiceAnswer(QPointer<ExamController> controller, int index);

Q_SIGNALS:
    // A longer utterance asks the tutor about the question shown.
    void tutorRequested(const Question &question, const QString &initialQuestion);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ExamController *controller() const;
    SpeechRecognizer *recognizer() const;
    void onStatus(const QString &status);
    void onResult(const SpeechRecognizer::Result &result);
    void scheduleRestart();
    void stopRecognizer();
    void renderControls();
    void placeOverlay();
    void retranslate();
    QCoro::Task<> switchOff();

    AppContext &m_context;
    QPointer<ExamScreenContent> m_screen;
    TimerFactory *m_timers;
    std::shared_ptr<SpeechRecognizer> m_recognizer;

    bool _isVoiceMode = false;
    bool _speechEnabled = false;
    bool _isListening = false;
    QString _lastWords;
    int _voiceGeneration = 0;
    std::optional<int> _lastReadIndex;

    QPointer<QWidget> m_slot;
    QToolButton *m_button = nullptr;
    CardFrame *m_overlay = nullptr;
    QLabel *m_micIcon = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_heard = nullptr;
};
