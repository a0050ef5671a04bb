/*
 * Drives GitHubNotesService through scripted HTTP answers and checks three things for a call: the
 * value or error that comes back, the request that was sent, and the lines written to the console.
 * A typical test scripts the answer first, starts the console capture, builds the service, runs
 * its coroutine to the end with Test::waitFor, and only then inspects the recorded requests. The
 * worker is shared by the helpers and tests but replaced for every data row, so recorded requests
 * and changed deadlines do not carry over. Functions ending in _data supply the rows for the test
 * of the same name.
 */
#include "core/errors.h"
#include "core/http.h"
#include "services/github_notes_service.h"
#include "support/console_capture.h"
#include "support/fake_peer.h"
#include "support/notes_worker.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QRegularExpression>
#include <QTest>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Distinctive enough to search for: listingFailures scans the console for this text to prove that
// the key is not printed.
const QString kWorkerKey = QStringLiteral("worker-key-81d0e4");
const QString kWorkerPath = QStringLiteral("/proxy");

// Empty on success, else the failure's message.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    // The empty string stands for success, so an AppError with an empty message would look like
    // one. Exceptions of other types are not caught here and end the test.
    try {
        Test::waitFor(task);
        return QString();
    } catch (const AppError &error) {
        return error.message();
    }
}

Json listingEntry(const char *name, const char *type = "file")
{
    // Path and download address are derived from the name, so listing() can rebuild both from
    // fileName alone. Types other than "file" get a null download_url; listingEntry("d.html",
    // "dir") has the path notes/d.html and no address.
    return {{"name", name},
            {"path", std::string("notes/") + name},
            {"sha", "3f2a"},
            {"type", type},
            {"download_url", type == std::string("file") ? Json(std::string("https://raw.example.com/notes/") + name) : Json()}};
}

// The date is a Json value rather than a string so that a row can also pass a number. The nesting
// is one commit in a list, with the date under commit, committer, date.
Json commitsDated(const Json &date) { return Json::array({{{"sha", "c1"}, {"commit", {{"committer", {{"name", "bot"}, {"date", date}}}}}}}); }

} // namespace

// The published-notes listing, dates, content and deletion against a loopback worker
// that answers as the real one does.
class NotesLibraryTest : public QObject {
    Q_OBJECT

    std::optional<Test::NotesWorker> m_worker;

    // Each call builds a new service on the current worker, so deadlines set on m_worker->http
    // beforehand apply to it.
    GitHubNotesService service() const
    {
        return m_worker->service(kWorkerPath, kWorkerKey);
    }
    void answer(const FakeResponse &response) { m_worker->peer.on("POST", kWorkerPath, response); }

    // The action sent, as the worker proxy expects every one; null when none came or
    // the requests differ (the transport resends once on a connection cut before any answer).
    Json sentAction() const
    {
        // Starts as null, which also marks "nothing seen yet" in the loop. Two identical bodies
        // give that body; two different ones give null, which then fails the comparison with the
        // expected action.
        Json action;
        for (const FakeRequest &request : m_worker->peer.requests()) {
            // One request with another method, path, key or content type spoils the whole result,
            // so tests comparing sentAction() check these four without naming them. A prefix is
            // enough for the content type because a charset may follow it.
            if (request.method != "POST" || request.path != kWorkerPath || request.header("X-Api-Key") != kWorkerKey.toUtf8()
                || !request.header("Content-Type").startsWith("application/json"))
                return Json();
            const Json body = request.json();
            if (!action.is_null() && body != action)
                return Json();
            action = body;
        }
        return action;
    }

    // Also declares the two columns, so it has to run before a caller adds rows of its own. An
    // empty failure tells the test to work out the expected text from the response; a filled one
    // is compared as a prefix.
    static void addFailureRows()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("failure");
        QTest::newRow("503, empty body") << FakeResponse::empty(503) << "";
        QTest::newRow("404") << FakeResponse::json({{"message", "Not Found"}}, 404) << "";
        QTest::newRow("not JSON") << FakeResponse::text("<html>Bad gateway</html>") << "Invalid JSON in the response from ";
    }

private Q_SLOTS:
    // Qt Test runs this before every data row, not just once per test function, so requestCount()
    // starts from zero each time.
    void init()
    {
        m_worker.emplace();
    }
    // Runs after the test function has returned, when its local service is already gone, so the
    // HTTP client outlives the service that uses it.
    void cleanup() { m_worker.reset(); }

    void listing_data()
    {
        QTest::addColumn<Json>("entries");
        QTest::addColumn<QStringList>("names");
        // Three of ten entries stay, in their original order. The extension is matched without
        // regard to case, .htm and .png drop out, and so do the directory, the bare number, the
        // bare string and the entry without a type. README has a number as its path yet must not
        // fail the listing: entries that are filtered out are not checked further.
        QTest::newRow("mixed") << Json::array({listingEntry("A.HTML"), listingEntry("b.htm"), listingEntry("c.png"),
                                               listingEntry("d.html", "dir"), listingEntry("e.pdf"), 7, "f.html",
                                               Json{{"type", "file"}, {"name", "README"}, {"path", 3}},
                                               listingEntry("g.Pdf"), Json{{"name", "h.html"}}})
                               << QStringList{"A.HTML", "e.pdf", "g.Pdf"};
        QTest::newRow("empty") << Json::array() << QStringList();
    }
    void listing()
    {
        QFETCH(Json, entries);
        QFETCH(QStringList, names);
        answer(FakeResponse::json(entries));
        // Capturing starts before the service is built, because the full list of console lines is
        // compared below.
        ConsoleCapture console;
        GitHubNotesService notes = service();
        const QList<GitHubNote> listed = Test::waitFor(notes.fetchNotes());

        QCOMPARE(sentAction(), (Json{{"action", "proxyGithubApi"}, {"payload", {{"endpoint", "/contents/"}, {"method", "GET"}}}}));
        QStringList listedNames;
        for (const GitHubNote &note : listed) {
            listedNames << note.fileName;
            QCOMPARE(note.repoPath, QStringLiteral("notes/") + note.fileName);
            QCOMPARE(note.rawUrl, QStringLiteral("https://raw.example.com/notes/") + note.fileName);
            // The listing carries no dates; they are asked for separately through
            // fetchLastUpdated.
            QVERIFY(!note.lastUpdated);
        }
        QCOMPARE(listedNames, names);
        // The count is of the notes kept, not the entries received: the mixed row reports 3, the
        // empty one 0.
        QCOMPARE(console.lines(), (QStringList{QStringLiteral("🌐 [GitHubNotesService] Fetching notes listing via Proxy..."),
                                               QStringLiteral("✅ [GitHubNotesService] Found %1 files (HTML/PDF)").arg(names.size())}));
    }

    void listingFailures_data()
    {
        addFailureRows();
        QTest::newRow("object for the list") << FakeResponse::json({{"message", "Bad credentials"}})
                                             << "Unexpected response format from GitHub";
        // The first entry is good, yet the call must fail as a whole rather than return a partial
        // list.
        QTest::newRow("name not a text") << FakeResponse::json(Json::array({listingEntry("a.html"), {{"type", "file"}, {"name", 42}}}))
                                         << "type 'int' is not a subtype of type 'String' in 'name'";
        // Unlike README in the listing rows, this entry passes the filter on type and extension,
        // so its absent address is an error.
        QTest::newRow("no download address") << FakeResponse::json(Json::array({{{"type", "file"}, {"name", "b.pdf"}, {"path", "b.pdf"}}}))
                                             << "type 'Null' is not a subtype of type 'String' in 'download_url'";
        // The answer repeats the key in its body, which the service logs, so this row exercises
        // the redaction checked below.
        QTest::newRow("key echoed") << FakeResponse::text("bad key " + kWorkerKey.toUtf8(), 403) << "";
        // The brackets balance, so the text is well-formed; it is the depth of 20000 that must be
        // reported as invalid JSON instead of exhausting the stack.
        QTest::newRow("nested past any listing") << FakeResponse::text(QByteArray(20000, '[') + QByteArray(20000, ']'))
                                                 << "Invalid JSON in the response from ";
        QTest::newRow("time-out") << FakeResponse::silence() << "";
    }
    void listingFailures()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QString, failure);
        // Statuses other than 200 fail with one text; the body goes to the console.
        const bool statusFailure = response.kind == FakeResponse::Kind::Plain && response.status != 200;
        if (statusFailure)
            failure = QStringLiteral("Failed to fetch notes listing via proxy");
        const bool timeOut = response.kind == FakeResponse::Kind::Silence;
        // Has to be set before the fetch starts; it keeps the silent row down to about 300 ms.
        if (timeOut)
            m_worker->http->setDefaultDeadline(300ms);
        answer(response);
        ConsoleCapture console;
        GitHubNotesService notes = service();
        const QString message = failureOf(notes.fetchNotes());

        // The time-out row accepts any non-empty message. For the others the second condition
        // matters: every string starts with an empty one, so a row left without an expected text
        // would otherwise pass.
        QVERIFY2(timeOut ? !message.isEmpty() : message.startsWith(failure) && !failure.isEmpty(), qPrintable(message));
        QCOMPARE(console.matching(QStringLiteral("❌ [GitHubNotesService] Exception in fetchNotes: ")),
                 QStringList{QStringLiteral("❌ [GitHubNotesService] Exception in fetchNotes: ") + message});
        QVERIFY(console.matching(QStringLiteral("✅")).isEmpty());
        // The expected line is built from the row's own body with the key replaced. The 403 row
        // gives "Proxy Listing Error 403: bad key <redacted>", and an empty body leaves nothing
        // after the colon.
        if (statusFailure)
            QCOMPARE(console.matching(QStringLiteral("Proxy Listing Error")),
                     QStringList{QStringLiteral("❌ [GitHubNotesService] Proxy Listing Error %1: %2")
                                     .arg(response.status)
                                     .arg(QString::fromUtf8(response.body).replace(kWorkerKey, QStringLiteral("<redacted>")))});
        if (failure.startsWith(QLatin1String("Unexpected")))
            QCOMPARE(console.matching(QStringLiteral("Unexpected response format: ")),
                     QStringList{QStringLiteral("❌ [GitHubNotesService] Unexpected response format: {message: Bad credentials}")});
        QVERIFY(!console.lines().join(QLatin1Char('\n')).contains(kWorkerKey));
    }

    void lastUpdated_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QDateTime>("date"); // invalid: none
        QTest::addColumn<bool>("warned");
        QTest::newRow("dated") << FakeResponse::json(commitsDated("2024-05-01T12:34:56Z"))
                               << QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC) << false;
        // 20:34:56.250 at +08:00 is 12:34:56.250 UTC, so both the offset and the milliseconds must
        // survive parsing.
        QTest::newRow("with offset") << FakeResponse::json(commitsDated("2024-05-01T20:34:56.250+08:00"))
                                     << QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 250), Qt::UTC) << false;
        QTest::newRow("no commits") << FakeResponse::json(Json::array()) << QDateTime() << false;
        // An error status means no date and no warning. The rows marked true are answers that
        // cannot be read as a dated commit, or no answer at all.
        QTest::newRow("500") << FakeResponse::json({{"error", "upstream"}}, 500) << QDateTime() << false;
        QTest::newRow("503, empty body") << FakeResponse::empty(503) << QDateTime() << false;
        QTest::newRow("bad date") << FakeResponse::json(commitsDated("last Tuesday")) << QDateTime() << true;
        // A number is not accepted as a date, even though it could be read as a count of seconds.
        QTest::newRow("date not a text") << FakeResponse::json(commitsDated(1714566896)) << QDateTime() << true;
        QTest::newRow("not JSON") << FakeResponse::text("upstream error") << QDateTime() << true;
        QTest::newRow("object for the list") << FakeResponse::json({{"message", "Not Found"}}) << QDateTime() << true;
        QTest::newRow("commit not an object") << FakeResponse::json(Json::array({{{"commit", "c1"}}})) << QDateTime() << true;
        // The connection closes without an answer, which must end in an absent date and not in an
        // exception. The transport may send the request twice here, and sentAction() allows for
        // that.
        QTest::newRow("dropped") << FakeResponse::drop() << QDateTime() << true;
    }
    void lastUpdated()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QDateTime, date);
        QFETCH(bool, warned);
        answer(response);
        ConsoleCapture console;
        GitHubNotesService notes = service();
        const std::optional<QDateTime> result = Test::waitFor(notes.fetchLastUpdated(QStringLiteral("notes/a.html")));

        // The slash in the path arrives as %2F, and one commit is requested because only the
        // latest date is needed.
        QCOMPARE(sentAction(), (Json{{"action", "proxyGithubApi"},
                                     {"payload", {{"endpoint", "/commits?path=notes%2Fa.html&page=1&per_page=1"}, {"method", "GET"}}}}));
        QCOMPARE(result.has_value(), date.isValid());
        if (result) {
            // The result must be in local time while the expected value is in UTC. QDateTime
            // compares instants, so the next check holds in whatever time zone the test runs.
            QCOMPARE(result->timeSpec(), Qt::LocalTime);
            QCOMPARE(*result, date);
        }
        QCOMPARE(console.matching(QStringLiteral("Fetching last commit via Proxy: notes/a.html")).size(), 1);
        QCOMPARE(console.matching(QStringLiteral("⚠️ [GitHubNotesService] Proxy date fetch failed: ")).size(), warned ? 1 : 0);
    }

    // A listed path reaches the worker as one query value: it adds no path segment,
    // no parameter and no fragment to the commits request.
    void commitPathIsOneValue_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("slash and space") << "notes/a b.html";
        QTest::newRow("climbing") << "../../.github/workflows/x.html";
        QTest::newRow("non-ASCII") << "筆記/日本語 ノート.pdf";
        // Sent unescaped, this name would add a sha parameter and cut the rest off at the # sign.
        QTest::newRow("query and fragment") << "a&sha=main#x?per_page=100.html";
    }
    void commitPathIsOneValue()
    {
        QFETCH(QString, path);
        answer(FakeResponse::json(Json::array()));
        GitHubNotesService notes = service();
        QVERIFY(!Test::waitFor(notes.fetchLastUpdated(path)));

        const QString endpoint = toQString(sentAction()["payload"]["endpoint"].get<std::string>());
        // The class for the value leaves out the slash, &, ?, #, + and space, so a character that
        // should have been escaped breaks the match. The anchors rule out anything before or after
        // the three expected parts.
        static const QRegularExpression shape(QStringLiteral("^/commits\\?path=([A-Za-z0-9%._~-]+)&page=1&per_page=1$"));
        const QRegularExpressionMatch match = shape.match(endpoint);
        QVERIFY2(match.hasMatch(), qPrintable(endpoint));
        // Decoding must give back the exact path, which catches double escaping as well as lost
        // characters: notes%2Fa%20b.html becomes notes/a b.html.
        QCOMPARE(QUrl::fromPercentEncoding(match.captured(1).toLatin1()), path);
    }

    void emptyPathSendsNothing()
    {
        ConsoleCapture console;
        GitHubNotesService notes = service();
        // An empty path gives no date instead of throwing, but unlike an error status it does
        // leave a warning.
        QVERIFY(!Test::waitFor(notes.fetchLastUpdated(QString())));
        QCOMPARE(m_worker->peer.requestCount(), 0);
        QCOMPARE(console.matching(QStringLiteral("⚠️ [GitHubNotesService] Proxy date fetch failed: ")).size(), 1);
    }

    void content_data()
    {
        QTest::addColumn<QByteArray>("base64");
        QTest::addColumn<bool>("isPdf");
        QTest::addColumn<QString>("text");
        // Starts with a byte order mark, which must still be there after decoding, along with the
        // quotes and the final line break.
        const QString page = QStringLiteral("\uFEFF<p>日本語 & \"quotes\"</p>\n");
        QTest::newRow("HTML") << page.toUtf8().toBase64() << false << page;
        // For a PDF the caller receives the Base64 text itself, not the decoded bytes.
        QTest::newRow("PDF Base64 unchanged") << QByteArray("JVBERi0xLjQKJeLjz9M=") << true << "JVBERi0xLjQKJeLjz9M=";
        QTest::newRow("empty") << QByteArray() << false << "";
    }
    void content()
    {
        QFETCH(QByteArray, base64);
        QFETCH(bool, isPdf);
        QFETCH(QString, text);
        // The content type says text/html even in the PDF row, so it is the isPdf argument that
        // must decide how the content is returned.
        answer(FakeResponse::json({{"contentType", "text/html"}, {"base64", base64.toStdString()}}));
        ConsoleCapture console;
        GitHubNotesService notes = service();
        // The address must reach the worker unchanged, with its %20 and token, while the console
        // line shows the token's value as <redacted>.
        const QString address = QStringLiteral("https://raw.example.com/notes/a%20b.html?token=tok123");
        QCOMPARE(Test::waitFor(notes.fetchNoteContent(address, isPdf)), text);

        QCOMPARE(sentAction(), (Json{{"action", "proxyFetch"}, {"url", toStd(address)}}));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("🌐 [GitHubNotesService] Fetching content via Proxy: "
                                                            "https://raw.example.com/notes/a%20b.html?token=<redacted>")});
    }

    void contentFailures_data()
    {
        addFailureRows();
        QTest::newRow("list for an object") << FakeResponse::json(Json::array({1, 2}))
                                            << "type 'List<dynamic>' is not a subtype of type 'Map<String, dynamic>'";
        QTest::newRow("base64 not a text") << FakeResponse::json({{"base64", 12}})
                                           << "type 'int' is not a subtype of type 'String' in 'base64'";
        QTest::newRow("no base64") << FakeResponse::json({{"error", "fetch failed"}})
                                   << "type 'Null' is not a subtype of type 'String' in 'base64'";
        QTest::newRow("malformed Base64") << FakeResponse::json({{"base64", "@@not base64@@"}})
                                          << "The note's content is not valid Base64";
        // The bytes FF and FE cannot occur in UTF-8. The note must be refused as a whole, not
        // returned with replacement characters after "ok ".
        QTest::newRow("malformed UTF-8") << FakeResponse::json({{"base64", QByteArray("ok \xff\xfe").toBase64().toStdString()}})
                                         << "The note is not valid UTF-8";
    }
    void contentFailures()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QString, failure);
        // Only the status rows leave the text empty; a 404 becomes "Proxy Fetch failed: 404".
        if (failure.isEmpty())
            failure = QStringLiteral("Proxy Fetch failed: %1").arg(response.status);
        answer(response);
        ConsoleCapture console;
        GitHubNotesService notes = service();
        const QString message = failureOf(notes.fetchNoteContent(QStringLiteral("https://raw.example.com/a.html")));

        QVERIFY2(message.startsWith(failure), qPrintable(message));
        // A failed answer must not be retried: the transport resends only when no answer came at
        // all.
        QCOMPARE(m_worker->peer.requestCount(), 1);
        QCOMPARE(console.matching(QStringLiteral("❌ [GitHubNotesService] Proxy content fetch failed: ")),
                 QStringList{QStringLiteral("❌ [GitHubNotesService] Proxy content fetch failed: ") + message});
    }

    // The worker fetches the address it is given: only a web address from the listing goes.
    void contentAddressRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("script") << "javascript:alert(1)";
        // The scheme is acceptable but the authority part is empty, so checking the scheme alone
        // would let this through.
        QTest::newRow("no host") << "https:///a.html";
        QTest::newRow("empty") << "";
    }
    void contentAddressRefused()
    {
        QFETCH(QString, address);
        GitHubNotesService notes = service();
        // No answer is scripted because the refusal has to come first, as the request count of
        // zero confirms.
        QVERIFY_THROWS_EXCEPTION(FormatError, Test::waitFor(notes.fetchNoteContent(address)));
        QCOMPARE(m_worker->peer.requestCount(), 0);
    }

    void deletes_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("failure");
        QTest::newRow("200") << FakeResponse::json({{"ok", true}}) << "";
        QTest::newRow("204") << FakeResponse::empty(204) << "";
        QTest::newRow("404") << FakeResponse::json({{"message", "Not Found"}}, 404)
                             << "Proxy Delete Failed: 404 - {\"message\":\"Not Found\"}";
        QTest::newRow("503, empty body") << FakeResponse::empty(503) << "Proxy Delete Failed: 503 - ";
        // Only 200 and 204 count as success in these rows, so a test for the whole 2xx range would
        // break this one.
        QTest::newRow("201 is no success here") << FakeResponse::json({{"ok", true}}, 201)
                                                << "Proxy Delete Failed: 201 - {\"ok\":true}";
    }
    void deletes()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QString, failure);
        answer(response);
        ConsoleCapture console;
        GitHubNotesService notes = service();
        // Compared in full, not by prefix, so the status and the body in the message must both
        // match exactly. An empty string means the deletion went through.
        QCOMPARE(failureOf(notes.deleteNote(QStringLiteral("Q_42.html"))), failure);

        QCOMPARE(sentAction(), (Json{{"action", "deleteFromGithub"},
                                     {"payload", {{"fileName", "Q_42.html"}, {"message", "Delete exam question note"}}}}));
        QVERIFY(console.lines().contains(QStringLiteral("🌐 [GitHubNotesService] Deleting via Proxy: Q_42.html")));
        if (failure.isEmpty())
            QCOMPARE(console.matching(QStringLiteral("✅")), QStringList{QStringLiteral("✅ [GitHubNotesService] Proxy delete success")});
        else
            QCOMPARE(console.matching(QStringLiteral("❌")),
                     QStringList{QStringLiteral("❌ [GitHubNotesService] Delete exception: ") + failure});
    }

    // The worker joins the name to its folder: a name that would leave or split it is
    // refused before anything is sent; spaces and non-ASCII go as they are.
    void deleteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sent");
        QTest::newRow("spaces") << "my note 1.html" << true;
        QTest::newRow("non-ASCII") << "日本語ノート.pdf" << true;
        QTest::newRow("query signs") << "a&b#c?.html" << true;
        // Two dots are refused only as a whole name or a path step; inside a longer name they are
        // ordinary characters.
        QTest::newRow("dots inside") << "..a..html" << true;
        QTest::newRow("slash") << "other/a.html" << false;
        QTest::newRow("climbing") << "../.github/workflows/ci.html" << false;
        QTest::newRow("dot-dot") << ".." << false;
        QTest::newRow("backslash") << "..\\a.html" << false;
        QTest::newRow("line break") << "a.html\nb.html" << false;
        QTest::newRow("empty") << "" << false;
    }
    void deleteNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, sent);
        // Scripted for refused names too, so a name that slipped through would get a success
        // answer and be caught by both checks below.
        answer(FakeResponse::empty(204));
        ConsoleCapture console;
        GitHubNotesService notes = service();
        const QString message = failureOf(notes.deleteNote(name));

        QCOMPARE(message.isEmpty(), sent);
        QCOMPARE(m_worker->peer.requestCount(), sent ? 1 : 0);
        if (sent)
            QCOMPARE(toQString(sentAction()["payload"]["fileName"].get<std::string>()), name);
        // Covers the refused names as well: if the one with a line break is logged, it must not
        // spread over two console lines.
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
    }

    void notConfigured()
    {
        ConsoleCapture console;
        // The HTTP client is a working one, so the empty configuration is the only reason for
        // these calls to fail.
        GitHubNotesService notes(GitHubNotesService::Config{QString(), QString()}, m_worker->http.get());
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(notes.fetchNotes()));
        // The odd one out: a date is optional to the caller, so this call returns nothing where
        // the other three throw.
        QVERIFY(!Test::waitFor(notes.fetchLastUpdated(QStringLiteral("a.html"))));
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError,
                                 Test::waitFor(notes.fetchNoteContent(QStringLiteral("https://raw.example.com/a.html"))));
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(notes.deleteNote(QStringLiteral("a.html"))));
        QCOMPARE(m_worker->peer.requestCount(), 0);
        // One line for each of the four calls, including the one that does not throw.
        QCOMPARE(console.matching(QStringLiteral("not configured")).size(), 4);
    }
};

// The class is defined in a .cpp file, so the .moc include that follows supplies its meta-object
// code and must stay below the class definition.
SIMTRIAL_TEST_SUITE(NotesLibraryTest);
#include "notes_library_test.moc"
