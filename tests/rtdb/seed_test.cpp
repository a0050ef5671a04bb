/*
 * Checks that the question bank compiled into the app's resources is complete enough to start
 * from. The test opens a local database on an empty temporary directory, reads the configuration
 * and the question keys, then fetches each question by its own path and passes it to a checker
 * that returns an empty string or the first problem found. The loop also gathers question types
 * and topics, which are compared with the full sets afterwards. A last pass repeats the type count
 * for the ten lowest approved ids.
 */
#include "platform/realtime_database/local_realtime_database.h"
#include "support/test_main.h"

#include "support/wait_for.h"
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A light check of what the question reader needs; empty when the node is usable.
QString problemWith(const std::string &key, const Json &q)
{
    static const QSet<QString> types{QStringLiteral("SINGLE_CHOICE"), QStringLiteral("MULTIPLE_CHOICE"),
                                     QStringLiteral("DRAG_AND_DROP"), QStringLiteral("SIMULATION")};
    // value() throws on anything but an object, so this test must stay first. A path that yields
    // null ends here too.
    if (!q.is_object())
        return QStringLiteral("not a map");
    // Throughout, value() with a null default copes with a missing member, while q["id"] on a
    // const object does not, so the type test has to stand to the left. The id is compared as
    // text: id 7 fits key "7" but not "07".
    if (!q.value("id", Json()).is_number_integer() || std::to_string(q["id"].get<qint64>()) != key)
        return QStringLiteral("id does not match its key");
    if (q.value("examId", Json()) != Json("cisco-200-301"))
        return QStringLiteral("wrong examId");
    if (!q.value("type", Json()).is_string() || !types.contains(QString::fromStdString(q["type"].get<std::string>())))
        return QStringLiteral("bad type");
    // The length is counted in UTF-8 bytes, not characters: seven characters of three bytes each
    // make 21 and pass.
    for (const char *text : {"title", "explanation"})
        if (!q.value(text, Json()).is_string() || q[text].get<std::string>().size() < 20)
            return QStringLiteral("missing ") + QLatin1String(text);
    if (!q.value("topic", Json()).is_number_integer() || q["topic"].get<int>() < 1 || q["topic"].get<int>() > 6)
        return QStringLiteral("topic outside 1..6");
    if (q.value("isApproved", Json()) != Json(true))
        return QStringLiteral("not approved");
    const std::string type = q["type"].get<std::string>();
    if (type == "SINGLE_CHOICE" || type == "MULTIPLE_CHOICE") {
        const Json &options = q.value("options", Json());
        if (!options.is_array() || options.size() < 3)
            return QStringLiteral("too few options");
        Json answers = q.value("correctAnswer", Json());
        // Wrapping the single answer lets both choice types share the checks below: 2 becomes [2].
        // A missing answer becomes [null], which is not empty and is turned down by the integer
        // test in the loop.
        if (type == "SINGLE_CHOICE")
            answers = Json::array({answers});
        if (!answers.is_array() || answers.empty() || (type == "MULTIPLE_CHOICE" && answers.size() < 2))
            return QStringLiteral("bad correctAnswer");
        // Indexes count from zero, so with four options 0 to 3 pass and 4 fails.
        for (const auto &a : answers)
            if (!a.is_number_integer() || a.get<int>() < 0 || a.get<size_t>() >= options.size())
                return QStringLiteral("answer index outside the options");
    } else if (type == "DRAG_AND_DROP") {
        const Json &dnd = q.value("dragDropData", Json());
        if (!dnd.is_object() || !dnd.value("draggables", Json()).is_array() || !dnd.value("targets", Json()).is_array())
            return QStringLiteral("bad dragDropData");
        const Json &mapping = dnd.value("correctMapping", Json());
        // Object keys are unique, so equal sizes, together with the loop's test that each key is a
        // listed target, mean that every target has an item. The same item may serve several
        // targets.
        if (!mapping.is_object() || mapping.size() != dnd["targets"].size() || q.value("correctAnswer", Json()) != mapping)
            return QStringLiteral("bad correctMapping");
        for (const auto &[target, item] : mapping.items()) {
            if (std::find(dnd["targets"].begin(), dnd["targets"].end(), Json(target)) == dnd["targets"].end())
                return QStringLiteral("mapping names an unknown target");
            if (std::find(dnd["draggables"].begin(), dnd["draggables"].end(), item) == dnd["draggables"].end())
                return QStringLiteral("mapping names an unknown item");
        }
    } else {
        // Only SIMULATION gets this far, since other types were refused above. The line break
        // requires a solution of more than one line.
        if (!q.value("practicalSolution", Json()).is_string() || q["practicalSolution"].get<std::string>().find('\n') == std::string::npos)
            return QStringLiteral("missing practicalSolution");
    }
    return QString();
}
} // namespace

class SeedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Nothing else here calls into the app library, so the linker would drop it and its resources.
    void initTestCase() { Q_INIT_RESOURCE(simtrial_assets); }

    // The bundled seed, read through the stand-in exactly as the app starts on a fresh machine.
    void bundledSeedHoldsAUsableBank()
    {
        QVERIFY2(QFile::exists(QString::fromLatin1(LocalRealtimeDatabase::defaultSeedPath)), "seed is not in the resources");
        QTemporaryDir dir;
        LocalRealtimeDatabase::Options o;
        // No file exists at this path yet. The directory is declared before the database, so it is
        // removed only after the database is destroyed.
        o.filePath = dir.filePath(QStringLiteral("db.json"));
        LocalRealtimeDatabase db(o);

        QCOMPARE(Test::waitFor(db.get(QStringLiteral("systemConfig"))),
                 (Json{{"activeQuestionProvider", "firebase"}, {"activeSettingsProvider", "firebase"}}));

        const Json keys = Test::waitFor(db.get(QStringLiteral("cisco-200-301"), RealtimeQuery::shallowRead()));
        QVERIFY(keys.is_object());
        QVERIFY(keys.size() >= 30);
        const Json approved = Test::waitFor(db.get(QStringLiteral("approvedKeys/cisco-200-301"), RealtimeQuery::shallowRead()));

        QSet<QString> types;
        QSet<int> topics;
        for (const auto &[key, _] : keys.items()) {
            const Json q = Test::waitFor(db.get(QStringLiteral("cisco-200-301/") + QString::fromStdString(key)));
            const QString problem = problemWith(key, q);
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("question %1: %2").arg(QString::fromStdString(key), problem)));
            QCOMPARE(approved.value(key, Json()), Json(true));
            types << QString::fromStdString(q["type"].get<std::string>());
            topics << q["topic"].get<int>();
        }
        QCOMPARE(types.size(), 4);
        // The checker has already limited topics to 1..6, so six distinct values mean that each
        // topic occurs. The count of four types works the same way.
        QCOMPARE(topics.size(), 6);
        // Each question key was found among the approved ones in the loop, so equal sizes rule out
        // an approved id without a question.
        QCOMPARE(approved.size(), keys.size());

        // Guests and new accounts see the first ten approved questions: every type is among them.
        QList<int> approvedIds;
        for (const auto &[key, _] : approved.items())
            approvedIds << QString::fromStdString(key).toInt();
        // Sorted as numbers, because text order would put 10 before 2 and change which ten come
        // first.
        std::sort(approvedIds.begin(), approvedIds.end());
        QSet<QString> firstTenTypes;
        // first(10) needs at least ten entries; the checks above guarantee 30 or more.
        for (int id : approvedIds.first(10)) {
            const Json q = Test::waitFor(db.get(QStringLiteral("cisco-200-301/%1").arg(id)));
            firstTenTypes << QString::fromStdString(q["type"].get<std::string>());
        }
        QCOMPARE(firstTenTypes.size(), 4);
    }
};

SIMTRIAL_TEST_SUITE(SeedTest);
#include "seed_test.moc"
