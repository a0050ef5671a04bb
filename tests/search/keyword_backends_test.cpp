/*
 * Runs one keyword search against three backends and expects the same ids from each. The expected
 * ids come from a plain substring test over a shared list of titles, where the title at index i
 * has id i + 1. Every backend is loaded with those titles: a fake Postgres endpoint, a fake worker
 * that applies the regular expression it is sent, and a real encrypted database file. The keywords
 * are characters with a special meaning in SQL patterns, regular expressions or filter syntax.
 */
#include "core/secure_store.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "services/mongodb_worker_service.h"
#include "services/powersync_service.h"
#include "services/supabase_service.h"
#include "support/fake_peer.h"
#include "support/fake_postgrest.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kBackendsKey = QByteArrayLiteral("a2V5d29yZC1iYWNrZW5kcy10ZXN0LWtleS0wMDAwMDE=");
// The last two titles contain none of the keywords and expose a wildcard reading. The keyword ".*"
// should find only id 8, but as a regular expression it would match all ten; "*" should find ids 4
// and 8.
const QStringList kTitles{"a%b", "a_b", "a\\b", "a*b", "a,b", "a(b", "a'b", "a.*b", "axb", "ab"};

// Sorting makes the comparison independent of the order in which a backend returns its rows.
// Duplicates are kept, so a question returned twice fails the test.
QList<qint64> idsOf(const QList<Question> &questions)
{
    QList<qint64> ids;
    for (const Question &q : questions)
        ids << q.id;
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The keyword condition of a worker "find" filter: the pattern of its title member.
std::optional<QRegularExpression> keywordPattern(const Json &filter)
{
    // Looks through each "$and" condition for an "$or" list and takes the first title pattern
    // found there. Missing members fall back to empty arrays, so a filter of another shape simply
    // gives no pattern.
    for (const Json &condition : filter.value("$and", Json::array())) {
        const Json any = condition.value("$or", Json::array());
        for (const Json &member : any)
            if (member.contains("title") && member["title"].is_object() && member["title"].contains("$regex"))
                return QRegularExpression(toQString(member["title"]["$regex"].get<std::string>()),
                                          QRegularExpression::CaseInsensitiveOption);
    }
    return std::nullopt;
}

} // namespace

// Search keywords are data to every backend: each finds exactly the titles that
// contain the keyword literally, whatever characters its query language gives meaning.
class KeywordBackendsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keywordIsLiteralEverywhere_data()
    {
        QTest::addColumn<QString>("keyword");
        // Each keyword becomes a data row named after itself, so the test method runs once per
        // keyword and a failure names the character.
        for (const char *keyword : {"%", "_", "\\", "*", ",", "(", "'", ".*"})
            QTest::newRow(keyword) << QString::fromLatin1(keyword);
    }
    void keywordIsLiteralEverywhere()
    {
        QFETCH(QString, keyword);
        LogCapture log;
        QList<qint64> expected;
        for (int i = 0; i < kTitles.size(); ++i)
            if (kTitles[i].contains(keyword))
                expected << i + 1;
        // With an empty expectation, a backend that finds nothing would pass.
        QVERIFY(!expected.isEmpty());

        // Hosted Postgres (also what the realtime-database backend delegates to).
        FakePostgrest project(QStringLiteral("key-a"));
        MemorySecureStore sessions;
        auto client = std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), project.url(), project.anonKey()},
                                                       nullptr, &sessions);
        // The clients are shared by all SupabaseService objects, which is why the temporary
        // service below can use them.
        SupabaseService::setClients(client, client);
        Json rows = Json::array();
        for (int i = 0; i < kTitles.size(); ++i)
            rows.push_back({{"id", i + 1}, {"exam_id", "cisco-200-301"}, {"title", toStd(kTitles[i])}});
        project.tables[QStringLiteral("questions")] = rows;
        const QList<Question> hosted = Test::waitFor(SupabaseService().searchQuestions(
            QStringLiteral("cisco-200-301"), std::nullopt, std::nullopt, std::nullopt, keyword));
        // Reset before the comparison, since a failed QCOMPARE returns at once and would leave the
        // shared clients in place after the local fake and session store are gone.
        SupabaseService::setClients(nullptr, nullptr);
        QCOMPARE(idsOf(hosted), expected);

        // Worker proxy: the fake applies the filter's pattern as the document database does.
        FakePeer worker;
        worker.on("POST", QStringLiteral("/worker"), [](const FakeRequest &request) {
            const auto pattern = keywordPattern(request.json()["filter"]);
            Json documents = Json::array();
            // Without a pattern every title is returned, and with an invalid one, such as a bare
            // "(", none is. Both differ from the expected ids, so a keyword that is dropped or
            // left unescaped shows up as a failure.
            for (int i = 0; i < kTitles.size(); ++i)
                if (!pattern || (pattern->isValid() && pattern->match(kTitles[i]).hasMatch()))
                    documents.push_back({{"id", i + 1}, {"examId", "cisco-200-301"}, {"title", toStd(kTitles[i])}});
            return FakeResponse::json(documents);
        });
        MongoDBWorkerService service(
            MongoDBWorkerService::Config{worker.url(QStringLiteral("/worker")).toString(), QStringLiteral("worker-key-0123456789")});
        QuestionSearchFilter filter;
        filter.keyword = keyword;
        // The fake looks only at the keyword pattern, so the exam id passed here does not affect
        // which documents come back.
        const QList<Question> proxied =
            Test::waitFor(service.searchQuestions(QStringLiteral("mongodb-cisco-200-301"), filter));
        QCOMPARE(idsOf(proxied), expected);

        // The encrypted local database.
        QTemporaryDir dir;
        PowerSyncService sync;
        sync.setDatabase(PowerSyncService::openDatabase(dir.filePath(QStringLiteral("k.db")), kBackendsKey));
        // Titles are bound as parameters, so the quote in "a'b" and the backslash in "a\b" are
        // stored unchanged.
        for (int i = 0; i < kTitles.size(); ++i)
            sync.database()->execute(QStringLiteral("INSERT INTO Questions (id, examId, title) VALUES (?, ?, ?)"),
                                     {QString::number(i + 1), QStringLiteral("cisco-200-301"), kTitles[i]});
        const QList<Question> local = Test::waitFor(
            sync.searchQuestions(QStringLiteral("cisco-200-301"), std::nullopt, std::nullopt, std::nullopt, keyword));
        QCOMPARE(idsOf(local), expected);
        // Confirms that the table still holds all ten rows after the search, whatever the keyword
        // contained.
        QCOMPARE(sync.database()->query(QStringLiteral("SELECT id FROM Questions")).size(), kTitles.size());
    }
};

SIMTRIAL_TEST_SUITE(KeywordBackendsTest);
#include "keyword_backends_test.moc"
