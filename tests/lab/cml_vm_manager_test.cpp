/*
 * Drives CmlVmManagerService against a fake cloud function and compares the JSON it sends, the
 * value it returns and the lines it logs. Starting a machine or deploying a lab may also save a
 * server address as a side effect, which the tests read back from the preference store. An answer
 * replaced with setVmAnswer() belongs to one action name and has to be set before the call it is
 * meant for. The last two tests cover a service without an address and a function whose
 * certificate is refused.
 */
#include "core/preference_store.h"
#include "features/lab/models/cml_server_config.h"
#include "features/lab/services/cml_vm_manager_service.h"
#include "support/fake_lab_cloud.h"
#include "support/log_capture.h"
#include "lab_test_util.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads the raw preference on purpose. CmlServerConfig::loadActive() falls back to the cloud
// preset when nothing is stored, so it could not show that a save did not happen.
std::optional<QString> storedServer()
{
    return PreferenceStore::instance().getString(CmlServerConfig::preferenceKey);
}

} // namespace

class CmlVmManagerTest : public QObject {
    Q_OBJECT

    std::optional<TempPreferences> m_prefs;

private Q_SLOTS:
    // Start and deploy write to the preferences, so each row needs its own store; otherwise an
    // address saved by one row would break the "nothing saved" check of the next.
    void init()
    {
        m_prefs.emplace();
    }
    void cleanup() { m_prefs.reset(); }

    // A start succeeds only with status 200, a boolean true in success, and an ip. The other rows
    // each break one of these or send a body that cannot be parsed.
    void start_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the fake's default
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("ip");       // null: a failure
        QTest::addColumn<QString>("logged");
        QTest::newRow("ready") << QByteArray() << 200 << "203.0.113.7"
                               << "🎉 [CmlVmManagerService] 專屬雲端伺服器 (cml-student-7) 動態就緒！分配外部 IP: 203.0.113.7";
        // The machine name is optional: the log falls back to "cml-student" and the start still
        // succeeds.
        QTest::newRow("no machine name") << QByteArray(R"({"success":true,"ip":"198.51.100.2"})") << 200 << "198.51.100.2"
                                         << "(cml-student) 動態就緒！分配外部 IP: 198.51.100.2";
        // The success flag alone is not enough without an ip. The failure line carries the status
        // and the body, even for status 200.
        QTest::newRow("success true without ip") << QByteArray(R"({"success":true})") << 200 << QString()
                                                 << R"(⚠️ [CmlVmManagerService] Start VM failed: HTTP 200 - {"success":true})";
        // The text "true" is not the boolean true, so this fails although an ip is present.
        QTest::newRow("success as text") << QByteArray(R"({"success":"true","ip":"1.2.3.4"})") << 200 << QString()
                                         << "Start VM failed: HTTP 200 - ";
        QTest::newRow("quota error") << QByteArray(R"({"success":false})") << 503 << QString() << "Start VM failed: HTTP 503 - ";
        // A body that cannot be parsed takes the exception path, which logs a different line from
        // a refused start.
        QTest::newRow("not JSON") << QByteArray("<html>") << 200 << QString() << "❌ [CmlVmManagerService] Start VM exception: ";
    }
    void start()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, ip);
        QFETCH(QString, logged);
        FakeLabCloud cloud;
        if (!answer.isEmpty())
            cloud.setVmAnswer(QStringLiteral("create_student_vm"), FakeResponse::text(answer, status, "application/json"));
        CmlVmManagerService vm({cloud.functionUrl()});
        // Capturing has to begin before the call, because the line announcing the request is
        // expected as the first message.
        LogCapture log;
        const std::optional<QString> got = Test::waitFor(vm.startVmOnDemand());
        QCOMPARE(got.has_value(), !ip.isNull());
        // The whole list is compared, so this also proves that exactly one request went out and
        // that it held nothing but the action.
        QCOMPARE(cloud.vmRequests(), QList<Json>{Json({{"action", "create_student_vm"}})});
        QCOMPARE(log.messages().first(), QStringLiteral("🚀 [CmlVmManagerService] 發送 create_student_vm 請求至 Cloud Function (用戶: default)..."));
        QVERIFY2(log.contains(logged), qPrintable(log.messages().join(u'\n')));
        if (got) {
            QCOMPARE(*got, ip);
            const CmlServerConfig saved = Test::waitFor(CmlServerConfig::loadActive());
            QCOMPARE(saved, (CmlServerConfig{CmlServerConfig::cloudPresetName, QStringLiteral("https://") + ip, {}, ServerPreset::gcp}));
        } else {
            // Saved only on success.
            QVERIFY(!storedServer());
        }
    }

    // One service and one log serve all the steps, so the message counts add up from call to call
    // and the order of the steps matters.
    void stopAndStatus()
    {
        FakeLabCloud cloud;
        // The function address is given with a trailing "/" here and has to work as it does
        // without one.
        CmlVmManagerService vm({cloud.functionUrl() + QStringLiteral("/")});
        LogCapture log;
        QVERIFY(Test::waitFor(vm.stopVmOnDemand()));
        QCOMPARE(log.messages(), (QStringList{QStringLiteral("🛑 [CmlVmManagerService] 發送 delete_student_vm 請求至 Cloud Function..."),
                                              QStringLiteral("✅ [CmlVmManagerService] 專屬實作伺服器已徹底銷毀釋放！計費歸 $0。")}));

        // 200 without success: false, after the destroyed line all the same.
        cloud.setVmAnswer(QStringLiteral("delete_student_vm"), FakeResponse::json({{"success", false}}));
        QVERIFY(!Test::waitFor(vm.stopVmOnDemand()));
        // Two lines from the first stop plus the request line and the destroyed line of the second
        // make 4.
        QCOMPARE(log.messages().size(), 4);
        // Another status: false, no further line.
        cloud.setVmAnswer(QStringLiteral("delete_student_vm"), FakeResponse::json({{"success", true}}, 500));
        QVERIFY(!Test::waitFor(vm.stopVmOnDemand()));
        // Only the request line is added for status 500, so 4 becomes 5, even though the body
        // claims success.
        QCOMPARE(log.messages().size(), 5);
        cloud.setVmAnswer(QStringLiteral("delete_student_vm"), FakeResponse::garbage());
        QVERIFY(!Test::waitFor(vm.stopVmOnDemand()));
        QVERIFY(log.messages().last().startsWith(QStringLiteral("⚠️ [CmlVmManagerService] Stop VM exception: ")));

        const std::optional<Json> status = Test::waitFor(vm.getVmStatus());
        QVERIFY(status);
        QCOMPARE((*status)["vm_status"], Json("RUNNING"));
        cloud.setVmAnswer(QStringLiteral("status"), FakeResponse::json({{"vm_status", "RUNNING"}}, 500));
        QVERIFY(!Test::waitFor(vm.getVmStatus()));
        // An array is valid JSON but not an object, so the status read gives no value.
        cloud.setVmAnswer(QStringLiteral("status"), FakeResponse::text("[]", 200, "application/json"));
        QVERIFY(!Test::waitFor(vm.getVmStatus()));
        // Qt may resend a request whose answer was garbage, so only the status reads are counted.
        QCOMPARE(cloud.vmActions().count(QStringLiteral("status")), 3);
    }

    // The savedUrl column is separate from success because a deployment can succeed without naming
    // a host.
    void deploy_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the fake's default
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("savedUrl"); // null: nothing saved
        QTest::newRow("deployed") << QByteArray() << 200 << true << QString() << "https://203.0.113.7";
        // Without a host the deployment still counts as successful, but there is no address to
        // save.
        QTest::newRow("deployed without host") << QByteArray(R"({"success":true,"lab_id":"L","lab_title":"T","node_map":{"R1":{"node_id":"n1","console_uuid":"u1"}}})")
                                               << 200 << true << QString() << QString();
        QTest::newRow("refused with message") << QByteArray(R"({"success":false,"message":"quota"})") << 200 << false << "quota" << QString();
        // The text "true" is again no success, and with no message in the answer a fixed text
        // takes its place.
        QTest::newRow("refused without message") << QByteArray(R"({"success":"true"})") << 200 << false << "未知錯誤" << QString();
        QTest::newRow("bad gateway") << QByteArray("upstream down") << 502 << false << "後端代理服務回應錯誤 (502)" << QString();
        // Only the start of the message is given, since details of the failure follow it; deploy()
        // therefore compares with startsWith().
        QTest::newRow("not JSON") << QByteArray("<html>") << 200 << false << "連線逾時或網路異常: " << QString();
    }
    void deploy()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QString, savedUrl);
        FakeLabCloud cloud;
        if (!answer.isEmpty())
            cloud.setVmAnswer(QStringLiteral("deploy_dual_labs"), FakeResponse::text(answer, status, "application/json"));
        CmlVmManagerService vm({cloud.functionUrl()});
        LogCapture log;
        const QString topology = QStringLiteral(R"({"lab":{"title":"OSPF"},"nodes":[{"label":"R1"},{"label":"R2"}],"links":[]})");
        const CmlProxyDeployResult result = Test::waitFor(vm.deployLabViaProxy(topology));
        // The topology travels as a JSON string holding the original text, not as a nested object.
        QCOMPARE(cloud.vmRequests(), QList<Json>{Json({{"action", "deploy_dual_labs"}, {"student_topology", toStd(topology)}})});
        QCOMPARE(result.success, success);
        QCOMPARE(log.messages().first(), QStringLiteral("🚀 [CmlVmManagerService] 發送 deploy_dual_labs 請求至 Cloud Function 安全代理..."));
        if (success) {
            QVERIFY(!result.message);
            // Both are checked before nodeMap is dereferenced on the next line.
            QVERIFY(result.labId && result.nodeMap);
            QVERIFY(result.nodeMap->contains("R1"));
        } else {
            QVERIFY(result.message && result.message->startsWith(message));
        }
        // These exact values are known only for the fake's default answer. The token must reach
        // the caller here, while the loop at the end makes sure it does not reach the console.
        if (answer.isEmpty()) {
            QCOMPARE(*result.labTitle, QStringLiteral("OSPF"));
            QCOMPARE(*result.hostIp, cloud.machineIp);
            QCOMPARE(*result.token, QStringLiteral("proxy-token-secret"));
            QVERIFY(log.contains(QStringLiteral("🎉 [CmlVmManagerService] 雲端拓撲雙實驗室代理部署成功！Lab ID: proxy-lab-1, 主機: 203.0.113.7, 設備節點: [R1, R2]")));
        }
        // The log keeps the response body, "upstream down", while the returned message mentions
        // only the status.
        if (status == 502)
            QVERIFY(log.contains(QStringLiteral("❌ [CmlVmManagerService] 代理部署 HTTP 錯誤: 502 - upstream down")));
        // Compares presence in both directions: a save must happen when an address is expected and
        // must not happen otherwise.
        QCOMPARE(storedServer().has_value(), !savedUrl.isNull());
        if (!savedUrl.isNull())
            QCOMPARE(Test::waitFor(CmlServerConfig::loadActive()).url, savedUrl);
        for (const QString &line : log.console())
            QVERIFY2(!line.contains(QLatin1String("proxy-token-secret")), qPrintable(line));
    }

    void consoles()
    {
        FakeLabCloud cloud;
        // The canned output is 14 characters long, which is the number the log line further down
        // reports.
        cloud.commandOutputs.insert(QStringLiteral("show ip int brief"), QStringLiteral("Ethernet0/0 up"));
        CmlVmManagerService vm({cloud.functionUrl()});
        LogCapture log;
        QVERIFY(Test::waitFor(vm.getConsoleLogViaProxy(QStringLiteral("L1"), QStringLiteral("n2")))->contains(QLatin1String("R1>")));
        // The caller passes no line count, so 300 is the service's own default.
        QCOMPARE(cloud.vmRequests().last(), Json({{"action", "get_console_log"}, {"lab_id", "L1"}, {"node_id", "n2"}, {"lines", 300}}));
        // A console log read that succeeds logs nothing, which is why the exact message list below
        // holds only the two lines of the command.
        QVERIFY(log.lines().isEmpty());

        const auto output = Test::waitFor(vm.sendConsoleCommandViaProxy(QStringLiteral("show ip int brief"), QStringLiteral(""),
                                                                        QStringLiteral("OSPF"), QStringLiteral("R1")));
        QCOMPARE(output, std::optional<QString>(QStringLiteral("Ethernet0/0 up")));
        // An empty console id is left out; the members keep their order.
        QCOMPARE(dumpJson(cloud.vmRequests().last()),
                 QByteArray(R"({"action":"send_console_command","lab_title":"OSPF","node_label":"R1","command":"show ip int brief"})"));
        QCOMPARE(log.messages(), (QStringList{QStringLiteral("⌨️ [CmlVmManagerService] 發送真機指令至 [R1] (UUID: ): \"show ip int brief\""),
                                              QStringLiteral("✅ [CmlVmManagerService] 收到 [R1] 設備回傳 (14 字元)")}));
        Test::waitFor(vm.sendConsoleCommandViaProxy(QStringLiteral("x"), QStringLiteral("u-9"), QStringLiteral("T"), QStringLiteral("R2")));
        // A console id that is not empty is sent along, in contrast to the empty one above.
        QCOMPARE(cloud.vmRequests().last()["console_uuid"], Json("u-9"));

        // A refused command gives no value, and the reason from the answer goes to the log.
        cloud.setVmAnswer(QStringLiteral("send_console_command"), FakeResponse::json({{"success", false}, {"message", "busy"}}));
        QVERIFY(!Test::waitFor(vm.sendConsoleCommandViaProxy(QStringLiteral("x"), std::nullopt, QStringLiteral("T"), QStringLiteral("R2"))));
        QCOMPARE(log.messages().last(), QStringLiteral("⚠️ [CmlVmManagerService] 執行真機指令失敗: busy"));
        // Success with a null log counts as no value, not as an empty text.
        cloud.setVmAnswer(QStringLiteral("get_console_log"), FakeResponse::json({{"success", true}, {"log", nullptr}}));
        QVERIFY(!Test::waitFor(vm.getConsoleLogViaProxy(QStringLiteral("L1"), QStringLiteral("n2"))));
    }

    // Without a function address each call stops before sending: five return false or no value,
    // and the deployment returns a result.
    void notConfiguredSendsNothing()
    {
        CmlVmManagerService vm({});
        LogCapture log;
        QVERIFY(!Test::waitFor(vm.startVmOnDemand()));
        QVERIFY(!Test::waitFor(vm.stopVmOnDemand()));
        QVERIFY(!Test::waitFor(vm.getVmStatus()));
        const CmlProxyDeployResult deployed = Test::waitFor(vm.deployLabViaProxy(QStringLiteral("{}")));
        QVERIFY(!deployed.success);
        // The deployment result has a message member, so here the reason reaches the caller as
        // well as the log.
        QCOMPARE(deployed.message, std::optional<QString>(CmlVmManagerService::notConfiguredText));
        QVERIFY(!Test::waitFor(vm.getConsoleLogViaProxy(QStringLiteral("a"), QStringLiteral("b"))));
        QVERIFY(!Test::waitFor(vm.sendConsoleCommandViaProxy(QStringLiteral("c"), std::nullopt, QStringLiteral("t"), QStringLiteral("n"))));
        // Six calls, six identical lines: start, stop, status, deploy, console log and command
        // each log the text once.
        QCOMPARE(log.messages(), QStringList(6, CmlVmManagerService::notConfiguredText));
        QVERIFY(!storedServer());
    }

    // The function is validated strictly, even on a host a lab server may share.
    void selfSignedFunctionRefused()
    {
        const SelfSignedCert cert = SelfSignedCert::generate();
        FakeLabCloud cloud(&cert);
        CmlVmManagerService vm({cloud.functionUrl()});
        LogCapture log;
        QVERIFY(!Test::waitFor(vm.startVmOnDemand()));
        // The connection is dropped during the TLS handshake, before any HTTP request is sent, so
        // the peer counts none.
        QCOMPARE(cloud.peer().requestCount(), 0);
        // The refusal arrives through the same exception line as an unreadable answer, so the TLS
        // text is checked too, to tell the two apart.
        QVERIFY2(log.contains(QStringLiteral("Start VM exception: ")) && log.contains(QStringLiteral("TLS certificate refused")),
                 qPrintable(log.messages().join(u'\n')));
    }
};

// As the Q_OBJECT class lives in this .cpp file, its generated meta-object code has to be included
// after it.
SIMTRIAL_TEST_SUITE(CmlVmManagerTest);
#include "cml_vm_manager_test.moc"
