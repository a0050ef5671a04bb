/*
 * Checks the exam's voice mode from the wording of one utterance up to the whole page. The first
 * tests are tables over classifyUtterance(), voiceIntent() and voiceTexts(), which need no page.
 * The later ones build a VoiceSession, switch voice mode on, feed words through the
 * FakeRecognizer, let RecordingSpeech end or hold its texts, and compare counters, spoken texts
 * and labels. Two kinds of time run side by side: session.time is advanced by hand for the restart
 * waits, while QTRY_ macros and qWait() turn the real event loop, from which the fakes report. A
 * step that relies on a restart needs both, the advance first.
 */
#include "voice_session.h"

#include "core/clock.h"
#include "core/localization.h"
#include "screens/exam/exam_voice_mode.h"
#include "services/log_service.h"
#include "services/tts_service.h"
#include "support/test_main.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

// Qt Test runs the private slots as tests, and a slot with the same name plus _data fills that
// test's table beforehand. Values streamed into a row must follow the order and types of the
// addColumn() calls, since a mismatch shows only at run time.
class VoiceModeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The bundled texts, so that the pages show them in each language.
    void initTestCase() { Localization::instance().load(); }

    // intent: on the final result; partial: on a guess the recogniser may still change.
    void classifiesUtterances_data()
    {
        QTest::addColumn<QString>("heard");
        QTest::addColumn<VoiceIntent>("intent");
        // Kept apart from the final intent because a guess can still grow into something else: "b"
        // may become "b what is ospf", so a lone letter is option 1 at the end but Ignore as a
        // guess.
        QTest::addColumn<VoiceIntent>("partial");
        const VoiceIntent ignore{VoiceIntent::Kind::Ignore};
        const VoiceIntent explain{VoiceIntent::Kind::Explain};
        const VoiceIntent tutor{VoiceIntent::Kind::AskTutor};
        // Options count from zero, so "option b" is 1 and "option d" is 3.
        const auto option = [](int i) { return VoiceIntent{VoiceIntent::Kind::Option, i}; };
        QTest::newRow("option b spoken") << "option b" << option(1) << option(1);
        QTest::newRow("letter alone") << "b" << option(1) << ignore;
        QTest::newRow("sound-alike word is no letter") << "bee" << ignore << ignore;
        // The Part's own edge case: "explanation" holds no "explain", and asks the tutor.
        QTest::newRow("an explanation asked for") << "i want an explanation" << tutor << ignore;
        // Any utterance holding "explain" shows the explanation, unless it names a subject.
        QTest::newRow("explain in a sentence") << "please explain this" << explain << explain;
        QTest::newRow("explain it") << "explain it" << explain << explain;
        QTest::newRow("explain the answer") << "explain the answer" << explain << explain;
        // Together with the row above it, this pins what decides between the two intents: "the
        // answer" is no subject, so the explanation opens, while "vlsm" is one, so the tutor is
        // asked. As a guess the subject row stays Ignore, because the sentence may go on.
        QTest::newRow("explain a subject") << "can you explain vlsm" << tutor << ignore;
        QTest::newRow("explain a subject to me") << "explain vlans to me" << tutor << ignore;
        QTest::newRow("explain in Chinese with a subject") << "解釋ospf" << tutor << ignore;
        QTest::newRow("explain said politely") << "please explain" << explain << explain;
        // Too short to be a question, yet the letter "b" alone is shorter still and counts. A
        // length check must therefore come after the letters are looked at.
        QTest::newRow("two characters ignored") << "ok" << ignore << ignore;
        QTest::newRow("a single word is no question") << "the" << ignore << ignore;
        QTest::newRow("next is no question") << "next" << ignore << ignore;
        QTest::newRow("an article adds no word") << "the next" << ignore << ignore;
        QTest::newRow("a question with articles") << "what is a vlan" << tutor << ignore;
        QTest::newRow("empty") << "" << ignore << ignore;
        QTest::newRow("traditional explain") << "解釋" << explain << explain;
        // In Chinese the letter may follow the word for option without a blank. The English word
        // needs the blank: "optionb" further down is ignored.
        QTest::newRow("option c in Chinese") << "選項c" << option(2) << option(2);
        QTest::newRow("option c in Chinese with a blank") << "選項 c" << option(2) << option(2);
        // A sound-alike counts only on the final result, like a lone letter. The English
        // sound-alike "bee" above counts on neither.
        QTest::newRow("pig sounds like d") << "豬" << option(3) << ignore;
        QTest::newRow("the answer is a") << "答案是a" << option(0) << option(0);
        QTest::newRow("a Chinese question") << "什麼是ospf" << tutor << ignore;
        QTest::newRow("a Chinese question after a term") << "ospf 是什麼" << tutor << ignore;
        QTest::newRow("blanks between words") << "option   d" << option(3) << option(3);
        QTest::newRow("the letter followed by more") << "option b please" << option(1) << option(1);
        // Both an option and an explanation are named here, and only one action may come of it, so
        // the order of the checks matters: explain is looked for before the letters.
        QTest::newRow("explain wins over a letter") << "explain option a" << explain << explain;
        // The lowest letter wins, not the first one said: "d" comes first in the sentence, yet the
        // result is option 0.
        QTest::newRow("a before d") << "option d or option a" << option(0) << option(0);
        QTest::newRow("no fifth option") << "option e" << ignore << ignore;
        QTest::newRow("japanese explain") << "かいせつ" << explain << explain;
        QTest::newRow("a guess on the way to option b") << "op should" << ignore << ignore;
        // The letter must stand alone after "option": questions that hold the word are no answers.
        // A question about the question on screen is the tutor's.
        QTest::newRow("this option do") << "what does this option do" << tutor << ignore;
        // A letter inside a sentence is no answer without "option" before it. This one is a
        // question and goes to the tutor; "is it b" below asks about no topic and does nothing.
        QTest::newRow("why is b wrong") << "why is b wrong" << tutor << ignore;
        QTest::newRow("is it b") << "is it b" << ignore << ignore;
        QTest::newRow("this option do in ospf") << "what does this option do in ospf" << tutor << ignore;
        QTest::newRow("option describes") << "which option best describes ospf" << tutor << ignore;
        QTest::newRow("option then a word") << "option describes" << ignore << ignore;
        QTest::newRow("optional") << "optional" << ignore << ignore;
        QTest::newRow("an optional attribute") << "what is an optional attribute in bgp" << tutor << ignore;
        QTest::newRow("option and a letter as one word") << "optionb" << ignore << ignore;
        // The first "option" is followed by a word and not by a lone letter, so the search has to
        // go on to the second one, which gives 2. Giving up after the first would lose the answer.
        QTest::newRow("option doubled") << "option option c" << option(2) << option(2);
    }
    // The intent may not depend on the app's language: a row is checked in four locales, twice in
    // each, which makes eight checks. Chinese words must be understood with an English interface
    // and the other way round.
    void classifiesUtterances()
    {
        QFETCH(QString, heard);
        QFETCH(VoiceIntent, intent);
        QFETCH(VoiceIntent, partial);
        for (const char *locale : {"en", "ja", "zh_TW", "zh_CN"}) {
            // Without a third argument the words count as final. The locale doubles as the failure
            // message, since the row's name alone would not tell which of the four went wrong.
            QVERIFY2(classifyUtterance(heard, QString::fromLatin1(locale)) == intent, locale);
            // The third argument, false, marks the words as a guess that may still change.
            QVERIFY2(classifyUtterance(heard, QString::fromLatin1(locale), false) == partial, locale);
        }
    }

    // What voice mode does with a result: commands only as the recogniser names them,
    // the tutor only for a final sentence it is sure enough of.
    void actsOnlyWhenSure_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("isFinal");
        QTest::addColumn<double>("confidence");
        // The command the recogniser named for sure, empty when it named none. It is apart from
        // the words, so a row can have the words of a command without the command itself.
        QTest::addColumn<QString>("command");
        QTest::addColumn<VoiceIntent>("intent");
        const VoiceIntent ignore{VoiceIntent::Kind::Ignore};
        const VoiceIntent tutor{VoiceIntent::Kind::AskTutor};
        const auto option = [](int i) { return VoiceIntent{VoiceIntent::Kind::Option, i}; };
        // A named command acts although the result is not final: the speaker's pause is enough and
        // nobody has to wait for the end of the listening.
        QTest::newRow("sure after a pause") << "option b" << false << 0.9 << "option b" << option(1);
        QTest::newRow("sure at the end") << "b" << true << 0.9 << "b" << option(1);
        QTest::newRow("sure explain") << "explain" << false << 0.9 << "explain" << VoiceIntent{VoiceIntent::Kind::Explain};
        // The words are a perfect command and the confidence is high, but no command was named.
        // Acting on the words alone would select an answer from misheard speech.
        QTest::newRow("heard, not sure") << "option b" << true << 0.9 << "" << ignore;
        QTest::newRow("a letter, not sure") << "c" << true << 0.9 << "" << ignore;
        QTest::newRow("explain, not sure") << "explain" << true << 0.9 << "" << ignore;
        QTest::newRow("a question") << "what is ospf" << true << 0.8 << "" << tutor;
        // The floor itself still passes, so the comparison must include it. The row uses the
        // constant and follows it when it changes; the fixed 0.2 in the next row must stay below
        // it, and the 0.8 above must not fall under it.
        QTest::newRow("a question at the floor") << "what is ospf" << true << ExamVoiceMode::tutorConfidence << "" << tutor;
        QTest::newRow("a question misheard") << "what is ospf" << true << 0.2 << "" << ignore;
        QTest::newRow("a question still being said") << "what is ospf" << false << 0.9 << "" << ignore;
        QTest::newRow("a command misheard as words") << "op should be" << true << 0.0 << "" << ignore;
        QTest::newRow("a single word") << "next" << true << 1.0 << "" << ignore;
        // A named command that the page has no action for must not swallow the sentence: "next"
        // leads nowhere, so the words are judged by themselves and reach the tutor.
        QTest::newRow("a command that is no command") << "what is ospf" << true << 0.9 << "next" << tutor;
        // A command acts only with its own confidence above its floor, on its own words.
        QTest::newRow("a command with confidence 0") << "d" << false << 0.0 << "d" << ignore;
        // Being final and named does not help below the floor: with 0.5 nothing is selected. The
        // next row puts the same words exactly on the floor and gets option 1.
        QTest::newRow("a command below its floor") << "option b" << true << 0.5 << "option b" << ignore;
        QTest::newRow("a command at its floor")
            << "option b" << true << ExamVoiceMode::commandConfidence << "option b" << option(1);
        // The command has to be the whole of what was heard. Here "d" was named but the words are
        // "option d", so the two disagree and nothing is done.
        QTest::newRow("a command among other words") << "option d" << true << 0.9 << "d" << ignore;
        QTest::newRow("interjections are no words") << "ah he" << true << 0.9 << "" << ignore;
        QTest::newRow("a question with an interjection") << "um what is ospf" << true << 0.9 << "" << tutor;
        // Final and sure, but the tutor only for a question or a request: commands misheard
        // slowly or in noise, and answers said as sentences, do nothing.
        const char *notAsked[] = {"ah options she", "an option she", "i think it's sushi", "the answer is she",
                                  "fast if",        "felt safe",     "fixed blade",        "if if",
                                  "ah option deep know the city", "bob shen says she", "please option she",
                                  // commands heard under a mains hum, shaped as questions
                                  "what should be", "when is", "do you use", "what shall see", "what when",
                                  "when he",
                                  // answers, and commands this page has not
                                  "is it b", "i think it's c", "can you repeat the question", "go to the next one",
                                  // everyday words that are terms too, said or misheard outside a question
                                  "switch it off", "switch to the next question", "enable subtitles", "rip it",
                                  "rest of it", "pat on the back", "the mac book", "security check done",
                                  // fragments of babble, letter sounds and a hum: a term taught as
                                  // letters asks nothing alone, "mean" asks only in "what does ... mean"
                                  "a little bit late to have a lsa", "maybe lsa and bravo",
                                  "mm enable subtitles mean", "hm lsa", "mm mm",
                                  // the app itself, asked about
                                  "can you switch to the next question", "could you switch to the next one",
                                  "how do i enable the microphone", "can you turn the volume up",
                                  "what is the previous one"};
        // The rows of this list and the next share a final result, confidence 0.9 and no command,
        // so the wording alone decides. addRow() formats the sentence into the row's name, which
        // tells the many rows apart in a failure.
        for (const char *words : notAsked)
            QTest::addRow("no question: %s", words) << words << true << 0.9 << "" << ignore;
        // Several sentences are counterparts of ones in the list above: "what is a switch" asks,
        // "switch it off" does not; "what does lsa mean" asks, "hm lsa" does not. A change to the
        // word lists should keep both sides passing.
        const char *asked[] = {"what is ospf", "which option best describes ospf", "how does spanning tree block a port",
                               "tell me about vlans", "uh what's a vlan", "doesn't ospf use areas",
                               "could you compare rip and ospf", "give an example of a trunk",
                               "please describe a trunk port",
                               // whatever they open with
                               "so what is a bpdu", "okay how does arp work", "and why do we need vlans",
                               "well what is a subnet", "show me how to configure ospf", "help me with subnetting",
                               "i don't understand wildcard masks", "can you explain vlsm", "i want an explanation",
                               "explain vlans to me", "what's ospf's cost", "what does lsa mean",
                               // the question on screen, and the exam's other topics
                               "what does this option do", "why is b wrong", "what is hsrp", "how does traceroute work", "how do i configure a static route",
                               "what does vtp do", "how does the next hop get chosen in ospf",
                               // everyday words that are terms, in a question or a request
                               "what is a switch", "how do ports work", "is rip still used",
                               "tell me about port security", "what's the difference between a router and a switch"};
        for (const char *words : asked)
            QTest::addRow("asked: %s", words) << words << true << 0.9 << "" << tutor;
        // A sure sentence holding "explain" shows the explanation; the command's own word
        // only as the command.
        const char *explained[] = {"please explain this", "explain it", "explain the answer", "explain option a",
                                   "explain it to me", "could you explain that"};
        // The command column is empty here, so these sentences take the path for whole sentences
        // and not the one for named commands. "explain option a" also shows that the option named
        // in it is not selected.
        for (const char *words : explained)
            QTest::addRow("explained: %s", words) << words << true << 0.9 << "" << VoiceIntent{VoiceIntent::Kind::Explain};
        // A sentence asking for the explanation needs confidence just as a question does: the same
        // words at 0.9 show it, at 0.2 they do nothing.
        QTest::newRow("explained, not sure") << "please explain this" << true << 0.2 << "" << ignore;
    }
    void actsOnlyWhenSure()
    {
        QFETCH(QString, words);
        QFETCH(bool, isFinal);
        QFETCH(double, confidence);
        QFETCH(QString, command);
        QFETCH(VoiceIntent, intent);
        // The braces fill the result's fields in order. The fifth one, which
        // FakeRecognizer::pause() sets to true, keeps its default here, so a command in a result
        // that is not final acts without it.
        QVERIFY(voiceIntent({words, isFinal, confidence, command}, QStringLiteral("en")) == intent);
    }

    void spokenTextsPerLocale_data()
    {
        QTest::addColumn<QString>("locale");
        // Whether the question and option texts are read a second time in the user's language. The
        // voice in the next column is compared in the English rows too, where no translation is
        // read.
        QTest::addColumn<bool>("translate");
        QTest::addColumn<QString>("translationVoice");
        QTest::addColumn<SpokenText>("prompt");
        QTest::addColumn<SpokenText>("explain");
        QTest::addColumn<SpokenText>("askTutor");
        QTest::addColumn<SpokenText>("selectedB");
        QTest::newRow("en") << "en" << false << "zh-CN"
                            << SpokenText{"Please say your answer, or say explain.", "en-US"}
                            << SpokenText{"Showing explanation", "en-US"} << SpokenText{"Asking AI Tutor...", "en-US"}
                            << SpokenText{"You selected option B", "en-US"};
        // The prompt keeps the English words "option A" and "explain" inside the Japanese
        // sentence, because the commands themselves are listened for in English.
        QTest::newRow("ja") << "ja" << true << "ja-JP"
                            << SpokenText{"英語で「option A」のように答えを言うか、「explain」と言ってください。", "ja-JP"}
                            << SpokenText{"解説を表示します", "ja-JP"}
                            << SpokenText{"AIチューターにお問い合わせしています...", "ja-JP"}
                            << SpokenText{"選択しました：オプション B", "ja-JP"};
        // The voice belongs to the single text and not to the locale: the prompt and the
        // translations use zh-CN here, while the three confirmations use zh-TW. One voice set for
        // the whole locale would fail this row.
        QTest::newRow("zh_TW") << "zh_TW" << true << "zh-CN"
                               << SpokenText{"請用英文說出答案，例如「option A」，或者說「explain」。", "zh-CN"}
                               << SpokenText{"正在為您顯示解析", "zh-TW"} << SpokenText{"正在為您詢問 AI 助教...", "zh-TW"}
                               << SpokenText{"您選擇了選項 B", "zh-TW"};
        // The prompt has the same text and voice as in the zh_TW row; the confirmations differ in
        // both.
        QTest::newRow("zh_CN") << "zh_CN" << true << "zh-CN"
                               << SpokenText{"請用英文說出答案，例如「option A」，或者說「explain」。", "zh-CN"}
                               << SpokenText{"正在为您显示解析", "zh-CN"} << SpokenText{"正在为您询问 AI 助教...", "zh-CN"}
                               << SpokenText{"您选择了选项 B", "zh-CN"};
        // A locale with a region must fall back to its language. Compared only by the exact name
        // "en", this one would not get the English texts.
        QTest::newRow("en_US counts as English") << "en_US" << false << "zh-CN"
                                                 << SpokenText{"Please say your answer, or say explain.", "en-US"}
                                                 << SpokenText{"Showing explanation", "en-US"}
                                                 << SpokenText{"Asking AI Tutor...", "en-US"}
                                                 << SpokenText{"You selected option B", "en-US"};
    }
    void spokenTextsPerLocale()
    {
        QFETCH(QString, locale);
        const VoiceTexts texts = voiceTexts(locale);
        // QTEST compares with the current row's column of the given name, so the expected values
        // need no QFETCH of their own.
        QTEST(texts.translate, "translate");
        QTEST(texts.translationVoice, "translationVoice");
        QTEST(texts.prompt, "prompt");
        QTEST(texts.explain, "explain");
        QTEST(texts.askTutor, "askTutor");
        // This text is built from the option's letter, so a sample letter stands for all of them:
        // 'B' must give "You selected option B" in the English rows.
        QTEST(texts.selectedOption(QLatin1Char('B')), "selectedB");
    }

    // English: each text once, untranslated, then listening.
    void readsInEnglish()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        session.toggle();
        // Listening starts only after the prompt has ended, so the first listen() also tells that
        // the whole reading is over and the list of texts can be compared exactly.
        QTRY_COMPARE(session.recognizer->listens, 1);
        QCOMPARE(session.speech->texts(),
                 (QStringList{"Voice mode activated", "Question 1", "Option A: right", "Option B: wrong",
                              "Please say your answer, or say explain."}));
        // Starts at 1 because the voice of "Voice mode activated" is not part of this check.
        for (int i = 1; i < session.speech->lines.size(); ++i)
            QCOMPARE(session.speech->lines[i].voice, QStringLiteral("en-US"));
        QVERIFY(session.translated.isEmpty());
        QVERIFY(session.voice().isVoiceMode());
        QCOMPARE(session.voice().lastReadIndex(), std::optional<int>(0));
        QVERIFY(session.find(QStringLiteral("voice_overlay"))->isVisible());
        // Waited for and not compared at once: FakeRecognizer counts a listen() immediately but
        // reports its "listening" status from the event loop.
        QTRY_VERIFY(session.voice().isListening());
    }

    // Japanese: each English text is followed by its translation in the Japanese voice.
    void readsTranslationsInJapanese()
    {
        VoiceSession session(QStringLiteral("ja"));
        QTRY_VERIFY(session.settled());
        session.toggle();
        QTRY_COMPARE(session.recognizer->listens, 1);
        // Only the option's own text is translated, not its letter: "Option A: right" is followed
        // by "[ja] right". The prompt is Japanese from the start, so it comes once and is not sent
        // to be translated.
        QCOMPARE(session.speech->texts(),
                 (QStringList{"Voice mode activated", "Question 1", "[ja] Question 1", "Option A: right", "[ja] right",
                              "Option B: wrong", "[ja] wrong",
                              "英語で「option A」のように答えを言うか、「explain」と言ってください。"}));
        QCOMPARE(session.translated, (QStringList{"Question 1", "right", "wrong"}));
        // The expected voice is read off the first letter. After the activation text the English
        // lines begin with "Question" or "Option"; translations begin with "[ja]" and the prompt
        // with a Japanese character.
        for (const RecordingSpeech::Line &line : session.speech->lines.mid(1))
            QCOMPARE(line.voice, line.text.startsWith(QLatin1String("Q")) || line.text.startsWith(QLatin1String("O"))
                                     ? QStringLiteral("en-US")
                                     : QStringLiteral("ja-JP"));
    }

    // "Voice mode activated" is heard whole before the reading starts; turning voice
    // mode off stops the reading.
    void togglingOffStopsTheReading()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        // While held, a text ends only through finish(), so the test decides how far the reading
        // gets. It has to be set before the toggle, or the first text could end by itself.
        session.speech->hold = true;
        session.toggle();
        // A fixed wait, since this proves that something does not happen: if the reading did not
        // wait for the activation text, "Question 1" would be in the list by now.
        QTest::qWait(20);
        QCOMPARE(session.speech->texts(), QStringList{ExamVoiceMode::activatedText});
        session.speech->finish();
        QTRY_VERIFY(session.speech->texts().contains(QStringLiteral("Question 1")));
        // "Question 1" is still held at this point, so the reading is cut off in the middle and
        // not between two texts.
        session.toggle();
        QTRY_COMPARE(session.speech->texts().last(), QStringLiteral("Voice mode deactivated"));
        session.speech->hold = false;
        // finish() ends the text spoken last, now "Voice mode deactivated". If the old reading
        // were still alive, its "Option A" line would turn up during the wait that follows.
        session.speech->finish();
        QTest::qWait(20);
        QCOMPARE(session.speech->texts(), (QStringList{"Voice mode activated", "Question 1", "Voice mode deactivated"}));
        QCOMPARE(session.recognizer->listens, 0);
        QVERIFY(!session.find(QStringLiteral("voice_overlay"))->isVisible());
    }

    // Turned on while the question loads: it is read once it is there.
    void readsAQuestionOnceLoaded()
    {
        // With true as second argument the question's content is held back until open() is called,
        // while the list of question keys loads as usual. The two checks below make sure the
        // toggle really falls into that gap.
        VoiceSession session(QStringLiteral("en"), true);
        QTRY_VERIFY(!session.controller().questionKeys().isEmpty());
        QVERIFY(!session.controller().currentQuestion());
        session.toggle();
        QTest::qWait(10);
        QCOMPARE(session.speech->texts(), QStringList{ExamVoiceMode::activatedText});
        // Lets the question with key "1" through. The reading must go on by itself from here,
        // without another toggle.
        session.repository->open(QStringLiteral("1"));
        QTRY_COMPARE(session.recognizer->listens, 1);
        QCOMPARE(session.speech->texts().value(1), QStringLiteral("Question 1"));
    }

    // Moving on while a question is read: the new one is read, the old one stops.
    void newerReadingStopsTheOlder()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        session.speech->hold = true;
        session.toggle();
        QTRY_VERIFY(!session.speech->texts().isEmpty());
        session.speech->finish();
        QTRY_VERIFY(session.speech->texts().contains(QStringLiteral("Question 1")));
        // Moves on while "Question 1" is still being spoken, so two readings compete for the same
        // speech output.
        session.controller().nextQuestion();
        QTRY_COMPARE(session.voice().lastReadIndex(), std::optional<int>(1));
        // From here on texts end by themselves, and finish() ends the one being held. The order
        // matters: with hold still set, the texts that follow would stop at the next one and
        // listening would not start.
        session.speech->hold = false;
        session.speech->finish();
        QTRY_COMPARE(session.recognizer->listens, 1);
        // The options of question 1 are absent, which shows that the older reading did not wake up
        // when a text ended after it had been replaced.
        QCOMPARE(session.speech->texts(),
                 (QStringList{"Voice mode activated", "Question 1", "Question 2", "Option A: right", "Option B: wrong",
                              "Please say your answer, or say explain."}));
    }

    // After the end of listening, the guard waits 500 ms and looks again.
    void restartGuard_data()
    {
        QTest::addColumn<QString>("meanwhile");
        // The total number of listen() calls, the first included: 2 means the guard started
        // listening again, 1 means it left things alone.
        QTest::addColumn<int>("listens");
        QTest::newRow("still done") << "" << 2;
        QTest::newRow("listening again") << "listening" << 1;
        QTest::newRow("voice mode off") << "off" << 1;
        QTest::newRow("screen closed") << "closed" << 1;
    }
    void restartGuard()
    {
        QFETCH(QString, meanwhile);
        VoiceSession session;
        QVERIFY(session.listenToFirst());
        // Ends the listening as a time limit would, without a stop() from the page. That starts
        // the wait.
        session.recognizer->end();
        QVERIFY(!session.voice().isListening());
        // One millisecond short of the wait, to pin its length from below; the single millisecond
        // further down completes the 500.
        session.time.advance(std::chrono::milliseconds(499));
        QCOMPARE(session.recognizer->listens, 1);
        if (meanwhile == QLatin1String("listening")) {
            // The flag is set directly and not through listen(), so the counter stays at 1 and a
            // needless restart by the guard would show as 2.
            session.recognizer->listening = true;
        } else if (meanwhile == QLatin1String("off")) {
            session.toggle();
        } else if (meanwhile == QLatin1String("closed")) {
            // The page is destroyed while its wait is still pending. flushDeletes() carries out
            // the deferred deletion now, so the wait runs out with no page left to act on.
            session.navigator->pop();
            ExamTest::flushDeletes();
            QVERIFY(!session.screen);
        }
        session.time.advance(std::chrono::milliseconds(1));
        // Gives an unwanted listen() time to happen before the count is compared.
        QTest::qWait(10);
        QTEST(session.recognizer->listens, "listens");
    }

    // What the recogniser reports in one listening, step by step: a guess ("bob"), the
    // final result after silence ("final:option b"), or voice mode switched off ("off",
    // after which the final result of what was heard so far still arrives). Each
    // listening acts once at most, and a question for the tutor waits for the final words.
    void oneActionPerListening_data()
    {
        QTest::addColumn<QStringList>("steps");
        // The index of the stored answer, or -1 when none may be stored.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("explained");
        QTest::addColumn<QStringList>("tutor");
        QTest::newRow("option b") << QStringList{"bob", "option", "option b", "final:option b"} << 1 << false << QStringList();
        // The command acts at the pause, and the words that come later in the same listening
        // change nothing: the answer stays 1 and is confirmed once.
        QTest::newRow("option b sure after a pause")
            << QStringList{"option", "pause:option b", "option b what", "final:option b what"} << 1 << false << QStringList();
        QTest::newRow("explain") << QStringList{"it", "fixed", "explain", "final:explain"} << -1 << true << QStringList();
        QTest::newRow("explain sure after a pause") << QStringList{"pause:explain", "final:explain"} << -1 << true << QStringList();
        QTest::newRow("explain in a sentence")
            << QStringList{"please", "please explain", "final:please explain this"} << -1 << true << QStringList();
        QTest::newRow("explain a subject") << QStringList{"can you explain", "final:can you explain vlsm"} << -1 << false
                                           << QStringList{"can you explain vlsm"};
        QTest::newRow("a question for the tutor")
            << QStringList{"what is", "what is ospf", "final:what is ospf"} << -1 << false << QStringList{"what is ospf"};
        QTest::newRow("a question, paused in") << QStringList{"pause:what is", "what is ospf", "final:what is ospf"} << -1
                                              << false << QStringList{"what is ospf"};
        // The first guess is the bare letter "a". Acting on it would store answer 0 and lose the
        // question, which is why a lone letter waits for the final result, as in the row below.
        QTest::newRow("a sentence starting with a letter")
            << QStringList{"a", "a what", "a what is ospf", "final:a what is ospf"} << -1 << false
            << QStringList{"a what is ospf"};
        QTest::newRow("a letter alone") << QStringList{"a", "final:a"} << 0 << false << QStringList();
        QTest::newRow("two characters") << QStringList{"ok", "final:ok"} << -1 << false << QStringList();
        QTest::newRow("a single word") << QStringList{"next", "final:next"} << -1 << false << QStringList();
        // Heard, but the recogniser is not sure: nothing, whatever the words say.
        QTest::newRow("option b unsure") << QStringList{"unsure", "pause:option b", "final:option b"} << -1 << false
                                         << QStringList();
        QTest::newRow("a question unsure") << QStringList{"confidence:0.2", "final:what is ospf"} << -1 << false
                                           << QStringList();
        // The tutor's question was complete as a guess, but voice mode went off before it was
        // final. Neither that late final result nor the "option b" after it may act.
        QTest::newRow("voice mode off while heard")
            << QStringList{"what is", "what is ospf", "off", "option b"} << -1 << false << QStringList();
    }
    void oneActionPerListening()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, answer);
        QFETCH(bool, explained);
        QFETCH(QStringList, tutor);
        VoiceSession session;
        QVERIFY(session.listenToFirst());
        session.play(steps);
        // Whatever the recogniser still reports arrives meanwhile.
        QTest::qWait(30);
        // An unanswered question has no entry, so the default, a null Json, stands for "no answer"
        // and is compared as such.
        const Json stored = session.controller().answers().value(QStringLiteral("1"), Json());
        QCOMPARE(stored, answer < 0 ? Json() : Json(answer));
        QCOMPARE(session.controller().showAnswer(), explained);
        // The stored answer alone would not reveal a second action, as storing 1 twice looks the
        // same as once. The spoken confirmations are counted for that reason.
        int selections = 0;
        for (const QString &text : session.speech->texts())
            selections += text.startsWith(QLatin1String("You selected option")) ? 1 : 0;
        QCOMPARE(selections, answer < 0 ? 0 : 1);
        QCOMPARE(session.said(QStringLiteral("Showing explanation")), explained ? 1 : 0);
        QTRY_COMPARE(session.tutorQuestions(), tutor);
        // Panels and announcements are compared with the number of expected questions, so a
        // question asked twice fails here too.
        QCOMPARE(session.tutorPanels(), int(tutor.size()));
        QCOMPARE(session.said(QStringLiteral("Asking AI Tutor...")), int(tutor.size()));
    }

    // Not sure of what it heard: the card shows the words, nothing is done, and the page
    // listens on, and again after the listening ends.
    void unsureShowsWhatWasHeard()
    {
        VoiceSession session;
        QVERIFY(session.listenToFirst());
        // With sure off the fake still delivers the words but names no command, which is how the
        // page can tell doubt from a command.
        session.recognizer->sure = false;
        session.recognizer->pause(QStringLiteral("option b"));
        QTest::qWait(20);
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_heard"))->text(), QStringLiteral("You said: option b"));
        QVERIFY(session.find(QStringLiteral("voice_heard"))->isVisible());
        QVERIFY(session.recognizer->listening);
        // No stop() was asked for: the doubtful words must leave the running listening alone, so
        // the user can simply say it again.
        QCOMPARE(session.recognizer->stops, 0);
        session.recognizer->finish(QStringLiteral("option b"));
        session.time.advance(ExamVoiceMode::restartDelay);
        QTRY_COMPARE(session.recognizer->listens, 2);
        QCOMPARE(session.controller().answers().value(QStringLiteral("1"), Json()), Json());
        QVERIFY(!session.controller().showAnswer());
        QCOMPARE(session.tutorPanels(), 0);
        // FakeRecognizer takes over the commands at each listen(), so this shows that the
        // restarted listening was given the page's full list.
        QCOMPARE(session.recognizer->commands, ExamVoiceMode::commands);
    }


    // When nothing was done with what the recogniser judged, a sure sentence or words
    // shaped as a command, the card says what was heard and what works, also once
    // listening starts again, until other words come; a guess, a question asked, or
    // words the recogniser doubts tell nothing.
    void tellsWhatWasNotDone_data()
    {
        QTest::addColumn<QStringList>("steps");
        // The words the card should report as heard without effect. Empty means the hint must stay
        // hidden.
        QTest::addColumn<QString>("told");
        QTest::newRow("a sure sentence about nothing taught") << QStringList{"final:so what do you think"}
                                                              << "so what do you think";
        QTest::newRow("an answer said as a sentence") << QStringList{"final:i think it's c"} << "i think it's c";
        QTest::newRow("a command not heard for sure, at the pause") << QStringList{"unsure", "pause:option b"}
                                                                    << "option b";
        // Words shaped as a command are told even with confidence 0, while an ordinary sentence at
        // confidence 0, in the last row, is not: that may be mere noise.
        QTest::newRow("a command this page has not") << QStringList{"confidence:0", "final:next"} << "next";
        QTest::newRow("a guess") << QStringList{"option b"} << "";
        QTest::newRow("a question for the tutor") << QStringList{"final:what is ospf"} << "";
        QTest::newRow("a question, paused in") << QStringList{"pause:what is ospf"} << "";
        QTest::newRow("words the recogniser doubts") << QStringList{"confidence:0", "final:when he was at home"} << "";
    }
    void tellsWhatWasNotDone()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, told);
        VoiceSession session;
        QVERIFY(session.listenToFirst());
        session.play(steps);
        QTest::qWait(20);
        auto *heard = session.find<QLabel>(QStringLiteral("voice_heard"));
        auto *hint = session.find<QLabel>(QStringLiteral("voice_hint"));
        QCOMPARE(hint->isVisible(), !told.isEmpty());
        // The rest is about a hint that is showing, so rows without one end here.
        if (told.isEmpty())
            return;
        QCOMPARE(hint->text(), QStringLiteral("Nothing was done. Say \"option B\", or ask about a topic."));
        QCOMPARE(heard->text(), QStringLiteral("You said: ") + told);
        // A QLabel guesses by default whether its text is markup. Heard words come from outside
        // the page, so both labels are fixed to plain text and show them letter by letter.
        QCOMPARE(heard->textFormat(), Qt::PlainText);
        QCOMPARE(hint->textFormat(), Qt::PlainText);
        // Listening starts again: still told.
        session.recognizer->end();
        // For rows that finished with a final result the listening is already over and end()
        // returned at once; the row that only paused ends there. Both reach the restart from this
        // advance.
        session.time.advance(ExamVoiceMode::restartDelay);
        QTRY_COMPARE(session.recognizer->listens, 2);
        QVERIFY(hint->isVisible());
        QCOMPARE(heard->text(), QStringLiteral("You said: ") + told);
        // Both labels are compared right after the change, with no wait, so they must be
        // translated within the setLocale() call. What was heard stays as it was; only the words
        // around it change.
        Localization::instance().setLocale(QStringLiteral("zh_TW"));
        QCOMPARE(hint->text(), QStringLiteral("未執行任何動作。請用英文說「option B」，或詢問某個主題。"));
        QCOMPARE(heard->text(), QStringLiteral("您說了：") + told);
        // Other words come.
        session.recognizer->hear(QStringLiteral("what"));
        QVERIFY(!hint->isVisible());
        QCOMPARE(heard->text(), QStringLiteral("您說了：what"));
    }


    // Nothing listens while the page speaks or waits for the user; the restart guard
    // passes those times by, and listening resumes after them.
    void quietWhileSpeakingOrWaiting_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("the next question read") << "reading";
        QTest::newRow("the comparison dialog") << "dialog";
        QTest::newRow("the explanation confirmed") << "explain";
        QTest::newRow("the tutor's panel") << "tutor";
    }
    void quietWhileSpeakingOrWaiting()
    {
        QFETCH(QString, what);
        VoiceSession session;
        QVERIFY(session.listenToFirst());
        // Reading and explaining are busy because something is being spoken, so their speech is
        // held to make that last. The dialog and the tutor's panel stay busy until they are
        // closed, and their speech may end normally.
        session.speech->hold = what != QLatin1String("dialog") && what != QLatin1String("tutor");
        if (what == QLatin1String("reading"))
            session.controller().nextQuestion();
        else if (what == QLatin1String("dialog"))
            session.recognizer->pause(QStringLiteral("option b"));
        else if (what == QLatin1String("explain"))
            session.recognizer->pause(QStringLiteral("explain"));
        else
            session.recognizer->finish(QStringLiteral("what is ospf"));
        // FakeRecognizer ends a stopped listening from the event loop, so the microphone closes a
        // little later than the page asks for it.
        QTRY_VERIFY(!session.recognizer->listening);
        QVERIFY(session.voice().isQuiet());
        // Past the restart guard's wait: still nothing listens.
        session.time.advance(ExamVoiceMode::restartDelay * 4);
        QTest::qWait(20);
        QCOMPARE(session.recognizer->listens, 1);
        QVERIFY(!session.recognizer->listening);

        // Cleared first, so that whatever is spoken after the release ends by itself and listening
        // can come back.
        session.speech->hold = false;
        if (what == QLatin1String("dialog")) {
            QTRY_VERIFY(session.dialogButton(QStringLiteral("result_comparison"), QStringLiteral("result_comparison_button")));
            QTest::mouseClick(session.dialogButton(QStringLiteral("result_comparison"), QStringLiteral("result_comparison_button")),
                              Qt::LeftButton);
        } else if (what == QLatin1String("tutor")) {
            QTRY_COMPARE(session.tutorPanels(), 1);
            QWidget *close = nullptr;
            // The panel's button is looked for among all widgets of the application, not only
            // inside the page. The visibility check passes over a button of that name that is not
            // on screen.
            for (QWidget *widget : QApplication::allWidgets())
                if (widget->objectName() == QLatin1String("tutor_close") && widget->isVisible())
                    close = widget;
            QVERIFY(close);
            QTest::mouseClick(close, Qt::LeftButton);
        } else {
            session.speech->finish();
        }
        QTRY_COMPARE(session.recognizer->listens, 2);
        QVERIFY(!session.voice().isQuiet());
        // Looks through the order of events for a text spoken while the microphone was open, which
        // would make the page hear itself. On failure the whole journal is printed, as the order
        // is what explains it.
        QVERIFY2(session.spokenWhileListening().isEmpty(), qPrintable(session.journal->join(QStringLiteral(" | "))));
    }

    // Voice mode switched off while the recogniser gets ready: the microphone stays closed.
    void offWhileGettingReady()
    {
        VoiceSession session;
        // The gate has to be in place before the toggle, since initialize() looks at it once and
        // waits only if it is there.
        session.recognizer->ready = std::make_shared<Watch<bool>>();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        session.toggle();
        // The reading does not depend on the recogniser: the prompt is spoken although
        // initialize() is still waiting.
        QTRY_VERIFY(session.said(QStringLiteral("Please say your answer, or say explain.")) == 1);
        QTest::qWait(10);
        session.toggle();
        // initialize() now returns true, as if the model had finished loading, but the listening
        // it was meant for is no longer wanted. The page has to look at its state again after the
        // wait.
        session.recognizer->ready->set(true);
        QTest::qWait(20);
        // Goes past the longest retry wait, so a retry left behind by the switched-off mode would
        // fire now and be counted.
        session.time.advance(ExamVoiceMode::longestRetry);
        QTest::qWait(10);
        QCOMPARE(session.recognizer->listens, 0);
        QVERIFY(!session.recognizer->listening);
    }

    // A start that fails at once is retried after 0.5, 1, 2 ... 30 s, and each kind of
    // failure is logged once; a listening that ends well brings back the short wait.
    void failedStartsBackOff()
    {
        VoiceSession session;
        QVERIFY(session.listenToFirst());
        // Earlier tests may have logged the same kind of line, and the count below must see only
        // this test's failures.
        LogService::clear();
        const QString error = QStringLiteral("the input device did not start");
        int listens = 1;
        // The wait doubles from 500 ms to 16 s; the next step would be 32 s and is cut to 30 s.
        // The second 30000 shows that it stays there.
        for (const auto wait : {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}) {
            session.recognizer->fail(error);
            // One millisecond before the wait is over nothing may have started. The last
            // millisecond then starts exactly one listening, so each wait is checked from both
            // sides.
            session.time.advance(wait - 1ms);
            QTest::qWait(5);
            QCOMPARE(session.recognizer->listens, listens);
            session.time.advance(1ms);
            ++listens;
            QTRY_COMPARE(session.recognizer->listens, listens);
        }
        const QStringList failing = LogService::getLogs().split(QLatin1Char('\n')).filter(QStringLiteral("[SpeechToText]"));
        // Eight failures with the same error leave a single line in the log.
        QCOMPARE(failing.size(), 1);
        // Only the end of the line is compared, so whatever the log puts in front of the message
        // does not matter.
        QVERIFY2(failing.first().endsWith(QStringLiteral("⚠️ [SpeechToText] Error: ") + error), qPrintable(failing.first()));
        QTRY_VERIFY(session.recognizer->listening);
        // Ends without an error this time. If the wait were still 30 s, the short advance that
        // follows would start nothing and the count would stay behind.
        session.recognizer->end();
        session.time.advance(ExamVoiceMode::restartDelay);
        ++listens;
        QTRY_COMPARE(session.recognizer->listens, listens);
    }

    // The card floats 16 from the sides and 100 above the bottom, whole, at both widths
    // and in both languages; the pictures are kept for a look.
    void rendersOverlay_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("nothingDone");
        QTest::newRow("en wide") << "en" << 1280 << true << "Listening (say your answer or \"explain\")..." << false;
        QTest::newRow("en narrow") << "en" << 420 << true << "Listening (say your answer or \"explain\")..." << false;
        QTest::newRow("zh wide") << "zh_TW" << 1280 << true << "語音監聽中 (請用英文說出答案或「explain」)..." << false;
        QTest::newRow("zh narrow") << "zh_TW" << 420 << true << "語音監聽中 (請用英文說出答案或「explain」)..." << false;
        QTest::newRow("en narrow, no microphone") << "en" << 420 << false << "No microphone: voice mode only reads aloud"
                                                  << false;
        QTest::newRow("zh narrow, no microphone") << "zh_TW" << 420 << false << "沒有麥克風：語音模式僅朗讀" << false;
        // Words that did nothing, told once listening started again.
        for (const char *locale : {"en", "zh_CN"})
            for (const int width : {1280, 420})
                QTest::addRow("%s %d, nothing done", locale, width)
                    << locale << width << true
                    << (QLatin1String(locale) == QLatin1String("en") ? "Listening (say your answer or \"explain\")..."
                                                                      : "语音监听中 (请用英文说出答案或「explain」)...")
                    << true;
    }
    void rendersOverlay()
    {
        QFETCH(QString, locale);
        QFETCH(int, width);
        QFETCH(bool, microphone);
        QFETCH(QString, status);
        QFETCH(bool, nothingDone);
        VoiceSession session(locale);
        session.window.resize(width, 800);
        QTRY_VERIFY(session.settled());
        if (nothingDone) {
            QVERIFY(session.listenToFirst());
            // A sentence that leads to no action, and long enough to wrap at 420 pixels, so the
            // card has to grow for it and for the hint.
            session.recognizer->finish(QStringLiteral("can you repeat the question a little more slowly please"));
            session.time.advance(ExamVoiceMode::restartDelay);
            QTRY_COMPARE(session.recognizer->listens, 2);
            QTRY_VERIFY(session.voice().isListening());
        } else if (microphone) {
            QVERIFY(session.listenToFirst());
            // One syllable that means nothing: it makes the line with the heard words appear
            // without causing an action that would close the microphone.
            session.recognizer->hear(locale == QLatin1String("en") ? QStringLiteral("o") : QStringLiteral("嗯"));
        } else {
            // Set before the toggle, so voice mode finds no microphone when it first tries.
            // listenToFirst() cannot be used in this branch, as no listening ever starts.
            session.recognizer->available = false;
            session.recognizer->noMicrophone = true;
            QTRY_VERIFY(session.controller().currentQuestion());
            session.toggle();
        }
        QCoreApplication::processEvents();
        auto *overlay = session.find(QStringLiteral("voice_overlay"));
        QWidget *content = session.screen->content();
        QVERIFY(overlay->isVisible());
        QTRY_COMPARE(session.find<QLabel>(QStringLiteral("voice_status"))->text(), status);
        QCOMPARE(session.find(QStringLiteral("voice_heard"))->isVisible(), microphone);
        QCOMPARE(session.find(QStringLiteral("voice_hint"))->isVisible(), nothingDone);
        const QRect card = overlay->geometry();
        QCOMPARE(card.left(), 16);
        // QRect::right() is the last pixel inside the card and not the edge after it, hence the
        // extra 1. With content 420 wide and a card 388 wide at 16, right() is 403 and 420 - 403 -
        // 1 gives 16. bottom() works the same way.
        QCOMPARE(content->width() - card.right() - 1, 16);
        QCOMPARE(content->height() - card.bottom() - 1, 100);
        // A card lower than its minimum size hint would cut off wrapped text, even with its
        // margins right.
        QVERIFY(card.height() >= overlay->minimumSizeHint().height());
        auto *button = session.find<QToolButton>(QStringLiteral("voice_mode"));
        QVERIFY(button->isVisible());
        QVERIFY(!button->accessibleName().isEmpty());
        // Pictures when asked for: SIMTRIAL_PICTURES=<folder>.
        const QString pictures = qEnvironmentVariable("SIMTRIAL_PICTURES");
        // grab() renders the window into a picture. The folder must exist already: save() does not
        // create it, and a failed save fails the test.
        if (!pictures.isEmpty())
            QVERIFY(session.window.grab().save(
                QStringLiteral("%1/voice_overlay_%2_%3%4.png")
                    .arg(pictures, locale)
                    .arg(width)
                    .arg(nothingDone ? QStringLiteral("_nothing_done")
                                     : microphone ? QString() : QStringLiteral("_no_microphone"))));
    }

    // The change comes in the middle of a listening. The status, the heard line and the button's
    // tooltip must all follow at once, without a new listening or result to refresh them.
    void followsLanguageChange()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        QVERIFY(session.listenToFirst());
        session.recognizer->hear(QStringLiteral("o"));
        Localization::instance().setLocale(QStringLiteral("zh_CN"));
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_status"))->text(), QStringLiteral("语音监听中 (请用英文说出答案或「explain」)..."));
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_heard"))->text(), QStringLiteral("您说了：o"));
        QCOMPARE(session.find<QToolButton>(QStringLiteral("voice_mode"))->toolTip(), QStringLiteral("语音模式"));
    }

    // Nothing can listen: the question is still read, and the card says so plainly from
    // the start, while the reading goes on; a missing recogniser is in the log.
    void unavailableSaidOnce_data()
    {
        QTest::addColumn<QString>("recognizer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("log");
        // An empty log column means the log is not checked. A missing microphone and a recogniser
        // that declines are told apart on the card only by their status texts.
        QTest::newRow("no microphone") << "no microphone" << "No microphone: voice mode only reads aloud" << "";
        QTest::newRow("no model") << "declines" << "No speech recognition: voice mode only reads aloud" << "";
        QTest::newRow("no recogniser") << "none" << "No speech recognition: voice mode only reads aloud"
                                       << "❌ [SpeechToText] Initialization failed: ";
    }
    void unavailableSaidOnce()
    {
        QFETCH(QString, recognizer);
        QFETCH(QString, status);
        QFETCH(QString, log);
        LogService::clear();
        const bool none = recognizer == QLatin1String("none");
        // An optional holding a null pointer asks for a session without any recogniser, while
        // nullopt passes no choice of its own. The two must not be mixed up, as only the first
        // gives the "none" row.
        VoiceSession session(QStringLiteral("en"), false,
                             none ? std::optional<std::shared_ptr<SpeechRecognizer>>(nullptr) : std::nullopt);
        session.recognizer->available = false;
        session.recognizer->noMicrophone = recognizer == QLatin1String("no microphone");
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        // Holds the activation text, so the status is checked while that first text is still being
        // spoken and not only after the reading.
        session.speech->hold = true;
        session.toggle();
        QTRY_COMPARE(session.find<QLabel>(QStringLiteral("voice_status"))->text(), status);
        QCOMPARE(session.speech->texts(), QStringList{ExamVoiceMode::activatedText});
        session.speech->hold = false;
        session.speech->finish();
        QTRY_COMPARE(session.speech->texts().last(), QStringLiteral("Please say your answer, or say explain."));
        // Past the longest retry wait the status must be unchanged and no listening started.
        session.time.advance(ExamVoiceMode::longestRetry);
        QTest::qWait(20);
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_status"))->text(), status);
        QVERIFY(!session.voice().isSpeechAvailable());
        // session.recognizer is used even in the row without a recogniser for the page; there its
        // counter stays 0 because nothing calls it.
        QCOMPARE(session.recognizer->listens, 0);
        if (!log.isEmpty())
            QVERIFY(LogService::getLogs().contains(log));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its generated moc code has to be included after
// the class, as the next line does. Without it the test would not link.
SIMTRIAL_TEST_SUITE(VoiceModeTest);
#include "voice_mode_test.moc"
