#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "platform/speech/qt_speech_engine.h"
#include "services/tts_service.h"
#include "support/console_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Records what the service asks; the test sends the reports.
class FakeSpeechEngine : public SpeechEngine {
public:
    QStringList calls;
    QStringList spoken;
    QList<Utterance> utterances;
    int stops = 0;
    // No backend: configuring fails as the system engine does without one.
    bool missing = false;
    // In error: a text fails at once, as the system engine's does.
    bool broken = false;

    void setLanguage(const QString &language) override
    {
        calls << QStringLiteral("language ") + language;
        if (missing)
            throw MissingPluginException(QStringLiteral("speak"), QStringLiteral("text_to_speech"));
    }
    void setSpeechRate(double rate) override { calls << QStringLiteral("rate %1").arg(rate); }
    void setVolume(double volume) override { calls << QStringLiteral("volume %1").arg(volume); }
    void setPitch(double pitch) override { calls << QStringLiteral("pitch %1").arg(pitch); }
    Utterance speak(const QString &text) override
    {
        if (broken)
            throw AppError(QStringLiteral("Speech engine error: no audio device"));
        spoken << text;
        utterances << ++m_next;
        return m_next;
    }
    void stop() override { ++stops; }

    // Reports for the latest utterance (or the given one).
    void start(Utterance u = 0) { Q_EMIT started(u ? u : utterances.last()); }
    void complete(Utterance u = 0) { Q_EMIT completed(u ? u : utterances.last()); }
    void cancel(Utterance u) { Q_EMIT cancelled(u); }

private:
    Utterance m_next = 0;
};

} // namespace

// The speech service over a fake engine, on fake time for its 30 s wait.
class TtsServiceTest : public QObject {
    Q_OBJECT

    ManualClock m_clock;
    std::shared_ptr<FakeSpeechEngine> m_engine;
    std::unique_ptr<TtsService> m_tts;

private Q_SLOTS:
    void init()
    {
        m_engine = std::make_shared<FakeSpeechEngine>();
        m_tts = std::make_unique<TtsService>(m_engine, &m_clock);
    }
    void cleanup() { m_tts.reset(); }

    void initConfiguresOnce()
    {
        ConsoleCapture console;
        Test::waitFor(m_tts->init());
        Test::waitFor(m_tts->init());
        QCOMPARE(m_engine->calls, (QStringList{"language en-US", "rate 0.5", "volume 1", "pitch 1"}));
        QCOMPARE(console.matching(QStringLiteral("TtsService successfully initialized.")).size(), 1);
    }

    void withoutEngineInitPrintsItsFailure()
    {
        ConsoleCapture console;
        TtsService none;
        Test::waitFor(none.init());
        QVERIFY(!none.isInitialized());
        QCOMPARE(console.lines(), QStringList{QStringLiteral(
                                      "Failed to initialize TtsService: MissingPluginException(No implementation found "
                                      "for method speak on channel text_to_speech)")});
        Test::waitFor(none.speak(QStringLiteral("hello")));
        QVERIFY(console.lines().last().startsWith(QStringLiteral("Error in TtsService speak: MissingPluginException")));
    }

    // Making an engine can block: a failed one is not tried again by the next text.
    void failedEngineIsTriedOnce()
    {
        ConsoleCapture console;
        m_engine->missing = true;
        for (const char *text : {"one", "two"}) {
            bool done = false;
            spawn([this, &done, text]() -> QCoro::Task<> {
                co_await m_tts->speakAwait(QString::fromLatin1(text), QStringLiteral("en-US"));
                done = true;
            }, QStringLiteral("test"));
            QTRY_VERIFY(done);
        }
        QCOMPARE(m_engine->calls, QStringList{"language en-US"});
        QVERIFY(m_engine->spoken.isEmpty());
        QCOMPARE(console.matching(QStringLiteral("Failed to initialize TtsService")).size(), 1);
        QCOMPARE(console.matching(QStringLiteral("Error in TtsService _speakAwaitImpl: MissingPluginException")).size(), 2);

        // Another engine is tried afresh.
        auto working = std::make_shared<FakeSpeechEngine>();
        m_tts->setEngine(working);
        Test::waitFor(m_tts->speak(QStringLiteral("three")));
        QCOMPARE(working->spoken, QStringList{"three"});
    }

    // An engine in error ends the next queued text at once, not after the 30 s limit.
    void engineInErrorEndsTheNextTextAtOnce()
    {
        bool firstDone = false;
        spawn([this, &firstDone]() -> QCoro::Task<> {
            co_await m_tts->speakAwait(QStringLiteral("one"), QStringLiteral("en-US"));
            firstDone = true;
        }, QStringLiteral("test"));
        QTRY_COMPARE(m_engine->spoken, QStringList{"one"});
        m_engine->broken = true;
        Q_EMIT m_engine->failed(m_engine->utterances.last(), QStringLiteral("no audio device"));
        QTRY_VERIFY(firstDone);

        bool secondDone = false;
        spawn([this, &secondDone]() -> QCoro::Task<> {
            co_await m_tts->speakAwait(QStringLiteral("two"), QStringLiteral("en-US"));
            secondDone = true;
        }, QStringLiteral("test"));
        QTRY_VERIFY(secondDone);
        QCOMPARE(m_clock.msecsSinceEpoch(), ManualClock::DefaultStart);
        QVERIFY(!m_tts->isSpeaking());
    }

    void blankTextsAreNotSpoken()
    {
        Test::waitFor(m_tts->speak(QStringLiteral("  ")));
        Test::waitFor(m_tts->speakWithLanguage(QStringLiteral("\t"), QStringLiteral("ja-JP")));
        Test::waitFor(m_tts->speakAwait(QStringLiteral(" "), QStringLiteral("en-US")));
        QVERIFY(m_engine->spoken.isEmpty());
        QVERIFY(!m_tts->isInitialized());
    }

    void queuedTextsSpeakInOrder()
    {
        bool done[3] = {false, false, false};
        const QStringList texts{"one", "two", "three"};
        for (int i = 0; i < 3; ++i) {
            spawn([this, &done, i, text = texts[i]]() -> QCoro::Task<> {
                co_await m_tts->speakAwait(text, QStringLiteral("ja-JP"));
                done[i] = true;
            }, QStringLiteral("test"));
        }
        QTRY_COMPARE(m_engine->spoken, QStringList{"one"});
        m_engine->start();
        QVERIFY(m_tts->isSpeaking());
        QTest::qWait(10);
        QCOMPARE(m_engine->spoken, QStringList{"one"});
        m_engine->complete();
        QTRY_COMPARE(m_engine->spoken, (QStringList{"one", "two"}));
        QVERIFY(done[0] && !done[1] && !done[2]);
        m_engine->complete();
        QTRY_COMPARE(m_engine->spoken, (QStringList{"one", "two", "three"}));
        m_engine->complete();
        QTRY_VERIFY(done[2]);
        QVERIFY(!m_tts->isSpeaking());
        QVERIFY(m_engine->calls.contains(QStringLiteral("language ja-JP")));
    }

    void lostEndReleasesAfterThirtySeconds()
    {
        bool firstDone = false;
        spawn([this, &firstDone]() -> QCoro::Task<> {
            co_await m_tts->speakAwait(QStringLiteral("lost"), QStringLiteral("en-US"));
            firstDone = true;
        }, QStringLiteral("test"));
        bool nextDone = false;
        spawn([this, &nextDone]() -> QCoro::Task<> {
            co_await m_tts->speakAwait(QStringLiteral("next"), QStringLiteral("en-US"));
            nextDone = true;
        }, QStringLiteral("test"));
        QTRY_COMPARE(m_engine->spoken, QStringList{"lost"});
        m_clock.advance(29'999ms);
        QTest::qWait(10);
        QVERIFY(!firstDone);
        m_clock.advance(1ms);
        QTRY_VERIFY(firstDone);
        QTRY_COMPARE(m_engine->spoken, (QStringList{"lost", "next"}));
        m_engine->complete();
        QTRY_VERIFY(nextDone);
    }

    // stop() drops what waits; the stopped text's late end leaves the next one running.
    void stopDropsTheQueue()
    {
        int ended = 0;
        for (const char *text : {"a", "b", "c"}) {
            spawn([this, &ended, text]() -> QCoro::Task<> {
                co_await m_tts->speakAwait(QString::fromLatin1(text), QStringLiteral("en-US"));
                ++ended;
            }, QStringLiteral("test"));
        }
        QTRY_COMPARE(m_engine->spoken, QStringList{"a"});
        m_engine->start();
        const auto stopped = m_engine->utterances.last();
        Test::waitFor(m_tts->stop());
        QCOMPARE(m_engine->stops, 1);
        QTRY_COMPARE(ended, 3);
        QCOMPARE(m_engine->spoken, QStringList{"a"});

        bool nextDone = false;
        spawn([this, &nextDone]() -> QCoro::Task<> {
            co_await m_tts->speakAwait(QStringLiteral("d"), QStringLiteral("en-US"));
            nextDone = true;
        }, QStringLiteral("test"));
        QTRY_COMPARE(m_engine->spoken, (QStringList{"a", "d"}));
        m_engine->start();
        m_engine->cancel(stopped);
        QTest::qWait(10);
        QVERIFY(!nextDone);
        QVERIFY(m_tts->isSpeaking());
        m_engine->complete();
        QTRY_VERIFY(nextDone);
    }

    void speakCutsOffQueuedSpeech()
    {
        bool queuedDone = false;
        spawn([this, &queuedDone]() -> QCoro::Task<> {
            co_await m_tts->speakAwait(QStringLiteral("queued"), QStringLiteral("en-US"));
            queuedDone = true;
        }, QStringLiteral("test"));
        QTRY_COMPARE(m_engine->spoken, QStringList{"queued"});
        m_engine->start();
        Test::waitFor(m_tts->speakWithLanguage(QStringLiteral("now"), QStringLiteral("zh-TW")));
        QCOMPARE(m_engine->stops, 1);
        QCOMPARE(m_engine->spoken, (QStringList{"queued", "now"}));
        QCOMPARE(m_engine->calls.last(), QStringLiteral("language zh-TW"));
        QTRY_VERIFY(queuedDone);
    }

    void errorsPrintedUntilAQueuedText()
    {
        ConsoleCapture console;
        Test::waitFor(m_tts->speak(QStringLiteral("x")));
        m_engine->start();
        Q_EMIT m_engine->failed(m_engine->utterances.last(), QStringLiteral("no audio"));
        QCOMPARE(console.matching(QStringLiteral("TTS error: no audio")).size(), 1);
        QVERIFY(!m_tts->isSpeaking());

        bool queuedDone = false;
        spawn([this, &queuedDone]() -> QCoro::Task<> {
            co_await m_tts->speakAwait(QStringLiteral("y"), QStringLiteral("en-US"));
            queuedDone = true;
        }, QStringLiteral("test"));
        QTRY_COMPARE(m_engine->spoken.size(), 2);
        Q_EMIT m_engine->failed(m_engine->utterances.last(), QStringLiteral("again"));
        QTRY_VERIFY(queuedDone);
        QVERIFY(console.matching(QStringLiteral("TTS error: again")).isEmpty());
        QVERIFY(!m_tts->isSpeaking());
    }

    void qtScales_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("pitch");
        QTest::newRow("normal") << 0.5 << 0.0 << -0.5;
        QTest::newRow("one") << 1.0 << 1.0 << 0.0;
        QTest::newRow("clamped") << 3.0 << 1.0 << 1.0;
        QTest::newRow("zero") << 0.0 << -1.0 << -1.0;
    }
    void qtScales()
    {
        QFETCH(double, value);
        QFETCH(double, rate);
        QFETCH(double, pitch);
        QCOMPARE(QtSpeechEngine::qtRate(value), rate);
        QCOMPARE(QtSpeechEngine::qtPitch(value), pitch);
    }
};

SIMTRIAL_TEST_SUITE(TtsServiceTest);
#include "tts_service_test.moc"
