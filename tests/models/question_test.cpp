/*
 * Checks how questions are read from JSON, written back, copied and judged. Most tests start from
 * JSON text, run it through parseJson and Question::fromMap, and compare the outcome as text, as a
 * message or as a whole question. The drag-and-drop tests send one question through four write and
 * read paths and let AnswerChecker decide whether the right placement is still right, since ids
 * may change on the way. Slots ending in _data supply the rows for the slot of the same name.
 */
#include "models/question.h"
#include "services/answer_checker.h"
#include "services/mongodb_worker_service.h"
#include "services/powersync_schema.h"
#include "services/powersync_service.h"
#include "services/supabase_service.h"
#include "support/hostile_json.h"
#include "support/test_main.h"

#include <QTest>
#include <functional>

namespace {

QString opt(const std::optional<QString> &v) { return v ? *v : QStringLiteral("<none>"); }
// An empty list joins to "", which keeps it apart from a missing list.
QString opt(const std::optional<QStringList> &v) { return v ? v->join(QLatin1Char('|')) : QStringLiteral("<none>"); }
// Dumping to text keeps what the tables look for: key order, and 2 as distinct from 2.0.
QString opt(const Json &v) { return v.is_null() ? QStringLiteral("<none>") : QString::fromUtf8(dumpJson(v)); }

// One field of a question as text, so a single table covers every field.
QString field(const Question &q, const QString &name)
{
    if (name == QLatin1String("id")) return QString::number(q.id);
    if (name == QLatin1String("examId")) return q.examId;
    if (name == QLatin1String("type")) return questionTypeName(q.type);
    if (name == QLatin1String("title")) return q.title;
    if (name == QLatin1String("questionImage")) return opt(q.questionImage);
    if (name == QLatin1String("options")) return opt(q.options);
    // Items print as id=content, so a row shows both whether an id was kept and whether the text
    // took its place.
    if (name == QLatin1String("draggables")) {
        if (!q.draggables) return QStringLiteral("<none>");
        QStringList out;
        for (const auto &d : *q.draggables) out << d.id + QLatin1Char('=') + d.content;
        return out.join(QLatin1Char('|'));
    }
    if (name == QLatin1String("targets")) {
        if (!q.targets) return QStringLiteral("<none>");
        QStringList out;
        for (const auto &t : *q.targets) out << t.id + QLatin1Char('=') + t.label;
        return out.join(QLatin1Char('|'));
    }
    if (name == QLatin1String("correctAnswer")) return opt(q.correctAnswer);
    if (name == QLatin1String("explanation")) return q.explanation;
    if (name == QLatin1String("topic")) return QString::number(q.topic);
    if (name == QLatin1String("isApproved")) return q.isApproved ? QStringLiteral("true") : QStringLiteral("false");
    if (name == QLatin1String("questionNumber"))
        return q.questionNumber ? QString::number(*q.questionNumber) : QStringLiteral("<none>");
    if (name == QLatin1String("images")) return opt(q.images);
    if (name == QLatin1String("explanationText")) return opt(q.explanationText);
    if (name == QLatin1String("explanationTexts")) return opt(q.explanationTexts);
    if (name == QLatin1String("learnEnglish")) return opt(q.learnEnglish);
    if (name == QLatin1String("practicalSolution")) return opt(q.practicalSolution);
    if (name == QLatin1String("videoUrl")) return opt(q.videoUrl);
    if (name == QLatin1String("videoStatus")) return opt(q.videoStatus);
    if (name == QLatin1String("explanationStatus")) return opt(q.explanationStatus);
    if (name == QLatin1String("explanationAuthorId")) return opt(q.explanationAuthorId);
    if (name == QLatin1String("typeRaw")) return opt(q.typeRaw);
    // A lab is represented by its id alone; its other fields are compared through toMap() and the
    // round trip.
    if (name == QLatin1String("cmlLab")) return q.cmlLab ? q.cmlLab->id : QStringLiteral("<none>");
    // Aborts the run, so a mistyped field name in a table row cannot pass for a value.
    qFatal("unknown field %s", qPrintable(name));
}

// Returns the keys in the order the map yields them, so comparing two lists checks order as well
// as presence.
QStringList keys(const Json &map)
{
    QStringList out;
    for (const auto &[k, v] : map.items())
        out << QString::fromStdString(k);
    return out;
}

// The keys toMap() writes for every question, in the order it writes them. Two values appear under
// both spellings, videoStatus with video_status and cmlLab with cml_lab. A key added to toMap()
// has to be added here at the same position; dragDropData is appended by the test when it applies.
const QStringList baseKeys = {
    "id", "examId", "type", "title", "questionImage", "options", "correctAnswer", "explanation",
    "topic", "questionNumber", "images", "explanationText", "explanationTexts", "learnEnglish",
    "practicalSolution", "videoUrl", "videoStatus", "video_status", "explanationStatus",
    "explanationAuthorId", "cmlLab", "cml_lab", "isApproved"};

// Every field the map carries set to a non-default value.
Question fullQuestion()
{
    Question q;
    // Larger than 32 bits can hold, so an id narrowed to int anywhere on the way would come back
    // different.
    q.id = 20030100001;
    q.examId = QStringLiteral("cisco-200-301");
    q.type = QuestionType::DRAG_AND_DROP;
    q.title = QStringLiteral("Match the protocols ✅");
    q.questionImage = QStringLiteral("https://example.test/a.png");
    q.options = QStringList{QStringLiteral("A"), QStringLiteral("B")};
    // Ids equal the texts because toMap() stores bare texts and reading uses each text as its own
    // id. Other ids would not survive, and roundTrip() could not expect an equal question.
    q.draggables = QList<DragAndDropOption>{{"OSPF", "OSPF"}, {"RIP", "RIP"}};
    q.targets = QList<DropTarget>{{"link-state", "link-state"}, {"distance vector", "distance vector"}};
    q.correctAnswer = Json{{"link-state", "OSPF"}, {"distance vector", "RIP"}};
    q.explanation = QStringLiteral("Because.");
    q.topic = 3;
    q.isApproved = true;
    q.questionNumber = 42;
    q.images = QStringList{QStringLiteral("img1"), QStringLiteral("img2")};
    q.explanationText = QStringLiteral("AI says");
    q.practicalSolution = QStringLiteral("R1(config)#router ospf 1");
    // The languages are not in alphabetical order, so a step that sorts keys would show up when
    // the dumped texts are compared.
    q.explanationTexts = Json{{"zh_TW", "說明"}, {"en", "text"}, {"ja", "説明"}};
    q.learnEnglish = QStringLiteral("word");
    q.videoUrl = QStringLiteral("videos/1.mp4");
    q.videoStatus = QStringLiteral("ready");
    q.explanationStatus = QStringLiteral("approved");
    q.explanationAuthorId = QStringLiteral("uid-1");
    PracticalLabQuestion lab;
    lab.id = QStringLiteral("lab-7");
    lab.titleEnglish = QStringLiteral("Lab");
    q.cmlLab = lab;
    return q;
}

} // namespace

// The class has no fields: each row builds its own questions, so rows can run alone or in another
// order.
class QuestionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a map, the one field to look at and the text field() must produce for it.
    // Rows are grouped by field, and the small maps leave the remaining fields at their defaults.
    void fromMapFields_data()
    {
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("id int") << R"({"id":7})" << "id" << "7";
        // Does not fit in 32 bits, so the id has to be read as a 64-bit number.
        QTest::newRow("id 64-bit") << R"({"id":20030100001})" << "id" << "20030100001";
        // One leading lower-case q is dropped and the rest read as a decimal number, so leading
        // zeros vanish: "q0042" gives 42.
        QTest::newRow("id q17") << R"({"id":"q17"})" << "id" << "17";
        QTest::newRow("id q0042") << R"({"id":"q0042"})" << "id" << "42";
        QTest::newRow("id digits text") << R"({"id":"12"})" << "id" << "12";
        // An id that cannot be read becomes 0 and raises no error.
        QTest::newRow("id abc") << R"({"id":"abc"})" << "id" << "0";
        QTest::newRow("id Q7 upper") << R"({"id":"Q7"})" << "id" << "0";
        // Dropping one q leaves "q7", which is still not a number, hence 0.
        QTest::newRow("id qq7 only one q") << R"({"id":"qq7"})" << "id" << "0";
        QTest::newRow("id null") << R"({"id":null})" << "id" << "0";

        QTest::newRow("type missing") << R"({})" << "type" << "SINGLE_CHOICE";
        QTest::newRow("type multiple_choice") << R"({"type":"multiple_choice"})" << "type" << "MULTIPLE_CHOICE";
        // Upper or lower case and the kind of separator do not matter, and "dragDrop" below
        // matches with no separator at all.
        QTest::newRow("type Multiple-Choice") << R"({"type":"Multiple-Choice"})" << "type" << "MULTIPLE_CHOICE";
        QTest::newRow("type dragdrop") << R"({"type":"dragDrop"})" << "type" << "DRAG_AND_DROP";
        QTest::newRow("type simulation") << R"({"type":"Simulation"})" << "type" << "SIMULATION";
        // The name contains both words; multiple choice is decided before drag and drop.
        QTest::newRow("type both multiple first") << R"({"type":"DRAG_MULTIPLE"})" << "type" << "MULTIPLE_CHOICE";
        // An unknown name falls back to SINGLE_CHOICE, so the original word is lost unless
        // type_raw carries it, as two rows further down.
        QTest::newRow("type practical") << R"({"type":"practical"})" << "type" << "SINGLE_CHOICE";
        QTest::newRow("type number") << R"({"type":3})" << "type" << "SINGLE_CHOICE";
        QTest::newRow("type raw kept") << R"({"type":"practical","type_raw":"practical"})" << "typeRaw" << "practical";

        QTest::newRow("examId missing") << R"({})" << "examId" << "CCNA";
        QTest::newRow("exam_id") << R"({"exam_id":"mongodb-x"})" << "examId" << "mongodb-x";
        QTest::newRow("examId before exam_id") << R"({"examId":"a","exam_id":"b"})" << "examId" << "a";
        // A null counts as absent, so the snake-case key gets its turn. When both hold a text, the
        // camel-case one wins.
        QTest::newRow("examId null falls to exam_id") << R"({"examId":null,"exam_id":"b"})" << "examId" << "b";

        QTest::newRow("title") << R"({"title":"T","questionText":"Q"})" << "title" << "T";
        // The word EMPTY stands for a missing title and sends the reader on to the question text.
        // A title that is really empty is kept, as the "empty title stays" row shows.
        QTest::newRow("title EMPTY uses question_text") << R"({"title":"EMPTY","question_text":"Q"})" << "title" << "Q";
        QTest::newRow("title missing uses questionText") << R"({"questionText":"Q","question_text":"S"})" << "title" << "Q";
        QTest::newRow("empty title stays") << R"({"title":"","questionText":"Q"})" << "title" << "";
        QTest::newRow("no title at all") << R"({})" << "title" << "";

        // Every element becomes a text, even the map and the null. None is skipped, so the list
        // keeps its length and an answer given as an index still points at the same option.
        QTest::newRow("options as texts") << R"({"options":["a",1,2.0,{"k":"v"},null]})" << "options" << "a|1|2.0|{k: v}|null";
        QTest::newRow("options missing") << R"({})" << "options" << "<none>";
        // An empty list stays a list; only a missing key gives no options at all.
        QTest::newRow("options empty") << R"({"options":[]})" << "options" << "";
        QTest::newRow("images") << R"({"images":["x",5]})" << "images" << "x|5";

        // A bare value serves as both id and content, and the number 1 is turned into text for
        // both.
        QTest::newRow("drag items") << R"({"dragDropData":{"draggables":["OSPF",1],"targets":["LS"]}})" << "draggables" << "OSPF=OSPF|1=1";
        QTest::newRow("drag targets") << R"({"dragDropData":{"draggables":["OSPF"],"targets":["LS"]}})" << "targets" << "LS=LS";
        QTest::newRow("drag snake") << R"({"drag_drop_data":{"targets":["LS"]}})" << "targets" << "LS=LS";
        QTest::newRow("drag targets only") << R"({"dragDropData":{"targets":["LS"]}})" << "draggables" << "<none>";
        // A dragDropData that is not a map is ignored, while a wrong type inside the map is an
        // error; see typeFailures_data().
        QTest::newRow("drag not a map") << R"({"dragDropData":"x"})" << "targets" << "<none>";
        QTest::newRow("drag items with ids") << R"({"dragDropData":{"draggables":[{"id":"d1","content":"X"},"Y"]}})"
                                             << "draggables" << "d1=X|Y=Y";
        // A target without an id takes its label as id, so "M" stands on both sides.
        QTest::newRow("drag targets with ids") << R"({"dragDropData":{"targets":[{"id":"t1","label":"L"},{"label":"M"}]}})"
                                               << "targets" << "t1=L|M=M";
        // toMap() writes correctMapping, but reading takes the answer from correctAnswer only. A
        // map that holds nothing but correctMapping therefore has no answer.
        QTest::newRow("correctMapping not read") << R"({"dragDropData":{"correctMapping":{"a":"b"}}})" << "correctAnswer" << "<none>";

        QTest::newRow("answer int") << R"({"correctAnswer":2})" << "correctAnswer" << "2";
        // The real is not folded into the integer 2; roundTrip() relies on the two staying apart.
        QTest::newRow("answer real stays real") << R"({"correctAnswer":2.0})" << "correctAnswer" << "2.0";
        QTest::newRow("answer snake list") << R"({"correct_answer":[0,2]})" << "correctAnswer" << "[0,2]";
        // t2 stays ahead of t1: the order of the stored map is kept, not sorted.
        QTest::newRow("answer map order") << R"({"correctAnswer":{"t2":"b","t1":"a"}})" << "correctAnswer" << R"({"t2":"b","t1":"a"})";

        QTest::newRow("explanation missing") << R"({})" << "explanation" << "";
        // explanation has no snake-case spelling. The key explanation_text feeds the separate
        // field explanationText, as a later row shows.
        QTest::newRow("explanation no snake") << R"({"explanation_text":"x"})" << "explanation" << "";

        QTest::newRow("topic int") << R"({"topic":3})" << "topic" << "3";
        // Only a JSON integer is taken as a topic; the text "3" and the real 3.0 both give 0.
        // questionNumber is more lenient and also reads digits from a text.
        QTest::newRow("topic text") << R"({"topic":"3"})" << "topic" << "0";
        QTest::newRow("topic real") << R"({"topic":3.0})" << "topic" << "0";

        QTest::newRow("number text") << R"({"questionNumber":"12"})" << "questionNumber" << "12";
        QTest::newRow("number snake int") << R"({"question_number":5})" << "questionNumber" << "5";
        // The whole text has to be a number; the leading 12 is not picked out of "12a".
        QTest::newRow("number bad text") << R"({"questionNumber":"12a"})" << "questionNumber" << "<none>";
        // The unreadable camel-case text does not block the usable integer under the other
        // spelling.
        QTest::newRow("number snake int beats camel text") << R"({"questionNumber":"12a","question_number":5})" << "questionNumber" << "5";
        QTest::newRow("number missing") << R"({})" << "questionNumber" << "<none>";

        QTest::newRow("explanationText") << R"({"explanation_text":"ai"})" << "explanationText" << "ai";
        QTest::newRow("explanationTexts order") << R"({"explanationTexts":{"ja":"j","en":"e"}})" << "explanationTexts" << R"({"ja":"j","en":"e"})";
        QTest::newRow("explanation_texts") << R"({"explanation_texts":{"en":"e"}})" << "explanationTexts" << R"({"en":"e"})";

        // A number is converted to text here, whereas explanationText with a number is a type
        // failure.
        QTest::newRow("learnEnglish text of number") << R"({"learnEnglish":5})" << "learnEnglish" << "5";
        QTest::newRow("practical_solution") << R"({"practical_solution":"R1#"})" << "practicalSolution" << "R1#";
        QTest::newRow("video_url") << R"({"video_url":"v"})" << "videoUrl" << "v";
        QTest::newRow("video_status") << R"({"video_status":"ready"})" << "videoStatus" << "ready";
        QTest::newRow("explanation_status") << R"({"explanation_status":"pending"})" << "explanationStatus" << "pending";
        QTest::newRow("explanation_author_id") << R"({"explanation_author_id":"u"})" << "explanationAuthorId" << "u";
        QTest::newRow("questionImage snake") << R"({"question_image":"i"})" << "questionImage" << "i";

        QTest::newRow("cmlLab") << R"({"cmlLab":{"id":"L1"}})" << "cmlLab" << "L1";
        // An empty map still produces a lab, whose id is then the text "cml_lab". Only a value
        // that is not a map, as in the next row, means no lab.
        QTest::newRow("cml_lab") << R"({"cml_lab":{}})" << "cmlLab" << "cml_lab";
        QTest::newRow("cmlLab not a map") << R"({"cmlLab":"L1"})" << "cmlLab" << "<none>";

        QTest::newRow("approved camel") << R"({"isApproved":true})" << "isApproved" << "true";
        // A false under one spelling does not settle it: true under the other is enough to
        // approve.
        QTest::newRow("approved false then snake true") << R"({"isApproved":false,"is_approved":true})" << "isApproved" << "true";
        // Only the JSON value true approves a question; neither the text "true" nor the number 1
        // does.
        QTest::newRow("approved as text") << R"({"isApproved":"true"})" << "isApproved" << "false";
        QTest::newRow("approved as 1") << R"({"is_approved":1})" << "isApproved" << "false";
    }
    void fromMapFields()
    {
        QFETCH(QString, map);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(field(Question::fromMap(parseJson(map)), name), expected);
    }

    void fromEmptyMap()
    {
        const Question q = Question::fromMap(Json::object());
        Question expected;
        // The one difference between reading an empty map and a default question is the exam id.
        expected.examId = QStringLiteral("CCNA");
        QVERIFY(q == expected);
        // Equality alone would also hold if both sides had the same unexpected defaults, so the
        // values are spelled out.
        QCOMPARE(q.id, 0);
        QCOMPARE(q.topic, 0);
        QVERIFY(q.discussion.isEmpty());
        QVERIFY(q.correctAnswer.is_null() && q.communityVotes.is_null() && q.explanationTexts.is_null());
        QVERIFY(!q.options && !q.draggables && !q.targets && !q.images && !q.cmlLab && !q.questionNumber);
    }

    // Each message names the type found, the type wanted and the key as it was spelled in the map.
    // The comparison is exact, so a change of wording breaks these rows.
    void typeFailures_data()
    {
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("message");
        QTest::newRow("options text") << R"({"options":"A,B"})" << "type 'String' is not a subtype of type 'List<dynamic>' in 'options'";
        QTest::newRow("images map") << R"({"images":{"a":1}})" << "type 'Map<String, dynamic>' is not a subtype of type 'List<dynamic>' in 'images'";
        // The inner key is reported, not the dragDropData around it.
        QTest::newRow("draggables text") << R"({"dragDropData":{"draggables":"a"}})" << "type 'String' is not a subtype of type 'List<dynamic>' in 'draggables'";
        QTest::newRow("targets map") << R"({"drag_drop_data":{"targets":{}}})" << "type 'Map<String, dynamic>' is not a subtype of type 'List<dynamic>' in 'targets'";
        QTest::newRow("examId int") << R"({"examId":200})" << "type 'int' is not a subtype of type 'String' in 'examId'";
        QTest::newRow("exam_id bool") << R"({"exam_id":true})" << "type 'bool' is not a subtype of type 'String' in 'exam_id'";
        QTest::newRow("title int") << R"({"title":5})" << "type 'int' is not a subtype of type 'String' in 'title'";
        // EMPTY moves the reader on to questionText, so that key is the one blamed.
        QTest::newRow("questionText int") << R"({"title":"EMPTY","questionText":5})" << "type 'int' is not a subtype of type 'String' in 'questionText'";
        QTest::newRow("explanation real") << R"({"explanation":1.5})" << "type 'double' is not a subtype of type 'String' in 'explanation'";
        QTest::newRow("questionImage list") << R"({"questionImage":["a"]})" << "type 'List<dynamic>' is not a subtype of type 'String' in 'questionImage'";
        QTest::newRow("explanationText int") << R"({"explanationText":1})" << "type 'int' is not a subtype of type 'String' in 'explanationText'";
        QTest::newRow("explanationTexts text") << R"({"explanationTexts":"x"})" << "type 'String' is not a subtype of type 'Map<String, String>' in 'explanationTexts'";
        // When a single value is wrong, the message asks for a String and names the outer key, not
        // "en". The row above asks for a whole map because the value was not one.
        QTest::newRow("explanationTexts int value") << R"({"explanation_texts":{"en":1}})" << "type 'int' is not a subtype of type 'String' in 'explanation_texts'";
        // A failure inside the lab reaches the caller unchanged, naming the lab's own field.
        QTest::newRow("lab list field") << R"({"cmlLab":{"devices":"R1"}})" << "type 'String' is not a subtype of type 'List<dynamic>' in 'devices'";
        // At the top level there is no key to name, so the message ends without an "in" part.
        QTest::newRow("not a map") << R"([1])" << "type 'List<dynamic>' is not a subtype of type 'Map<String, dynamic>'";
    }
    void typeFailures()
    {
        QFETCH(QString, map);
        QFETCH(QString, message);
        try {
            Question::fromMap(parseJson(map));
            // Reached only if fromMap() returned normally, which is itself a failure for these
            // rows.
            QFAIL("no type failure");
        } catch (const TypeFailure &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void labPatternFailurePassesOn()
    {
        // The parenthesis is never closed, so the pattern is not a valid regular expression. The
        // lab's FormatError has to come out of fromMap() as it is, not be swallowed by leaving the
        // lab out.
        const Json map = {{"cmlLab", {{"gradingRules", Json::array({{{"checkPattern", "(unclosed"}}})}}}};
        QVERIFY_THROWS_EXCEPTION(FormatError, Question::fromMap(map));
    }

    void toMapKeys_data()
    {
        QTest::addColumn<bool>("withItems");
        QTest::addColumn<bool>("withTargets");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("dragKeys"); // empty: no "dragDropData"
        // The answer is a map, yet without items or targets there is no drag data to hold a
        // mapping.
        QTest::newRow("no drag data") << false << false << R"({"a":"b"})" << QStringList();
        QTest::newRow("targets and map answer") << false << true << R"({"t1":"OSPF","t2":"RIP"})"
                                                << QStringList{"targets", "correctMapping"};
        // correctMapping is written only when the answer is a map, so a list answer adds nothing
        // to the items.
        QTest::newRow("items and list answer") << true << false << "[0,1]" << QStringList{"draggables"};
        QTest::newRow("both and map answer") << true << true << R"({"t1":"OSPF"})"
                                             << QStringList{"draggables", "targets", "correctMapping"};
    }
    void toMapKeys()
    {
        QFETCH(bool, withItems);
        QFETCH(bool, withTargets);
        QFETCH(QString, answer);
        QFETCH(QStringList, dragKeys);
        Question q;
        q.correctAnswer = parseJson(answer);
        if (withItems)
            q.draggables = QList<DragAndDropOption>{{"OSPF", "OSPF"}, {"RIP", "RIP"}};
        if (withTargets)
            q.targets = QList<DropTarget>{{"link-state", "link-state"}, {"distance vector", "distance vector"}};
        const Json m = q.toMap();

        // Starts from the fixed keys. dragDropData comes last when it is there, and the comparison
        // is sensitive to that position.
        QStringList expected = baseKeys;
        if (!dragKeys.isEmpty())
            expected << "dragDropData";
        QCOMPARE(keys(m), expected);
        // Without drag data there is nothing further to look at, and the const map must not be
        // indexed by a key it lacks.
        if (dragKeys.isEmpty())
            return;
        const Json &drag = m["dragDropData"];
        QCOMPARE(keys(drag), dragKeys);
        // Items are written as bare texts, not as objects with an id and a content.
        if (withItems)
            QCOMPARE(drag["draggables"], Json({"OSPF", "RIP"}));
        if (withTargets)
            QCOMPARE(drag["targets"], Json({"link-state", "distance vector"}));
        // The answer already uses the texts here, so the mapping is equal to it. With separate ids
        // the writer renames first, which dragAnswerSurvivesEveryWriter() covers.
        if (drag.contains("correctMapping"))
            QCOMPARE(drag["correctMapping"], q.correctAnswer);
    }

    void toMapValues()
    {
        const Question q = fullQuestion();
        const Json m = q.toMap();
        QCOMPARE(m["id"].get<qint64>(), 20030100001);
        QCOMPARE(m["type"], Json("DRAG_AND_DROP"));
        // Both spellings have to carry the same value, so a reader of either key sees the same
        // question.
        QCOMPARE(m["video_status"], m["videoStatus"]);
        QCOMPARE(m["cml_lab"], m["cmlLab"]);
        QCOMPARE(m["cmlLab"], q.cmlLab->toMap());
        // These three stay behind when a question is written, which is why roundTrip() clears them
        // in what it expects.
        QVERIFY(!m.contains("discussion") && !m.contains("communityVotes") && !m.contains("typeRaw"));

        // None values are written as null, never left out.
        const Json empty = Question().toMap();
        for (const char *key : {"questionImage", "options", "correctAnswer", "questionNumber", "images", "cmlLab",
                                "cml_lab", "explanationTexts", "videoStatus", "video_status"})
            QVERIFY2(empty.contains(key) && empty[key].is_null(), key);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("map") << R"({"link-state":"OSPF","distance vector":"RIP"})";
        QTest::newRow("int") << "2";
        QTest::newRow("real") << "2.0";
        QTest::newRow("list") << "[0,2]";
        // A text that looks like a list must come back as text, distinct from the real list in the
        // row above.
        QTest::newRow("text") << R"("[0,2]")";
        QTest::newRow("none") << "null";
    }
    void roundTrip()
    {
        QFETCH(QString, answer);
        Question q = fullQuestion();
        q.correctAnswer = parseJson(answer);
        // This and the next two fields are filled so that the test shows them being dropped, not
        // merely being empty from the start.
        q.typeRaw = QStringLiteral("drag");
        q.communityVotes = Json{{"a", 3}};
        q.discussion = {Comment{QStringLiteral("c1"), QStringLiteral("Ann"), QStringLiteral("hi"),
                                QStringLiteral("1700000000000"), QStringLiteral("u1")}};

        // Through stored text, as every backend keeps it.
        const Question back = Question::fromMap(parseJson(dumpJson(q.toMap())));

        // The expected question is the original minus the three fields that toMap() does not
        // write.
        Question expected = q;
        expected.typeRaw.reset();
        expected.communityVotes = Json();
        expected.discussion.clear();
        QVERIFY(back == expected);
        QCOMPARE(back.correctAnswer.type(), q.correctAnswer.type()); // 2 and 2.0 stay apart
        // Comparing the dumped texts also covers key order and number form, such as 2 against 2.0.
        QCOMPARE(dumpJson(back.toMap()), dumpJson(q.toMap()));
    }

    // Items whose ids differ from their texts are stored as plain texts by every writer,
    // with the answer renamed to those texts: read back, the right placement is judged right.
    void dragAnswerSurvivesEveryWriter_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("answer");
        const QStringList writers{"question map (realtime, worker, cache)", "worker document", "hosted Postgres row",
                                  "sync row"};
        // Four writers times three answer shapes make twelve rows. The shapes differ in direction
        // and in whether the map is stored as a map or as text.
        for (const QString &writer : writers) {
            // Only d1 and the two targets have ids that differ from their texts. RIP is its own
            // id, so renaming must leave it as it is.
            QTest::addRow("%s, target to item", qPrintable(writer)) << writer << R"({"t1":"d1","t2":"RIP"})";
            QTest::addRow("%s, item to target", qPrintable(writer)) << writer << R"({"d1":"t1","RIP":"t2"})";
            // Dumping a JSON string adds quotes and escapes, so parsing the column yields a text
            // that contains a map, not a map.
            QTest::addRow("%s, map as text", qPrintable(writer)) << writer << QString::fromStdString(Json(std::string(R"({"t1":"d1","t2":"RIP"})")).dump());
        }
    }
    void dragAnswerSurvivesEveryWriter()
    {
        QFETCH(QString, writer);
        QFETCH(QString, answer);
        Question q;
        q.id = 5;
        q.examId = QStringLiteral("cisco-200-301");
        q.type = QuestionType::DRAG_AND_DROP;
        q.draggables = QList<DragAndDropOption>{{"d1", "OSPF"}, {"RIP", "RIP"}};
        q.targets = QList<DropTarget>{{"t1", "link-state"}, {"t2", "distance vector"}};
        q.correctAnswer = parseJson(answer);
        // Judged once before any writing, with ids on both sides. If this holds and the last
        // checks fail, the fault lies in the write and read path.
        QVERIFY(AnswerChecker::isCorrect(q, Json{{"t1", "d1"}, {"t2", "RIP"}}));

        Question back;
        if (writer.startsWith(QLatin1String("question map"))) {
            const Json drag = q.toMap()["dragDropData"];
            // The item d1 is already written as its text OSPF, and the ids of the targets are gone
            // as well.
            QCOMPARE(drag["draggables"], Json({"OSPF", "RIP"}));
            QCOMPARE(drag["targets"], Json({"link-state", "distance vector"}));
            back = Question::fromMap(parseJson(dumpJson(q.toMap())));
        } else if (writer == QLatin1String("worker document")) {
            // The worker gets the same map as the case above but reads it with its own parser.
            back = MongoDBWorkerService::_parseQuestion(parseJson(dumpJson(q.toMap())));
        } else if (writer == QLatin1String("hosted Postgres row")) {
            const Json row = SupabaseService::questionRow(q);
            QCOMPARE(row["drag_drop_data"]["draggables"], Json({"OSPF", "RIP"}));
            // The row goes through text first, so the parser sees what parsing stored JSON would
            // give it.
            back = SupabaseService::parseQuestion(parseJson(dumpJson(row)));
        } else {
            const Json row = questionToRow(q);
            // An empty configuration and no dependencies are enough, since only the row parser is
            // called.
            PowerSyncService sync(PowerSyncService::Config{}, PowerSyncService::Dependencies{});
            back = sync._parseQuestionRow(row, q.examId);
        }
        QCOMPARE(back.type, QuestionType::DRAG_AND_DROP);
        // After the trip each item has its text as id, whichever writer was used: d1 has become
        // OSPF.
        QCOMPARE(*back.draggables, (QList<DragAndDropOption>{{"OSPF", "OSPF"}, {"RIP", "RIP"}}));
        QCOMPARE(*back.targets, (QList<DropTarget>{{"link-state", "link-state"}, {"distance vector", "distance vector"}}));
        // The ids t1 and d1 no longer exist, so the placement has to be expressed in texts.
        const Json right{{"link-state", "OSPF"}, {"distance vector", "RIP"}};
        const Json wrong{{"link-state", "RIP"}, {"distance vector", "OSPF"}};
        // On failure the answer as it came back is printed, which shows whether the renaming went
        // wrong.
        QVERIFY2(AnswerChecker::isCorrect(back, right), dumpJson(back.correctAnswer).constData());
        // The swapped pair must be refused; otherwise a checker that accepts everything would pass
        // this test.
        QVERIFY(!AnswerChecker::isCorrect(back, wrong));
    }

    // Two targets with one label: every writer keeps them apart by their ids, so both
    // placements survive the round trip and are judged right.
    void sharedTargetLabelsStayApart_data()
    {
        QTest::addColumn<QString>("writer");
        for (const char *writer : {"question map", "worker document", "hosted Postgres row", "sync row"})
            QTest::newRow(writer) << QString::fromLatin1(writer);
    }
    void sharedTargetLabelsStayApart()
    {
        QFETCH(QString, writer);
        Question q;
        q.id = 6;
        q.examId = QStringLiteral("cisco-200-301");
        q.type = QuestionType::DRAG_AND_DROP;
        q.draggables = QList<DragAndDropOption>{{"d1", "VLAN 10"}, {"d2", "VLAN 20"}};
        // Renaming both ids to the label would give the answer two entries under the one key
        // "Trunk", and one placement would be lost.
        q.targets = QList<DropTarget>{{"t1", "Trunk"}, {"t2", "Trunk"}};
        q.correctAnswer = Json{{"t1", "d1"}, {"t2", "d2"}};
        Question back;
        if (writer == QLatin1String("question map")) {
            back = Question::fromMap(parseJson(dumpJson(q.toMap())));
        } else if (writer == QLatin1String("worker document")) {
            back = MongoDBWorkerService::_parseQuestion(parseJson(dumpJson(q.toMap())));
        } else if (writer == QLatin1String("hosted Postgres row")) {
            back = SupabaseService::parseQuestion(parseJson(dumpJson(SupabaseService::questionRow(q))));
        } else {
            PowerSyncService sync(PowerSyncService::Config{}, PowerSyncService::Dependencies{});
            back = sync._parseQuestionRow(questionToRow(q), q.examId);
        }
        // Unlike targets with distinct labels, these keep the ids t1 and t2 after the trip.
        QCOMPARE(*back.targets, (QList<DropTarget>{{"t1", "Trunk"}, {"t2", "Trunk"}}));
        // The answer may come back as a text holding the map, so it is parsed before counting. Two
        // entries mean that neither target swallowed the other.
        QCOMPARE(back.correctAnswer.is_string() ? parseJson(toQString(back.correctAnswer.get<std::string>())).size()
                                                : back.correctAnswer.size(),
                 size_t(2));
        // Targets are named by id but items by text: d1 has become VLAN 10, just as in the test
        // above.
        QVERIFY(AnswerChecker::isCorrect(back, Json{{"t1", "VLAN 10"}, {"t2", "VLAN 20"}}));
        // The two labels read the same, yet the swapped placement is wrong because the ids decide.
        QVERIFY(!AnswerChecker::isCorrect(back, Json{{"t2", "VLAN 10"}, {"t1", "VLAN 20"}}));
        // One correct placement out of two is not a correct answer.
        QVERIFY(!AnswerChecker::isCorrect(back, Json{{"t1", "VLAN 10"}}));
    }

    // Files written before kept items with ids as {"id","content"} objects and the answer
    // in ids; they still read and judge right.
    void objectFormItemsStillRead()
    {
        // One item is an object and the other a bare text, so both forms have to be read from the
        // same list.
        const Question q = Question::fromMap(parseJson(QStringLiteral(
            R"({"type":"DRAG_AND_DROP","correctAnswer":{"t1":"d1"},)"
            R"("dragDropData":{"draggables":[{"id":"d1","content":"OSPF"},"RIP"],"targets":[{"id":"t1","label":"link-state"}]}})")));
        // Reading alone keeps d1, so the answer in ids still matches without any renaming.
        QCOMPARE(q.draggables->first().id, QStringLiteral("d1"));
        QVERIFY(AnswerChecker::isCorrect(q, Json{{"t1", "d1"}}));
        QVERIFY(!AnswerChecker::isCorrect(q, Json{{"t1", "RIP"}}));
    }

    void copyWith()
    {
        Question q = fullQuestion();
        QVERIFY(q.isApproved);

        // False has to count as a given value; taking it for "not set" would leave the question
        // approved.
        const Question unapproved = q.copyWith({.isApproved = false});
        QVERIFY(!unapproved.isApproved);
        QCOMPARE(unapproved.examId, q.examId);

        // An empty optional and a null Json both mean "keep", so copyWith() cannot be used to
        // clear these two fields.
        const Question same = q.copyWith({.examId = std::nullopt, .explanationTexts = Json()});
        QVERIFY(same == q); // none keeps every value

        // Fields not named in the call, such as the title and the lab, must carry over from the
        // original.
        const Question moved = q.copyWith({.id = 9, .examId = QStringLiteral("mongodb-x"), .questionNumber = 7,
                                           .explanationStatus = QStringLiteral("pending")});
        QCOMPARE(moved.id, 9);
        QCOMPARE(moved.examId, QStringLiteral("mongodb-x"));
        QCOMPARE(moved.questionNumber, std::optional<qint64>(7));
        QCOMPARE(moved.explanationStatus, std::optional<QString>(QStringLiteral("pending")));
        QCOMPARE(moved.title, q.title);
        QVERIFY(moved.cmlLab == q.cmlLab);
        QCOMPARE(q.id, 20030100001); // the original is untouched
    }

    // Each value is read twice, once as an item and once as a target, so a row lists what both
    // make of it.
    void dragPartsFromJson_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("targetId");
        QTest::addColumn<QString>("label");
        QTest::newRow("bare text") << R"("OSPF")" << "OSPF" << "OSPF" << "OSPF" << "OSPF";
        QTest::newRow("bare number") << "5" << "5" << "5" << "5" << "5";
        QTest::newRow("full maps") << R"({"id":"x1","content":"C","label":"L"})" << "x1" << "C" << "x1" << "L";
        // Without an id each type falls back to its own text: the item to "C", the target to "L".
        QTest::newRow("map without id") << R"({"content":"C","label":"L"})" << "C" << "C" << "L" << "L";
        // The numeric id becomes the text "3". The missing label stays empty and is not filled
        // from the id or the content.
        QTest::newRow("numeric id") << R"({"id":3,"content":"C"})" << "3" << "C" << "3" << "";
        // An empty map gives empty texts on both sides and no failure.
        QTest::newRow("empty map") << "{}" << "" << "" << "" << "";
    }
    void dragPartsFromJson()
    {
        QFETCH(QString, value);
        QFETCH(QString, itemId);
        QFETCH(QString, content);
        QFETCH(QString, targetId);
        QFETCH(QString, label);
        const Json v = parseJson(value);
        QCOMPARE(DragAndDropOption::fromJson(v), (DragAndDropOption{itemId, content}));
        QCOMPARE(DropTarget::fromJson(v), (DropTarget{targetId, label}));
    }

    // The names are what toMap() stores as "type", so each must parse back to the value it came
    // from. The list at the end also fixes their spelling and order.
    void typeNames()
    {
        QStringList names;
        for (QuestionType t : allQuestionTypes()) {
            names << questionTypeName(t);
            QCOMPARE(parseQuestionType(toJson(questionTypeName(t))), t);
        }
        QCOMPARE(names, (QStringList{"SINGLE_CHOICE", "MULTIPLE_CHOICE", "DRAG_AND_DROP", "SIMULATION"}));
    }

    // A title that starts with U+FEFF keeps it through each write and read.
    void leadingFeffSurvivesTheQuestionMap()
    {
        // In a raw literal the escapes reach the JSON parser untouched, and it is the parser that
        // produces the two characters. Two are used because a reader that drops one leading mark
        // would still leave one behind, and the comparison would notice.
        Question q = Question::fromMap(parseJson(QByteArray(R"({"id":5,"title":"\uFEFF\uFEFFx"})")));
        // Two passes, so a loss that happens only on writing and reading again is caught too, with
        // the title checked before and after each.
        for (int cycle = 0; cycle < 2; ++cycle) {
            QCOMPARE(q.title, QStringLiteral("\uFEFF\uFEFFx"));
            q = Question::fromMap(parseJson(dumpJson(q.toMap())));
        }
        QCOMPARE(q.title, QStringLiteral("\uFEFF\uFEFFx"));
    }

    // A stored or served question whose numbers are hostile reads as a question
    // without them, or fails with the house's own error; never anything else.
    void hostileNumbers_data() { HostileJson::addRows(); }
    // Runs one value through the id, topic and number fields of three readers at once. A row whose
    // text does not parse ends early, and the rest must give defaults or an AppError.
    void hostileNumbers()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, parses);
        // The value is pasted in as raw text, so even numbers that parseJson refuses can be tried.
        const QByteArray text = "{\"id\":" + value + ",\"topic\":" + value + ",\"questionNumber\":" + value
                                + ",\"title\":\"t\",\"examId\":\"CCNA\"}";
        Json map;
        try {
            map = parseJson(text);
        } catch (const FormatError &) {
            // A refusal is right only for rows marked as not parsing; the check after the catch
            // covers the opposite case.
            QVERIFY(!parses);
            return;
        }
        QVERIFY(parses);
        // The readers share one signature, so the same parsed map can be handed to each, and the
        // name tells which of them failed.
        const auto readers = std::vector<std::pair<const char *, std::function<Question(const Json &)>>>{
            {"question map", [](const Json &m) { return Question::fromMap(m); }},
            {"worker document", [](const Json &m) { return MongoDBWorkerService::_parseQuestion(m); }},
            {"hosted Postgres row", [](const Json &m) { return SupabaseService::parseQuestion(m); }},
        };
        for (const auto &[name, read] : readers) {
            // The try stands inside the loop, so one reader refusing the map does not keep the
            // others from being tested.
            try {
                const Question q = read(map);
                QVERIFY2(q.id == 0, name);
                // Readers may differ in their default topic: fromMap() uses 0 for one it cannot
                // read, and 1 is accepted as well.
                QVERIFY2(q.topic == 0 || q.topic == 1, name);
                QVERIFY2(!q.questionNumber, name);
            } catch (const AppError &) {
                // A clear refusal is as good as a skip.
            }
        }
    }
};

SIMTRIAL_TEST_SUITE(QuestionTest);
#include "question_test.moc"
