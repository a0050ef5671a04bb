#include "core/clock.h"
#include "core/quit_work.h"
#include "core/whole_file.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "support/console_capture.h"
#include "support/hostile_json.h"
#include "support/test_main.h"

#include "support/wait_for.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QByteArray smallSeed = R"({"systemConfig":{"activeQuestionProvider":"firebase"},"bank":{"1":{"title":"one"}}})";

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

template <typename T>
RealtimeDatabaseError::Code failureOf(QCoro::Task<T> task)
{
    try {
        Test::waitFor(task);
    } catch (const RealtimeDatabaseError &e) {
        return e.code();
    }
    return RealtimeDatabaseError::Code::OperationFailed; // not the code any test expects
}
} // namespace

class LocalRealtimeDatabaseTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;
    ManualClock m_time;

    LocalRealtimeDatabase::Options options()
    {
        LocalRealtimeDatabase::Options o;
        o.filePath = m_file;
        o.seed = smallSeed;
        o.clock = &m_time;
        o.timers = &m_time;
        o.saveDelay = std::chrono::milliseconds(500);
        return o;
    }

private Q_SLOTS:
    void init()
    {
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        m_file = m_dir.filePath(QStringLiteral("db-%1-%2.json").arg(QString::fromLatin1(QTest::currentTestFunction()), tag));
    }

    void startsFromSeedAndSurvivesRestart()
    {
        {
            LocalRealtimeDatabase db(options());
            QCOMPARE(Test::waitFor(db.get(QStringLiteral("bank/1/title"))), Json("one"));
            Test::waitFor(db.set(QStringLiteral("users/u1"), Json{{"role", "admin"}, {"createdAt", RealtimeDatabase::serverTimestamp()}}));
            Test::waitFor(db.remove(QStringLiteral("bank/1")));
            Test::waitFor(db.update(QString(), Json{{"approvedKeys/exam/7", true}, {"exam/7/title", "seven"}}));
            // The coalescing window never ends here: only the destructor writes.
        }
        QVERIFY(QFile::exists(m_file));
        LocalRealtimeDatabase db(options());
        QCOMPARE(Test::waitFor(db.get(QStringLiteral("users/u1"))),
                 (Json{{"createdAt", m_time.msecsSinceEpoch()}, {"role", "admin"}}));
        QCOMPARE(Test::waitFor(db.get(QStringLiteral("bank"))), Json()); // the seed is not applied again
        QCOMPARE(Test::waitFor(db.get(QStringLiteral("exam/7/title"))), Json("seven"));
        QCOMPARE(Test::waitFor(db.get(QStringLiteral("approvedKeys/exam"))), (Json{{"7", true}}));
        QCOMPARE(Test::waitFor(db.get(QStringLiteral("systemConfig/activeQuestionProvider"))), Json("firebase"));
    }

    void coalescedSaveWritesAtomically()
    {
        LocalRealtimeDatabase db(options());
        Test::waitFor(db.set(QStringLiteral("a"), 1));
        m_time.advance(std::chrono::milliseconds(300));
        Test::waitFor(db.set(QStringLiteral("b"), 2));
        m_time.advance(std::chrono::milliseconds(199));
        QVERIFY(!QFile::exists(m_file)); // one write for the whole burst, at its window's end
        m_time.advance(std::chrono::milliseconds(1));
        // Written on the writers' thread.
        QVERIFY(WholeFile::waitForTurns(m_file, std::chrono::seconds(10)));
        const Json stored = parseJson(readFile(m_file));
        QCOMPARE(stored["b"], Json(2));
        QCOMPARE(stored["a"], Json(1));
        QCOMPARE(stored["bank"]["1"]["title"], Json("one"));
        QVERIFY(QDir(m_dir.path()).entryList(QStringList{QFileInfo(m_file).fileName() + QStringLiteral(".*")}).isEmpty()); // no temp files left
    }

    void corruptStoreIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Escaped, not raw: moc trips over unbalanced braces in raw strings.
        QTest::newRow("truncated") << QByteArray("{\"users\":{\"u1\":{\"role\":\"ad");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a map") << QByteArray("[1,2,3]");
        QTest::newRow("bad key") << QByteArray(R"({"a.b":1})");
    }
    void corruptStoreIsKeptAside()
    {
        QFETCH(QByteArray, content);
        writeFile(m_file, content);
        ConsoleCapture console;
        {
            LocalRealtimeDatabase db(options());
            QVERIFY(!db.setAsidePath().isEmpty());
            QCOMPARE(readFile(db.setAsidePath()), content);
            QCOMPARE(Test::waitFor(db.get(QStringLiteral("bank/1/title"))), Json("one"));
            QCOMPARE(console.lines().size(), 1);
            QVERIFY(console.lines()[0].contains(db.setAsidePath()));
            QVERIFY(console.lines()[0].contains(QStringLiteral("starts from its seed")));
            Test::waitFor(db.set(QStringLiteral("after"), true));
        }
        // The fresh store is a new file; the damaged one stays untouched beside it.
        QCOMPARE(parseJson(readFile(m_file))["after"], Json(true));
        const QStringList aside = QDir(m_dir.path()).entryList(QStringList{QFileInfo(m_file).fileName() + QStringLiteral(".corrupt-*")});
        QCOMPARE(aside.size(), 1);
    }

    // A stored number or nesting the parser refuses sets the file aside like any other
    // damage; the rest load as they are.
    void hostileStoreFiles_data() { HostileJson::addRows(); }
    void hostileStoreFiles()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, parses);
        const QByteArray content = "{\"bank\":{\"9\":{\"id\":" + value + "}}}";
        writeFile(m_file, content);
        ConsoleCapture console;
        LocalRealtimeDatabase db(options());
        if (parses) {
            QVERIFY(db.setAsidePath().isEmpty());
            QCOMPARE(Test::waitFor(db.get(QStringLiteral("bank/9/id"))), parseJson(value));
            QCOMPARE(Test::waitFor(db.get(QStringLiteral("bank/1/title"))), Json());
        } else {
            QVERIFY(!db.setAsidePath().isEmpty());
            QCOMPARE(readFile(db.setAsidePath()), content);
            QCOMPARE(Test::waitFor(db.get(QStringLiteral("bank/1/title"))), Json("one"));
            QCOMPARE(console.lines().size(), 1);
            QVERIFY(console.lines()[0].contains(QStringLiteral("FormatException")));
        }
    }

    void listenerSeesCurrentValueThenChanges()
    {
        LocalRealtimeDatabase db(options());
        QList<Json> seen;
        auto sub = db.listen(QStringLiteral("users/u1"), {}, nullptr, [&](const Json &v) { seen << v; });
        QVERIFY(seen.isEmpty()); // delivered on the event loop, never inside listen()
        QCoreApplication::processEvents();
        QCOMPARE(seen, QList<Json>{Json()});

        Test::waitFor(db.set(QStringLiteral("users/u1/name"), "Ann"));
        Test::waitFor(db.set(QStringLiteral("users/u2/name"), "Bob"));     // elsewhere
        Test::waitFor(db.set(QStringLiteral("users/u1/name"), "Ann"));     // no change
        Test::waitFor(db.update(QString(), Json{{"users/u1/role", "viewer"}, {"other", 1}}));
        Test::waitFor(db.remove(QStringLiteral("users")));                 // an ancestor
        QCoreApplication::processEvents();
        QCOMPARE(seen, (QList<Json>{Json(), Json{{"name", "Ann"}}, Json{{"name", "Ann"}, {"role", "viewer"}}, Json()}));

        sub.cancel();
        Test::waitFor(db.set(QStringLiteral("users/u1/name"), "Cy"));
        QCoreApplication::processEvents();
        QCOMPARE(seen.size(), 4);
    }

    void queriedListenerAndCancelInsideCallback()
    {
        LocalRealtimeDatabase db(options());
        QList<Json> firstTwo;
        auto sub = db.listen(QStringLiteral("scores"), RealtimeQuery().orderByValue().limitToLast(2), nullptr,
                             [&](const Json &v) { firstTwo << v; });
        Test::waitFor(db.update(QStringLiteral("scores"), Json{{"a", 1}, {"b", 5}, {"c", 3}}));
        Test::waitFor(db.set(QStringLiteral("scores/a"), 2)); // outside the window: no delivery
        QCoreApplication::processEvents();
        QCOMPARE(firstTwo, (QList<Json>{Json(), Json{{"c", 3}, {"b", 5}}}));

        Subscription self;
        int calls = 0;
        self = db.listen(QStringLiteral("x"), {}, nullptr, [&](const Json &) {
            ++calls;
            self.cancel();
        });
        Test::waitFor(db.set(QStringLiteral("x"), 1)); // queued before the first delivery ran
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void listenerEndsWithItsContextOrTheDatabase()
    {
        LocalRealtimeDatabase db(options());
        int calls = 0;
        auto context = std::make_unique<QObject>();
        auto sub = db.listen(QStringLiteral("x"), {}, context.get(), [&](const Json &) { ++calls; });
        Test::waitFor(db.set(QStringLiteral("x"), 1));
        context.reset();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
        QVERIFY(!sub.isActive());

        Subscription outliving;
        {
            LocalRealtimeDatabase gone(options());
            outliving = gone.listen(QStringLiteral("x"), {}, nullptr, [&](const Json &) { ++calls; });
        }
        QCoreApplication::processEvents();
        outliving.cancel();
        QCOMPARE(calls, 0);
    }

    void pushMakesOrderedKeys()
    {
        LocalRealtimeDatabase db(options());
        QStringList keys;
        for (int i = 0; i < 3; ++i)
            keys << Test::waitFor(db.push(QStringLiteral("discussions/exam/7"), Json{{"text", i}}));
        m_time.advance(std::chrono::milliseconds(1));
        keys << Test::waitFor(db.push(QStringLiteral("discussions/exam/7"), Json{{"text", 3}}));
        const Json all = Test::waitFor(db.get(QStringLiteral("discussions/exam/7"), RealtimeQuery().orderByKey()));
        QStringList stored;
        int i = 0;
        for (const auto &[k, v] : all.items()) {
            stored << QString::fromStdString(k);
            QCOMPARE(v["text"], Json(i++));
        }
        QCOMPARE(stored, keys);
        for (const auto &k : keys)
            QCOMPARE(k.size(), 20);
    }

    // The app's end keeps one bound: a save stalled at quit is waited for by
    // QuitWork::finish, and the destructor after it waits only for what is left of that
    // deadline (nothing once finish has given up), never for a bound of its own. The
    // save still lands once the disk answers.
    void endKeepsOneBound_data()
    {
        QTest::addColumn<bool>("savingAtFinish"); // else only the destructor saves
        QTest::addColumn<int>("limit");           // ms given to finish
        QTest::newRow("finish gives up on a stalled save") << true << 300;
        QTest::newRow("the destructor's save stalls") << false << 800;
    }
    void endKeepsOneBound()
    {
        using namespace std::chrono_literals;
        QFETCH(bool, savingAtFinish);
        QFETCH(int, limit);
        ConsoleCapture console;
        QElapsedTimer sinceEnd;
        {
            WholeFile::FaultForTests stalled(2500ms, QFileInfo(m_file).fileName());
            LocalRealtimeDatabase db(options());
            Test::waitFor(db.set(QStringLiteral("a"), 1));
            if (savingAtFinish) {
                m_time.advance(options().saveDelay);
                QVERIFY(QTest::qWaitFor([&] { return stalled.hits() > 0; }));
            }
            sinceEnd.start();
            QCOMPARE(QuitWork::finish(std::chrono::milliseconds(limit)), !savingAtFinish);
        }
        const qint64 took = sinceEnd.elapsed();
        QVERIFY2(took < limit + 1000, qPrintable(QStringLiteral("the end took %1 ms").arg(took)));
        if (!savingAtFinish)
            QVERIFY2(took >= limit / 2, qPrintable(QStringLiteral("the destructor left after %1 ms").arg(took)));
        QCOMPARE(console.matching(QStringLiteral("Still saving")).size(), 1);
        QVERIFY(WholeFile::waitForTurns(m_file, 10s));
        QCOMPARE(parseJson(readFile(m_file))["a"], Json(1));
        // The test goes on, and with it the app: its end is over.
        QCoreApplication::processEvents();
        QCOMPARE(QuitWork::left(), QuitWork::bound);
    }

    void badRequestsFailAndChangeNothing()
    {
        LocalRealtimeDatabase db(options());
        const Json before = Test::waitFor(db.get(QString()));
        using Code = RealtimeDatabaseError::Code;
        QCOMPARE(failureOf(db.remove(QString())), Code::InvalidArgument);
        QCOMPARE(failureOf(db.set(QString(), nullptr)), Code::InvalidArgument);
        QCOMPARE(failureOf(db.get(QStringLiteral("/bank"))), Code::InvalidArgument);
        QCOMPARE(failureOf(db.remove(QStringLiteral("bank/"))), Code::InvalidArgument);
        QCOMPARE(failureOf(db.set(QStringLiteral("bank/1"), Json{{"a#b", 1}})), Code::InvalidArgument);
        QCOMPARE(failureOf(db.update(QString(), Json{{"bank/1/title", "x"}, {"bank", nullptr}})), Code::InvalidArgument);
        QCOMPARE(failureOf(db.push(QStringLiteral("a[0]"), 1)), Code::InvalidArgument);
        QCOMPARE(Test::waitFor(db.get(QString())), before);
    }
};

SIMTRIAL_TEST_SUITE(LocalRealtimeDatabaseTest);
#include "local_realtime_database_test.moc"
