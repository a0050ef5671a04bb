/*
 * Checks how raw PowerSync rows become questions and comments, and how text row ids become numeric
 * question ids. The parsing tests pass rows straight to the service's row parsers and read single
 * fields back as text, so one table can cover many columns and defaults. The rules it fixes are
 * lenient: a value that cannot be read gives a default or no value, and a damaged column does not
 * stop the rest of the row. init() gives each data row a new service, which starts with an empty
 * log and no recorded aliases.
 */
#include "powersync_test_util.h"

#include "core/console.h"
#include "services/powersync_schema.h"
#include "services/powersync_service.h"
#include "support/test_main.h"

#include <QTest>

// Row parsing and id mapping need no database.
class PowerSyncRowsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<PowerSyncService> m_service;
    QStringList m_console;
    Console::Sink m_previousSink;

    bool logged(const QString &fragment) const
    {
        // The service's own log is searched here; m_console holds what went to the sink.
        for (const QString &line : m_service->logs())
            if (line.contains(fragment))
                return true;
        return false;
    }

private Q_SLOTS:
    void init()
    {
        m_console.clear();
        m_previousSink = Console::setSink([this](const QString &line) { m_console << line; });
        m_service = std::make_unique<PowerSyncService>();
    }
    void cleanup()
    {
        // Destroyed before the sink is restored, since the current sink writes into m_console.
        m_service.reset();
        Console::setSink(m_previousSink);
    }

    // A row id that is a whole number within 64 bits, with or without a small q before it, becomes
    // that number. Anything else is hashed, so unusual ids still give a usable question id.
    void rowIdMapping_data()
    {
        QTest::addColumn<QString>("rowId");
        QTest::addColumn<qint64>("questionId");
        QTest::newRow("abc") << "abc" << qint64(756227931);
        QTest::newRow("digits") << "123" << qint64(123);
        QTest::newRow("q digits") << "q123" << qint64(123);
        QTest::newRow("q leading zeros") << "q0042" << qint64(42);
        QTest::newRow("negative") << "-7" << qint64(-7);
        // 24 digits are far beyond the 64-bit limit of 19 digits, so the text is hashed although
        // it looks numeric. The 20-digit row below is just over that limit.
        QTest::newRow("24 digits") << "123456789012345678901234" << RowIds::hash(QStringLiteral("123456789012345678901234"));
        // The q is dropped before hashing too, so the id gives the same number with and without
        // it.
        QTest::newRow("q + 24 hex") << "q65a1b2c3d4e5f60718293a4b" << RowIds::hash(QStringLiteral("65a1b2c3d4e5f60718293a4b"));
        QTest::newRow("too big") << "99999999999999999999" << RowIds::hash(QStringLiteral("99999999999999999999"));
        // A capital Q is not taken as the prefix, and the whole text, Q included, is hashed. The
        // leading space further down likewise keeps " 12" from being read as 12.
        QTest::newRow("upper Q") << "Q7" << RowIds::hash(QStringLiteral("Q7"));
        QTest::newRow("empty") << "" << qint64(1);
        QTest::newRow("spaces") << " 12" << RowIds::hash(QStringLiteral(" 12"));
    }
    void rowIdMapping()
    {
        QFETCH(QString, rowId);
        QFETCH(qint64, questionId);
        QCOMPARE(RowIds::toQuestionId(rowId), questionId);
    }

    // Fixed numbers pin the hash itself, since rowIdMapping mostly takes its expected values from
    // the same function. A changed hash would give stored text ids new question ids.
    void hashIsOverUtf16CodeUnits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("hash");
        QTest::newRow("abc") << "abc" << qint64(756227931);
        QTest::newRow("latin") << QStringLiteral("\u00e9") << qint64(1028356693);
        // This character lies outside the 16-bit range and is hashed as two code units. The é
        // above is one unit, though it would be two bytes in UTF-8.
        QTest::newRow("surrogate pair") << QStringLiteral("\U0001F600") << qint64(472421242);
        QTest::newRow("object id") << "65a1b2c3d4e5f60718293a4b" << qint64(176865656);
        QTest::newRow("empty is never 0") << "" << qint64(1);
    }
    void hashIsOverUtf16CodeUnits()
    {
        QFETCH(QString, text);
        QFETCH(qint64, hash);
        QCOMPARE(RowIds::hash(text), hash);
    }

    // "123" and "q123" end up as question 123, so both spellings are kept, in the order they were
    // first seen. Parsing "123" again adds no duplicate, and neither "0" nor a row without an id
    // leaves an entry.
    void aliasesAreRecorded()
    {
        m_service->_parseQuestionRow({{"id", "123"}}, QStringLiteral("E"));
        m_service->_parseQuestionRow({{"id", "q123"}}, QStringLiteral("E"));
        m_service->_parseQuestionRow({{"id", "123"}}, QStringLiteral("E"));
        m_service->_parseQuestionRow({{"id", "0"}}, QStringLiteral("E"));
        m_service->_parseQuestionRow({{"examId", "E"}}, QStringLiteral("E"));
        const auto &aliases = m_service->idAliases();
        QCOMPARE(aliases.size(), size_t(1));
        QCOMPARE(aliases.at(123), (QStringList{"123", "q123"}));
    }

    void parseQuestionRow_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *tag, const Json &columns, const char *name, const char *expected) {
            QTest::newRow(tag) << QString::fromUtf8(dumpJson(columns)) << QString::fromUtf8(name)
                               << QString::fromUtf8(expected);
        };
        row("exam id from row", Json{{"id", "1"}, {"examId", "X"}}, "examId", "X");
        // The row has no exam id, so the one passed by the caller is used.
        row("exam id of the caller", Json{{"id", "1"}}, "examId", "CALLER");

        row("option objects", Json{{"options", "[{\"text\":\"A\",\"isCorrect\":false},{\"text\":\"B\",\"isCorrect\":1},{\"text\":\"C\",\"isCorrect\":true}]"}}, "options", "A|B|C");
        // Both true and the number 1 mark an option as correct. B and C are marked, at indexes 1
        // and 2, which gives the list [1,2].
        row("marked answers", Json{{"options", "[{\"text\":\"A\",\"isCorrect\":false},{\"text\":\"B\",\"isCorrect\":1},{\"text\":\"C\",\"isCorrect\":true}]"}}, "correctAnswer", "[1,2]");
        // A mark in the options wins over the correctAnswer column, here 1 over "0". A single
        // marked option gives a plain index, not a list of one.
        row("one marked answer", Json{{"options", "[{\"text\":\"A\"},{\"isCorrect\":true}]"}, {"correctAnswer", "0"}}, "correctAnswer", "1");
        row("object without text", Json{{"options", "[{\"text\":\"A\"},{\"isCorrect\":true}]"}}, "options", "A|");
        row("plain options", Json{{"options", "[\"x\",\"y\"]"}, {"correctAnswer", "1"}}, "options", "x|y");
        row("answer digit", Json{{"options", "[\"x\",\"y\"]"}, {"correctAnswer", "1"}}, "correctAnswer", "1");
        row("answer integer", Json{{"correctAnswer", 2}}, "correctAnswer", "2");
        row("answer list", Json{{"correctAnswer", "[0,2]"}}, "correctAnswer", "[0,2]");
        row("answer map", Json{{"correctAnswer", "{\"t\":\"a\"}"}}, "correctAnswer", "{\"t\":\"a\"}");
        // A text is read by AnswerKey's forms: kept, not turned into option A.
        row("answer bad json stays text", Json{{"correctAnswer", "{bad"}}, "correctAnswer", "\"{bad\"");
        row("answer letter", Json{{"correctAnswer", "B"}}, "correctAnswer", "\"B\"");
        // The quotes matter: the text "2" in quotes stays a text, while the bare digit in "answer
        // digit" becomes an index.
        row("answer quoted text", Json{{"correctAnswer", "\"2\""}}, "correctAnswer", "\"2\"");
        // A JSON null and a missing column both end as index 0, the first option.
        row("answer null", Json{{"correctAnswer", "null"}}, "correctAnswer", "0");
        row("answer absent", Json::object(), "correctAnswer", "0");
        // An empty list counts as no options at all, the same as text that is not JSON or JSON
        // that is not a list.
        row("no options", Json{{"options", "[]"}}, "options", "<none>");
        row("options not json", Json{{"options", "x,y"}}, "options", "<none>");
        row("options object", Json{{"options", "{\"a\":1}"}}, "options", "<none>");

        row("title", Json{{"title", "T"}, {"questionText", "Q"}}, "title", "T");
        // The word EMPTY in the title is treated like an empty title, and the question text takes
        // its place.
        row("title EMPTY", Json{{"title", "EMPTY"}, {"questionText", "Q"}}, "title", "Q");
        row("title empty", Json{{"title", ""}, {"questionText", "Q"}}, "title", "Q");
        row("no title", Json::object(), "title", "");

        row("type absent", Json::object(), "type", "SINGLE_CHOICE");
        row("type multiple", Json{{"type", "multiple_choice"}}, "type", "MULTIPLE_CHOICE");
        // Types are recognised by words inside the text, without regard to case. "single" is
        // tested before "multiple", so a text with both is a single choice, which is also the
        // default for unknown types.
        row("type single first", Json{{"type", "single or multiple"}}, "type", "SINGLE_CHOICE");
        row("type drag", Json{{"type", "Drag and Drop"}}, "type", "DRAG_AND_DROP");
        row("type practical", Json{{"type", "practical"}}, "type", "SIMULATION");
        row("type simulation", Json{{"type", "SIMULATION"}}, "type", "SIMULATION");
        row("type other", Json{{"type", "essay"}}, "type", "SINGLE_CHOICE");
        row("raw type", Json{{"type", "Drag and Drop"}}, "typeRaw", "Drag and Drop");

        row("drag data", Json{{"dragDropData", "{\"draggables\":[\"a\",\"b\"],\"targets\":[\"t1\",2],\"correctMapping\":{\"t1\":\"a\"}}"}}, "draggables", "a=a|b=b");
        // The number 2 in the list is turned into the text "2", which then serves as both id and
        // label.
        row("drag data targets", Json{{"dragDropData", "{\"draggables\":[\"a\",\"b\"],\"targets\":[\"t1\",2],\"correctMapping\":{\"t1\":\"a\"}}"}}, "targets", "t1=t1|2=2");
        // A correctMapping in the drag data replaces the answer column, even when that column
        // holds a valid index.
        row("drag mapping wins", Json{{"correctAnswer", "1"}, {"dragDropData", "{\"draggables\":[],\"correctMapping\":{\"t1\":\"a\"}}"}}, "correctAnswer", "{\"t1\":\"a\"}");
        // dragDropData is valid here but has no draggables, so dragOptions fills in. An entry
        // without an id uses its content as the id, and a plain text is used for both.
        row("drag options fallback", Json{{"dragDropData", "{\"targets\":[\"T\"]}"}, {"dragOptions", "[{\"id\":\"i1\",\"content\":\"C1\"},{\"content\":\"C2\"},\"plain\"]"}}, "draggables", "i1=C1|C2=C2|plain=plain");
        // The empty object is kept as a target with empty id and label instead of being skipped,
        // so the number of targets stays the same.
        row("drop targets fallback", Json{{"dropTargets", "[{\"id\":\"z\",\"label\":\"L\"},{\"label\":\"M\"},{}]"}}, "targets", "z=L|M=M|=");
        // Broken drag data is not the end of the parse: the older list in dragOptions is still
        // read.
        row("bad drag data", Json{{"dragDropData", "{oops"}, {"dragOptions", "[\"d\"]"}}, "draggables", "d=d");
        row("bad drag options", Json{{"dragOptions", "[oops"}}, "draggables", "<none>");
        row("no drag data", Json::object(), "targets", "<none>");

        row("explanation", Json{{"explanation", "E"}}, "explanation", "E");
        row("topic absent", Json::object(), "topic", "1");
        row("topic", Json{{"topic", 3}}, "topic", "3");
        // A topic that is no number falls back to 1, like a missing one, while an unreadable
        // question number gives no value.
        row("topic text", Json{{"topic", "x"}}, "topic", "1");
        row("number", Json{{"questionNumber", 7}}, "questionNumber", "7");
        row("number text", Json{{"questionNumber", "12a"}}, "questionNumber", "<none>");
        row("images", Json{{"images", "[\"a.png\",2]"}}, "images", "a.png|2");
        row("images not json", Json{{"images", "a.png"}}, "images", "<none>");
        row("images object", Json{{"images", "{}"}}, "images", "<none>");
        row("ai explanation", Json{{"explanationText", "AI"}}, "explanationText", "AI");
        row("explanations", Json{{"explanationTexts", "{\"en\":\"E\",\"ja\":\"J\"}"}}, "explanationTexts", "{\"en\":\"E\",\"ja\":\"J\"}");
        // One value that is not a text discards the whole map, not just its own entry.
        row("explanations not texts", Json{{"explanationTexts", "{\"en\":1}"}}, "explanationTexts", "<none>");
        row("explanations bad", Json{{"explanationTexts", "nope"}}, "explanationTexts", "<none>");
        // With both spellings present the camel case column wins; the snake case one is read when
        // the first is missing.
        row("learn english", Json{{"learnEnglish", "L"}, {"learn_english", "l"}}, "learnEnglish", "L");
        row("learn_english", Json{{"learn_english", "l"}}, "learnEnglish", "l");
        row("video_url", Json{{"video_url", "v"}}, "videoUrl", "v");
        row("lab", Json{{"cmlLab", "{\"title\":\"VLAN lab\"}"}}, "cmlLab", "VLAN lab");
        row("lab snake", Json{{"cml_lab", "{\"title\":\"S\"}"}}, "cmlLab", "S");
        row("lab bad json", Json{{"cmlLab", "{bad"}}, "cmlLab", "<none>");
        row("lab blank", Json{{"cmlLab", "  "}}, "cmlLab", "<none>");
        row("lab list", Json{{"cmlLab", "[1]"}}, "cmlLab", "<none>");
        // This is valid JSON and an object, but its devices are a text, so the lab is dropped and
        // the question itself is still returned.
        row("lab refused", Json{{"cmlLab", "{\"devices\":\"R1\"}"}}, "cmlLab", "<none>");
        row("approved 1", Json{{"isApproved", 1}}, "isApproved", "true");
        row("approved text 1", Json{{"isApproved", "1"}}, "isApproved", "true");
        row("approved true", Json{{"isApproved", true}}, "isApproved", "true");
        row("approved 0", Json{{"isApproved", 0}}, "isApproved", "false");
        // The number 1, the text "1" and a real true count as approved. The word "true" as text
        // does not.
        row("approved text true", Json{{"isApproved", "true"}}, "isApproved", "false");
    }
    void parseQuestionRow()
    {
        QFETCH(QString, row);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // "CALLER" appears in the result only when the row brings no exam id of its own.
        const Question q = m_service->_parseQuestionRow(parseJson(row), QStringLiteral("CALLER"));
        QCOMPARE(field(q, name), expected);
    }

    void dragDecodingErrorsAreLogged()
    {
        // All three drag columns are broken in one row. Each has its own message, so a failure in
        // one must not keep the next from being tried.
        m_service->_parseQuestionRow(parseJson(QStringLiteral("{\"dragDropData\":\"{oops\",\"dragOptions\":\"[x\",\"dropTargets\":\"[y\"}")),
                                     QStringLiteral("E"));
        QVERIFY(logged(QStringLiteral("] Error parsing dragDropData: ")));
        QVERIFY(logged(QStringLiteral("] Error parsing dragOptions: ")));
        QVERIFY(logged(QStringLiteral("] Error parsing dropTargets: ")));
        // The message must reach the console exactly once, besides its entry in the service's log.
        QVERIFY(m_console.filter(QStringLiteral("[PowerSync] Error parsing dragOptions: ")).size() == 1);
    }

    void parseCommentRow()
    {
        // Called without an instance, as parsing a comment needs no state from the service.
        const Comment c = PowerSyncService::_parseCommentRow(
            parseJson(QStringLiteral("{\"id\":\"c1\",\"questionId\":\"5\",\"text\":\"hi\",\"timestamp\":1700000000000}")));
        QCOMPARE(opt(c.id), QStringLiteral("c1"));
        // A comment without a user name still gets a name to show, and its missing user id stays
        // unset instead of becoming an empty text.
        QCOMPARE(c.authorName, QStringLiteral("Anonymous"));
        QCOMPARE(c.text, QStringLiteral("hi"));
        // The timestamp is a number in the row and is kept as its plain digits, with no rounding
        // or exponent.
        QCOMPARE(c.timestamp, QStringLiteral("1700000000000"));
        QVERIFY(!c.userId);

        const Comment full = PowerSyncService::_parseCommentRow(
            parseJson(QStringLiteral("{\"id\":\"c2\",\"username\":\"Ann\",\"userId\":\"u1\"}")));
        QCOMPARE(full.authorName, QStringLiteral("Ann"));
        QCOMPARE(opt(full.userId), QStringLiteral("u1"));
        // A missing text or timestamp gives an empty string, so callers need no extra check for
        // absence.
        QCOMPARE(full.text, QString());
        QCOMPARE(full.timestamp, QString());
    }
};

SIMTRIAL_TEST_SUITE(PowerSyncRowsTest);
#include "powersync_rows_test.moc"
