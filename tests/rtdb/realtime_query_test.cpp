#include "platform/realtime_database/realtime_query.h"
#include "platform/realtime_database/realtime_path.h"
#include "support/test_main.h"
#include "support/test_metatypes.h"

#include <QTest>
#include <QUrl>

class RealtimeQueryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the client puts in a URL is what the service side reads back.
    void restParametersRoundTrip_data()
    {
        QTest::addColumn<RealtimeQuery>("query");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("shallow") << RealtimeQuery::shallowRead() << "shallow=true";
        QTest::newRow("first ten keys") << RealtimeQuery().orderByKey().limitToFirst(10)
                                        << "orderBy=%22%24key%22&limitToFirst=10";
        QTest::newRow("child range") << RealtimeQuery().orderByChild(QStringLiteral("meta/score")).startAt(2.5).endAt("a+b c")
                                     << "orderBy=%22meta%2Fscore%22&startAt=2.5&endAt=%22a%2Bb%20c%22";
        QTest::newRow("value equal") << RealtimeQuery().orderByValue().equalTo(true) << "orderBy=%22%24value%22&equalTo=true";
        QTest::newRow("equal null") << RealtimeQuery().orderByChild(QStringLiteral("x")).equalTo(nullptr)
                                    << "orderBy=%22x%22&equalTo=null";
        QTest::newRow("last without order") << RealtimeQuery().orderByKey().limitToLast(3)
                                            << "orderBy=%22%24key%22&limitToLast=3";
    }
    void restParametersRoundTrip()
    {
        QFETCH(RealtimeQuery, query);
        QFETCH(QString, encoded);
        const QString text = RealtimeQuery::encodeParameters(query.restParameters());
        QCOMPARE(text, encoded);
        const QUrl url(QStringLiteral("http://127.0.0.1/a.json?") + text);
        QCOMPARE(RealtimeQuery::fromRestParameters(QUrlQuery(url)), query);
    }

    void limitsAloneAreSentInKeyOrder()
    {
        const auto params = RealtimeQuery().limitToLast(2).restParameters();
        const QUrlQuery back(QUrl(QStringLiteral("http://h/?") + RealtimeQuery::encodeParameters(params)));
        QCOMPARE(RealtimeQuery::fromRestParameters(back), RealtimeQuery().orderByKey().limitToLast(2));
    }

    // The service breaks no ties by key: such bounds widen the request and the
    // client narrows the answer itself.
    void serverPart()
    {
        const auto keyed = RealtimeQuery().orderByChild(QStringLiteral("s")).startAt(2, QStringLiteral("k")).limitToFirst(3);
        QCOMPARE(keyed.serverPart(), RealtimeQuery().orderByChild(QStringLiteral("s")).startAt(2));
        const auto plain = RealtimeQuery().orderByChild(QStringLiteral("s")).startAt(2).limitToFirst(3);
        QCOMPARE(plain.serverPart(), plain);
    }

    void badParametersAreRefused_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("orderBy not JSON") << "orderBy=$key";
        QTest::newRow("priority") << "orderBy=%22%24priority%22";
        QTest::newRow("bound not JSON") << "orderBy=%22x%22&startAt=abc";
        QTest::newRow("limit not a number") << "limitToFirst=ten";
        QTest::newRow("range without order") << "startAt=1";
    }
    void badParametersAreRefused()
    {
        QFETCH(QString, query);
        QVERIFY_THROWS_EXCEPTION(RealtimeDatabaseError,
                                 RealtimeQuery::fromRestParameters(QUrlQuery(QUrl(QStringLiteral("http://h/?") + query))));
    }
};

SIMTRIAL_TEST_SUITE(RealtimeQueryTest);
#include "realtime_query_test.moc"
