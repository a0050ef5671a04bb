#pragma once

#include "core/watch.h"
#include "models/app_user.h"
#include "screens/dashboard/dashboard_services.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class AdminGuard;
class AppContext;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The dashboard's side panel over the left of its host: the user's header, the entries
// the user's role allows, and the version. Esc or a click beside the panel closes it.
// Entries carry their title key as object name ("dashboard", "ccna_practical_labs",
// "powersync_failover", "user_management", "community_approval",
// "restricted_defaults", "admin_ai_model", "adk_cloud_run_switch",
// "approval_status", "test_device_settings", "line_community_title",
// "introduction_video", "disclaimer_and_trademarks", "switch_language", "logout").
class DashboardDrawer : public QWidget {
    Q_OBJECT
public:
    // host: the dashboard, which the drawer covers and its dialogs open over.
    DashboardDrawer(AppContext &context, QWidget *host);
    ~DashboardDrawer() override;

    void openDrawer();
    void closeDrawer();
    bool isOpen() const { return isVisible(); }
    // The version footer, "Version: 1.0.0 (7)"; empty until the dashboard has read it.
    void setVersion(const QString &version, const QString &buildNumber);
    QWidget *panel() const;

Q_SIGNALS:
    // The community entry; the dashboard shows its shared community dialog.
    void communityRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void place();
    QPushButton *addEntry(const QString &name, const QString &icon, const QString &title, const QString &subtitle,
                          bool enabled = true);
    void pushTarget(const std::function<QWidget *()> &make);
    void refreshInstanceSubtitle();
    // Writes the record first (administrators only, asked at the write); the switch
    // shows the record's value, or springs back with a red snack bar when refused.
    void setCloudRun(bool enabled);
    void logout();

    AppContext &m_context;
    QPointer<QWidget> m_host;
    DashboardServices m_services;
    AdminGuard *m_guard;
    std::optional<AppUser> m_user;
    Subscription m_userSubscription;
    Subscription m_cloudRunSubscription;
    Subscription m_syncSubscription;
    std::shared_ptr<Watch<bool>> m_cloudRun;
    QFrame *m_panel;
    QVBoxLayout *m_entries;
    QLabel *m_version;
    QPointer<QLabel> m_instanceSubtitle;
    QPointer<QCheckBox> m_cloudRunSwitch;
    bool m_loggingOut = false;
};
