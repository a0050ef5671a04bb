#pragma once

#include "../lab/lab_test_util.h"
#include "core/clock.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "features/lab/screens/lab_terminal_screen.h"
#include "features/lab/screens/terminal_view.h"
#include "features/lab/services/cisco_ssh_service.h"
#include "features/lab/services/cml_api_service.h"
#include "features/lab/services/cml_vm_manager_service.h"
#include "services/provided_user.h"
#include "support/fake_lab_cloud.h"
#include "support/log_capture.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTest>
#include <memory>
#include <optional>

namespace LabScreen {

template<typename T>
QCoro::Task<T> ready(T value)
{
    co_return value;
}

inline const QString topologyText = QStringLiteral("lab:\n"
                                                   "  title: Lab_808\n"
                                                   "nodes:\n"
                                                   "  - id: n0\n"
                                                   "    label: SW-1\n"
                                                   "    node_definition: ioll2-xe\n"
                                                   "  - id: n1\n"
                                                   "    label: SW-2\n"
                                                   "    node_definition: ioll2-xe\n");

inline PracticalLabQuestion lab808(bool withTopology = true)
{
    PracticalLabQuestion lab;
    lab.id = QStringLiteral("lab_808");
    lab.title = QStringLiteral("VLAN and trunk lab 808");
    lab.domain = QStringLiteral("Network Access");
    lab.devices = {QStringLiteral("SW-1"), QStringLiteral("SW-2")};
    if (withTopology)
        lab.topologyYamlContent = topologyText;
    lab.taskInstructions = {QStringLiteral("在 SW-1 建立 VLAN 10"), QStringLiteral("設定 Trunk")};
    lab.topologyNotes = QStringLiteral("SW-1 Gi0/1 <-> SW-2 Gi0/1");
    return lab;
}

inline const QString proxyModeText = QStringLiteral("🟢 考題拓撲運行中 (已自動切換為雲端安全代理模式)");

// What the terminal shows, scrollback included, one line per row.
inline QString terminalText(const TerminalView &view)
{
    QStringList lines;
    for (int line = 0; line < view.terminal().lineCount(); ++line)
        lines << view.terminal().lineText(line);
    return lines.join(QLatin1Char('\n'));
}

inline void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The text of the label of that name under root, or "" when there is none.
inline QString labelText(QWidget *root, const QString &name)
{
    QLabel *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

// The dialog of that name under root while it shows, else null.
inline QDialog *visibleDialog(QWidget *root, const QString &name)
{
    QDialog *dialog = root->findChild<QDialog *>(name);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// What the lab pages' fixtures share: the lab cloud on loopback as the machine manager,
// a navigator over a blank first page in a window, a context with a user stream, fresh
// preferences and log, and a manual clock.
class LabWindow {
public:
    LabWindow()
    {
        QStandardPaths::setTestModeEnabled(true);
        vm = std::make_shared<CmlVmManagerService>(CmlVmManagerService::Config{cloud.functionUrl()});
        previousVm = CmlVmManagerService::setInstance(vm);
        window.resize(1280, 800);
        navigator = new PageNavigator(&window);
        window.setCentralWidget(navigator);
        navigator->push(new QWidget);
        context.setNavigator(navigator);
        context.setSnackBarHost(navigator);
        user = std::make_shared<ProvidedUser>();
        context.set<ProvidedUser>(user);
    }
    virtual ~LabWindow() { CmlVmManagerService::setInstance(previousVm); }
    LabWindow(const LabWindow &) = delete;
    LabWindow &operator=(const LabWindow &) = delete;

    TempHome home;
    TempPreferences prefs;
    LogCapture log;
    ManualClock time;
    FakeLabCloud cloud;
    std::shared_ptr<CmlVmManagerService> vm;
    std::shared_ptr<CmlVmManagerService> previousVm;
    QMainWindow window;
    PageNavigator *navigator = nullptr;
    AppContext context;
    std::shared_ptr<ProvidedUser> user;
};

// A lab terminal page's world: its services pointing at the cloud.
class Fixture : public LabWindow {
public:
    Fixture()
    {
        cloud.machineIp = QStringLiteral("127.0.0.2:%1").arg(cloud.peer().port());
        api = std::make_shared<CmlApiService>(CmlApiService::Config{cloud.adminUser, cloud.adminPassword}, &time);
        useServer(cloud.serverUrl());
    }
    ~Fixture() override
    {
        // Every screen's tear-down ends by releasing the machine; let those finish here
        // so nothing of this test reaches the next one's log.
        navigator->popToFirst();
        flushDeletes();
        (void)QTest::qWaitFor([this] { return calls().count(QStringLiteral("delete_student_vm")) >= opened; }, 5000);
        window.close();
    }

    void useServer(const QString &url)
    {
        const CmlServerConfig config{QStringLiteral("test server"), url, std::nullopt, ServerPreset::custom};
        services.fetchCloudServerConfig = [] { return ready<std::optional<CmlServerConfig>>(std::nullopt); };
        services.loadActive = [config] { return ready(config); };
    }

    // SSH consoles on a port nothing listens on: the screen falls back to the proxy.
    void useClosedSsh()
    {
        const int port = freeLoopbackPort();
        services.sshFactory = [this, port](const QString &host) {
            sshHosts << host;
            auto service = std::make_unique<CiscoSshService>(QStringLiteral("127.0.0.1"), &time);
            service->setPort(port);
            service->setPinnedHostKey({});
            service->setConnectBound(std::chrono::seconds(3));
            return service;
        };
    }

    void setRole(UserRole role)
    {
        AppUser appUser;
        appUser.displayName = QStringLiteral("Candidate");
        appUser.role = role;
        user->set(appUser);
    }

    LabTerminalScreen *open(const PracticalLabQuestion &lab, int minutes = 20)
    {
        services.vmManager = vm;
        services.api = api;
        services.timers = &time;
        auto *screen = new LabTerminalScreen(context, lab, minutes, services);
        ++opened;
        navigator->push(screen);
        window.show();
        QCoreApplication::processEvents();
        return screen;
    }

    // The order of what reached the cloud: VM actions by name, REST calls as "METHOD path".
    QStringList calls() const
    {
        QStringList all;
        for (const FakeRequest &request : cloud.peer().requests()) {
            if (request.path == u"/manage-cml-vm") {
                const QString action = textOf(request.json().value("action", Json()));
                if (action != u"get_console_log")
                    all << action;
            } else {
                all << QString::fromLatin1(request.method) + u' ' + request.path;
            }
        }
        return all;
    }

    std::shared_ptr<CmlApiService> api;
    LabTerminalServices services;
    QStringList sshHosts;
    int opened = 0;
};

} // namespace LabScreen
