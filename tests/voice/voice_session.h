#pragma once

#include "voice_fakes.h"

#include "core/clock.h"
#include "core/localization.h"
#include "practice/exam_session.h"
#include "screens/exam/exam_voice_mode.h"
#include "services/tts_service.h"
#include "widgets/exam/ai_tutor_panel.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include "exam/exam_test_util.h"

inline AppUser voiceUser()
{
    AppUser user;
    user.account.uid = QStringLiteral("v1");
    user.account.email = QStringLiteral("v1@example.com");
    user.role = UserRole::viewer;
    return user;
}

// The practice page with fake speech output and, unless another is given, the fake
// recogniser; both write to one journal. Pauses pass at once, the restart guard's
// timers wait for the test's clock.
struct VoiceSession : ExamSession {
    VoiceJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    ManualClock pauses;
    QStringList translated;

    // holdFirst: the first question's fetch waits for repository->open("1").
    // listener: the recogniser in the context (the fake unless given; null: none).
    explicit VoiceSession(const QString &locale = QStringLiteral("en"), bool holdFirst = false,
                          std::optional<std::shared_ptr<SpeechRecognizer>> listener = std::nullopt)
        : ExamSession(voiceUser(), 3)
    {
        if (holdFirst)
            repository->hold(QStringLiteral("1"));
        speech->journal = journal;
        recognizer->journal = journal;
        Localization::instance().setLocale(locale);
        pauses.setAutoAdvance(true);
        ExamVoiceMode::setSleeper(&pauses);
        ExamVoiceMode::setTranslator([this](QString text, QString target) -> QCoro::Task<QString> {
            translated << text;
            co_return QStringLiteral("[%1] ").arg(target) + text;
        });
        TtsService::setInstance(std::make_shared<TtsService>(speech, &time));
        if (std::shared_ptr<SpeechRecognizer> chosen = listener.value_or(recognizer))
            context.set<SpeechRecognizer>(chosen);
        open();
    }
    ~VoiceSession()
    {
        // Left as a person leaves: voice mode off, so that what is still being said ends.
        if (screen && voice().isVoiceMode())
            toggle();
        QTest::qWait(10);
        ExamVoiceMode::setSleeper(nullptr);
        ExamVoiceMode::setTranslator({});
        TtsService::setInstance(nullptr);
        Localization::instance().setLocale(QStringLiteral("en"));
    }
    ExamVoiceMode &voice() const { return *screen->content()->voiceMode(); }
    void toggle() const { ExamTest::click(find<QToolButton>(QStringLiteral("voice_mode"))); }
    // On, the first question read, listening.
    bool listenToFirst()
    {
        if (!QTest::qWaitFor([this] { return settled() && controller().currentQuestion(); }))
            return false;
        toggle();
        return QTest::qWaitFor([this] { return recognizer->listens == 1 && voice().isListening(); });
    }
    // What the recogniser reports, step by step: a guess ("bob"), the words the speaker
    // paused after ("pause:option b"), the final result ("final:option b"), voice mode
    // switched off ("off"), commands no longer sure ("unsure"), the words' confidence
    // from now on ("confidence:0.2").
    void play(const QStringList &steps)
    {
        for (const QString &step : steps) {
            if (step == QLatin1String("off"))
                toggle();
            else if (step == QLatin1String("unsure"))
                recognizer->sure = false;
            else if (step.startsWith(QLatin1String("confidence:")))
                recognizer->confidence = step.mid(11).toDouble();
            else if (step.startsWith(QLatin1String("final:")))
                recognizer->finish(step.mid(6));
            else if (step.startsWith(QLatin1String("pause:")))
                recognizer->pause(step.mid(6));
            else
                recognizer->hear(step);
        }
    }
    int said(const QString &text) const { return int(speech->texts().count(text)); }
    // What each tutor panel shown over the page was asked first.
    QStringList tutorQuestions() const
    {
        QStringList out;
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *panel = qobject_cast<AiTutorPanel *>(widget); panel && panel->isVisible())
                for (const Json &message : panel->messages())
                    if (message.value("role", std::string()) == "user") {
                        out << toQString(message.value("text", std::string()));
                        break;
                    }
        return out;
    }
    int tutorPanels() const
    {
        int shown = 0;
        for (QWidget *widget : QApplication::allWidgets())
            if (qobject_cast<AiTutorPanel *>(widget) && widget->isVisible())
                ++shown;
        return shown;
    }
    // The texts spoken while the page was listening: after a listen, before its stop was
    // asked or it ended (what is heard after the stop is ignored).
    QStringList spokenWhileListening() const
    {
        QStringList out;
        bool open = false;
        for (const QString &event : *journal) {
            if (event == QLatin1String("listen"))
                open = true;
            else if (event == QLatin1String("stop") || event == QLatin1String("end"))
                open = false;
            else if (open && event.startsWith(QLatin1String("say ")))
                out << event.mid(4);
        }
        return out;
    }
};
