/*
 * Exercises the encrypted database wrapper on real files: opening with right and wrong keys,
 * binding values, transactions, live queries and background reads. Each test starts with a new
 * file opened as m_db, and tests that need a second connection open the same path with the same
 * key. A watch runs either on m_db itself, where drainEvents is enough to bring its result, or
 * through a SqlReader, where the test has to wait with a time limit. For the reader tests
 * ReaderGate can hold back the opening of the connection, so that writes, closings and deletions
 * happen while a read is pending; the tests then count the signals that arrive.
 */
#include "powersync_test_util.h"

#include "platform/sqlcipher/sql_reader.h"
#include "platform/sqlcipher/sql_statement.h"
#include "platform/sqlcipher/sql_transaction.h"
#include "platform/sqlcipher/sql_watch.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <future>
#include <limits>

namespace {

// Two different keys. The databases of this suite are made with kKey; kOtherKey is there to be
// refused.
const QByteArray kKey = QByteArrayLiteral("dGVzdC1rZXktb2Ytc3FsY2lwaGVyLXRlc3RzLTAwMDE=");
const QByteArray kOtherKey = QByteArrayLiteral("b3RoZXIta2V5LW9mLXNxbGNpcGhlci10ZXN0cy0wMDI=");

// A file that cannot be opened gives the same empty result as an empty file, so a caller that
// looks for missing text must check the size first.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString t(const Json &v) { return textOf(v); }

// A row without a name still adds an entry, so the list is as long as the rows.
QStringList names(const QList<Json> &rows)
{
    QStringList out;
    for (const Json &row : rows)
        out << textOf(row.value("name", Json()));
    return out;
}

// Opens a reader's connection once the test lets it, so a read can be held in flight
// while the test writes; the first open can be made to fail.
struct ReaderGate {
    // The promise, future and counter are shared or copied into the opener, so a reader can still
    // use its copies after the test's ReaderGate is gone.
    std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
    // get_future may be called once per promise, so the shared future is made here and copied for
    // each opener. It must stay declared after gate, since members are initialised in order of
    // declaration.
    std::shared_future<void> open = gate->get_future().share();
    // Counts attempts to open, failed ones included.
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);

    SqlReader::Opener opener(const QString &path, bool failFirst = false) const
    {
        return [path, failFirst, open = open, opens = opens] {
            // This wait has no time limit: a thread that comes here stays until release is called.
            open.wait();
            // fetch_add returns the count before adding, so the first attempt alone sees 0. With
            // failFirst the first open throws and the second goes through. The counter stands on
            // the left of && so that it rises in either case.
            if (opens->fetch_add(1) == 0 && failFirst)
                throw SqlError(QStringLiteral("disk gone"), 10);
            return SqlCipherDatabase::open(path, kKey);
        };
    }
    // May be called once per gate, since a second set_value throws. Afterwards the future stays
    // ready and later opens pass straight through.
    void release() const { gate->set_value(); }
};

// Waits until every read queued on reader so far has been delivered (reads run in order).
void settle(SqlReader &reader)
{
    // The query serves as a marker behind the earlier reads. The wait runs the event loop, which
    // the delivery needs. On a time-out the macro returns from settle alone, and the calling test
    // goes on.
    QObject receiver;
    bool done = false;
    reader.query(&receiver, QStringLiteral("SELECT 1"), {}, [&done](const SqlReader::Result &) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
}

} // namespace

class SqlCipherDatabaseTest : public QObject {
    Q_OBJECT
private:
    // Declared before m_db, so that the database is closed before the folder is removed.
    QTemporaryDir m_dir;
    QString m_path;
    // Keeps file names apart when one test function runs for several data rows: the function name
    // stays the same, but the number goes from, say, 7 to 8.
    int m_files = 0;
    std::unique_ptr<SqlCipherDatabase> m_db;

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so no test sees
    // rows left by another.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
                                QString::number(++m_files) + QStringLiteral(".db"));
        m_db = SqlCipherDatabase::open(m_path, kKey);
        // Column v has no declared type, so SQLite keeps the storage class of each bound value.
        // typedBindsRoundTrip depends on that.
        m_db->execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, v)"));
        m_db->execute(QStringLiteral("CREATE TABLE other (x)"));
    }
    // Several tests have already reset m_db by now; resetting an empty pointer does nothing.
    void cleanup() { m_db.reset(); }

    void fileIsEncrypted()
    {
        // The file format defaults differ between major versions of SQLCipher, so a change of
        // library version has to show up here.
        QVERIFY(m_db->cipherVersion().startsWith(QLatin1String("3.4")));
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES (?)"), {"plaintext-needle-1234"});
        m_db.reset(); // checkpoints the write-ahead log into the file

        const QByteArray bytes = fileBytes(m_path);
        // Comes before the searches below, because an unreadable or empty file would pass all
        // three of them.
        QVERIFY(bytes.size() >= 1024);
        QVERIFY(!bytes.startsWith(QByteArrayLiteral("SQLite format 3")));
        QVERIFY(!bytes.contains(QByteArrayLiteral("plaintext-needle")));
        QVERIFY(!bytes.contains(QByteArrayLiteral("CREATE TABLE")));

        // Opening again shows that the text really is in the file and readable with the key. It
        // also gives a new connection: synchronous and journal_size_limit are not stored in the
        // file, so their values below come from opening it. 6291456 bytes is 6 MiB.
        m_db = SqlCipherDatabase::open(m_path, kKey);
        QCOMPARE(t(m_db->query(QStringLiteral("SELECT name FROM t")).value(0)["name"]), QStringLiteral("plaintext-needle-1234"));
        QCOMPARE(t(m_db->queryFirst(QStringLiteral("PRAGMA journal_mode"))->front()), QStringLiteral("wal"));
        QCOMPARE(t(m_db->queryFirst(QStringLiteral("PRAGMA synchronous"))->front()), QStringLiteral("1")); // NORMAL
        QCOMPARE(t(m_db->queryFirst(QStringLiteral("PRAGMA journal_size_limit"))->front()), QStringLiteral("6291456"));
    }

    void wrongKeyIsNotADatabase()
    {
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('kept')"));
        // Closed before the snapshot, so that the comparison below is made on a file nobody has
        // open.
        m_db.reset();
        const QByteArray before = fileBytes(m_path);

        // Written as try and catch because the exception itself is looked at: its code, and that
        // its message does not give the key away.
        try {
            SqlCipherDatabase::open(m_path, kOtherKey);
            QFAIL("a wrong key opened the database");
        } catch (const NotADatabaseError &e) {
            QCOMPARE(e.code(), 26); // SQLITE_NOTADB
            QVERIFY(!e.message().contains(QString::fromLatin1(kOtherKey)));
        }
        // The refused open must not have changed a byte, and the right key must still find the
        // row.
        QCOMPARE(fileBytes(m_path), before);
        m_db = SqlCipherDatabase::open(m_path, kKey);
        QCOMPARE(m_db->query(QStringLiteral("SELECT name FROM t")).size(), 1);
    }

    void garbageFileIsNotADatabase()
    {
        const QString path = m_dir.filePath(QStringLiteral("garbage.db"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The content must not be empty, since SQLite takes an empty file for a new database. It
        // has no SQLite header either, so the expected error is NotADatabaseError and not the one
        // for unencrypted files.
        f.write(QByteArray(4096, '\x5a'));
        f.close();
        QVERIFY_THROWS_EXCEPTION(NotADatabaseError, SqlCipherDatabase::open(path, kKey));
    }

    void plainSqliteFileIsRefused()
    {
        const QString path = m_dir.filePath(QStringLiteral("plain.db"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray page(4096, '\0');
        // The length 16 takes in the zero byte that ends the header. Without it the text would
        // stop at 15 bytes and the page would shrink to 4095.
        page.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        f.write(page);
        f.close();

        try {
            SqlCipherDatabase::open(path, kKey);
            QFAIL("a plain SQLite file was opened");
        } catch (const UnencryptedDatabaseError &e) {
            QVERIFY(e.message().contains(QLatin1String("unencrypted")));
        }
        QCOMPARE(fileBytes(path), page); // untouched
    }

    void emptyKeyIsRefused()
    {
        const QString path = m_dir.filePath(QStringLiteral("nokey.db"));
        // SQLCipher without a key writes an ordinary unencrypted file, so the refusal has to come
        // before the file is created.
        QVERIFY_THROWS_EXCEPTION(UnencryptedDatabaseError, SqlCipherDatabase::open(path, QByteArray()));
        QVERIFY(!QFile::exists(path));
    }

    void typedBindsRoundTrip()
    {
        // The length is given because the second byte is zero; the last byte, 0xff, is not valid
        // UTF-8. Handling the value as text would damage it.
        const QByteArray blob("a\0b\xff", 4);
        // One value per kind: null, an integer too large for 32 bits, a real, a text with quotes
        // and a comment mark, a blob, an empty blob and a boolean.
        const SqlParams values{nullptr, qint64(1) << 62, -0.5, QStringLiteral("ü ' \" ; -- 漢字"), SqlValue::blob(blob),
                               SqlValue::blob({}), true};
        // The table is empty, so the ids run from 1 to 7 and rows[n] below belongs to the nth
        // value.
        for (const SqlValue &v : values)
            m_db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {v});

        const QList<Json> rows = m_db->query(QStringLiteral("SELECT v, typeof(v) AS kind FROM t ORDER BY id"));
        QCOMPARE(rows.size(), 7);
        QCOMPARE(t(rows[0]["kind"]), QStringLiteral("null"));
        QCOMPARE(t(rows[1]["kind"]), QStringLiteral("integer"));
        QCOMPARE(rows[1]["v"].get<qint64>(), qint64(1) << 62);
        QCOMPARE(t(rows[2]["kind"]), QStringLiteral("real"));
        QCOMPARE(rows[2]["v"].get<double>(), -0.5);
        QCOMPARE(t(rows[3]["kind"]), QStringLiteral("text"));
        QCOMPARE(toQString(rows[3]["v"].get<std::string>()), QStringLiteral("ü ' \" ; -- 漢字"));
        QCOMPARE(t(rows[4]["kind"]), QStringLiteral("blob"));
        const auto &bytes = rows[4]["v"].get_binary();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())), blob);
        QCOMPARE(t(rows[5]["kind"]), QStringLiteral("blob")); // an empty blob is not NULL
        // SQLite has no boolean type; true is stored as 1.
        QCOMPARE(t(rows[6]["v"]), QStringLiteral("1"));
    }

    void quotesAndWildcardsAreLiteralValues()
    {
        // Pasted into the statement, this text would end the literal and drop the table. Bound, it
        // is stored as it stands, and the row "x" shows that the comparison matches the whole
        // text.
        const QString tricky = QStringLiteral("x'); DROP TABLE t; --%_");
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES (?)"), {tricky});
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES (?)"), {"x"});
        const QList<Json> rows = m_db->query(QStringLiteral("SELECT name FROM t WHERE name = ?"), {tricky});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(toQString(rows[0]["name"].get<std::string>()), tricky);
        QCOMPARE(m_db->query(QStringLiteral("SELECT * FROM t")).size(), 2);
    }

    void misuseIsRefused()
    {
        // Parameter counts must match, and one text is one statement.
        QVERIFY_THROWS_EXCEPTION(SqlError, m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES (?)")));
        QVERIFY_THROWS_EXCEPTION(SqlError, m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES (?)"), {1, 2}));
        // SQLite compiles the first statement of a text and hands back the rest, so a second one
        // has to be noticed and refused instead of silently left out.
        QVERIFY_THROWS_EXCEPTION(SqlError, m_db->execute(QStringLiteral("DELETE FROM t; DROP TABLE t")));
        try {
            m_db->query(QStringLiteral("SELECT * FROM missing"));
            QFAIL("no error");
        } catch (const SqlError &e) {
            // 1 is SQLITE_ERROR, the general code for a faulty statement.
            QCOMPARE(e.code(), 1);
            QVERIFY(e.message().contains(QLatin1String("no such table")));
        }
        // Shows that the refused DROP TABLE above did not run.
        QVERIFY(m_db->queryFirst(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 't'")));
    }

    void transactionsRollBackUnlessCommitted()
    {
        {
            // No commit follows, so leaving the block must undo the insert.
            SqlTransaction tx(*m_db);
            m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('dropped')"));
            QVERIFY(m_db->inTransaction());
        }
        QVERIFY(!m_db->inTransaction());
        QCOMPARE(m_db->query(QStringLiteral("SELECT * FROM t")).size(), 0);

        try {
            SqlTransaction tx(*m_db);
            m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('dropped')"));
            // This insert throws, so commit is never reached. The transaction object is destroyed
            // while the exception travels to the handler, which must take the first insert back.
            m_db->execute(QStringLiteral("INSERT INTO missing VALUES (1)"));
            tx.commit();
        } catch (const SqlError &) {
        }
        QCOMPARE(m_db->query(QStringLiteral("SELECT * FROM t")).size(), 0);

        {
            // Three levels of outcome: inner ends without a commit and loses its own row, while
            // the row of outer written before it stays. second is committed inside outer and
            // becomes permanent with it, which leaves "outer" and "second".
            SqlTransaction outer(*m_db);
            m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('outer')"));
            {
                SqlTransaction inner(*m_db);
                m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('inner')"));
            }
            SqlTransaction second(*m_db);
            m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('second')"));
            second.commit();
            outer.commit();
        }
        const QList<Json> rows = m_db->query(QStringLiteral("SELECT name FROM t ORDER BY id"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(t(rows[0]["name"]), QStringLiteral("outer"));
        QCOMPARE(t(rows[1]["name"]), QStringLiteral("second"));
    }

    void watchRerunsOncePerTurn()
    {
        // The watched table is given as "T" and the writes go to t: names must match whatever
        // their case.
        SqlWatch watch(m_db.get(), QStringLiteral("SELECT name FROM t WHERE name LIKE ?"), {"a%"}, {QStringLiteral("T")});
        QSignalSpy spy(&watch, &SqlWatch::changed);
        // The first run is posted and not made in the constructor, which leaves time to connect to
        // the signal.
        QVERIFY(!watch.hasResult());
        drainEvents();
        QCOMPARE(spy.count(), 1);
        // An empty first result is still announced, so the count is already 1.
        QVERIFY(watch.rows().isEmpty());

        // Three writes in one turn: one re-run that sees all of them.
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('a1')"));
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('a2')"));
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('b1')"));
        // The writes alone run nothing; the query is run once events are delivered.
        QCOMPARE(spy.count(), 1);
        drainEvents();
        QCOMPARE(spy.count(), 2);
        // Two rows, since 'b1' does not match a%.
        QCOMPARE(watch.rows().size(), 2);

        // Other tables and rolled-back writes do not wake it.
        m_db->execute(QStringLiteral("INSERT INTO other VALUES (1)"));
        {
            SqlTransaction tx(*m_db);
            m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('a3')"));
        }
        drainEvents();
        QCOMPARE(spy.count(), 2);

        // A whole-table delete is seen too, and leaves the table in place.
        m_db->execute(QStringLiteral("DELETE FROM t"));
        // SQLite can clear a whole table without calling its update hook for the rows, so this
        // case needs its own check.
        drainEvents();
        QCOMPARE(spy.count(), 3);
        QVERIFY(watch.rows().isEmpty());
        QVERIFY(m_db->queryFirst(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 't'")));

        // Dropping a table or a view still drops it.
        m_db->execute(QStringLiteral("CREATE VIEW v AS SELECT * FROM other"));
        m_db->execute(QStringLiteral("DROP VIEW v"));
        m_db->execute(QStringLiteral("DROP TABLE other"));
        QVERIFY(m_db->query(QStringLiteral("SELECT name FROM sqlite_master WHERE name IN ('v', 'other')")).isEmpty());
    }

    void watchEndsWithItsDatabase()
    {
        SqlWatch watch(m_db.get(), QStringLiteral("SELECT * FROM t"), {}, {QStringLiteral("t")});
        QSignalSpy spy(&watch, &SqlWatch::changed);
        // The watch still has its first run posted when its database goes. That run must neither
        // touch the closed database nor signal anything.
        m_db.reset();
        drainEvents();
        QCOMPARE(spy.count(), 0);
    }

    void watchOnReaderCoalescesChanges()
    {
        ReaderGate gate;
        // The gate is shut, so the watch's first read is queued but cannot finish.
        SqlReader reader(gate.opener(m_path));
        SqlWatch watch(m_db.get(), &reader, QStringLiteral("SELECT name FROM t WHERE name LIKE ? ORDER BY id"), {"a%"},
                       {QStringLiteral("t")});
        QSignalSpy spy(&watch, &SqlWatch::changed);
        drainEvents();
        QCOMPARE(spy.count(), 0);

        // Writes over several turns while the first read is held: one more read, after it.
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('a1')"));
        drainEvents();
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('a2')"));
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('b1')"));
        drainEvents();
        gate.release();
        // Two signals: one for the held read and one for the single read that stands for both
        // later turns.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 30000);
        // A third read, had one been queued, would be delivered before settle returns, so the
        // second check of the count proves there is none.
        settle(reader);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(names(watch.rows()), (QStringList{"a1", "a2"}));

        // A write another connection commits, announced on this one.
        auto other = SqlCipherDatabase::open(m_path, kKey);
        other->execute(QStringLiteral("INSERT INTO t (name) VALUES ('a3')"));
        // Update hooks of SQLite report changes made on their own connection, so m_db does not
        // notice the insert made through other and has to be told.
        m_db->announceChanges({QStringLiteral("t")});
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 30000);
        QCOMPARE(names(watch.rows()), (QStringList{"a1", "a2", "a3"}));
        // The reader keeps one connection for all these reads.
        QCOMPARE(gate.opens->load(), 1);
    }

    void watchOnReaderReportsFailures_data()
    {
        QTest::addColumn<bool>("openFailsFirst");
        QTest::newRow("a row the query cannot read") << false;
        QTest::newRow("connection does not open at first") << true;
    }
    void watchOnReaderReportsFailures()
    {
        QFETCH(bool, openFailsFirst);
        ReaderGate gate;
        // Nothing is held back here; the gate serves for its failing first open.
        gate.release();
        SqlReader reader(gate.opener(m_path, openFailsFirst));
        m_db->execute(QStringLiteral("INSERT INTO t (name, v) VALUES ('a', -5)"));
        // abs() of the smallest integer is an error at run time.
        SqlWatch watch(m_db.get(), &reader, QStringLiteral("SELECT name, abs(v) AS v FROM t ORDER BY id"), {},
                       {QStringLiteral("t")});
        QSignalSpy changed(&watch, &SqlWatch::changed);
        QSignalSpy failed(&watch, &SqlWatch::failed);
        if (openFailsFirst) {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
            QCOMPARE(failed.first().first().toString(), QStringLiteral("disk gone"));
            QVERIFY(!watch.hasResult());
            // The write makes the watch run again. The second attempt to open succeeds, so the
            // result holds both the earlier row and this one.
            m_db->execute(QStringLiteral("INSERT INTO t (name, v) VALUES ('b', 1)"));
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
            QCOMPARE(names(watch.rows()), (QStringList{"a", "b"}));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
        // The smallest value is -2^63, and 2^63 is one more than a 64-bit integer can hold.
        m_db->execute(QStringLiteral("INSERT INTO t (name, v) VALUES ('bad', ?)"), {std::numeric_limits<qint64>::min()});
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        QCOMPARE(changed.count(), 1);
        QVERIFY(watch.hasResult());
        // After a failed run the watch keeps the rows of the last good one, although the table now
        // holds two.
        QCOMPARE(names(watch.rows()), QStringList{"a"});
        m_db->execute(QStringLiteral("DELETE FROM t WHERE name = 'bad'"));
        // The rows are the same as before the failure, yet changed comes again: it tells of a
        // finished run, not of a difference.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 30000);
        QCOMPARE(names(watch.rows()), QStringList{"a"});
    }

    void watchOnReaderDropsLateResults_data()
    {
        QTest::addColumn<bool>("dropDatabase");
        QTest::newRow("watch deleted") << false;
        QTest::newRow("database closed") << true;
    }
    void watchOnReaderDropsLateResults()
    {
        QFETCH(bool, dropDatabase);
        ReaderGate gate;
        SqlReader reader(gate.opener(m_path));
        // Shared by the watch's two signals and the plain read, so one check at the end covers
        // them all.
        bool heard = false;
        auto watch = std::make_unique<SqlWatch>(m_db.get(), &reader, QStringLiteral("SELECT * FROM t"), SqlParams{},
                                                QStringList{QStringLiteral("t")});
        connect(watch.get(), &SqlWatch::changed, [&heard] { heard = true; });
        connect(watch.get(), &SqlWatch::failed, [&heard] { heard = true; });
        // A read of a plain receiver deleted before its result comes.
        auto receiver = std::make_unique<QObject>();
        reader.query(receiver.get(), QStringLiteral("SELECT 1"), {}, [&heard](const SqlReader::Result &) { heard = true; });
        drainEvents(); // the watch's first read is queued and held
        // One case leaves the watch alive without its database, the other deletes the watch
        // itself. The plain receiver goes in both.
        if (dropDatabase)
            m_db.reset();
        else
            watch.reset();
        receiver.reset();
        gate.release();
        // Waits behind the held reads, so a late result would have been heard by the time it
        // returns.
        settle(reader);
        QVERIFY(!heard);
    }

    void readerGoingAwayEndsItsWatches()
    {
        ReaderGate gate;
        gate.release();
        // On the heap, so that it can be destroyed while the watch still points to it.
        auto reader = std::make_unique<SqlReader>(gate.opener(m_path));
        SqlWatch watch(m_db.get(), reader.get(), QStringLiteral("SELECT * FROM t"), {}, {QStringLiteral("t")});
        QSignalSpy changed(&watch, &SqlWatch::changed);
        QSignalSpy failed(&watch, &SqlWatch::failed);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
        // Wakes the watch just before its reader goes, and the next write comes just after.
        // Neither may lead to a signal, not even failed.
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('a')"));
        reader.reset();
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('b')"));
        drainEvents();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(failed.count(), 0);
    }

    // An awaited read or job ends in every case: rows, its failure, or the reader
    // going away while it waits.
    void awaitedReadsEnd_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("dropReader");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rows") << "SELECT name FROM t ORDER BY id" << false << "a,b";
        QTest::newRow("failure") << "SELECT nope FROM t" << false << "error: no such column: nope";
        QTest::newRow("reader gone") << "SELECT name FROM t" << true << "error: The database reader was closed";
    }
    void awaitedReadsEnd()
    {
        QFETCH(QString, sql);
        QFETCH(bool, dropReader);
        QFETCH(QString, expected);
        m_db->execute(QStringLiteral("INSERT INTO t (name) VALUES ('a'), ('b')"));
        ReaderGate gate;
        auto reader = std::make_unique<SqlReader>(gate.opener(m_path));
        auto reading = reader->read(sql, {});
        // The job is handed the reader's own connection and counts the rows there, so its result
        // is a plain int and not a list of rows.
        auto job = reader->run<int>([](SqlCipherDatabase &db) { return int(db.query(QStringLiteral("SELECT * FROM t")).size()); });
        // Whether the thread has read by then or not, its results are never delivered.
        gate.release();
        if (dropReader)
            reader.reset();
        QString got;
        // Rows and failures are both turned into one text, so that a single expected column covers
        // each case.
        try {
            got = names(Test::waitFor(reading)).join(u',');
        } catch (const SqlError &e) {
            got = QStringLiteral("error: ") + e.message();
        }
        // A prefix is enough, so the error message may carry more detail after it.
        QVERIFY2(got.startsWith(expected), qPrintable(got));
        // In the "failure" row the read before it fails but the job still counts 2 rows: a bad
        // statement does not spoil the reader for later work.
        if (dropReader)
            QVERIFY_THROWS_EXCEPTION(SqlError, Test::waitFor(job));
        else
            QCOMPARE(Test::waitFor(job), 2);
    }

    void processLinksNoOtherSqlite()
    {
        // Linux lists the files mapped into the process here, so libraries pulled in by others are
        // found too. SQLite and SQLCipher export the same function names, and with both loaded a
        // call could end up in the one that does not encrypt.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray text = maps.readAll();
        QVERIFY(text.contains("libsqlcipher"));
        QVERIFY2(!text.contains("libsqlite3"), "a second SQLite library is loaded");
        QVERIFY(!text.contains("libQt6Sql"));
    }
};

// The .moc file below is included because the class with Q_OBJECT is defined in this source and
// not in a header.
SIMTRIAL_TEST_SUITE(SqlCipherDatabaseTest);
#include "sqlcipher_database_test.moc"
