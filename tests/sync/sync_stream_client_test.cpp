/*
 * Drives the sync client end to end against an in-process fake service and a real encrypted
 * database in a temporary directory, then checks the stored rows, the published status and the
 * requests sent. Each test builds its own Fixture, connects the client through a scripted
 * connector, feeds it protocol lines by script or by hand, and waits with pumpUntil for the
 * effect. Retry pauses run on a ManualClock, so they end when a test advances it, not when real
 * time passes. That makes order matter: a test waits for a failure or disconnect to be reported
 * before it moves the clock.
 */
#include "sync_test_util.h"

#include "core/clock.h"
#include "core/http_client.h"
#include "platform/sqlcipher/sql_watch.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "platform/sync/sync_stream_client.h"
#include "services/powersync_schema.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Flattens each row to "id=title", for example "101=First", so one list comparison checks ids,
// titles and order together. Both columns must be selected and hold text, since at() and
// get<std::string>() throw otherwise.
QStringList titles(const QList<Json> &rows)
{
    QStringList out;
    for (const Json &row : rows)
        out << toQString(row.at("id").get<std::string>()) + QLatin1Char('=') + toQString(row.at("title").get<std::string>());
    return out;
}

} // namespace

class SyncStreamClientTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // Declaration order matters, because members are destroyed in reverse. The directory goes
        // last, after the database file in it is closed, and the clock and HTTP client outlive the
        // sync client that is given raw pointers to them.
        QTemporaryDir dir;
        ManualClock time;
        HttpClient http;
        FakeSyncService service;
        std::unique_ptr<SqlCipherDatabase> db;
        std::unique_ptr<SyncStreamClient> client;
        std::shared_ptr<ScriptedConnector> connector;
        QList<SyncStatus> statuses;
        Subscription subscription;

        // writer: checkpoints go through a second connection on a thread of their own.
        explicit Fixture(bool writer = false)
        {
            const QString path = dir.filePath(QStringLiteral("sync.db"));
            db = SqlCipherDatabase::open(path, "test-key");
            // The tables must exist before a test's watch or query names them, and before the
            // client writes synced rows.
            createSchemaTables(*db);
            SyncStreamClient::Options options;
            options.http = &http;
            // One ManualClock serves as both clock and timer source, so the time the client reads
            // and the moment its timers fire move together.
            options.clock = &time;
            options.timers = &time;
            if (writer)
                options.openWriter = [path] { return SqlCipherDatabase::open(path, "test-key"); };
            client = std::make_unique<SyncStreamClient>(*db, syncedColumns(), options);
            subscription = client->statusStream().subscribe(nullptr, [this](const SyncStatus &s) { statuses << s; });
            connector = std::make_shared<ScriptedConnector>(service.endpoint());
        }
        ~Fixture()
        {
            // The client holds a reference to the database, so it has to go first. Doing this in
            // the destructor body also ends it while the status list and connector still exist, so
            // a status published during shutdown has somewhere to go.
            client.reset();
            db.reset();
        }
        QList<Json> rows(const QString &sql) { return db->query(sql); }
        int requestCount() const { return int(service.streamRequests().size()); }
    };

    // Checkpoints applied on the caller's connection, or on a writer thread.
    static void writerColumn()
    {
        // Qt Test runs the test function once per row, so whatever uses this column must pass with
        // identical results in both modes.
        QTest::addColumn<bool>("writer");
        QTest::newRow("caller's connection") << false;
        QTest::newRow("writer thread") << true;
    }

private Q_SLOTS:
    // Points QStandardPaths at test locations, which keeps the run away from the user's own
    // application data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void completedCheckpointsLandRowsAndFireWatches_data() { writerColumn(); }
    void completedCheckpointsLandRowsAndFireWatches()
    {
        QFETCH(bool, writer);
        Fixture f(writer);
        f.service.setScript(firstCheckpointScript());
        // Created before connecting so that it sees the first checkpoint land, and declared after
        // the fixture so that it is destroyed before the database it points to.
        SqlWatch watch(f.db.get(), QStringLiteral("SELECT id, title FROM Questions ORDER BY id"), {},
                       {QStringLiteral("Questions")});
        QList<QStringList> seen;
        connect(&watch, &SqlWatch::changed, this, [&] { seen << titles(watch.rows()); });

        f.client->connectWith(f.connector);
        // The emptiness check comes first because last() on an empty list is not allowed. Later
        // waits can omit it, since the list never shrinks.
        QVERIFY(pumpUntil([&] { return !seen.isEmpty() && seen.last().size() == 2; }));
        QCOMPARE(seen.last(), (QStringList{QStringLiteral("101=First"), QStringLiteral("102=Second")}));
        QCOMPARE(f.rows(QStringLiteral("SELECT username FROM Discussions")).size(), 1);
        QVERIFY(f.client->currentStatus().connected);
        QVERIFY(f.client->currentStatus().lastSyncedAt.has_value());
        QVERIFY(f.client->hasSynced());

        // The request names the protocol's fields and the connector's token.
        const FakeRequest request = f.service.streamRequests().first();
        QCOMPARE(request.header("Authorization"), QByteArray("Token token-1"));
        // A new database holds no buckets, so the client has no position to continue from and
        // sends an empty list.
        QCOMPARE(request.json()["buckets"], Json::array());
        QCOMPARE(request.json()["raw_data"], true);

        // A diff on the open stream: one row removed, one replaced, with a move in between.
        FakeStream *stream = f.service.waitForStream();
        QVERIFY(stream);
        // The checksum covers the whole bucket, not just the new operations: 60 from the first
        // checkpoint plus 4, 5 and 6 for the remove, move and put gives 75. The move changes no
        // row but still counts.
        stream->sendJson(FakeSyncService::checkpointDiff(6, {{QStringLiteral("questions"), 60 + 4 + 5 + 6}}));
        stream->sendJson(FakeSyncService::data(
            QStringLiteral("questions"),
            {FakeSyncService::remove(4, QStringLiteral("Questions"), QStringLiteral("101"), 4),
             FakeSyncService::move(5, 5),
             FakeSyncService::put(6, QStringLiteral("Questions"), QStringLiteral("102"),
                                  questionRow(QStringLiteral("exam-1"), QStringLiteral("Second, edited")), 6)}));
        // Nothing lands before the checkpoint is complete.
        QVERIFY(pumpUntil([&] { return f.client->currentStatus().downloading; }));
        QCOMPARE(f.rows(QStringLiteral("SELECT id FROM Questions")).size(), 2);
        stream->sendJson(FakeSyncService::checkpointComplete(6));
        QVERIFY(pumpUntil([&] { return seen.last().size() == 1; }));
        QCOMPARE(seen.last(), QStringList{QStringLiteral("102=Second, edited")});
        QCOMPARE(f.rows(QStringLiteral("SELECT last_op_id FROM ps_buckets")).first()["last_op_id"], 6);

        // A reconnection asks to continue after what it holds.
        stream->finish();
        QVERIFY(pumpUntil([&] { return !f.client->currentStatus().connected; }));
        // The retry pause has to be running before the clock moves, hence the wait for the
        // disconnect above.
        f.time.advance(1s);
        QVERIFY(pumpUntil([&] { return f.requestCount() == 2; }));
        const Json buckets = f.service.streamRequests().last().json()["buckets"];
        // The position is the last applied operation, 6, sent as a string although ps_buckets
        // stores it as a number. The extra parentheses keep the braces' commas from splitting the
        // macro's arguments.
        QCOMPARE(buckets, (Json::array({Json{{"name", "questions"}, {"after", "6"}}})));
    }

    // A first checkpoint's data line of megabytes is parsed off the window's thread; the
    // lines after it, and the stream's end, still come in order. The last line has no
    // newline: the end of the stream completes it.
    void largeDataLineKeepsLineOrder_data() { writerColumn(); }
    void largeDataLineKeepsLineOrder()
    {
        QFETCH(bool, writer);
        Fixture f(writer);
        // An empty script leaves the sending to the test, which needs control over the exact bytes
        // and line ends.
        f.service.setScript({});
        const QString padding(1000, QLatin1Char('x'));
        QList<Json> ops;
        qint64 sum = 0;
        for (int i = 1; i <= 400; ++i) {
            ops << FakeSyncService::put(i, QStringLiteral("Questions"), QString::number(1000 + i),
                                        questionRow(QStringLiteral("exam-1"), QString::number(i) + padding), i);
            // Operation i carries checksum i, so the bucket's total is 1 + 2 + ... + 400 = 80200.
            sum += i;
        }
        const QByteArray data = dumpJson(FakeSyncService::data(QStringLiteral("questions"), ops));
        // Guards the premise of the test: 400 titles of over 1000 characters each exceed 262144
        // bytes. If the padding shrank, the large-line path might no longer be exercised.
        QVERIFY(data.size() > 256 * 1024);

        f.client->connectWith(f.connector);
        FakeStream *stream = f.service.waitForStream();
        QVERIFY(stream);
        // The three lines use three endings: a bare newline, a carriage return with newline, and
        // none.
        stream->send(dumpJson(FakeSyncService::checkpoint(400, {{QStringLiteral("questions"), sum}})) + '\n' + data
                     + "\r\n" + dumpJson(FakeSyncService::checkpointComplete(400)));
        stream->finish();
        // Syncing completes only if the unterminated last line is handled, and handled after the
        // large line before it.
        QVERIFY(pumpUntil([&] { return f.client->hasSynced(); }));
        QCOMPARE(f.rows(QStringLiteral("SELECT id FROM Questions")).size(), 400);
        QCOMPARE(f.client->currentStatus().errorKind, SyncStatus::ErrorKind::None);
    }

    void checkpointWithWrongChecksumIsRefused_data() { writerColumn(); }
    void checkpointWithWrongChecksumIsRefused()
    {
        QFETCH(bool, writer);
        Fixture f(writer);
        QList<Json> script = firstCheckpointScript();
        // One more than the 60 that the scripted operations add up to, so the data arrives intact
        // but the totals disagree.
        script[0] = FakeSyncService::checkpoint(3, {{QStringLiteral("questions"), 61}});
        f.service.setScript(script);
        f.client->connectWith(f.connector);
        QVERIFY(pumpUntil([&] { return f.client->currentStatus().hasError(); }));
        QCOMPARE(f.client->currentStatus().errorKind, SyncStatus::ErrorKind::Protocol);
        QVERIFY(f.client->currentStatus().error.contains(QLatin1String("questions")));
        QVERIFY(f.rows(QStringLiteral("SELECT id FROM Questions")).isEmpty());
        // The bucket's record must be absent as well as its rows. A position kept from the refused
        // data would make the next request skip operations that were never stored.
        QVERIFY(f.rows(QStringLiteral("SELECT name FROM ps_buckets")).isEmpty());
        QVERIFY(!f.client->hasSynced());

        // The next attempt, after the pause, downloads the bucket from the start.
        f.service.setScript(firstCheckpointScript());
        f.time.advance(1s);
        QVERIFY(pumpUntil([&] { return f.rows(QStringLiteral("SELECT id FROM Questions")).size() == 2; }));
        QCOMPARE(f.service.streamRequests().last().json()["buckets"], Json::array());
    }

    void clearAndBucketRemovalDropRowsNoBucketHolds()
    {
        Fixture f;
        f.service.setScript(firstCheckpointScript());
        f.client->connectWith(f.connector);
        QVERIFY(pumpUntil([&] { return f.rows(QStringLiteral("SELECT id FROM Questions")).size() == 2; }));
        FakeStream *stream = f.service.waitForStream();
        QVERIFY(stream);
        // A second bucket also holds 102; the first is cleared down to nothing.
        stream->sendJson(FakeSyncService::checkpointDiff(
            8, {{QStringLiteral("questions"), 100}, {QStringLiteral("extra"), 7}}));
        stream->sendJson(FakeSyncService::data(QStringLiteral("extra"),
                                               {FakeSyncService::put(7, QStringLiteral("Questions"), QStringLiteral("102"),
                                                                     questionRow(QStringLiteral("exam-1"), QStringLiteral("Kept")), 7)}));
        // A clear restarts the bucket's checksum at its own value, so the checkpoint above expects
        // 100 rather than 60 + 100. The other bucket's total is just its single put, 7.
        stream->sendJson(FakeSyncService::data(QStringLiteral("questions"), {FakeSyncService::clear(8, 100)}));
        stream->sendJson(FakeSyncService::checkpointComplete(8));
        // Row 101 loses its last holder and goes, while 102 survives through the second bucket and
        // takes that bucket's title.
        QVERIFY(pumpUntil([&] { return f.rows(QStringLiteral("SELECT id FROM Questions")).size() == 1; }));
        QCOMPARE(titles(f.rows(QStringLiteral("SELECT id, title FROM Questions"))), QStringList{QStringLiteral("102=Kept")});
        QVERIFY(f.rows(QStringLiteral("SELECT id FROM Discussions")).isEmpty());

        // A full checkpoint without "extra" removes that bucket and its last row.
        stream->sendJson(FakeSyncService::checkpoint(9, {{QStringLiteral("questions"), 100}}));
        stream->sendJson(FakeSyncService::checkpointComplete(9));
        QVERIFY(pumpUntil([&] { return f.rows(QStringLiteral("SELECT id FROM Questions")).isEmpty(); }));
        // The bucket left over is "questions", which stays recorded although it holds no rows.
        QCOMPARE(f.rows(QStringLiteral("SELECT name FROM ps_buckets")).size(), 1);
    }

    void expiredTokenReconnectsWithFreshCredentials()
    {
        Fixture f;
        f.service.setScript(firstCheckpointScript());
        f.client->connectWith(f.connector);
        FakeStream *stream = f.service.waitForStream();
        QVERIFY(stream);
        stream->sendJson(FakeSyncService::keepAlive(30));
        stream->sendJson(FakeSyncService::keepAlive(0));
        // The clock is not advanced here, so this reconnection has to come without the one-second
        // pause that follows a failure or an ended stream.
        QVERIFY(pumpUntil([&] { return f.requestCount() == 2; }));
        QCOMPARE(f.service.streamRequests().last().header("Authorization"), QByteArray("Token token-2"));
    }

    void failuresAreReportedByKindAndRetriedWithBackOff_data()
    {
        // The enums travel as int, which spares registering them as metatypes for the data table.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        // A refused connection yields no response, so the status is 0.
        QTest::newRow("refused") << int(FakeSyncService::Mode::Refuse) << 0 << int(SyncStatus::ErrorKind::ConnectionRefused);
        QTest::newRow("server error") << int(FakeSyncService::Mode::Fail) << 500 << int(SyncStatus::ErrorKind::Http);
        QTest::newRow("unauthorized") << int(FakeSyncService::Mode::Fail) << 401 << int(SyncStatus::ErrorKind::Unauthorized);
    }
    void failuresAreReportedByKindAndRetriedWithBackOff()
    {
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(int, kind);
        Fixture f;
        f.service.setMode(FakeSyncService::Mode(mode), status);
        // The connector took its endpoint when the fixture was built, so it is read again after
        // the mode change.
        f.connector->endpoint = f.service.endpoint();
        f.client->connectWith(f.connector);
        QVERIFY(pumpUntil([&] { return f.client->currentStatus().hasError(); }));
        QCOMPARE(int(f.client->currentStatus().errorKind), kind);
        QCOMPARE(f.client->currentStatus().isUnreachable(), kind == int(SyncStatus::ErrorKind::ConnectionRefused));
        // The connector's tokens start with "token-", so this prefix catches whichever one might
        // slip into the status text.
        QVERIFY(!f.client->currentStatus().toString().contains(QLatin1String("token-")));
        QCOMPARE(f.connector->fetches, 1);

        // First pause 1 s, then 2 s; each attempt fetches credentials again.
        f.time.advance(999ms);
        QCOMPARE(f.connector->fetches, 1);
        f.time.advance(1ms);
        QVERIFY(pumpUntil([&] { return f.connector->fetches == 2 && f.client->currentStatus().hasError(); }));
        f.time.advance(1999ms);
        QCOMPARE(f.connector->fetches, 2);
        f.time.advance(1ms);
        QVERIFY(pumpUntil([&] { return f.connector->fetches == 3; }));

        f.client->disconnectSync();
        // A minute is far longer than either pause above, so a retry left pending after the
        // disconnect would show up as a fourth fetch.
        f.time.advance(1min);
        QCOMPARE(f.connector->fetches, 3);
    }

    void unknownHostIsReportedAsSuch()
    {
        Fixture f;
        // The .invalid domain is reserved and never resolves. The lookup runs in real time,
        // outside the manual clock, so the wait below gets its own limit.
        f.connector->endpoint = QStringLiteral("http://sync-instance.invalid");
        f.client->connectWith(f.connector);
        QVERIFY(pumpUntil([&] { return f.client->currentStatus().hasError(); }, 8000));
        QCOMPARE(f.client->currentStatus().errorKind, SyncStatus::ErrorKind::HostNotFound);
        QVERIFY(f.client->currentStatus().isUnreachable());
    }

    void endpointWithoutHostIsRefusedByTheClient()
    {
        Fixture f;
        // This URL does have a host; what differs from the other endpoints is the ftp scheme. The
        // refusal counts as a fault in what the connector supplied, hence the Credentials kind
        // rather than a network one.
        f.connector->endpoint = QStringLiteral("ftp://files.example");
        f.client->connectWith(f.connector);
        QVERIFY(pumpUntil([&] { return f.client->currentStatus().hasError(); }));
        QCOMPARE(f.client->currentStatus().errorKind, SyncStatus::ErrorKind::Credentials);
        QCOMPARE(f.requestCount(), 0);
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included here, after the complete
// class.
SIMTRIAL_TEST_SUITE(SyncStreamClientTest);
#include "sync_stream_client_test.moc"
