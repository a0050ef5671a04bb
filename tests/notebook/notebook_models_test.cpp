/*
 * Pins down how notebook sessions are turned into JSON and back, and how the store keeps them on
 * disk. One fully filled session feeds the round-trip and saving tests, while table-driven tests
 * push small JSON records through a helper that reads and rewrites one record of a chosen kind.
 * Reading is shown to be lenient about missing or null members and unknown enum names, but strict
 * about values of the wrong kind. The store tests each work in their own temporary folder and
 * capture the log, so saved bytes, messages and leftover files can be compared exactly.
 */
#include "models/notebook_models.h"
#include "services/notebook_session_store.h"
#include "notebook_test_files.h"
#include "support/log_capture.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every fixture time falls in the same month at 07:08:09 local time; only the day and milliseconds
// vary. Giving each field its own pair makes two swapped dates show up as a mismatch.
QDateTime at(int day, int ms) { return QDateTime(QDate(2024, 3, day), QTime(7, 8, 9, ms)); }

// Builds the session that the round-trip and store tests compare with ==. Positions matter: the
// tests look up the first source, message and artifact as the filled ones, and the second artifact
// as the one without a script.
NotebookSession fullSession()
{
    NotebookSession session;
    session.id = QStringLiteral("ws");
    session.title = QStringLiteral("工作區");
    session.updatedAt = at(1, 1);

    NotebookSource source;
    source.id = QStringLiteral("custom_1_a.pdf");
    source.title = QStringLiteral("a.pdf");
    source.type = SourceType::pdf;
    source.description = QStringLiteral("desc");
    source.chunkCount = 2;
    // Set against the default on purpose: a source read without this key comes back enabled, so
    // losing the value would be noticed. The isGenerating and isPinned flags below are true for
    // the same reason.
    source.isEnabled = false;
    // The second quality is a whole number so that the written text can be checked for 1.0 rather
    // than 1.
    source.chunks = {{QStringLiteral("a.pdf_p1_c0"), QStringLiteral("text"), QStringLiteral("a.pdf"), 1, 0.5},
                     {QStringLiteral("a.pdf_p2_c0"), QStringLiteral("more"), QStringLiteral("a.pdf"), 2, 1.0}};
    source.addedAt = at(2, 20);
    session.sources = {source, NotebookSource{}};
    // The otherwise default source gets a fixed date, because a date that cannot be read is
    // replaced by the time of reading and would then differ after a round trip.
    session.sources[1].addedAt = at(2, 21);

    NotebookChatMessage message;
    message.id = QStringLiteral("msg_1_ai");
    message.sender = QStringLiteral("ai");
    message.text = QStringLiteral("**answer** [1]");
    // The first citation has no relevance score and the second has 0.75, which covers both the
    // null and the numeric form of the optional value.
    message.citations = {{1, QStringLiteral("a.pdf_p1_c0"), QStringLiteral("a.pdf"), 1, QStringLiteral("text"), {}},
                         {2, QStringLiteral("a.pdf_p2_c0"), QStringLiteral("a.pdf"), 2, QStringLiteral("more"), 0.75}};
    message.timestamp = at(3, 300);
    message.isGenerating = true;
    session.messages = {message};

    StudioArtifact podcast;
    podcast.id = QStringLiteral("podcast_1");
    podcast.type = ArtifactType::audioOverview;
    podcast.title = QStringLiteral("Podcast");
    podcast.content = QStringLiteral("Alex: hi");
    podcast.podcastScript = QList<PodcastDialogueLine>{{QStringLiteral("Alex (專家)"), QStringLiteral("hi"), 0.95}};
    podcast.createdAt = at(4, 4);
    podcast.isPinned = true;
    StudioArtifact note;
    note.id = QStringLiteral("note_1");
    // No script is set here, so this artifact is the case where podcastScript is written as null.
    note.createdAt = at(4, 5);
    session.artifacts = {podcast, note};
    return session;
}

// Returns the keys in the order the object yields them, which lets a comparison catch a moved key
// as well as a missing or extra one. Alphabetical order would put "artifacts" first in a session,
// not "id".
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items())
        keys.append(toQString(key));
    return keys;
}

// Reads one record of the given kind and writes it back.
Json reread(const QString &kind, const Json &json)
{
    if (kind == u"chunk")
        return RagChunk::fromJson(json).toJson();
    if (kind == u"citation")
        return CitationReference::fromJson(json).toJson();
    if (kind == u"message")
        return NotebookChatMessage::fromJson(json).toJson();
    if (kind == u"line")
        return PodcastDialogueLine::fromJson(json).toJson();
    if (kind == u"artifact")
        return StudioArtifact::fromJson(json).toJson();
    if (kind == u"source")
        return NotebookSource::fromJson(json).toJson();
    // Every kind not matched above, "session" among them, is read as a session. A new record kind
    // therefore needs its own branch before this line.
    return NotebookSession::fromJson(json).toJson();
}


} // namespace

// Qt Test runs each private slot as a test and calls a slot once per row when a slot of the same
// name ending in _data exists. The two must keep matching names, and each QFETCH must match a
// column's name and type.
class NotebookModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripKeepsValuesAndKeyOrder()
    {
        const NotebookSession session = fullSession();
        // Going through text rather than passing the Json object straight on means the values read
        // back are those a parser finds in the stored form.
        const Json json = parseJson(dumpJson(session.toJson()));
        QCOMPARE(NotebookSession::fromJson(json), session);

        // QCOMPARE leaves the method on a mismatch, so the lookups that follow run only once the
        // session is known to have these keys and the expected contents.
        QCOMPARE(keysOf(json), QStringList({"id", "title", "sources", "messages", "artifacts", "updatedAt"}));
        const Json &source = json["sources"][0];
        QCOMPARE(keysOf(source), QStringList({"id", "title", "type", "description", "chunkCount", "isEnabled",
                                              "chunks", "addedAt"}));
        QCOMPARE(keysOf(source["chunks"][0]), QStringList({"id", "document", "source", "page", "quality"}));
        const Json &message = json["messages"][0];
        QCOMPARE(keysOf(message), QStringList({"id", "sender", "text", "citations", "timestamp", "isGenerating"}));
        QCOMPARE(keysOf(message["citations"][0]),
                 QStringList({"citationIndex", "sourceId", "sourceTitle", "pageNumber", "snippet", "relevanceScore"}));
        const Json &artifact = json["artifacts"][0];
        QCOMPARE(keysOf(artifact),
                 QStringList({"id", "type", "title", "content", "podcastScript", "createdAt", "isPinned"}));
        QCOMPARE(keysOf(artifact["podcastScript"][0]), QStringList({"speaker", "text", "pitch"}));

        // Written forms: bare enum names, reals as reals, null for what is empty.
        QCOMPARE(dumpJson(source["chunks"][1]),
                 QByteArray(R"({"id":"a.pdf_p2_c0","document":"more","source":"a.pdf","page":2,"quality":1.0})"));
        // The stored name has no type prefix, unlike the text from sourceTypeText, which gives
        // "SourceType.wrongQuestions" for another value of the enum.
        QCOMPARE(source["type"], Json("pdf"));
        QCOMPARE(artifact["type"], Json("audioOverview"));
        QVERIFY(message["citations"][0]["relevanceScore"].is_null());
        QVERIFY(json["artifacts"][1]["podcastScript"].is_null());
        // The fixture's 300 milliseconds must appear as .300: three digits are written, trailing
        // zeros included, and no offset follows.
        QCOMPARE(message["timestamp"], Json("2024-03-03T07:08:09.300"));
        QCOMPARE(NotebookDates::write(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 123))),
                 QStringLiteral("2024-03-05T07:08:09.123"));
    }

    void defaultSessionAndNames()
    {
        // This ready-made session is not what reading an empty object gives: that yields another
        // id and title and no messages, as the "bare session" row shows.
        const NotebookSession session = NotebookSession::defaultSession();
        QCOMPARE(session.id, QStringLiteral("default_notebooklm_workspace"));
        QCOMPARE(session.title, QStringLiteral("NotebookLM 學習工作區"));
        QVERIFY(session.sources.isEmpty() && session.artifacts.isEmpty());
        QCOMPARE(session.messages.size(), 1);
        const NotebookChatMessage &welcome = session.messages.first();
        QCOMPARE(welcome.id, QStringLiteral("welcome_msg"));
        QCOMPARE(welcome.sender, QStringLiteral("ai"));
        QVERIFY(welcome.citations.isEmpty() && !welcome.isGenerating);
        // The long greeting is checked at its start, middle and end, including the blank lines
        // between paragraphs, so rewording the rest does not break the test.
        QVERIFY(welcome.text.startsWith(QStringLiteral("歡迎使用 **NotebookLM 學習工作區**！\n\n您可以透過左側")));
        QVERIFY(welcome.text.contains(QStringLiteral("`[1] [2]` 精準引文出處的解答。\n\n此外")));
        QVERIFY(welcome.text.endsWith(QStringLiteral("聆聽 **AI 雙人 Podcast 語音導讀**！")));

        QCOMPARE(sourceTypeText(SourceType::wrongQuestions), QStringLiteral("SourceType.wrongQuestions"));
        QCOMPARE(artifactTypeText(ArtifactType::cliCheatSheet), QStringLiteral("ArtifactType.cliCheatSheet"));
    }

    // Each row gives a stored record and the members that must come back after rewriting. Members
    // left out of the expected record are not compared, which is how rows avoid pinning dates that
    // depend on the clock.
    void reading_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("expected"); // members the written-back record must have

        QTest::newRow("chunk, keys missing") << "chunk" << QByteArray("{}")
                                             << QByteArray(R"({"id":"","document":"","source":"","page":1,"quality":1.0})");
        // An explicit null counts as a missing key: the id becomes empty, the page 1 and the
        // quality 1.0.
        QTest::newRow("chunk, nulls") << "chunk" << QByteArray(R"({"id":null,"page":null,"quality":null})")
                                      << QByteArray(R"({"id":"","page":1,"quality":1.0})");
        // A real without a fraction is accepted where an integer is wanted, so 3.0 becomes page 3,
        // and an integer is accepted where a real is wanted.
        QTest::newRow("chunk, integer quality, whole real page")
            << "chunk" << QByteArray(R"({"page":3.0,"quality":1})") << QByteArray(R"({"page":3,"quality":1.0})");
        QTest::newRow("citation, keys missing")
            << "citation" << QByteArray("{}")
            << QByteArray(R"({"citationIndex":1,"sourceId":"","pageNumber":1,"snippet":"","relevanceScore":null})");
        QTest::newRow("citation, integer score") << "citation" << QByteArray(R"({"relevanceScore":2})")
                                                 << QByteArray(R"({"relevanceScore":2.0})");
        QTest::newRow("message, keys missing")
            << "message" << QByteArray("{}")
            << QByteArray(R"({"id":"","sender":"user","text":"","citations":[],"isGenerating":false})");
        QTest::newRow("line, keys missing") << "line" << QByteArray("{}")
                                            << QByteArray(R"({"speaker":"","text":"","pitch":1.0})");
        QTest::newRow("artifact, keys missing")
            << "artifact" << QByteArray("{}")
            << QByteArray(R"({"id":"","type":"pinnedNote","content":"","podcastScript":null,"isPinned":false})");
        QTest::newRow("artifact, known type") << "artifact" << QByteArray(R"({"type":"quiz"})")
                                              << QByteArray(R"({"type":"quiz"})");
        // Enum names are matched by exact case, so "Quiz" is as unknown as "mindMap" and falls
        // back to pinnedNote instead of failing. Sources fall back to customText in the same way.
        QTest::newRow("artifact, type in other case") << "artifact" << QByteArray(R"({"type":"Quiz"})")
                                                      << QByteArray(R"({"type":"pinnedNote"})");
        QTest::newRow("artifact, unknown type") << "artifact" << QByteArray(R"({"type":"mindMap"})")
                                                << QByteArray(R"({"type":"pinnedNote"})");
        // An empty script and no script are the same thing after reading: the list [] is written
        // back as null.
        QTest::newRow("artifact, empty script") << "artifact" << QByteArray(R"({"podcastScript":[]})")
                                                << QByteArray(R"({"podcastScript":null})");
        QTest::newRow("source, keys missing")
            << "source" << QByteArray("{}")
            << QByteArray(R"({"id":"","title":"","type":"customText","description":"","chunkCount":0,
                             "isEnabled":true,"chunks":[]})");
        QTest::newRow("source, type in other case") << "source" << QByteArray(R"({"type":"PDF"})")
                                                    << QByteArray(R"({"type":"customText"})");
        QTest::newRow("source, known type") << "source" << QByteArray(R"({"type":"wrongQuestions"})")
                                            << QByteArray(R"({"type":"wrongQuestions"})");
        QTest::newRow("source, chunkCount 3.0") << "source" << QByteArray(R"({"chunkCount":3.0})")
                                                << QByteArray(R"({"chunkCount":3})");
        QTest::newRow("bare session")
            << "session" << QByteArray("{}")
            << QByteArray(R"({"id":"default_notebook","title":"CCNA 200-301 備考知識庫","sources":[],
                             "messages":[],"artifacts":[]})");
    }

    void reading()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, expected);
        const Json written = reread(kind, parseJson(stored));
        const Json wanted = parseJson(expected);
        // The loop runs over the expected members only. The parsed record is kept in a named
        // variable because items() refers to it for as long as the loop runs.
        for (const auto &[key, value] : wanted.items()) {
            // Checked before the value is fetched, since at() throws on a missing key and would
            // hide which member was lost.
            QVERIFY2(written.contains(key), key.c_str());
            QVERIFY2(written.at(key) == value, (key + " is " + written.at(key).dump()).c_str());
        }
    }

    // Counterpart of the lenient rows above: a value that is present but of the wrong kind must
    // raise TypeFailure rather than turn into a default. A chunkCount of 3.0 is read as 3, for
    // instance, while 3.5 fails.
    void wrongKindsFail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("stored");

        QTest::newRow("fraction for an integer") << "source" << QByteArray(R"({"chunkCount":3.5})");
        QTest::newRow("text for an integer") << "chunk" << QByteArray(R"({"page":"2"})");
        QTest::newRow("text for a real") << "chunk" << QByteArray(R"({"quality":"high"})");
        QTest::newRow("text for a bool") << "message" << QByteArray(R"({"isGenerating":"no"})");
        QTest::newRow("number for a date") << "message" << QByteArray(R"({"timestamp":5})");
        QTest::newRow("number for an enum") << "artifact" << QByteArray(R"({"type":3})");
        QTest::newRow("object for a list") << "source" << QByteArray(R"({"chunks":{}})");
        QTest::newRow("number in a list of records") << "session" << QByteArray(R"({"sources":[1]})");
        // One bad number three levels down makes the whole session fail; the message or citation
        // holding it is not skipped.
        QTest::newRow("deep inside") << "session"
                                     << QByteArray(R"({"messages":[{"citations":[{"pageNumber":1.5}]}]})");
    }

    void wrongKindsFail()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, stored);
        // All stored texts are well-formed JSON, so the failure expected here is about the kind of
        // a value and not about syntax.
        QVERIFY_THROWS_EXCEPTION(TypeFailure, reread(kind, parseJson(stored)));
    }

    void dates_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QDateTime>("expected"); // invalid: the time of reading

        const QDateTime base(QDate(2024, 3, 5), QTime(7, 8, 9, 123));
        QTest::newRow("as written") << "2024-03-05T07:08:09.123" << base;
        // Digits past the milliseconds are dropped: .123456 is read as 123 ms.
        QTest::newRow("microseconds") << "2024-03-05T07:08:09.123456" << base;
        QTest::newRow("no fraction") << "2024-03-05T07:08:09" << base.addMSecs(-123);
        // A single digit counts tenths of a second, so .1 is 100 ms, which is the base's 123 ms
        // less 23.
        QTest::newRow("one fraction digit") << "2024-03-05T07:08:09.1" << base.addMSecs(-23);
        QTest::newRow("UTC") << "2024-03-05T07:08:09.123Z"
                             << QDateTime(base.date(), base.time(), Qt::UTC).toLocalTime();
        // 07:08:09.123 at two hours ahead of UTC is 05:08:09.123 UTC, hence the 7200 seconds taken
        // off before converting to local time.
        QTest::newRow("offset") << "2024-03-05T07:08:09.123+02:00"
                                << QDateTime(base.date(), base.time().addSecs(-7200), Qt::UTC).toLocalTime();
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("garbage") << "yesterday" << QDateTime();
        // The text has the right shape but names a day that does not exist; it is treated like
        // garbage, not moved on into March.
        QTest::newRow("no such day") << "2024-02-30T07:08:09" << QDateTime();
    }

    void dates()
    {
        QFETCH(QString, stored);
        QFETCH(QDateTime, expected);
        // Taken before reading, so that a replacement date must lie between this moment and the
        // check below. Both bounds are inclusive because the reading can finish within the same
        // millisecond.
        const QDateTime before = QDateTime::currentDateTime();
        const NotebookSource source = NotebookSource::fromJson(Json{{"addedAt", toStd(stored)}});
        if (expected.isValid()) {
            QCOMPARE(source.addedAt, expected);
        } else {
            QVERIFY(source.addedAt >= before && source.addedAt <= QDateTime::currentDateTime());
        }
    }

    void storeSavesAndLoads()
    {
        QTemporaryDir dir;
        LogCapture log;
        NotebookSessionStore store(dir.path());
        // A folder without a session file is a normal first start: no session, not broken, nothing
        // kept aside and nothing logged.
        const NotebookSessionStore::Loaded missing = store.load();
        QVERIFY(!missing.session && !missing.broken && missing.keptAside.isEmpty());
        QVERIFY(log.lines().isEmpty());

        const NotebookSession session = fullSession();
        store.save(session);
        QCOMPARE(log.messages(), QStringList{QStringLiteral("💾 [NotebookLMService] Session persisted successfully.")});
        const QByteArray bytes = NotebookTestFiles::read(QDir(dir.path()).filePath(QStringLiteral("notebooklm_session.json")));
        // The file holds exactly the dumped session, byte for byte and on a single line.
        QCOMPARE(bytes, dumpJson(session.toJson()));
        QVERIFY(!bytes.contains('\n'));
        // A second store on the same folder does the loading, so the result has to come from the
        // file and not from anything the first store remembers.
        const auto loaded = NotebookSessionStore(dir.path()).load();
        QVERIFY(loaded.session && *loaded.session == session);
    }

    // The rows fail at different stages: text that does not parse, valid JSON that is not an
    // object, and an object with a wrong value deep inside. All three must be handled alike.
    void brokenFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("bad JSON") << QByteArray("{\"id\": ");
        QTest::newRow("list at the top") << QByteArray("[]");
        QTest::newRow("fraction for chunkCount") << QByteArray(R"({"sources":[{"chunkCount":3.5}]})");
    }

    void brokenFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("notebooklm_session.json"));
        QVERIFY(NotebookTestFiles::write(path, content));
        LogCapture log;
        // One store reads the broken file, another one saves: the file survives aside.
        const NotebookSessionStore::Loaded loaded = NotebookSessionStore(dir.path()).load();
        QVERIFY(!loaded.session);
        QVERIFY(loaded.broken);
        QVERIFY(log.messages().first().startsWith(QStringLiteral("⚠️ [NotebookLMService] Error loading session: ")));
        // The suffix after "broken-" is left open, so the test looks the name up by pattern and
        // then requires the reported path and the log to agree with it.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("notebooklm_session.json.broken-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(loaded.keptAside, QDir(dir.path()).filePath(aside.first()));
        QVERIFY(log.contains(aside.first()));
        // The broken file was moved, not copied: its old name is free for the next save.
        QVERIFY(!QFileInfo::exists(path));

        NotebookSessionStore other(dir.path());
        other.save(NotebookSession::defaultSession());
        QCOMPARE(NotebookTestFiles::read(loaded.keptAside), content);
        QCOMPARE(other.load().session->id, QStringLiteral("default_notebooklm_workspace"));
        other.save(NotebookSession::defaultSession());
        // Still one file aside after two saves and a good load, so only a broken file is set
        // aside, not each earlier version.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.broken-*")}).size(), 1);
    }

    // A save that cannot write says where once and why apart from it, so a notice can
    // name the place and then the reason; what lies in the way stays untouched.
    void failingWriteSaysWhereAndWhy_data()
    {
        QTest::addColumn<bool>("fileInTheWay"); // else a folder where the file goes
        QTest::newRow("a file where the folder goes") << true;
        QTest::newRow("a folder where the file goes") << false;
    }

    void failingWriteSaysWhereAndWhy()
    {
        QFETCH(bool, fileInTheWay);
        QTemporaryDir dir;
        // In the way of every write, even as root.
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("documents"));
        const QString file = QDir(folder).filePath(QStringLiteral("notebooklm_session.json"));
        // Either a plain file takes the folder's name, so the folder cannot be made, or mkpath
        // creates a directory under the session file's own name, along with its parent.
        if (fileInTheWay)
            QVERIFY(NotebookTestFiles::write(folder, "not a folder"));
        else
            QVERIFY(QDir().mkpath(file));
        LogCapture log;
        NotebookSessionStore store(folder);
        const NotebookSaveFailure failure = store.save(NotebookSession::defaultSession());
        QVERIFY(failure.failed());
        // The reported place is whatever blocks the write: the folder path in the first case, the
        // session file's path in the second.
        QCOMPARE(failure.place, fileInTheWay ? folder : file);
        QVERIFY2(!failure.reason.contains(dir.path()), qPrintable(failure.reason));
        // The reason carries no path, so the combined text names the location once, through the
        // place alone.
        QCOMPARE(failure.text().count(dir.path()), 1);
        QCOMPARE(log.messages().size(), 1);
        QCOMPARE(log.messages().first(), QStringLiteral("⚠️ [NotebookLMService] Failed to persist session: ") + failure.text());
        // The obstacle must survive the failed save: the plain file keeps its content and the
        // directory is still a directory.
        if (fileInTheWay)
            QCOMPARE(NotebookTestFiles::read(folder), QByteArray("not a folder"));
        else
            QVERIFY(QFileInfo(file).isDir());
    }
};

// The .moc include below holds the code generated for the Q_OBJECT class, so it has to stay after
// the class definition.
SIMTRIAL_TEST_SUITE(NotebookModelsTest);

#include "notebook_models_test.moc"
