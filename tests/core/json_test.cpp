#include "core/json.h"
#include "core/json_integer.h"
#include "support/hostile_json.h"
#include "support/test_main.h"

#include <QTest>
#include <limits>

class JsonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textOf_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("int") << "2" << "2";
        QTest::newRow("whole real") << "2.0" << "2.0";
        QTest::newRow("real") << "0.1" << "0.1";
        QTest::newRow("negative") << "-3.5" << "-3.5";
        QTest::newRow("null") << "null" << "null";
        QTest::newRow("bool") << "true" << "true";
        QTest::newRow("string") << "\"abc\"" << "abc";
        QTest::newRow("list") << "[1, \"a\", 2.0]" << "[1, a, 2.0]";
        QTest::newRow("empty list") << "[]" << "[]";
        QTest::newRow("map keeps order") << "{\"b\": 1, \"a\": [true]}" << "{b: 1, a: [true]}";
        QTest::newRow("nested") << "{\"k\": {\"x\": null}}" << "{k: {x: null}}";
        QTest::newRow("huge real") << "1e21" << "1e+21";
        QTest::newRow("tiny real") << "1.5e-7" << "1.5e-7";
        QTest::newRow("big int") << "20030100001" << "20030100001";
    }
    void textOf()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(::textOf(parseJson(json)), text);
    }

    void intAndRealStayApart()
    {
        const Json j = parseJson(QStringLiteral("{\"a\":3,\"b\":3.0}"));
        QVERIFY(j["a"].is_number_integer());
        QVERIFY(j["b"].is_number_float());
        QCOMPARE(QString::fromUtf8(dumpJson(j)), QStringLiteral("{\"a\":3,\"b\":3.0}"));
    }

    void strictReaders()
    {
        const Json j = parseJson(QStringLiteral(R"({"s":"x","i":4,"r":1.5,"b":true,"l":[1],"n":null})"));
        QCOMPARE(JsonRead::string(j, "s"), QStringLiteral("x"));
        QCOMPARE(JsonRead::integer(j, "i"), 4);
        QCOMPARE(JsonRead::real(j, "i"), 4.0);
        QCOMPARE(JsonRead::real(j, "r"), 1.5);
        QVERIFY(JsonRead::boolean(j, "b"));
        QCOMPARE(JsonRead::list(j, "l").size(), size_t(1));
        QVERIFY(!JsonRead::optString(j, "n"));
        QVERIFY(!JsonRead::optString(j, "missing"));
        QVERIFY(!JsonRead::optList(j, "n"));
    }

    void strictReadersThrow_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("int as string") << "i" << "string" << "type 'int' is not a subtype of type 'String' in 'i'";
        QTest::newRow("real as int") << "r" << "integer" << "type 'double' is not a subtype of type 'int' in 'r'";
        QTest::newRow("string as list") << "s" << "list" << "type 'String' is not a subtype of type 'List<dynamic>' in 's'";
        QTest::newRow("missing as string") << "zz" << "string" << "type 'Null' is not a subtype of type 'String' in 'zz'";
        QTest::newRow("list as map") << "l" << "map" << "type 'List<dynamic>' is not a subtype of type 'Map<String, dynamic>' in 'l'";
        QTest::newRow("opt string of int") << "i" << "optString" << "type 'int' is not a subtype of type 'String' in 'i'";
    }
    void strictReadersThrow()
    {
        QFETCH(QString, key);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const Json j = parseJson(QStringLiteral(R"({"s":"x","i":4,"r":1.5,"l":[1]})"));
        const std::string k = key.toStdString();
        try {
            if (kind == QLatin1String("string")) JsonRead::string(j, k);
            else if (kind == QLatin1String("integer")) JsonRead::integer(j, k);
            else if (kind == QLatin1String("list")) JsonRead::list(j, k);
            else if (kind == QLatin1String("map")) JsonRead::map(j, k);
            else if (kind == QLatin1String("optString")) JsonRead::optString(j, k);
            QFAIL("no type failure");
        } catch (const TypeFailure &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void malformedTextIsFormatError()
    {
        QVERIFY_THROWS_EXCEPTION(FormatError, parseJson(QByteArray("{\"a\":")));
        QVERIFY_THROWS_EXCEPTION(FormatError, parseJson(QByteArray("")));
    }

    // Hostile text ends in FormatError or a value; nothing else leaves the parser, and
    // no value it gives reads as an integer.
    void hostileValues_data() { HostileJson::addRows(); }
    void hostileValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, parses);
        for (const QByteArray &text : {value, "{\"id\":" + value + ",\"after\":1}", "[" + value + ",2]"}) {
            try {
                const Json j = parseJson(text);
                QVERIFY2(parses, text.left(40).constData());
                const Json &number = j.is_object() ? j["id"] : (j.is_array() ? j[0] : j);
                QVERIFY(!::integerOf(number));
                QVERIFY_THROWS_EXCEPTION(TypeFailure, JsonRead::asInteger(number));
            } catch (const FormatError &e) {
                QVERIFY2(!parses, qPrintable(e.message()));
                QVERIFY(e.message().startsWith(QStringLiteral("FormatException: ")));
            }
        }
    }

    void nestingLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parses");
        QTest::newRow("512 lists") << HostileJson::nested(512, "[", "", "]") << true;
        QTest::newRow("513 lists") << HostileJson::nested(513, "[", "", "]") << false;
        QTest::newRow("512 maps") << HostileJson::nested(512, "{\"a\":", "1", "}") << true;
        QTest::newRow("513 maps") << HostileJson::nested(513, "{\"a\":", "1", "}") << false;
        // The library's own parser overflowed on a deep member with a sibling after it.
        QTest::newRow("deep member, then a sibling")
            << "{\"a\":" + HostileJson::nested(50000, "[", "", "]") + ",\"b\":1}" << false;
        QTest::newRow("deep, unterminated") << QByteArray(100000, '[') << false;
    }
    void nestingLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, parses);
        if (parses) {
            const Json j = parseJson(text);
            QVERIFY(::textOf(j).size() > 0);
            QCOMPARE(dumpJson(j), text);
        } else {
            QVERIFY_THROWS_EXCEPTION(FormatError, parseJson(text));
        }
    }

    void integerOf_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<qint64>("value");
        QTest::newRow("int") << "3" << true << qint64(3);
        QTest::newRow("whole real") << "3.0" << true << qint64(3);
        QTest::newRow("negative zero") << "-0.0" << true << qint64(0);
        QTest::newRow("int64 max") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("int64 min") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
        QTest::newRow("2^63 as unsigned") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("2^63 as real") << "9.2233720368547758e18" << false << qint64(0);
        QTest::newRow("-2^63 as real") << "-9.2233720368547758e18" << false << qint64(0);
        QTest::newRow("uint64 max") << "18446744073709551615" << false << qint64(0);
        QTest::newRow("2^53 as real") << "9007199254740992.0" << true << qint64(9007199254740992);
        QTest::newRow("-2^53 as real") << "-9007199254740992.0" << true << qint64(-9007199254740992);
        QTest::newRow("past 2^53 as real") << "9007199254740994.0" << false << qint64(0);
        QTest::newRow("1e18") << "1e18" << false << qint64(0);
        QTest::newRow("half") << "-0.5" << false << qint64(0);
        QTest::newRow("text") << "\"3\"" << false << qint64(0);
        QTest::newRow("bool") << "true" << false << qint64(0);
        QTest::newRow("null") << "null" << false << qint64(0);
    }
    void integerOf()
    {
        QFETCH(QString, json);
        QFETCH(bool, whole);
        QFETCH(qint64, value);
        const auto n = ::integerOf(parseJson(json));
        QCOMPARE(n.has_value(), whole);
        if (whole)
            QCOMPARE(*n, value);
    }

    // Members are gathered without a search per member: order, repeated keys (first
    // place, last value) and nesting come out as the library's own parser gives them.
    void mapsParseAsTheLibraryDoes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("repeated key") << QByteArray(R"({"b":1,"a":2,"b":{"x":[1,{"y":null}]}})");
        QByteArray many = "{";
        for (int i = 0; i < 300; ++i)
            many += "\"k" + QByteArray::number((i * 37) % 250) + "\":" + QByteArray::number(i) + ",";
        many += "\"inner\":{\"z\":1,\"a\":[true,false,\"s\"],\"z\":2}}";
        QTest::newRow("many members, repeats past the index") << many;
        QTest::newRow("empty map and list") << QByteArray(R"({"a":{},"b":[],"c":[{}]})");
        QTest::newRow("scalars") << QByteArray(R"(["x",1,-2,3.5,18446744073709551615,true,null])");
    }
    void mapsParseAsTheLibraryDoes()
    {
        QFETCH(QByteArray, text);
        const Json ours = parseJson(text);
        const Json theirs = Json::parse(text.constData(), text.constData() + text.size());
        QCOMPARE(dumpJson(ours), dumpJson(theirs));
    }

    void largeMapKeepsEveryMember()
    {
        QByteArray text = "{";
        for (int i = 80000; i > 0; --i)
            text += "\"m" + QByteArray::number(i) + "\":" + QByteArray::number(i) + (i > 1 ? "," : "}");
        const Json j = parseJson(text);
        QCOMPARE(j.size(), size_t(80000));
        QCOMPARE(j.begin().key(), std::string("m80000"));
        QCOMPARE(j["m1"], Json(1));
        QCOMPARE(dumpJson(j), text);
    }

    // Qt takes a leading U+FEFF for a byte-order mark and drops it; a text that starts
    // with one loses it on every read and write unless the readers keep it.
    void leadingFeffSurvivesRoundTrips()
    {
        const QString title = QStringLiteral("\uFEFF\uFEFFx");
        Json j = parseJson(QByteArray(R"({"title":"\uFEFF\uFEFFx"})"));
        for (int cycle = 0; cycle < 3; ++cycle) {
            const QString read = JsonRead::string(j, "title");
            QCOMPARE(read, title);
            j = parseJson(dumpJson(Json{{"title", toStd(read)}}));
        }
        QCOMPARE(::textOf(Json("\xEF\xBB\xBF")), QStringLiteral("\uFEFF"));
        QCOMPARE(::textOf(Json{{"\xEF\xBB\xBF" "k", "\xEF\xBB\xBF" "v"}}), QStringLiteral("{\uFEFF" "k: \uFEFF" "v}"));
        // Broken UTF-8 after it still decodes as elsewhere.
        QCOMPARE(JsonRead::asString(Json("\xEF\xBB\xBF\xFF")), QStringLiteral("\uFEFF\uFFFD"));
    }

    void qstringRoundTripKeepsUnicode()
    {
        const QString s = QStringLiteral("日本語 ✅ \u3000x");
        QCOMPARE(toQString(toStd(s)), s);
        QCOMPARE(JsonRead::asString(toJson(s)), s);
    }
};

SIMTRIAL_TEST_SUITE(JsonTest);
#include "json_test.moc"
