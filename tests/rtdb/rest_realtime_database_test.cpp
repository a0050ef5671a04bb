#include "core/clock.h"
#include "core/http.h"
#include "platform/realtime_database/rest_realtime_database.h"
#include "support/console_capture.h"
#include "support/fake_realtime_database.h"
#include "support/hostile_json.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {
RealtimeSegments restRealtimeDatabaseTestPath(const char *p) { return RealtimePath::parse(std::string_view(p)); }

QStringList restKeysOf(const Json &map)
{
    QStringList out;
    for (const auto &[k, v] : map.items())
        out << QString::fromStdString(k);
    return out;
}

template <typename T>
std::optional<RealtimeDatabaseError> restFailureOf(QCoro::Task<T> task)
{
    try {
        Test::waitFor(task);
    } catch (const RealtimeDatabaseError &e) {
        return e;
    }
    return std::nullopt;
}

RealtimeDatabaseError::Code codeOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RealtimeDatabaseError &e) {
        return e.code();
    } catch (...) {
    }
    return RealtimeDatabaseError::Code::OperationFailed;
}
} // namespace

class RestRealtimeDatabaseTest : public QObject {
    Q_OBJECT

    ManualClock m_time{1700000000000};
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<FakeRealtimeDatabase> m_fake;
    std::unique_ptr<RestRealtimeDatabase> m_db;
    QString m_token;
    QList<bool> m_tokenRequests;

    // Values a listener got, and its failure.
    struct Heard {
        QList<Json> values;
        std::exception_ptr error;
    };
    Subscription listen(const char *at, Heard &heard, RealtimeQuery query = {})
    {
        return m_db->listen(QString::fromLatin1(at), std::move(query), nullptr,
                            [&heard](const Json &v) { heard.values << v; },
                            [&heard](std::exception_ptr e) { heard.error = e; });
    }
    static bool heardAtLeast(const Heard &heard, int n)
    {
        return QTest::qWaitFor([&] { return heard.values.size() >= n; }, 5000);
    }
    // The listener's runner is pausing before it reconnects.
    bool pausing() { return QTest::qWaitFor([&] { return m_time.scheduledCount() == 1; }, 5000); }

    // The runner tries again exactly when the pause is over, not a millisecond earlier.
    bool reconnectsAfter(std::chrono::milliseconds pause)
    {
        const int requests = m_fake->peer().requestCount();
        m_time.advance(pause - 1ms);
        // A pause that ended early has left the schedule by now.
        if (m_time.scheduledCount() != 1 || m_fake->peer().requestCount() != requests)
            return false;
        m_time.advance(1ms);
        return m_time.scheduledCount() == 0 && m_fake->peer().waitForRequests(requests + 1);
    }

private Q_SLOTS:
    void init()
    {
        m_http = std::make_unique<HttpClient>();
        m_fake = std::make_unique<FakeRealtimeDatabase>(&m_time);
        m_token = QStringLiteral("tok-1");
        m_fake->requireToken(m_token);
        m_tokenRequests.clear();
        RestRealtimeDatabase::Options o;
        o.http = m_http.get();
        o.sleeper = &m_time;
        o.clock = &m_time;
        m_db = std::make_unique<RestRealtimeDatabase>(m_fake->baseUrl(), o);
        m_db->setTokenProvider([this](bool force) -> QCoro::Task<std::optional<QString>> {
            m_tokenRequests << force;
            // A copy: QCoro 0.8 moves from an lvalue of another type than the result.
            co_return std::optional<QString>(m_token);
        });
    }
    void cleanup()
    {
        m_db.reset();
        m_fake.reset();
        m_http.reset();
    }

    void writesAndReadsTravelAsTheServiceExpects()
    {
        Test::waitFor(m_db->set(QStringLiteral("users/u1"), Json{{"role", "admin"}, {"createdAt", RealtimeDatabase::serverTimestamp()}}));
        const FakeRequest put = m_fake->peer().lastRequest();
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.path, QStringLiteral("/users/u1.json"));
        QCOMPARE(put.queryValue(QStringLiteral("auth")), QStringLiteral("tok-1"));
        QCOMPARE(put.queryValue(QStringLiteral("print")), QStringLiteral("silent"));
        QCOMPARE(put.json()["createdAt"], RealtimeDatabase::serverTimestamp());
        QCOMPARE(Test::waitFor(m_db->get(QStringLiteral("users/u1/createdAt"))), Json(m_time.msecsSinceEpoch()));

        // The multi-path update at the root, with a null that deletes.
        m_fake->set(QStringLiteral("approvedKeys/exam/q7"), true);
        Test::waitFor(m_db->update(QString(), Json{{"exam/7/isApproved", true}, {"approvedKeys/exam/7", true},
                                                   {"approvedKeys/exam/q7", nullptr}}));
        const FakeRequest patch = m_fake->peer().lastRequest();
        QCOMPARE(patch.method, QByteArray("PATCH"));
        QCOMPARE(patch.path, QStringLiteral("/.json"));
        QCOMPARE(Test::waitFor(m_db->get(QStringLiteral("approvedKeys/exam"))), (Json{{"7", true}}));
        QCOMPARE(m_fake->tree().value(restRealtimeDatabaseTestPath("exam/7")), (Json{{"isApproved", true}}));

        const QString key = Test::waitFor(m_db->push(QStringLiteral("discussions/exam/7"), Json{{"text", "hi"}}));
        QCOMPARE(m_fake->peer().lastRequest().method, QByteArray("POST"));
        QCOMPARE(key.size(), 20);
        QCOMPARE(m_fake->tree().value(restRealtimeDatabaseTestPath("discussions/exam/7")), (Json{{key.toStdString(), {{"text", "hi"}}}}));

        Test::waitFor(m_db->remove(QStringLiteral("users/u1")));
        QCOMPARE(m_fake->peer().lastRequest().method, QByteArray("DELETE"));
        QCOMPARE(Test::waitFor(m_db->get(QStringLiteral("users/u1"))), Json());
        QVERIFY(!m_tokenRequests.contains(true));
    }

    void withoutTokenNoAuthIsSent()
    {
        m_db->setTokenProvider([](bool) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        m_fake->requireToken(std::nullopt);
        Test::waitFor(m_db->get(QStringLiteral("systemConfig")));
        QVERIFY(!m_fake->peer().lastRequest().query.hasQueryItem(QStringLiteral("auth")));
    }

    // The service's JSON carries no order: the answers come back sorted here.
    void queriesAreShapedByTheClient()
    {
        m_fake->set(QStringLiteral("scores"), parseJson(QByteArray(R"({"a":{"s":3},"b":{"s":1},"c":{"s":2},"d":{"s":2}})")));
        const Json top = Test::waitFor(m_db->get(QStringLiteral("scores"), RealtimeQuery().orderByChild(QStringLiteral("s")).limitToLast(3)));
        QCOMPARE(restKeysOf(top), (QStringList{"c", "d", "a"}));
        QCOMPARE(m_fake->peer().lastRequest().queryValue(QStringLiteral("orderBy")), QStringLiteral("\"s\""));
        QCOMPARE(m_fake->peer().lastRequest().queryValue(QStringLiteral("limitToLast")), QStringLiteral("3"));

        // A tie-breaking key is the client's job: the service is asked for the wider range.
        const Json keyed = Test::waitFor(m_db->get(QStringLiteral("scores"),
            RealtimeQuery().orderByChild(QStringLiteral("s")).startAt(2, QStringLiteral("d")).limitToFirst(1)));
        QCOMPARE(restKeysOf(keyed), QStringList{"d"});
        QCOMPARE(m_fake->peer().lastRequest().queryValue(QStringLiteral("startAt")), QStringLiteral("2"));
        QVERIFY(!m_fake->peer().lastRequest().query.hasQueryItem(QStringLiteral("limitToFirst")));

        const Json shallow = Test::waitFor(m_db->get(QStringLiteral("scores"), RealtimeQuery::shallowRead()));
        QCOMPARE(shallow, (Json{{"a", true}, {"b", true}, {"c", true}, {"d", true}}));
        QCOMPARE(m_fake->peer().lastRequest().queryValue(QStringLiteral("shallow")), QStringLiteral("true"));

        m_fake->set(QStringLiteral("approvedKeys/exam"), Json{{"1", true}, {"2", true}, {"3", true}, {"q4", true}});
        const Json first = Test::waitFor(m_db->get(QStringLiteral("approvedKeys/exam"), RealtimeQuery().orderByKey().limitToFirst(3)));
        QCOMPARE(first, parseJson(QByteArray("[null,true,true,true]")));
    }

    void pathSegmentsArePercentEncoded()
    {
        Test::waitFor(m_db->set(QStringLiteral("exams/a b+ü%"), 1));
        const FakeRequest r = m_fake->peer().lastRequest();
        QVERIFY2(r.target.startsWith("/exams/a%20b%2B%C3%BC%25.json?"), r.target.constData());
        QCOMPARE(m_fake->tree().value(RealtimePath::parse(QStringLiteral("exams/a b+ü%"))), Json(1));

        const int before = m_fake->peer().requestCount();
        QCOMPARE(restFailureOf(m_db->get(QStringLiteral("/exams")))->code(), RealtimeDatabaseError::Code::InvalidArgument);
        QCOMPARE(restFailureOf(m_db->remove(QStringLiteral("exams/")))->code(), RealtimeDatabaseError::Code::InvalidArgument);
        QCOMPARE(restFailureOf(m_db->remove(QString()))->code(), RealtimeDatabaseError::Code::InvalidArgument);
        QCOMPARE(restFailureOf(m_db->set(QStringLiteral("x"), Json{{"a.b", 1}}))->code(), RealtimeDatabaseError::Code::InvalidArgument);
        QCOMPARE(restFailureOf(m_db->update(QString(), Json{{"a", 1}, {"a/b", 2}}))->code(), RealtimeDatabaseError::Code::InvalidArgument);
        QCOMPARE(m_fake->peer().requestCount(), before); // refused before anything was sent
    }

    void failuresMapToCodes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        using C = RealtimeDatabaseError::Code;
        QTest::newRow("bad token") << "bad token" << int(C::PermissionDenied) << 401;
        QTest::newRow("other token") << "other token" << int(C::PermissionDenied) << 401;
        QTest::newRow("forbidden") << "403" << int(C::PermissionDenied) << 403;
        QTest::newRow("refused query") << "400" << int(C::InvalidArgument) << 400;
        QTest::newRow("server trouble") << "503" << int(C::Unavailable) << 503;
        QTest::newRow("not found") << "404" << int(C::OperationFailed) << 404;
        QTest::newRow("garbage") << "garbage" << int(C::Unavailable) << 0;
    }
    void failuresMapToCodes()
    {
        QFETCH(QString, setup);
        QFETCH(int, code);
        QFETCH(int, status);
        const auto answer = [&](int s, const char *error) {
            m_fake->peer().on("GET", QStringLiteral("/x.json"), FakeResponse::json(Json{{"error", error}}, s));
        };
        if (setup == QLatin1String("bad token"))
            m_fake->setBadTokenMode(true);
        else if (setup == QLatin1String("other token"))
            m_fake->requireToken(QStringLiteral("someone-else"));
        else if (setup == QLatin1String("garbage"))
            m_fake->peer().setMode(FakePeer::Mode::Garbage);
        else
            answer(setup.toInt(), setup == QLatin1String("400") ? "Index not defined, add \".indexOn\": \"s\"" : "nope");
        const auto failure = restFailureOf(m_db->get(QStringLiteral("x")));
        QVERIFY(failure);
        QCOMPARE(int(failure->code()), code);
        QCOMPARE(failure->httpStatus(), status);
        if (setup == QLatin1String("400"))
            QCOMPARE(failure->reason(), QStringLiteral("Index not defined, add \".indexOn\": \"s\""));
        QVERIFY(!failure->message().contains(QStringLiteral("tok-1")));
        QVERIFY(!failure->responseBody().contains(QStringLiteral("tok-1")));
    }

    void listenerFollowsPutAndPatch()
    {
        Heard heard;
        auto sub = listen("users/u1", heard);
        QVERIFY(heardAtLeast(heard, 1));
        QCOMPARE(heard.values.last(), Json());
        const FakeRequest opened = m_fake->openStreams().value(0)->request();
        QCOMPARE(opened.header("Accept"), QByteArray("text/event-stream"));
        QCOMPARE(opened.queryValue(QStringLiteral("auth")), QStringLiteral("tok-1"));

        m_fake->update(QStringLiteral("users/u1"), Json{{"name", "Ann"}, {"tags/0", "x"}}); // patch
        QVERIFY(heardAtLeast(heard, 2));
        QCOMPARE(heard.values.last(), (Json{{"name", "Ann"}, {"tags", Json::array({"x"})}}));
        m_fake->set(QStringLiteral("users/u1/role"), "viewer"); // put below
        QVERIFY(heardAtLeast(heard, 3));
        QCOMPARE(heard.values.last(), (Json{{"name", "Ann"}, {"role", "viewer"}, {"tags", Json::array({"x"})}}));
        m_fake->set(QStringLiteral("users"), nullptr); // put above
        QVERIFY(heardAtLeast(heard, 4));
        QCOMPARE(heard.values.last(), Json());
        QVERIFY(!heard.error);
    }

    void eventsSplitAcrossChunksReachTheListener()
    {
        Heard heard;
        auto sub = listen("room", heard);
        FakeStream *stream = m_fake->waitForStream();
        QVERIFY(stream);
        QVERIFY(heardAtLeast(heard, 1));
        // "日本" is E6 97 A5 E6 9C AC: cut inside the first character, and inside the field name.
        stream->send("event: pat");
        stream->send("ch\ndata: {\"path\":\"/b\",\"data\":{\"x\":\"\xE6\x97");
        stream->send("\xA5\xE6\x9C\xAC\"}}\n");
        stream->send("\n: keep-alive comment\n\nevent: keep-alive\ndata: null\n\n");
        stream->send("event: put\r\nda");
        stream->send("ta: {\"path\":\"/b/y\",\"data\":[1,2]}\r\n\r\n");
        QVERIFY(heardAtLeast(heard, 3));
        QCOMPARE(heard.values[1], parseJson(QByteArray(R"({"b":{"x":"日本"}})")));
        QCOMPARE(heard.values[2], parseJson(QByteArray(R"({"b":{"x":"日本","y":[1,2]}})")));
        stream->sendJsonEvent("put", Json{{"path", "/b/x"}, {"data", "日本"}}); // no change: not delivered
        stream->sendJsonEvent("put", Json{{"path", "/"}, {"data", nullptr}});
        QVERIFY(heardAtLeast(heard, 4));
        QCOMPARE(heard.values.size(), 4);
        QCOMPARE(heard.values[3], Json());
    }

    // An event the parser refuses drops that stream and the listener reconnects after a
    // pause; one it accepts is delivered. Neither ends the process.
    void hostileEventsRestartTheStream_data() { HostileJson::addRows(); }
    void hostileEventsRestartTheStream()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, parses);
        ConsoleCapture console;
        Heard heard;
        auto sub = listen("room", heard);
        FakeStream *stream = m_fake->waitForStream();
        QVERIFY(stream && heardAtLeast(heard, 1));
        stream->sendEvent("put", "{\"path\":\"/x\",\"data\":" + value + "}");
        if (parses) {
            QVERIFY(heardAtLeast(heard, 2));
            QCOMPARE(heard.values.last(), (Json{{"x", parseJson(value)}}));
        } else {
            QVERIFY(pausing());
            QVERIFY(console.lines().join(QLatin1Char('\n')).contains(QStringLiteral("Listener stream refused")));
            QVERIFY(reconnectsAfter(1000ms));
            QVERIFY(heardAtLeast(heard, 1));
        }
        QVERIFY(!heard.error);
    }

    void queriedListenerIsOrderedHere()
    {
        m_fake->set(QStringLiteral("scores"), Json{{"a", 1}, {"b", 5}, {"c", 3}});
        Heard heard;
        auto sub = listen("scores", heard, RealtimeQuery().orderByValue().limitToLast(2));
        QVERIFY(heardAtLeast(heard, 1));
        QCOMPARE(restKeysOf(heard.values[0]), (QStringList{"c", "b"}));
        m_fake->set(QStringLiteral("scores/a"), 2); // outside the window
        m_fake->set(QStringLiteral("scores/d"), 4);
        QVERIFY(heardAtLeast(heard, 2));
        QCOMPARE(heard.values.size(), 2);
        QCOMPARE(heard.values[1], (Json{{"d", 4}, {"b", 5}}));
    }

    // Pauses grow 1 s, 2 s, 4 s while the service is down; then it is back, the new
    // stream delivers, stays up a while and drops. Only a stream that stayed up long
    // enough starts the pauses over.
    void reconnectsWithGrowingPauses_data()
    {
        QTest::addColumn<int>("upMs");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("dropped right after its first event") << 0 << 8000;
        QTest::newRow("dropped just short of healthy") << 29999 << 8000;
        QTest::newRow("stayed up long enough") << 30000 << 1000;
    }
    void reconnectsWithGrowingPauses()
    {
        QFETCH(int, upMs);
        QFETCH(int, pauseMs);
        Heard heard;
        auto sub = listen("cfg", heard);
        FakeStream *first = m_fake->waitForStream();
        QVERIFY(first && heardAtLeast(heard, 1));

        m_fake->setUnavailableMode(true);
        first->drop();
        for (const auto pause : {1000ms, 2000ms}) { // each try fails and pauses twice as long
            QVERIFY(pausing());
            QVERIFY(reconnectsAfter(pause));
        }
        QVERIFY(pausing());

        m_fake->setUnavailableMode(false);
        m_fake->set(QStringLiteral("cfg/on"), true);
        m_time.advance(4000ms);
        FakeStream *back = m_fake->waitForStream();
        QVERIFY(back && heardAtLeast(heard, 2));
        QCOMPARE(heard.values.last(), (Json{{"on", true}}));

        m_time.advance(std::chrono::milliseconds(upMs));
        back->drop();
        QVERIFY(pausing());
        QVERIFY(reconnectsAfter(std::chrono::milliseconds(pauseMs)));
        QVERIFY(!heard.error);
    }

    void authRevokedReconnectsWithAFreshToken()
    {
        Heard heard;
        auto sub = listen("cfg", heard);
        QVERIFY(m_fake->waitForStream() && heardAtLeast(heard, 1));
        m_token = QStringLiteral("tok-2");
        m_fake->requireToken(m_token);
        m_fake->sendToAll("auth_revoked", "credential is no longer valid");
        FakeStream *again = m_fake->waitForStream();
        QVERIFY(again);
        QCOMPARE(again->request().queryValue(QStringLiteral("auth")), QStringLiteral("tok-2"));
        QCOMPARE(m_tokenRequests, (QList<bool>{false, true}));
        m_fake->set(QStringLiteral("cfg/on"), true);
        QVERIFY(heardAtLeast(heard, 2));
        QCOMPARE(heard.values.last(), (Json{{"on", true}}));
    }

    void refusedListenersEndWithPermissionDenied_data()
    {
        QTest::addColumn<bool>("badToken");
        QTest::newRow("cancel event") << false;
        QTest::newRow("401 on open") << true;
    }
    void refusedListenersEndWithPermissionDenied()
    {
        QFETCH(bool, badToken);
        m_fake->setBadTokenMode(badToken);
        Heard heard;
        auto sub = listen("secret", heard);
        if (!badToken) {
            QVERIFY(m_fake->waitForStream() && heardAtLeast(heard, 1));
            m_fake->sendToAll("cancel", nullptr);
        }
        QVERIFY(QTest::qWaitFor([&] { return bool(heard.error); }, 5000));
        QCOMPARE(codeOf(heard.error), RealtimeDatabaseError::Code::PermissionDenied);
        QVERIFY(QTest::qWaitFor([&] { return m_db->activeListenerCount() == 0; }, 5000));
        const int requests = m_fake->peer().requestCount();
        m_time.advance(120s);
        QCoreApplication::processEvents();
        QCOMPARE(m_fake->peer().requestCount(), requests); // no reconnect
    }

    // Each open stream holds one of the few connections per host: an ended listener
    // closes its stream at once, not at the next event the service happens to send.
    void cancelledListenerClosesItsStream_data()
    {
        QTest::addColumn<bool>("byContext");
        QTest::newRow("subscription cancelled") << false;
        QTest::newRow("context destroyed") << true;
    }
    void cancelledListenerClosesItsStream()
    {
        QFETCH(bool, byContext);
        Heard heard;
        auto context = std::make_unique<QObject>();
        auto sub = m_db->listen(QStringLiteral("cfg"), {}, context.get(), [&heard](const Json &v) { heard.values << v; });
        FakeStream *stream = m_fake->waitForStream();
        QVERIFY(stream && heardAtLeast(heard, 1));
        if (byContext)
            context.reset();
        else
            sub.cancel();
        QVERIFY(QTest::qWaitFor([&] { return !stream->isOpen(); }, 5000));
        m_fake->set(QStringLiteral("cfg/on"), true);
        QTest::qWait(20);
        QCOMPARE(heard.values.size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return m_db->activeListenerCount() == 0; }, 5000));
    }

    void tokenNeverReachesTheConsole()
    {
        ConsoleCapture console;
        Heard heard;
        auto sub = listen("cfg", heard);
        FakeStream *stream = m_fake->waitForStream();
        QVERIFY(stream && heardAtLeast(heard, 1));
        stream->send("event: put\ndata: {not json}\n\n");
        QVERIFY(pausing()); // it starts over after a pause
        m_time.advance(1s);
        QVERIFY(m_fake->waitForStream());
        QVERIFY(!console.lines().isEmpty());
        for (const auto &l : console.lines())
            QVERIFY2(!l.contains(QStringLiteral("tok-1")), qPrintable(l));
    }
};

SIMTRIAL_TEST_SUITE(RestRealtimeDatabaseTest);
#include "rest_realtime_database_test.moc"
