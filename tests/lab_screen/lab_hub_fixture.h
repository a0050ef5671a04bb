#pragma once

#include "features/lab/screens/lab_hub_screen.h"
#include "lab_screen_fixture.h"
#include "support/wait_for.h"

#include <QLabel>
#include <QPushButton>

namespace LabScreen {

// Whether the hub's check has ended at least once.
inline bool settled(LabHubScreen *hub) { return !hub->_isChecking && hub->_isHealthy.has_value(); }

inline QString panelTitle(LabHubScreen *hub)
{
    return hub->findChild<QLabel *>(QStringLiteral("labHubServerTitle"))->text();
}

// The second line in full (what shows may be cut with an ellipsis).
inline QString panelDetail(LabHubScreen *hub)
{
    return hub->findChild<QLabel *>(QStringLiteral("labHubServerDetail"))->toolTip();
}

inline QPushButton *provisionButton(LabHubScreen *hub)
{
    return hub->findChild<QPushButton *>(QStringLiteral("labHubProvision"));
}

// The lab cloud, a cloud preset address nothing answers on, the realtime database's
// published server record, fresh preferences, and a navigator in a window. Lab pages
// the hub opens run on the manual clock against a local server unless told otherwise.
class HubFixture : public LabWindow {
public:
    explicit HubFixture(bool presetConfigured = true)
    {
        CmlServerConfig::setSettings(
            CmlServerConfig::Settings{presetConfigured ? dead.origin() : QString(), QString(), database.origin()});
        services.vmManager = vm;
        services.terminal.vmManager = vm;
        services.terminal.timers = &time;
        const CmlServerConfig local{QStringLiteral("local"), QStringLiteral("http://127.0.0.1:8000"), std::nullopt,
                                    ServerPreset::hyperV};
        services.terminal.fetchCloudServerConfig = [] { return ready<std::optional<CmlServerConfig>>(std::nullopt); };
        services.terminal.loadActive = [local] { return ready(local); };
    }
    ~HubFixture() override
    {
        navigator->popToFirst();
        flushDeletes();
        QTest::qWait(50);
        window.close();
        CmlServerConfig::setSettings(std::nullopt);
    }

    void publishRecord(const QString &url)
    {
        database.on("GET", QStringLiteral("/systemConfig/cml_server.json"),
                    FakeResponse::json({{"url", toStd(url)}, {"ip", "198.51.100.4"}}));
    }

    void save(const QString &name, const QString &url)
    {
        Test::waitFor(CmlServerConfig::saveActive({name, url, std::nullopt, ServerPreset::hyperV}));
    }

    LabHubScreen *open()
    {
        auto *hub = new LabHubScreen(context, services);
        navigator->push(hub);
        window.show();
        QCoreApplication::processEvents();
        return hub;
    }

    FakePeer dead;
    FakePeer database;
    LabHubServices services;
};

} // namespace LabScreen
