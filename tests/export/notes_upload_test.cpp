/*
 * Uploads notes through GitHubNotesService to a loopback worker and checks how the upload ended,
 * what the request carried and what was printed on the console. A test first gives the worker's
 * peer a reply for POST /proxy, then builds a service and waits for its upload. Where the
 * failure's text matters, the exception is turned into a string by outcome(); where its type
 * matters, the test catches it itself. The worker is built anew around every test, so request
 * counts and replies do not carry over.
 */
#include "core/errors.h"
#include "core/http.h"
#include "services/github_notes_service.h"
#include "support/console_capture.h"
#include "support/fake_peer.h"
#include "support/notes_worker.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("worker-key-5f3a9c");

// What an upload ended with: empty on success, else the failure's message.
QString outcome(GitHubNotesService &service, const QString &content, const QString &name)
{
    // Only AppError and types derived from it become text; any other exception leaves this
    // function. An AppError with an empty message would look like a success.
    try {
        Test::waitFor(service.uploadNote(content, name));
        return QString();
    } catch (const AppError &error) {
        return error.message();
    }
}

} // namespace

// The notes upload against a loopback worker that answers as the real one does.
class NotesUploadTest : public QObject {
    Q_OBJECT

    std::optional<Test::NotesWorker> m_worker;

    // Needs the worker that init() creates. The path given here must be the one the tests register
    // their replies under.
    GitHubNotesService service() const
    {
        return m_worker->service(QStringLiteral("/proxy"), kKey);
    }

private Q_SLOTS:
    // QTest calls this before each test function and before each data row, which is why a row can
    // expect a request count of exactly 1.
    void init()
    {
        m_worker.emplace();
    }
    void cleanup() { m_worker.reset(); }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        // An empty failure means the upload must succeed, matching what outcome() returns.
        QTest::addColumn<QString>("failure");
        QTest::newRow("200") << 200 << "";
        QTest::newRow("201") << 201 << "";
        QTest::newRow("500") << 500 << "Proxy Upload Failed: 500 - commit refused";
        QTest::newRow("404") << 404 << "Proxy Upload Failed: 404 - commit refused";
        // A 2xx status is not enough: only 200 and 201 pass in these rows. The reply has no body,
        // so the message ends right after the dash and the space.
        QTest::newRow("204 is no success here") << 204 << "Proxy Upload Failed: 204 - ";
    }
    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QString, failure);
        // A 204 reply carries no body in HTTP, hence the separate case. The 200 and 201 rows get
        // the text "commit refused" too, which shows that the status decides and not the body.
        m_worker->peer.on("POST", QStringLiteral("/proxy"),
                     status == 204 ? FakeResponse::empty(204) : FakeResponse::text("commit refused", status));
        ConsoleCapture console;
        GitHubNotesService notes = service();
        // Japanese text, markup, quotes and a line feed would come back changed if the content
        // were not encoded as UTF-8 or were escaped on the way.
        const QString content = QStringLiteral("<p>日本語 & \"quotes\"</p>\n");
        QCOMPARE(outcome(notes, content, QStringLiteral("Q_PURE_cisco-200-301_42.html")), failure);

        // One request even for 500 and 404: a refused upload is not sent again.
        QCOMPARE(m_worker->peer.requestCount(), 1);
        const FakeRequest request = m_worker->peer.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("X-Api-Key"), kKey.toUtf8());
        QVERIFY(request.header("Content-Type").startsWith("application/json"));
        const Json body = request.json();
        QCOMPARE(body["action"], "uploadToGithub");
        QCOMPARE(body["payload"]["fileName"], "Q_PURE_cisco-200-301_42.html");
        QCOMPARE(body["payload"]["message"], "Add exam question note");
        // The content travels as base64 of its UTF-8 bytes, so it is decoded before the
        // comparison.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(body["payload"]["content"].get<std::string>())),
                 content.toUtf8());

        QVERIFY(console.lines().contains(QStringLiteral("🌐 [GitHubNotesService] Uploading via Proxy: Q_PURE_cisco-200-301_42.html")));
        if (failure.isEmpty()) {
            QVERIFY(console.lines().contains(QStringLiteral("✅ [GitHubNotesService] Proxy upload success")));
            QVERIFY(console.matching(QStringLiteral("❌")).isEmpty());
        } else {
            // A failed upload prints one line, with the same text that the exception carries.
            QCOMPARE(console.matching(QStringLiteral("❌ [GitHubNotesService] Proxy exception: ")),
                     QStringList{QStringLiteral("❌ [GitHubNotesService] Proxy exception: ") + failure});
        }
    }

    void emptyTextSendsEmptyContent()
    {
        m_worker->peer.on("POST", QStringLiteral("/proxy"), FakeResponse::json({{"ok", true}}, 201));
        GitHubNotesService notes = service();
        // The content is a null QString, which must still arrive as an empty JSON string and not
        // as a null or a missing field.
        QCOMPARE(outcome(notes, QString(), QStringLiteral("empty.html")), QString());
        QCOMPARE(m_worker->peer.lastRequest().json()["payload"]["content"], "");
    }

    // The key travels in its header only: an echo of it never reaches the console or
    // the failure's text.
    void keyNeverShown()
    {
        // The reply repeats the key twice, once bare and once after its header name, so both forms
        // have to be removed from the failure's text.
        m_worker->peer.on("POST", QStringLiteral("/proxy"), [](const FakeRequest &request) {
            return FakeResponse::text("bad key " + request.header("X-Api-Key") + " X-Api-Key: " + request.header("X-Api-Key"),
                                      403);
        });
        ConsoleCapture console;
        GitHubNotesService notes = service();
        const QString failure = outcome(notes, QStringLiteral("x"), QStringLiteral("a.html"));
        // The worker's own words stay in the message; only the key is taken out.
        QVERIFY(failure.startsWith(QLatin1String("Proxy Upload Failed: 403 - bad key ")));
        QVERIFY2(!failure.contains(kKey), qPrintable(failure));
        QVERIFY(!console.lines().join(QLatin1Char('\n')).contains(kKey));
        QVERIFY(!m_worker->peer.lastRequest().text().contains(kKey));
    }

    void transportFailures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("dropped") << "drop";
        QTest::newRow("time-out") << "silence";
    }
    void transportFailures()
    {
        QFETCH(QString, mode);
        m_worker->peer.on("POST", QStringLiteral("/proxy"),
                     mode == QLatin1String("garbage") ? FakeResponse::garbage()
                     : mode == QLatin1String("drop")  ? FakeResponse::drop()
                                                      : FakeResponse::silence());
        // Keeps the "silence" row short: without a reply the upload ends after 300 ms.
        m_worker->http->setDefaultDeadline(300ms);
        ConsoleCapture console;
        GitHubNotesService notes = service();
        // Becomes true only when the exception type fits the mode: TimeoutError for silence,
        // NetworkError for garbage and a dropped connection. A normal return leaves it false.
        bool thrown = false;
        try {
            Test::waitFor(notes.uploadNote(QStringLiteral("x"), QStringLiteral("a.html")));
        } catch (const TimeoutError &) {
            thrown = mode == QLatin1String("silence");
        } catch (const NetworkError &) {
            thrown = mode != QLatin1String("silence");
        }
        QVERIFY(thrown);
        QCOMPARE(console.matching(QStringLiteral("❌ [GitHubNotesService] Proxy exception: ")).size(), 1);
        QVERIFY(console.matching(QStringLiteral("✅")).isEmpty());
    }

    void notConfigured()
    {
        ConsoleCapture console;
        // The HTTP client is a working one and only the configuration is empty, so a request count
        // of 0 shows that the upload stops before anything is sent.
        GitHubNotesService notes(GitHubNotesService::Config{QString(), QString()}, m_worker->http.get());
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(notes.uploadNote(QStringLiteral("x"), QStringLiteral("a.html"))));
        QCOMPARE(m_worker->peer.requestCount(), 0);
        QCOMPARE(console.matching(QStringLiteral("❌ [GitHubNotesService] Proxy exception: ")).size(), 1);
    }
};

SIMTRIAL_TEST_SUITE(NotesUploadTest);
#include "notes_upload_test.moc"
