/*
 * Checks how a single host lookup decides between online and offline, and that the decision has a
 * time limit. ScriptedLookup picks its behaviour from a keyword and replaces the real resolver
 * inside Connectivity. The limit runs on a manual clock while the slow lookup sleeps in real time,
 * so the test can expire the limit without waiting for it.
 */
#include "core/async.h"
#include "core/clock.h"
#include "services/connectivity.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Answers as scripted; "slow" answers after 300 ms of real time.
class ScriptedLookup : public HostLookup {
public:
    QString answer;
    QString askedFor;

    QCoro::Task<QList<QHostAddress>> lookup(QString host) override
    {
        askedFor = host;
        if (answer == QLatin1String("fails"))
            throw NetworkError(QStringLiteral("Failed host lookup"));
        if (answer == QLatin1String("slow"))
            co_await QCoro::sleepFor(300ms);
        if (answer == QLatin1String("none"))
            co_return QList<QHostAddress>{};
        // The second address is valid, so a check that accepted any address in the list would say
        // online; the first one has to decide.
        if (answer == QLatin1String("null first"))
            co_return QList<QHostAddress>{QHostAddress(), QHostAddress(QStringLiteral("192.0.2.7"))};
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.7"))};
    }
};

} // namespace

class ConnectivityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void online_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("online");
        QTest::newRow("an address") << "address" << true;
        QTest::newRow("no address") << "none" << false;
        QTest::newRow("empty first address") << "null first" << false;
        QTest::newRow("lookup fails") << "fails" << false;
    }
    void online()
    {
        QFETCH(QString, answer);
        QFETCH(bool, online);
        auto lookup = std::make_shared<ScriptedLookup>();
        lookup->answer = answer;
        Connectivity test(lookup, QStringLiteral("probe.example"));
        QCOMPARE(Test::waitFor(test.isOnline()), online);
        QCOMPARE(lookup->askedFor, QStringLiteral("probe.example"));
    }

    // Bounded at 3 s: a lookup that takes longer counts as offline.
    void slowLookupIsOffline()
    {
        ManualClock clock;
        auto lookup = std::make_shared<ScriptedLookup>();
        lookup->answer = QStringLiteral("slow");
        Connectivity test(lookup, QStringLiteral("probe.example"), &clock);
        std::optional<bool> result;
        spawn([&]() -> QCoro::Task<> { result = co_await test.isOnline(); }, QStringLiteral("test"));
        // One millisecond short of the limit there must be no result yet; the next step reaches
        // exactly 3,000 ms.
        clock.advance(2'999ms);
        QVERIFY(!result);
        clock.advance(1ms);
        QTRY_VERIFY(result);
        QCOMPARE(*result, false);
        // The abandoned lookup still has its 300 ms sleep to finish, and 400 ms lets it end before
        // the test's objects go.
        QTest::qWait(400); // the lookup itself ends
    }

    void defaultHost() { QCOMPARE(Connectivity().host(), Connectivity::defaultHost); }
};

SIMTRIAL_TEST_SUITE(ConnectivityTest);
#include "connectivity_test.moc"
