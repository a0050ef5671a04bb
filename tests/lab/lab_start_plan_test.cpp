/*
 * Checks the function that turns the known facts about a lab server into the next step of a lab
 * start, and the helper that takes the host out of a server address. Rows give the facts as
 * strings, and the test body builds a LabStartFacts from them, with an empty string for what is
 * not known yet. The rows follow a start from a missing address through the status and health
 * answers to a started or failed machine.
 */
#include "features/lab/models/lab_start_plan.h"
#include "support/test_main.h"

#include <QTest>

namespace {
// Empty text gives nullopt, which keeps "not known yet" apart from a plain no; text other than
// "yes" gives false.
std::optional<bool> flag(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text == u"yes";
}
} // namespace

class LabStartPlanTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nextStep_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("topology");
        QTest::addColumn<QString>("status");  // "": not asked; "failed"; else the answer as JSON
        QTest::addColumn<QString>("healthy"); // "", "yes", "no"
        QTest::addColumn<QString>("started"); // "", "yes", "no"
        QTest::addColumn<LabStartStep>("step");

        const QString cloud = QStringLiteral("https://203.0.113.7");
        const QString running = QStringLiteral(R"({"success": true, "vm_status": "RUNNING"})");
        const QString stopped = QStringLiteral(R"({"success": true, "vm_status": "STOPPED"})");
        QTest::newRow("no address") << "" << true << "" << "" << "" << LabStartStep::notConfigured;
        QTest::newRow("blank address") << "  " << true << "" << "" << "" << LabStartStep::notConfigured;
        QTest::newRow("loopback") << "http://127.0.0.1:8000" << true << "" << "" << "" << LabStartStep::local;
        QTest::newRow("localhost") << "https://localhost" << true << "" << "" << "" << LabStartStep::local;
        // A scheme without a host counts as a local server, while an empty or blank address counts
        // as not configured.
        QTest::newRow("scheme only") << "https://" << true << "" << "" << "" << LabStartStep::local;
        QTest::newRow("cloud, nothing known") << cloud << true << "" << "" << "" << LabStartStep::askStatus;
        // A failed status query does not end the start: the health check is asked next, and its
        // answer picks between deploying and starting the machine.
        QTest::newRow("status failed") << cloud << true << "failed" << "" << "" << LabStartStep::checkHealth;
        QTest::newRow("status failed, server answers") << cloud << true << "failed" << "yes" << "" << LabStartStep::deploy;
        QTest::newRow("status failed, server silent")
            << cloud << true << "failed" << "no" << "" << LabStartStep::startMachine;
        QTest::newRow("running") << cloud << true << running << "" << "" << LabStartStep::deploy;
        QTest::newRow("running, no topology") << cloud << false << running << "" << "" << LabStartStep::noTopology;
        QTest::newRow("stopped") << cloud << true << stopped << "" << "" << LabStartStep::startMachine;
        // A map without a machine state, or with one that is not text, is handled like a stopped
        // machine.
        QTest::newRow("no machine state") << cloud << true << R"({"success": true})" << "" << ""
                                          << LabStartStep::startMachine;
        QTest::newRow("state not a text") << cloud << true << R"({"vm_status": 1})" << "" << ""
                                          << LabStartStep::startMachine;
        // An answer that is not a map goes on to deploy, unlike a map that lacks the state.
        QTest::newRow("answer not a map") << cloud << true << "[]" << "" << "" << LabStartStep::deploy;
        // The facts still hold the old STOPPED answer here, so a successful start has to outweigh
        // it; otherwise the plan would start the machine again.
        QTest::newRow("started") << cloud << true << stopped << "" << "yes" << LabStartStep::deploy;
        QTest::newRow("started, no topology") << cloud << false << stopped << "" << "yes" << LabStartStep::noTopology;
        QTest::newRow("start failed") << cloud << true << stopped << "" << "no" << LabStartStep::machineFailed;
    }
    void nextStep()
    {
        QFETCH(QString, url);
        QFETCH(bool, topology);
        QFETCH(QString, status);
        QFETCH(QString, healthy);
        QFETCH(QString, started);
        QFETCH(LabStartStep, step);

        LabStartFacts facts;
        facts.serverUrl = url;
        facts.hasTopology = topology;
        // "failed" sets statusAsked but leaves vmStatus unset, so the plan can tell a failed query
        // from one not made yet.
        facts.statusAsked = !status.isEmpty();
        if (!status.isEmpty() && status != u"failed")
            facts.vmStatus = parseJson(status.toUtf8());
        facts.healthy = flag(healthy);
        facts.machineStarted = flag(started);
        QCOMPARE(nextLabStartStep(facts), step);
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        // Both the scheme and the port are dropped; an address with neither comes back unchanged.
        QTest::newRow("https with port") << "https://203.0.113.7:8443" << "203.0.113.7";
        QTest::newRow("http") << "http://lab.example" << "lab.example";
        QTest::newRow("bare") << "198.51.100.9" << "198.51.100.9";
    }
    void hosts()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QCOMPARE(labServerHost(address), host);
    }
};

SIMTRIAL_TEST_SUITE(LabStartPlanTest);
#include "lab_start_plan_test.moc"
