#include "core/clock.h"
#include "core/http.h"
#include "core/preference_store.h"
#include "features/lab/services/cml_api_service.h"
#include "features/lab/services/cml_vm_manager_service.h"
#include "support/fake_lab_cloud.h"
#include "support/log_capture.h"
#include "lab_test_util.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString kTopology = QStringLiteral("lab:\n  title: OSPF Lab (1)\nnodes:\n  - id: n0\n    label: R1\n  - id: n1\n    label: R2\n"
                                         "links:\n  - [R1, Ethernet0/1, R2, Ethernet0/2]\n");

CmlApiService::Config configFor(const FakeLabCloud &cloud) { return {cloud.adminUser, cloud.adminPassword}; }

void noSecretsLogged(const LogCapture &log, const FakeLabCloud &cloud)
{
    for (const QString &line : log.console()) {
        QVERIFY2(!line.contains(cloud.adminPassword), qPrintable(line));
        for (const QString &token : cloud.issuedTokens)
            QVERIFY2(!line.contains(token), qPrintable(line));
    }
}

} // namespace

class CmlApiServiceTest : public QObject {
    Q_OBJECT

    std::optional<TempPreferences> m_prefs;
    std::shared_ptr<CmlVmManagerService> m_previousVm;

    // The VM function the proxy path uses; none: not configured.
    void useFunction(const FakeLabCloud *cloud)
    {
        CmlVmManagerService::setInstance(
            std::make_shared<CmlVmManagerService>(CmlVmManagerService::Config{cloud ? cloud->functionUrl() : QString()}));
    }

private Q_SLOTS:
    void init()
    {
        m_prefs.emplace();
        m_previousVm = CmlVmManagerService::setInstance(nullptr);
        useFunction(nullptr);
    }
    void cleanup()
    {
        m_prefs.reset();
        CmlVmManagerService::setInstance(m_previousVm);
    }

    void defaultUserIsAdmin() { QCOMPARE(CmlApiService::Config().adminUser, QStringLiteral("admin")); }

    void localMarkers_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        QTest::newRow("loopback") << "http://127.0.0.1:8000" << true;
        QTest::newRow("localhost") << "http://localhost:8000/" << true;
        QTest::newRow("default private network") << "http://172.31.4.5:8000" << true;
        QTest::newRow("cloud machine") << "https://203.0.113.7" << false;
        QTest::newRow("other loopback") << "http://127.0.0.2:8000" << false;
        QTest::newRow("empty") << "" << false;
    }
    void localMarkers()
    {
        QFETCH(QString, address);
        QFETCH(bool, local);
        QCOMPARE(CmlApiService::isLocalAddress(address), local);
    }

    // Every operation on an address with trailing "/" requests the same paths.
    void trailingSlashes()
    {
        FakeLabCloud cloud;
        CmlApiService api(configFor(cloud));
        LogCapture log;
        const QString base = cloud.serverUrl() + QStringLiteral("///");
        const std::optional<QString> token = Test::waitFor(api.authenticate(base));
        QCOMPARE(token, std::optional<QString>(QStringLiteral("token-1")));
        QCOMPARE(cloud.peer().lastRequest().json(), Json({{"username", "admin"}, {"password", toStd(cloud.adminPassword)}}));
        const std::optional<QString> lab = Test::waitFor(api.importTopology(base, *token, kTopology));
        QCOMPARE(lab, std::optional<QString>(QStringLiteral("lab-1")));
        QCOMPARE(cloud.labs[*lab].topology["lab"]["title"], Json("OSPF_Lab_1"));
        QVERIFY(Test::waitFor(api.startLab(base, *lab, *token)));
        QCOMPARE(cloud.labs[*lab].state, QStringLiteral("STARTED"));
        QVERIFY(Test::waitFor(api.stopLab(base, *lab, *token)));
        QVERIFY(Test::waitFor(api.deleteLab(base, *lab, *token)));
        QVERIFY(cloud.labs.isEmpty());
        QCOMPARE(cloud.restCalls(), (QStringList{"POST /api/v0/authenticate", "POST /api/v0/import", "PUT /api/v0/labs/lab-1/start",
                                                 "PUT /api/v0/labs/lab-1/stop", "DELETE /api/v0/labs/lab-1"}));
        for (const FakeRequest &request : cloud.peer().requests().mid(1))
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(log.messages().first(), QStringLiteral("📡 [CmlApiService] 正在向 CML 伺服器發送認證請求: ") + cloud.serverUrl()
                                             + QStringLiteral("/api/v0/authenticate (使用者: admin)..."));
        QVERIFY(log.contains(QStringLiteral("Token 長度: 7")));
        QVERIFY(log.contains(QStringLiteral("🎉 [CmlApiService] Lab imported successfully! Lab ID: lab-1")));
        QVERIFY(log.contains(QStringLiteral("🚀 [CmlApiService] Lab nodes started successfully: lab-1")));
        QVERIFY(log.contains(QStringLiteral("🧹 [CmlApiService] Deleted lab lab-1: HTTP 204")));
        noSecretsLogged(log, cloud);

        // Failures of the single operations: null or false, one line each.
        QVERIFY(!Test::waitFor(api.startLab(base, QStringLiteral("nope"), *token)));
        QVERIFY(log.messages().last().startsWith(QStringLiteral("❌ [CmlApiService] Start lab failed: HTTP 404 - ")));
        QVERIFY(!Test::waitFor(api.importTopology(base, *token, QStringLiteral("- not a map"))));
        QVERIFY(log.messages().last().startsWith(QStringLiteral("❌ [CmlApiService] Import exception: ")));
        QVERIFY(!Test::waitFor(api.deleteLab(base, QStringLiteral("nope"), QStringLiteral("stale"))));
        QCOMPARE(log.messages().last(), QStringLiteral("🧹 [CmlApiService] Deleted lab nope: HTTP 401"));
    }

    // An id from outside stays one segment of the labs collection; an id that names no
    // lab sends nothing, so a tear-down never addresses the collection itself.
    void labIdIsOneSegment_data()
    {
        QTest::addColumn<QString>("labId");
        QTest::addColumn<QString>("segment"); // empty: nothing is sent
        QTest::newRow("plain") << "lab-1" << "lab-1";
        QTest::newRow("parent path") << "../../system/x" << "..%2F..%2Fsystem%2Fx";
        QTest::newRow("query and fragment") << "x?y=1#" << "x%3Fy%3D1%23";
        QTest::newRow("blank") << "" << "";
        QTest::newRow("parent alone") << ".." << "";
        QTest::newRow("Chinese") << "實驗" << "%E5%AF%A6%E9%A9%97";
    }
    void labIdIsOneSegment()
    {
        QFETCH(QString, labId);
        QFETCH(QString, segment);
        FakeLabCloud cloud;
        CmlApiService api(configFor(cloud));
        LogCapture log;
        const std::optional<QString> token = Test::waitFor(api.authenticate(cloud.serverUrl()));
        QVERIFY(token);
        const int before = cloud.peer().requestCount();
        Test::waitFor(api.startLab(cloud.serverUrl(), labId, *token));
        Test::waitFor(api.stopLab(cloud.serverUrl(), labId, *token));
        Test::waitFor(api.deleteLab(cloud.serverUrl(), labId, *token));
        QStringList sent;
        for (const FakeRequest &request : cloud.peer().requests().mid(before))
            sent << QString::fromLatin1(request.method + ' ' + request.target);
        const QString labs = QStringLiteral("/api/v0/labs/") + segment;
        if (segment.isEmpty()) {
            QCOMPARE(sent, QStringList());
            QVERIFY(log.contains(QStringLiteral("not a lab id")));
        } else {
            QCOMPARE(sent, (QStringList{"PUT " + labs + "/start", "PUT " + labs + "/stop", "DELETE " + labs}));
        }
    }

    void tokenHeldPerServer()
    {
        FakeLabCloud first;
        FakeLabCloud second;
        second.adminPassword = first.adminPassword;
        second.tokenPrefix = QStringLiteral("other-");
        ManualClock clock;
        CmlApiService api(configFor(first), &clock);
        LogCapture log;
        auto signIns = [](const FakeLabCloud &cloud) { return cloud.peer().requests("POST", QStringLiteral("/api/v0/authenticate")).size(); };
        QCOMPARE(Test::waitFor(api.authenticate(first.serverUrl())), std::optional<QString>(QStringLiteral("token-1")));
        clock.advance(44min);
        QCOMPARE(Test::waitFor(api.authenticate(first.serverUrl() + QStringLiteral("/"))), std::optional<QString>(QStringLiteral("token-1")));
        QCOMPARE(signIns(first), 1);
        // Another server never gets the first one's token.
        QCOMPARE(Test::waitFor(api.authenticate(second.serverUrl())), std::optional<QString>(QStringLiteral("other-1")));
        QCOMPARE(signIns(second), 1);
        const CmlDeploymentResult deployed = Test::waitFor(api.deployAndStartLab(second.serverUrl(), kTopology));
        QVERIFY(deployed.success);
        QCOMPARE(signIns(second), 1);
        for (const FakeRequest &request : second.peer().requests())
            QVERIFY(!request.hasHeader("Authorization") || second.issuedTokens.contains(QString::fromUtf8(request.header("Authorization").mid(7))));
        clock.advance(1min + 1ms);
        QCOMPARE(Test::waitFor(api.authenticate(first.serverUrl())), std::optional<QString>(QStringLiteral("token-2")));
        QCOMPARE(signIns(first), 2);
        noSecretsLogged(log, first);
    }

    void localServerSkipsProxy()
    {
        FakeLabCloud function;
        FakeLabCloud server(nullptr, QHostAddress(QHostAddress::LocalHost));
        useFunction(&function);
        CmlApiService api(configFor(server));
        LogCapture log;
        const CmlDeploymentResult result = Test::waitFor(api.deployAndStartLab(server.serverUrl(), kTopology));
        QVERIFY(result.success);
        QVERIFY(function.vmRequests().isEmpty());
        QCOMPARE(server.restCalls(), (QStringList{"POST /api/v0/authenticate", "POST /api/v0/import", "PUT /api/v0/labs/lab-1/start"}));
        QCOMPARE(result.labId, std::optional<QString>(QStringLiteral("lab-1")));
        // The title the server got.
        QCOMPARE(result.title, std::optional<QString>(QStringLiteral("OSPF_Lab_1")));
        QVERIFY(!result.nodeMap);
        QVERIFY(!result.errorMessage);
    }

    void proxyFirst()
    {
        FakeLabCloud cloud;
        useFunction(&cloud);
        CmlApiService api(configFor(cloud));
        LogCapture log;
        const CmlDeploymentResult result = Test::waitFor(api.deployAndStartLab(cloud.serverUrl(), kTopology));
        QVERIFY(result.success);
        QCOMPARE(result.labId, std::optional<QString>(QStringLiteral("proxy-lab-1")));
        QCOMPARE(result.title, std::optional<QString>(QStringLiteral("OSPF_Lab_1")));
        QCOMPARE(result.nodeMap->size(), std::size_t(2));
        QVERIFY(cloud.restCalls().isEmpty());
        // The proxy gets the sanitised document as JSON text.
        const Json sent = parseJson(toQString(cloud.vmRequests().first()["student_topology"].get<std::string>()));
        QCOMPARE(sent, CmlApiService::sanitizeTopologyForCml(kTopology));
        QCOMPARE(log.messages().first(), QStringLiteral("🌐 [CmlApiService] 使用 GCP Cloud Function 安全代理部署考題拓撲..."));
    }

    void proxyFailureFallsBackToDirect()
    {
        FakeLabCloud cloud;
        cloud.setVmAnswer(QStringLiteral("deploy_dual_labs"), FakeResponse::json({{"success", false}, {"message", "quota"}}));
        useFunction(&cloud);
        CmlApiService api(configFor(cloud));
        LogCapture log;
        const CmlDeploymentResult result = Test::waitFor(api.deployAndStartLab(cloud.serverUrl() + QStringLiteral("/"), kTopology));
        QVERIFY(result.success);
        QCOMPARE(result.labId, std::optional<QString>(QStringLiteral("lab-1")));
        QCOMPARE(result.title, std::optional<QString>(QStringLiteral("OSPF_Lab_1")));
        QVERIFY(log.contains(QStringLiteral("⚠️ [CmlApiService] 雲端考場代理部署未成功: quota")));
        QCOMPARE(cloud.vmActions(), QStringList{"deploy_dual_labs"});
        QCOMPARE(cloud.restCalls().size(), 3);

        // A document that cannot be sanitised goes to the proxy as given; the direct
        // import then fails on it.
        cloud.peer().clearLog();
        const QString list = QStringLiteral("- R1\n- R2\n");
        const CmlDeploymentResult bad = Test::waitFor(api.deployAndStartLab(cloud.serverUrl(), list));
        QCOMPARE(cloud.vmRequests().first()["student_topology"], Json(toStd(list)));
        QVERIFY(log.contains(QStringLiteral("⚠️ [CmlApiService] 拓撲預處理提示: ")));
        QCOMPARE(bad.errorMessage, std::optional<QString>(CmlApiService::importFailedText));
    }

    void directFailures_data()
    {
        QTest::addColumn<QString>("failing"); // which step the server refuses
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("labId");
        QTest::newRow("sign-in") << "password" << CmlApiService::authFailedText << false;
        QTest::newRow("sign-in answer not a text") << "token" << CmlApiService::authFailedText << false;
        QTest::newRow("import") << "import" << CmlApiService::importFailedText << false;
        QTest::newRow("start") << "start" << CmlApiService::startFailedText << true;
        QTest::newRow("unreachable") << "down" << CmlApiService::authFailedText << false;
    }
    void directFailures()
    {
        QFETCH(QString, failing);
        QFETCH(QString, message);
        QFETCH(bool, labId);
        FakeLabCloud cloud;
        CmlApiService::Config config = configFor(cloud);
        if (failing == u"password")
            config.adminPassword = QStringLiteral("wrong-pass");
        else if (failing == u"token")
            cloud.peer().on("POST", QStringLiteral("/api/v0/authenticate"), FakeResponse::json({{"token", "t"}}));
        else if (failing == u"import")
            cloud.peer().on("POST", QStringLiteral("/api/v0/import"), FakeResponse::json({{"description", "bad"}}, 500));
        else if (failing == u"start")
            cloud.peer().onPrefix("PUT", QStringLiteral("/api/v0/labs/"), FakeResponse::json({{"description", "limit"}}, 500));
        else if (failing == u"down")
            cloud.peer().setMode(FakePeer::Mode::Garbage);
        CmlApiService api(config);
        LogCapture log;
        const CmlDeploymentResult result = Test::waitFor(api.deployAndStartLab(cloud.serverUrl(), kTopology));
        QVERIFY(!result.success);
        QCOMPARE(result.errorMessage, std::optional<QString>(message));
        QCOMPARE(result.labId.has_value(), labId);
        // Not configured: the proxy said so and the direct path ran.
        QVERIFY(log.contains(CmlVmManagerService::notConfiguredText));
        for (const QString &line : log.console())
            QVERIFY2(!line.contains(QLatin1String("wrong-pass")) && !line.contains(cloud.adminPassword), qPrintable(line));
        noSecretsLogged(log, cloud);
    }

    void onlyWebAddresses()
    {
        FakeLabCloud cloud;
        CmlApiService api(configFor(cloud));
        LogCapture log;
        const QString address = QStringLiteral("ftp://127.0.0.2:%1/").arg(cloud.peer().port());
        QVERIFY(!Test::waitFor(api.authenticate(address)));
        QVERIFY(!Test::waitFor(api.startLab(address, QStringLiteral("l"), QStringLiteral("t"))));
        QCOMPARE(cloud.peer().requestCount(), 0);
        QVERIFY(log.contains(QStringLiteral("❌ [CmlApiService] 認證連線異常 (")));
    }

    // A self-signed lab server is taken on first use, then held to that certificate.
    void selfSignedLabServer()
    {
        const SelfSignedCert first = SelfSignedCert::generate();
        const SelfSignedCert changed = SelfSignedCert::generate();
        FakeLabCloud server(&first);
        FakeLabCloud impostor(&changed);
        impostor.adminPassword = server.adminPassword;
        CmlApiService api(configFor(server));
        LogCapture log;
        const CmlDeploymentResult result = Test::waitFor(api.deployAndStartLab(server.serverUrl(), kTopology));
        QVERIFY2(result.success, qPrintable(log.messages().join(u'\n')));
        QVERIFY(Test::waitFor(api.stopLab(server.serverUrl(), *result.labId, server.issuedTokens.first())));

        QVERIFY(!Test::waitFor(api.authenticate(impostor.serverUrl())));
        QCOMPARE(impostor.peer().requestCount(), 0);
        QVERIFY2(log.contains(QStringLiteral("differs from the one first accepted")), qPrintable(log.messages().join(u'\n')));

        // Other hosts stay strict on this client.
        const Outcome other = [&] {
            FakePeer elsewhere(first.certificate, first.key);
            elsewhere.on("GET", QStringLiteral("/"), FakeResponse::empty(200));
            try {
                Test::waitFor(api.client().send(HttpRequest::get(elsewhere.url())));
                return Outcome::Accepted;
            } catch (const NetworkError &) {
                return elsewhere.requestCount() == 0 ? Outcome::Refused : Outcome::Accepted;
            }
        }();
        QCOMPARE(other, Outcome::Refused);
    }

private:
    enum class Outcome { Accepted, Refused };
};

SIMTRIAL_TEST_SUITE(CmlApiServiceTest);
#include "cml_api_service_test.moc"
