/*
 * Checks the lab hub: its server check, starting the machine, the address dialog and the choice of
 * a lab's duration. Each test builds a HubFixture, saves or publishes a server if it needs one,
 * opens the hub and usually waits until the first check has settled before it presses anything.
 * Results are read twice where it matters, from the hub's own fields and from the stored
 * configuration, because a server must be saved as well as shown. One preset address never
 * answers, so a healthy result proves that another address was used.
 */
#include "../lab_terminal/lab_test_util.h"
#include "core/async.h"
#include "core/ui/result_latch.h"
#include "features/lab/screens/lab_hub_screen.h"
#include "lab_hub_fixture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace LabScreen;
using namespace std::chrono_literals;

class LabHubTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { LabTest::useAppStyle(); }

    // Nothing stored: the cloud preset's address is tested and does not answer.
    void nothingStored()
    {
        HubFixture f;
        LabHubScreen *hub = f.open();
        // The check runs through the event loop. settled() needs both that no check is running and
        // that a result exists, so the moment before the first check does not pass as settled.
        QTRY_VERIFY(settled(hub));
        QCOMPARE(hub->_isHealthy, std::optional<bool>(false));
        QCOMPARE(hub->_activeConfig->url, f.dead.origin());
        QVERIFY(f.dead.requestCount() >= 1);
        QCOMPARE(f.dead.requests().first().path, QStringLiteral("/api/v0/system_information"));
        QCOMPARE(panelTitle(hub), LabHubScreen::offlineTitle);
        QCOMPARE(panelDetail(hub), LabHubScreen::offlineDetail);
        QCOMPARE(provisionButton(hub)->text(), LabHubScreen::startText);
        QCOMPARE(hub->findChild<QLabel *>(QStringLiteral("labHubCloudIcon"))->property("connected").toBool(), false);
        // One card per built-in lab, in order.
        QStringList cards;
        for (const PracticalLabQuestion &lab : hub->_labs)
            cards << lab.id;
        QCOMPARE(cards, QStringList({"ccna_lab_01_ospf_iol", "ccna_lab_808_switching_lacp"}));
        // The card's object name ends in the lab id, so a test can reach one card without relying
        // on its place in the list.
        auto *card = hub->findChild<QWidget *>(QStringLiteral("labHubCard_ccna_lab_808_switching_lacp"));
        QVERIFY(card);
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("labHubDurationTag"))->text(), QStringLiteral("限時 20 分鐘"));
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("labHubDevices"))->text(),
                 QStringLiteral("設備: SW-1, SW-2, SW-3, SW-4"));
    }

    // A saved loopback server that answers: the online texts.
    void savedServerAnswers()
    {
        HubFixture f;
        // Saved before the hub opens, because the hub picks the address to check when it opens.
        f.save(QStringLiteral("Active Server"), f.cloud.serverUrl());
        LabHubScreen *hub = f.open();
        QTRY_VERIFY(settled(hub));
        QCOMPARE(hub->_isHealthy, std::optional<bool>(true));
        QCOMPARE(panelTitle(hub), LabHubScreen::onlineTitle);
        QCOMPARE(panelDetail(hub), LabHubScreen::onlineDetail);
        QCOMPARE(provisionButton(hub)->text(), LabHubScreen::resyncText);
        // A saved server takes the place of the preset; no request may go to the preset's address.
        QCOMPARE(f.dead.requestCount(), 0);
    }

    // Starting the machine: saved and green; failing: the published record, then the
    // first preset, each tested and saved whatever the answer.
    void provision_data()
    {
        // The rows name servers by a word, since the real addresses are known only once the
        // fixture of that row exists. provision() turns the words into addresses.
        QTest::addColumn<bool>("machineStarts");
        QTest::addColumn<QString>("record"); // "cloud", "dead" or "" (none)
        QTest::addColumn<bool>("presetConfigured");
        QTest::addColumn<QString>("savedUrl"); // "cloud", "dead", "machine" or ""
        QTest::addColumn<bool>("healthy");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("colour");
        QTest::newRow("machine starts") << true << "" << true << "machine" << true << LabHubScreen::readyNotice
                                        << SnackBar::backgroundFor(SnackBar::Kind::Success).name();
        // The record points to a live server while the preset is silent, so a healthy result shows
        // that the record is tried ahead of the preset.
        QTest::newRow("record answers") << false << "cloud" << true << "cloud" << true << LabHubScreen::connectedNotice
                                        << SnackBar::backgroundFor(SnackBar::Kind::Success).name();
        QTest::newRow("record silent") << false << "dead" << true << "dead" << false << LabHubScreen::bootingNotice
                                       << "#d97706";
        QTest::newRow("no record, preset") << false << "" << true << "dead" << false << LabHubScreen::bootingNotice
                                           << "#d97706";
        // With no machine, no record and no preset there is no address left to try: the stored
        // address stays empty and the notice is informative, not a warning.
        QTest::newRow("not configured") << false << "" << false << "" << false << LabTerminalScreen::notConfiguredText
                                        << SnackBar::backgroundFor(SnackBar::Kind::Info).name();
    }
    void provision()
    {
        QFETCH(bool, machineStarts);
        QFETCH(QString, record);
        QFETCH(bool, presetConfigured);
        QFETCH(QString, savedUrl);
        QFETCH(bool, healthy);
        QFETCH(QString, notice);
        QFETCH(QString, colour);
        HubFixture f(presetConfigured);
        // A refused start is what sends the hub on to the published record and the preset.
        if (!machineStarts)
            f.cloud.setVmAnswer(QStringLiteral("create_student_vm"), FakeResponse::json({{"success", false}}, 500));
        if (!record.isEmpty())
            f.publishRecord(record == u"cloud" ? f.cloud.serverUrl() : f.dead.origin());
        LabHubScreen *hub = f.open();
        QTRY_VERIFY(settled(hub));
        QTest::mouseClick(provisionButton(hub), Qt::LeftButton);
        // No event loop turn lies between the click and these checks, so the hub must lock the
        // button and show the notice before it waits for the cloud.
        QVERIFY(hub->_isProvisioning);
        QVERIFY(!provisionButton(hub)->isEnabled());
        QCOMPARE(provisionButton(hub)->text(), LabHubScreen::provisioningText);
        QCOMPARE(SnackBar::current(f.navigator)->text(), LabHubScreen::startingNotice);
        QTRY_VERIFY_WITH_TIMEOUT(!hub->_isProvisioning, 10000);
        const QString expectedUrl = savedUrl == u"cloud"     ? f.cloud.serverUrl()
                                    : savedUrl == u"dead"    ? f.dead.origin()
                                    : savedUrl == u"machine" ? QStringLiteral("https://") + f.cloud.machineIp
                                                             : QString();
        QCOMPARE(hub->_activeConfig->url, expectedUrl);
        // The address in the hub's memory and the one read back from storage must agree, also for
        // a server that did not answer.
        QCOMPARE(Test::waitFor(CmlServerConfig::loadActive()).url, expectedUrl);
        QCOMPARE(hub->_isHealthy, std::optional<bool>(healthy));
        // Fetched again after the start has ended, because the bar seen earlier held the starting
        // notice and a new one has to replace it.
        SnackBar *bar = SnackBar::current(f.navigator);
        QVERIFY(bar);
        QCOMPARE(bar->text(), notice);
        QVERIFY2(bar->styleSheet().contains(colour), qPrintable(bar->styleSheet()));
        QCOMPARE(panelTitle(hub), healthy ? LabHubScreen::onlineTitle : LabHubScreen::offlineTitle);
        if (savedUrl.isEmpty())
            QCOMPARE(panelDetail(hub), LabTerminalScreen::notConfiguredText);
    }

    // A start that ends after the hub closed still saves its server.
    void provisionAfterClose()
    {
        HubFixture f;
        LabHubScreen *hub = f.open();
        QTRY_VERIFY(settled(hub));
        QTest::mouseClick(provisionButton(hub), Qt::LeftButton);
        // Leaves the page while the start is still under way. flushDeletes then destroys the hub,
        // so what remains of the start must work without it.
        f.navigator->pop();
        flushDeletes();
        // There is no hub left to ask, so the stored configuration is polled. Until the save it
        // yields the preset's address, which differs from the machine's.
        QTRY_COMPARE_WITH_TIMEOUT(Test::waitFor(CmlServerConfig::loadActive()).url,
                                  QStringLiteral("https://") + f.cloud.machineIp, 10000);
    }

    // Saving while a check runs starts a second check; whichever ends last is shown.
    void lastCheckWins_data()
    {
        QTest::addColumn<bool>("firstEndsLast");
        QTest::newRow("first ends last") << true;
        QTest::newRow("second ends last") << false;
    }
    void lastCheckWins()
    {
        QFETCH(bool, firstEndsLast);
        HubFixture f;
        // The list is shared between the test and the evaluator lambda held by the services, so
        // gates added by the hub's checks are seen here.
        auto gates = std::make_shared<QList<std::shared_ptr<ResultLatch>>>();
        f.services.checkHealth = [gates](CmlServerConfig config) -> QCoro::Task<bool> {
            // Each check gets a gate of its own in the order of starting: index 0 is the check
            // made on opening, index 1 the one made by saving. The value fired into a gate becomes
            // that check's answer.
            auto gate = std::make_shared<ResultLatch>();
            gates->append(gate);
            const QVariant answer = co_await gate->wait();
            Q_UNUSED(config);
            co_return answer.toBool();
        };
        LabHubScreen *hub = f.open();
        QTRY_COMPARE(gates->size(), 1);
        QVERIFY(hub->_isChecking);
        QVERIFY(hub->findChild<QWidget *>(QStringLiteral("labHubChecking"))->isVisible());
        QVERIFY(!hub->findChild<QWidget *>(QStringLiteral("labHubManualChange"))->isVisible());

        // The manual change button is hidden during a check, so the dialog is opened by calling
        // the method directly. spawn lets it run on its own while the test works in the dialog.
        spawn(hub->_showServerSettings(), QStringLiteral("test"));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = hub->findChild<QDialog *>(QStringLiteral("labHubServerDialog"))));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("labHubServerUrl"));
        // The spaces around the address are there to be trimmed; the stored address below has
        // none.
        field->setText(QStringLiteral("  http://lab.example:8080  "));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("labHubSave")), Qt::LeftButton);
        // The second check starts while the first still waits at its gate, so saving does not
        // queue behind a running check.
        QTRY_COMPARE(gates->size(), 2);
        QTRY_VERIFY(!hub->findChild<QDialog *>(QStringLiteral("labHubServerDialog")));
        QCOMPARE(Test::waitFor(CmlServerConfig::loadActive()).url, QStringLiteral("http://lab.example:8080"));

        if (firstEndsLast) {
            // The newer check reports healthy first, then the older one ends and its false
            // replaces that answer. The order of ending decides, not the order of starting.
            gates->at(1)->fire(true);
            QTRY_COMPARE(hub->_isHealthy, std::optional<bool>(true));
            gates->at(0)->fire(false);
            QTRY_COMPARE(hub->_isHealthy, std::optional<bool>(false));
            QCOMPARE(panelTitle(hub), LabHubScreen::offlineTitle);
        } else {
            gates->at(0)->fire(false);
            QTRY_COMPARE(hub->_isHealthy, std::optional<bool>(false));
            gates->at(1)->fire(true);
            QTRY_COMPARE(hub->_isHealthy, std::optional<bool>(true));
            QCOMPARE(hub->_activeConfig->url, QStringLiteral("http://lab.example:8080"));
            QCOMPARE(panelTitle(hub), LabHubScreen::onlineTitle);
        }
        // Both gates have been fired by now, so the checking state must be over in either order.
        QVERIFY(!hub->_isChecking);
    }

    // The address dialog: filled with the active address, tests without saving, closes
    // by Esc or a press outside, has no cancel button.
    void serverDialog()
    {
        HubFixture f;
        LabHubScreen *hub = f.open();
        QTRY_VERIFY(settled(hub));
        QTest::mouseClick(hub->findChild<QPushButton *>(QStringLiteral("labHubManualChange")), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = hub->findChild<QDialog *>(QStringLiteral("labHubServerDialog"))));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("labHubServerUrl"));
        // Nothing is stored, so the active address is the preset's, and the text and the
        // placeholder are the same here.
        QCOMPARE(field->text(), f.dead.origin());
        QCOMPARE(field->placeholderText(), f.dead.origin());
        // The two are the test and save buttons; a cancel button would make three.
        QCOMPARE(dialog->findChildren<QPushButton *>().size(), 2);
        // The trailing space must not spoil the address, or the test of a live server would fail.
        field->setText(f.cloud.serverUrl() + QStringLiteral(" "));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("labHubTestConnection")), Qt::LeftButton);
        // The bar may not exist yet while this is polled, so the pointer is checked before its
        // text is read.
        QTRY_VERIFY(SnackBar::current(f.navigator)
                    && SnackBar::current(f.navigator)->text() == LabHubScreen::testOkNotice);
        // Still the preset's address, although another server has just been tested with success:
        // only saving stores it.
        QCOMPARE(Test::waitFor(CmlServerConfig::loadActive()).url, f.dead.origin());
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!hub->findChild<QDialog *>(QStringLiteral("labHubServerDialog")));

        QTest::mouseClick(hub->findChild<QToolButton *>(QStringLiteral("labHubSettingsButton")), Qt::LeftButton);
        QTRY_VERIFY((dialog = hub->findChild<QDialog *>(QStringLiteral("labHubServerDialog"))));
        // The added path makes this address differ from the stored one, so the last check would
        // notice if testing or closing had saved it.
        dialog->findChild<QLineEdit *>(QStringLiteral("labHubServerUrl"))->setText(f.dead.origin() + QStringLiteral("/x"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("labHubTestConnection")), Qt::LeftButton);
        QTRY_VERIFY(SnackBar::current(f.navigator)
                    && SnackBar::current(f.navigator)->text() == LabHubScreen::testFailedNotice);
        // The title belongs to the hub and lies outside the dialog, which makes this the press
        // that closes it.
        QTest::mouseClick(hub->findChild<QWidget *>(QStringLiteral("labHubTitle")), Qt::LeftButton);
        QTRY_VERIFY(!hub->findChild<QDialog *>(QStringLiteral("labHubServerDialog")));
        QCOMPARE(Test::waitFor(CmlServerConfig::loadActive()).url, f.dead.origin());
    }

    // The duration chosen, not the card's, reaches the lab page; cancel starts nothing.
    void durationChoice()
    {
        HubFixture f;
        LabHubScreen *hub = f.open();
        QTRY_VERIFY(settled(hub));
        auto *start = hub->findChild<QPushButton *>(QStringLiteral("labHubStart_ccna_lab_808_switching_lacp"));
        QTest::mouseClick(start, Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = hub->findChild<QDialog *>(QStringLiteral("labHubDurationDialog"))));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("labHubDurationCancel")), Qt::LeftButton);
        // Gives a page wrongly opened after the cancel time to appear; without the wait the check
        // below could pass too early.
        QTest::qWait(20);
        QCOMPARE(f.navigator->currentPage(), hub);

        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY((dialog = hub->findChild<QDialog *>(QStringLiteral("labHubDurationDialog"))));
        // The option is picked by keyboard, which also shows that it takes the focus and reacts to
        // Return.
        QWidget *tenMinutes = dialog->findChild<QWidget *>(QStringLiteral("labHubDuration_10"));
        tenMinutes->setFocus();
        QTest::keyClick(tenMinutes, Qt::Key_Return);
        LabTerminalScreen *lab = nullptr;
        // The cast gives null as long as the hub is the current page, so the polling ends only
        // when a lab page is on top.
        QTRY_VERIFY((lab = qobject_cast<LabTerminalScreen *>(f.navigator->currentPage())));
        QCOMPARE(lab->minutes(), 10);
        QCOMPARE(lab->lab().id, QStringLiteral("ccna_lab_808_switching_lacp"));
        // The card offers 20 minutes, the page has 10. The chip reads exactly 10:00 because the
        // fixture gives the page a manual clock that this test does not move.
        QCOMPARE(lab->findChild<QLabel *>(QStringLiteral("labTimeText"))->text(), QStringLiteral("10:00"));
    }
};

// As the class lives in a .cpp file, its moc output must be included below for the slots to be
// found and run.
SIMTRIAL_TEST_SUITE(LabHubTest);
#include "lab_hub_test.moc"
