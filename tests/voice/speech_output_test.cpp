#include "core/errors.h"
#include "platform/speech/threaded_speech_engine.h"
#include "support/test_main.h"

#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

namespace {

// What the engine behind was asked, and on which threads.
struct EngineCalls {
    QMutex mutex;
    QStringList calls;
    QSet<QThread *> threads;
    QThread *madeOn = nullptr;
    // "hang" waits here, as a speech server that stopped answering holds its caller.
    QSemaphore answering;

    void note(const QString &call)
    {
        QMutexLocker lock(&mutex);
        calls << call;
        threads.insert(QThread::currentThread());
    }
    QStringList taken()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

// An engine that speaks each text at once; "refuse" it will not take, and "hang" it
// takes only once its server answers. Its own utterance numbers start at 100, so the
// outer numbers can be told from them.
class CallRecordingEngine : public SpeechEngine {
public:
    explicit CallRecordingEngine(std::shared_ptr<EngineCalls> calls) : m_calls(std::move(calls)) {}
    ~CallRecordingEngine() override { m_calls->note(QStringLiteral("ended")); }
    void setLanguage(const QString &language) override { m_calls->note(QStringLiteral("language ") + language); }
    bool hasVoiceFor(const QString &language) override { return language == QLatin1String("en-US"); }
    void setSpeechRate(double) override { m_calls->note(QStringLiteral("rate")); }
    void setVolume(double) override {}
    void setPitch(double) override {}
    Utterance speak(const QString &text) override
    {
        if (text == QLatin1String("refuse"))
            throw AppError(QStringLiteral("the engine refused"));
        if (text == QLatin1String("hang")) {
            m_calls->note(QStringLiteral("hanging"));
            m_calls->answering.acquire();
        }
        m_calls->note(QStringLiteral("say ") + text);
        const Utterance utterance = ++m_last;
        QTimer::singleShot(0, this, [this, utterance] {
            Q_EMIT started(utterance);
            Q_EMIT completed(utterance);
        });
        return utterance;
    }
    void stop() override { m_calls->note(QStringLiteral("stop")); }

private:
    std::shared_ptr<EngineCalls> m_calls;
    Utterance m_last = 99;
};

} // namespace

// The system's speech output is made and driven on a thread of its own, so that the
// window's thread never waits for the engine to be found.
class SpeechOutputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void drivesTheEngineOnItsOwnThread()
    {
        auto calls = std::make_shared<EngineCalls>();
        ThreadedSpeechEngine engine([calls] {
            calls->madeOn = QThread::currentThread();
            return std::make_unique<CallRecordingEngine>(calls);
        });
        QObject receiver;
        QList<quint64> ended;
        QSet<QThread *> reportedOn;
        connect(&engine, &SpeechEngine::completed, &receiver, [&](quint64 utterance) {
            ended << utterance;
            reportedOn.insert(QThread::currentThread());
        });
        engine.setLanguage(QStringLiteral("en-US"));
        engine.setSpeechRate(0.5);
        QCOMPARE(engine.speak(QStringLiteral("one")), 1u);
        QCOMPARE(engine.speak(QStringLiteral("two")), 2u);
        engine.stop();
        QTRY_COMPARE(ended, (QList<quint64>{1, 2}));
        QCOMPARE(reportedOn, QSet<QThread *>{QThread::currentThread()});
        QTRY_COMPARE(calls->taken(), (QStringList{"language en-US", "rate", "say one", "say two", "stop"}));
        QVERIFY(calls->madeOn && calls->madeOn != QThread::currentThread());
        QCOMPARE(calls->threads, QSet<QThread *>{calls->madeOn});
        QVERIFY(engine.hasVoiceFor(QStringLiteral("en-US")));
        QVERIFY(!engine.hasVoiceFor(QStringLiteral("ja-JP")));
    }

    // A text the engine refuses, or no engine at all: the utterance fails, reported later.
    void refusedTextsFail_data()
    {
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << true << "the engine refused";
        QTest::newRow("no engine") << false << "No speech engine";
    }
    void refusedTextsFail()
    {
        QFETCH(bool, engine);
        QFETCH(QString, message);
        auto calls = std::make_shared<EngineCalls>();
        ThreadedSpeechEngine speech([calls, engine]() -> std::unique_ptr<SpeechEngine> {
            if (!engine)
                return nullptr;
            return std::make_unique<CallRecordingEngine>(calls);
        });
        QObject receiver;
        QList<QPair<quint64, QString>> failures;
        connect(&speech, &SpeechEngine::failed, &receiver,
                [&](quint64 utterance, const QString &text) { failures.append({utterance, text}); });
        QCOMPARE(speech.speak(QStringLiteral("refuse")), 1u);
        QVERIFY(failures.isEmpty());
        QTRY_COMPARE(failures, (QList<QPair<quint64, QString>>{{1, message}}));
    }

    // An engine that hangs (its speech server stopped answering) holds neither the quit
    // nor the page that lets it go: the end waits its bound, and the engine, once it
    // answers, ends on its own thread without a report to the object that went.
    void hangingEngineEndsWithinItsBound()
    {
        auto calls = std::make_shared<EngineCalls>();
        auto speech = std::make_unique<ThreadedSpeechEngine>(
            [calls] {
                calls->madeOn = QThread::currentThread();
                return std::make_unique<CallRecordingEngine>(calls);
            },
            std::chrono::milliseconds(50));
        QObject receiver;
        QList<quint64> reported;
        connect(speech.get(), &SpeechEngine::completed, &receiver, [&](quint64 utterance) { reported << utterance; });
        speech->speak(QStringLiteral("hang"));
        QTRY_COMPARE(calls->taken(), QStringList{QStringLiteral("hanging")});
        const QPointer<QThread> thread(calls->madeOn);

        speech.reset();
        QVERIFY(thread);
        QCOMPARE(calls->taken(), QStringList{QStringLiteral("hanging")});

        calls->answering.release();
        QTRY_VERIFY(!thread);
        QCOMPARE(calls->taken(), (QStringList{"hanging", "say hang", "ended"}));
        QVERIFY(reported.isEmpty());
    }
};

SIMTRIAL_TEST_SUITE(SpeechOutputTest);
#include "speech_output_test.moc"
