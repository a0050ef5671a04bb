#include "core/console.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "support/test_main.h"

#include "await_task.h"
#include <QDir>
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

// Captures console lines for the life of the object.
struct ConsoleCapture {
    QStringList lines;
    Console::Sink previous;
    ConsoleCapture() { previous = Console::setSink([this](const QString &l) { lines << l; }); }
    ~ConsoleCapture() { Console::setSink(previous); }
};

template <typename T>
RealtimeDatabaseError::Code failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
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
    qint64 m_now = 1700000000000;

    LocalRealtimeDatabase::Options options(int saveDelayMs = 60000)
    {
        LocalRealtimeDatabase::Options o;
        o.filePath = m_file;
        o.seed = smallSeed;
        o.clock = [this] { return m_now; };
        o.saveDelayMs = saveDelayMs;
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
            QCOMPARE(awaitTask(db.get(QStringLiteral("bank/1/title"))), Json("one"));
            awaitTask(db.set(QStringLiteral("users/u1"), Json{{"role", "admin"}, {"createdAt", RealtimeDatabase::serverTimestamp()}}));
            awaitTask(db.remove(QStringLiteral("bank/1")));
            awaitTask(db.update(QString(), Json{{"approvedKeys/exam/7", true}, {"exam/7/title", "seven"}}));
            // The long coalescing window has not run: only the destructor writes.
        }
        QVERIFY(QFile::exists(m_file));
        LocalRealtimeDatabase db(options());
        QCOMPARE(awaitTask(db.get(QStringLiteral("users/u1"))),
                 (Json{{"createdAt", m_now}, {"role", "admin"}}));
        QCOMPARE(awaitTask(db.get(QStringLiteral("bank"))), Json()); // the seed is not applied again
        QCOMPARE(awaitTask(db.get(QStringLiteral("exam/7/title"))), Json("seven"));
        QCOMPARE(awaitTask(db.get(QStringLiteral("approvedKeys/exam"))), (Json{{"7", true}}));
        QCOMPARE(awaitTask(db.get(QStringLiteral("systemConfig/activeQuestionProvider"))), Json("firebase"));
    }

    void coalescedSaveWritesAtomically()
    {
        LocalRealtimeDatabase db(options(0));
        awaitTask(db.set(QStringLiteral("a"), 1));
        awaitTask(db.set(QStringLiteral("b"), 2));
        QTRY_VERIFY(readFile(m_file).contains("\"b\":2"));
        const Json stored = parseJson(readFile(m_file));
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
            QCOMPARE(awaitTask(db.get(QStringLiteral("bank/1/title"))), Json("one"));
            QCOMPARE(console.lines.size(), 1);
            QVERIFY(console.lines[0].contains(db.setAsidePath()));
            QVERIFY(console.lines[0].contains(QStringLiteral("starts from its seed")));
            awaitTask(db.set(QStringLiteral("after"), true));
        }
        // The fresh store is a new file; the damaged one stays untouched beside it.
        QCOMPARE(parseJson(readFile(m_file))["after"], Json(true));
        const QStringList aside = QDir(m_dir.path()).entryList(QStringList{QFileInfo(m_file).fileName() + QStringLiteral(".corrupt-*")});
        QCOMPARE(aside.size(), 1);
    }

    void listenerSeesCurrentValueThenChanges()
    {
        LocalRealtimeDatabase db(options());
        QList<Json> seen;
        auto sub = db.listen(QStringLiteral("users/u1"), {}, [&](const Json &v) { seen << v; });
        QVERIFY(seen.isEmpty()); // delivered on the event loop, never inside listen()
        QCoreApplication::processEvents();
        QCOMPARE(seen, QList<Json>{Json()});

        awaitTask(db.set(QStringLiteral("users/u1/name"), "Ann"));
        awaitTask(db.set(QStringLiteral("users/u2/name"), "Bob"));     // elsewhere
        awaitTask(db.set(QStringLiteral("users/u1/name"), "Ann"));     // no change
        awaitTask(db.update(QString(), Json{{"users/u1/role", "viewer"}, {"other", 1}}));
        awaitTask(db.remove(QStringLiteral("users")));                 // an ancestor
        QCoreApplication::processEvents();
        QCOMPARE(seen, (QList<Json>{Json(), Json{{"name", "Ann"}}, Json{{"name", "Ann"}, {"role", "viewer"}}, Json()}));

        sub.cancel();
        awaitTask(db.set(QStringLiteral("users/u1/name"), "Cy"));
        QCoreApplication::processEvents();
        QCOMPARE(seen.size(), 4);
    }

    void queriedListenerAndCancelInsideCallback()
    {
        LocalRealtimeDatabase db(options());
        QList<Json> firstTwo;
        auto sub = db.listen(QStringLiteral("scores"), RealtimeQuery().orderByValue().limitToLast(2),
                             [&](const Json &v) { firstTwo << v; });
        awaitTask(db.update(QStringLiteral("scores"), Json{{"a", 1}, {"b", 5}, {"c", 3}}));
        awaitTask(db.set(QStringLiteral("scores/a"), 2)); // outside the window: no delivery
        QCoreApplication::processEvents();
        QCOMPARE(firstTwo, (QList<Json>{Json(), Json{{"c", 3}, {"b", 5}}}));

        RealtimeSubscription self;
        int calls = 0;
        self = db.listen(QStringLiteral("x"), {}, [&](const Json &) {
            ++calls;
            self.cancel();
        });
        awaitTask(db.set(QStringLiteral("x"), 1)); // queued before the first delivery ran
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void subscriptionOutlivesDatabase()
    {
        RealtimeSubscription sub;
        int calls = 0;
        {
            LocalRealtimeDatabase db(options());
            sub = db.listen(QStringLiteral("x"), {}, [&](const Json &) { ++calls; });
        }
        QCoreApplication::processEvents();
        sub.cancel();
        QCOMPARE(calls, 0);
    }

    void pushMakesOrderedKeys()
    {
        LocalRealtimeDatabase db(options());
        QStringList keys;
        for (int i = 0; i < 3; ++i)
            keys << awaitTask(db.push(QStringLiteral("discussions/exam/7"), Json{{"text", i}}));
        ++m_now;
        keys << awaitTask(db.push(QStringLiteral("discussions/exam/7"), Json{{"text", 3}}));
        const Json all = awaitTask(db.get(QStringLiteral("discussions/exam/7"), RealtimeQuery().orderByKey()));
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

    void badRequestsFailAndChangeNothing()
    {
        LocalRealtimeDatabase db(options());
        const Json before = awaitTask(db.get(QString()));
        using Code = RealtimeDatabaseError::Code;
        QCOMPARE(failureOf(db.remove(QString())), Code::InvalidArgument);
        QCOMPARE(failureOf(db.set(QString(), nullptr)), Code::InvalidArgument);
        QCOMPARE(failureOf(db.get(QStringLiteral("/bank"))), Code::InvalidArgument);
        QCOMPARE(failureOf(db.remove(QStringLiteral("bank/"))), Code::InvalidArgument);
        QCOMPARE(failureOf(db.set(QStringLiteral("bank/1"), Json{{"a#b", 1}})), Code::InvalidArgument);
        QCOMPARE(failureOf(db.update(QString(), Json{{"bank/1/title", "x"}, {"bank", nullptr}})), Code::InvalidArgument);
        QCOMPARE(failureOf(db.push(QStringLiteral("a[0]"), 1)), Code::InvalidArgument);
        QCOMPARE(awaitTask(db.get(QString())), before);
    }
};

SIMTRIAL_TEST_SUITE(LocalRealtimeDatabaseTest);
#include "local_realtime_database_test.moc"
