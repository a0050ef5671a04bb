#include "platform/realtime_database/realtime_tree.h"
#include "support/test_main.h"
#include "support/test_metatypes.h"

#include <QTest>

namespace {
RealtimeSegments path(const char *p) { return RealtimePath::parse(std::string_view(p)); }

QStringList keysOf(const Json &map)
{
    QStringList out;
    for (const auto &[k, v] : map.items())
        out << QString::fromStdString(k);
    return out;
}

bool isInvalidArgument(const std::function<void()> &f)
{
    try {
        f();
    } catch (const RealtimeDatabaseError &e) {
        return e.code() == RealtimeDatabaseError::Code::InvalidArgument;
    }
    return false;
}
} // namespace

class RealtimeTreeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Children always come back in the service's key order, whatever the write order.
    void keyOrder_data()
    {
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("ordered");
        QTest::newRow("numbers before text, by value")
            << QStringList{"b", "10", "a", "2", "1"} << QStringList{"1", "2", "10", "a", "b"};
        QTest::newRow("negative and leading zeros")
            << QStringList{"007", "7", "-1", "0", "8"} << QStringList{"-1", "0", "7", "007", "8"};
        QTest::newRow("beyond 32 bits is text")
            << QStringList{"2147483648", "2147483647", "-2147483648", "-2147483649", "Z"}
            << QStringList{"-2147483648", "2147483647", "-2147483649", "2147483648", "Z"};
        QTest::newRow("eleven digits is text") << QStringList{"12345678901", "3"} << QStringList{"3", "12345678901"};
        QTest::newRow("q-keys are text") << QStringList{"q10", "q9", "9"} << QStringList{"9", "q10", "q9"};
        QTest::newRow("not quite numbers") << QStringList{"1_5", "-", "+1", " 1", "1"}
                                           << QStringList{"1", " 1", "+1", "-", "1_5"};
        QTest::newRow("push keys by time") << QStringList{"-NzB", "-Nz9", "-Na0"} << QStringList{"-Na0", "-Nz9", "-NzB"};
        // UTF-16 order puts characters beyond the BMP before U+FF5E; byte order would not.
        QTest::newRow("utf-16 order") << QStringList{QStringLiteral("\uff5e"), QStringLiteral("\U0001F600"), "z"}
                                      << QStringList{"z", QStringLiteral("\U0001F600"), QStringLiteral("\uff5e")};
    }
    void keyOrder()
    {
        QFETCH(QStringList, written);
        QFETCH(QStringList, ordered);
        RealtimeTree tree;
        Json changes = Json::object();
        for (const auto &k : written)
            changes[k.toStdString()] = k.toStdString();
        tree.update(path("n"), changes, 0);
        QCOMPARE(keysOf(tree.query(path("n"), RealtimeQuery::shallowRead())), ordered);
        QCOMPARE(keysOf(tree.query(path("n"), RealtimeQuery().orderByKey())), ordered);
        QCOMPARE(keysOf(tree.raw()["n"]), ordered);
    }

    // Dense numbered children read back as lists, with nulls in the holes.
    void arrayConversion_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");
        QTest::newRow("dense") << R"({"0":"a","1":"b","2":"c"})" << R"(["a","b","c"])";
        QTest::newRow("hole") << R"({"0":"a","2":"c"})" << R"(["a",null,"c"])";
        QTest::newRow("starts at one") << R"({"1":"x"})" << R"([null,"x"])";
        QTest::newRow("just over half") << R"({"1":"a","3":"b"})" << R"([null,"a",null,"b"])";
        QTest::newRow("half is not enough") << R"({"1":"a","4":"b"})" << R"({"1":"a","4":"b"})";
        QTest::newRow("sparse") << R"({"5":"x"})" << R"({"5":"x"})";
        QTest::newRow("leading zero") << R"({"0":"a","01":"b"})" << R"({"0":"a","01":"b"})";
        QTest::newRow("negative") << R"({"-1":"a","0":"b"})" << R"({"-1":"a","0":"b"})";
        QTest::newRow("mixed") << R"({"0":"a","x":"b"})" << R"({"0":"a","x":"b"})";
        QTest::newRow("list written with a null") << R"(["a",null,"c"])" << R"(["a",null,"c"])";
        QTest::newRow("trailing null dropped") << R"(["a","b",null])" << R"(["a","b"])";
        QTest::newRow("nested") << R"({"k":{"0":true,"1":{"0":1}}})" << R"({"k":[true,[1]]})";
        QTest::newRow("empty list is nothing") << R"([])" << R"(null)";
        QTest::newRow("empty maps pruned") << R"({"0":{},"1":{"a":null}})" << R"(null)";
        QTest::newRow("int and real kept") << R"({"a":3,"b":3.0})" << R"({"a":3,"b":3.0})";
    }
    void arrayConversion()
    {
        QFETCH(QString, written);
        QFETCH(QString, read);
        RealtimeTree tree;
        tree.set(path("x"), parseJson(written), 0);
        QCOMPARE(QString::fromUtf8(dumpJson(tree.value(path("x")))), QString::fromUtf8(dumpJson(parseJson(read))));
        // The stored form stays a map, so keys survive a save and load.
        RealtimeTree reloaded;
        reloaded.load(tree.raw());
        QCOMPARE(reloaded.value(path("x")), tree.value(path("x")));
    }

    void writesPruneAndReshape()
    {
        RealtimeTree tree;
        tree.set(path("a/b/c"), 1, 0);
        tree.set(path("a/d"), "keep", 0);
        tree.remove(path("a/b/c"));
        QCOMPARE(tree.value({}), parseJson(QByteArray(R"({"a":{"d":"keep"}})")));
        tree.set(path("a/d"), nullptr, 0);
        QVERIFY(tree.isEmpty());
        QCOMPARE(tree.value({}), Json());

        tree.set(path("leaf"), 5, 0);
        tree.set(path("leaf/child"), true, 0); // a leaf on the way becomes a map
        QCOMPARE(tree.value(path("leaf")), parseJson(QByteArray(R"({"child":true})")));
        tree.set(path("leaf"), "flat", 0);
        QCOMPARE(tree.value(path("leaf/child")), Json());
        QCOMPARE(tree.value(path("leaf/child/deeper")), Json());
    }

    void multiPathUpdate()
    {
        RealtimeTree tree;
        tree.load(parseJson(QByteArray(R"({"exam":{"7":{"title":"t","isApproved":false}},
                                           "approvedKeys":{"exam":{"q7":true,"8":true}}})")));
        const auto written = tree.update({}, parseJson(QByteArray(R"({"exam/7/isApproved":true,
            "approvedKeys/exam/7":true,"approvedKeys/exam/q7":null,"approvedKeys/exam/8":null})")), 0);
        QCOMPARE(written.size(), size_t(4));
        QCOMPARE(tree.value(path("exam/7")), parseJson(QByteArray(R"({"isApproved":true,"title":"t"})")));
        QCOMPARE(tree.value(path("approvedKeys/exam")), parseJson(QByteArray(R"({"7":true})")));

        // Removing the last index entry removes the emptied parents too.
        tree.update(path("approvedKeys"), parseJson(QByteArray(R"({"exam/7":null})")), 0);
        QCOMPARE(tree.value(path("approvedKeys")), Json());
    }

    void refusedWritesChangeNothing_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("changes");
        QTest::newRow("bad key in a value") << "" << R"({"a/x":{"b.c":1}})";
        QTest::newRow("bad path key") << "" << R"({"a/x":1,"a//y":2})";
        QTest::newRow("empty key") << "" << R"({"":1})";
        QTest::newRow("leading slash") << "" << R"({"/a/x":1})";
        QTest::newRow("overlap") << "" << R"({"a":{"x":1},"a/y":2})";
        QTest::newRow("overlap deep") << "a" << R"({"x/y":1,"x":null})";
        QTest::newRow("unknown server value") << "" << R"({"a/x":{".sv":"increment"}})";
        QTest::newRow("not a map") << "" << R"([1,2])";
    }
    void refusedWritesChangeNothing()
    {
        QFETCH(QString, at);
        QFETCH(QString, changes);
        RealtimeTree tree;
        tree.set(path("a"), parseJson(QByteArray(R"({"x":0})")), 0);
        const Json before = tree.raw();
        QVERIFY(isInvalidArgument([&] { tree.update(RealtimePath::parse(at), parseJson(changes), 0); }));
        QCOMPARE(tree.raw(), before);
    }

    void serverTimestampResolved()
    {
        RealtimeTree tree;
        tree.set(path("c"), Json{{"text", "hi"}, {"timestamp", RealtimeTree::serverTimestamp()}}, 1700000000123);
        tree.update(path("c"), Json{{"editTimestamp", RealtimeTree::serverTimestamp()}}, 1700000000456);
        const Json c = tree.value(path("c"));
        QVERIFY(c["timestamp"].is_number_integer());
        QCOMPARE(c["timestamp"].get<qint64>(), 1700000000123);
        QCOMPARE(c["editTimestamp"].get<qint64>(), 1700000000456);
    }

    void paths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("root") << "" << true;
        QTest::newRow("nested") << "users/abc-DEF_1" << true;
        QTest::newRow("unicode") << QStringLiteral("問題/ü") << true;
        QTest::newRow("leading slash (empty exam id)") << "/7" << false;
        QTest::newRow("trailing slash (empty key)") << "exam/" << false;
        QTest::newRow("double slash") << "a//b" << false;
        QTest::newRow("lone slash") << "/" << false;
        QTest::newRow("dot") << "a/b.c" << false;
        QTest::newRow("hash") << "a#" << false;
        QTest::newRow("dollar") << "$key" << false;
        QTest::newRow("brackets") << "a[0]" << false;
        QTest::newRow("control") << "a\tb" << false;
        QTest::newRow("delete char") << QStringLiteral("a\u007f") << false;
        QTest::newRow("768 bytes") << QString(768, QLatin1Char('k')) << true;
        QTest::newRow("769 bytes") << QString(769, QLatin1Char('k')) << false;
    }
    void paths()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(!isInvalidArgument([&] { RealtimePath::parse(text); }), valid);
    }

    void keysAndUrls()
    {
        QVERIFY(isInvalidArgument([] { RealtimePath::validateKey(QStringLiteral("a/b")); }));
        QVERIFY(isInvalidArgument([] { RealtimePath::validateKey(QString()); }));
        QVERIFY(isInvalidArgument([] { RealtimePath::child(QStringLiteral("exam"), QString()); }));
        QCOMPARE(RealtimePath::child(QString(), QStringLiteral("users")), QStringLiteral("users"));
        QCOMPARE(RealtimePath::child(QStringLiteral("users"), QStringLiteral("u1")), QStringLiteral("users/u1"));
        QCOMPARE(RealtimePath::urlPath(RealtimePath::parse(QStringLiteral("a b/ü/%x?&=+"))),
                 QStringLiteral("a%20b/%C3%BC/%25x%3F%26%3D%2B"));
    }

    void childAndValueOrder()
    {
        RealtimeTree tree;
        tree.set(path("s"), parseJson(QByteArray(R"({
            "k1":{"score":"b"}, "k2":{"score":3}, "k3":{"score":true}, "k4":{"other":1},
            "k5":{"score":{"deep":1}}, "k6":{"score":1.5}, "k7":{"score":false}, "k8":{"score":"a"},
            "k9":{"score":3}, "k0":{"score":{"deep":0}}})")), 0);
        const auto order = RealtimeQuery().orderByChild(QStringLiteral("score"));
        QCOMPARE(keysOf(tree.query(path("s"), order)),
                 (QStringList{"k4", "k7", "k3", "k6", "k2", "k9", "k8", "k1", "k0", "k5"}));

        tree.set(path("v"), parseJson(QByteArray(R"({"a":"x","b":2,"c":{"n":1},"d":true,"e":-1})")), 0);
        QCOMPARE(keysOf(tree.query(path("v"), RealtimeQuery().orderByValue())), (QStringList{"d", "e", "b", "a", "c"}));

        tree.set(path("deep"), parseJson(QByteArray(R"({"x":{"m":{"n":2}},"y":{"m":{"n":1}},"z":{"m":3}})")), 0);
        QCOMPARE(keysOf(tree.query(path("deep"), RealtimeQuery().orderByChild(QStringLiteral("m/n")))),
                 (QStringList{"z", "y", "x"}));
    }

    void rangesAndLimits_data()
    {
        QTest::addColumn<RealtimeQuery>("query");
        QTest::addColumn<QStringList>("keys");
        const auto byScore = [] { return RealtimeQuery().orderByChild(QStringLiteral("score")); };
        QTest::newRow("startAt value") << byScore().startAt(2) << QStringList{"c", "d", "e"};
        QTest::newRow("startAt value and key") << byScore().startAt(2, QStringLiteral("d")) << QStringList{"d", "e"};
        QTest::newRow("endAt value") << byScore().endAt(2) << QStringList{"a", "b", "c", "d"};
        QTest::newRow("endAt value and key") << byScore().endAt(2, QStringLiteral("c")) << QStringList{"a", "b", "c"};
        QTest::newRow("equalTo") << byScore().equalTo(2) << QStringList{"c", "d"};
        QTest::newRow("equalTo with key") << byScore().equalTo(2, QStringLiteral("d")) << QStringList{"d"};
        QTest::newRow("first") << byScore().limitToFirst(2) << QStringList{"a", "b"};
        QTest::newRow("last") << byScore().limitToLast(2) << QStringList{"d", "e"};
        QTest::newRow("range then last") << byScore().endAt(2).limitToLast(1) << QStringList{"d"};
        QTest::newRow("limit beyond size") << byScore().limitToFirst(50) << QStringList{"a", "b", "c", "d", "e"};
        QTest::newRow("text bound") << byScore().startAt(Json("a")) << QStringList{"e"};
        QTest::newRow("null bound") << byScore().endAt(nullptr) << QStringList{"a"};
        QTest::newRow("key range") << RealtimeQuery().orderByKey().startAt(Json("b")).endAt(Json("d"))
                                   << QStringList{"b", "c", "d"};
        QTest::newRow("key order without orderBy") << RealtimeQuery().limitToLast(2) << QStringList{"d", "e"};
    }
    void rangesAndLimits()
    {
        QFETCH(RealtimeQuery, query);
        QFETCH(QStringList, keys);
        RealtimeTree tree;
        tree.set(path("r"), parseJson(QByteArray(R"({"a":{"other":0},"b":{"score":1},"c":{"score":2},
                                                    "d":{"score":2},"e":{"score":"t"}})")), 0);
        QCOMPARE(keysOf(tree.query(path("r"), query)), keys);
    }

    // Keys are compared as the service does, so "10" sorts after "9" in key ranges too.
    void numericKeyRangesAndLists()
    {
        RealtimeTree tree;
        Json keys = Json::object();
        for (int i = 1; i <= 12; ++i)
            keys[std::to_string(i)] = true;
        keys["q13"] = true;
        tree.set(path("approvedKeys/exam"), keys, 0);
        // Ten numbered keys from 1 come back as the service sends them: a list from index 0.
        const Json first = tree.query(path("approvedKeys/exam"), RealtimeQuery().orderByKey().limitToFirst(10));
        QVERIFY(first.is_array());
        QCOMPARE(first.size(), size_t(11));
        QVERIFY(first[0].is_null());
        QCOMPARE(first[10], Json(true));
        QCOMPARE(keysOf(tree.query(path("approvedKeys/exam"), RealtimeQuery().orderByKey().startAt(Json("9")).limitToLast(2))),
                 (QStringList{"12", "q13"}));
        // A shallow read stays a map whatever the keys.
        const Json shallow = tree.query(path("approvedKeys/exam"), RealtimeQuery::shallowRead());
        QVERIFY(shallow.is_object());
        QCOMPARE(shallow.size(), size_t(13));
    }

    void shallowAndLeaves()
    {
        RealtimeTree tree;
        tree.set(path("n"), parseJson(QByteArray(R"({"map":{"x":1},"num":4,"text":"t"})")), 0);
        QCOMPARE(tree.query(path("n"), RealtimeQuery::shallowRead()),
                 parseJson(QByteArray(R"({"map":true,"num":4,"text":"t"})")));
        QCOMPARE(tree.query(path("n/num"), RealtimeQuery::shallowRead()), Json(4));
        QCOMPARE(tree.query(path("missing"), RealtimeQuery::shallowRead()), Json());
        QCOMPARE(tree.query(path("n/num"), RealtimeQuery().orderByKey()), Json(4));
        QCOMPARE(tree.query(path("n/num"), RealtimeQuery().orderByKey().limitToFirst(1)), Json());
    }

    void refusedQueries_data()
    {
        QTest::addColumn<RealtimeQuery>("query");
        QTest::newRow("shallow and order") << RealtimeQuery::shallowRead().orderByKey();
        QTest::newRow("range without order") << RealtimeQuery().startAt(1);
        QTest::newRow("equal and start") << RealtimeQuery().orderByValue().equalTo(1).startAt(0);
        QTest::newRow("both limits") << RealtimeQuery().limitToFirst(1).limitToLast(1);
        QTest::newRow("zero limit") << RealtimeQuery().limitToFirst(0);
        QTest::newRow("key bound not text") << RealtimeQuery().orderByKey().startAt(1);
        QTest::newRow("key bound with key") << RealtimeQuery().orderByKey().startAt(Json("a"), QStringLiteral("b"));
        QTest::newRow("map bound") << RealtimeQuery().orderByValue().startAt(Json::object());
        QTest::newRow("bad child path") << RealtimeQuery().orderByChild(QStringLiteral("a.b"));
    }
    void refusedQueries()
    {
        QFETCH(RealtimeQuery, query);
        RealtimeTree tree;
        QVERIFY(isInvalidArgument([&] { tree.query({}, query); }));
    }
};

SIMTRIAL_TEST_SUITE(RealtimeTreeTest);
#include "realtime_tree_test.moc"
