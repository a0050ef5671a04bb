#pragma once

#include "models/app_user.h"
#include "screens/dashboard/dashboard_services.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

class Clock;
class QLabel;
class QPushButton;
class QWidget;

// Six taps on the dashboard's title, each less than 3 s (whole seconds) after the one
// before, open the cache clear. The first tap always counts 1.
class TitleTapCounter {
public:
    explicit TitleTapCounter(Clock *clock = nullptr);
    // True when this tap is the sixth; the count then starts again at 0.
    bool tap();
    int count() const { return m_count; }

private:
    Clock *m_clock;
    int m_count = 0;
    qint64 m_lastTap;
};

// The dashboard's dialogs. Each takes the widget it opens over; what it shows after a
// wait it shows only while that widget lives.
namespace DashboardDialogs {
// Empties the worker-backed question cache and the local sync database.
// Object names: "clear_cache_dialog", "cancel", "clear".
QCoro::Task<void> showClearCacheDialog(QWidget *dashboard, DashboardServices services);
// English, Japanese, Traditional and Simplified Chinese; the choice is kept for the
// next start. Object names: "language_dialog", "english", "japanese",
// "traditional_chinese", "simplified_chinese".
QCoro::Task<void> showLanguageDialog(QWidget *parent);
// Object names: "disclaimer_dialog", "close".
QCoro::Task<void> showDisclaimerDialog(QWidget *parent);
// Choosing an instance, the current one included, wipes the local data and starts
// again against it. Object names: "instance_dialog", "instance_<i>", "cancel".
QCoro::Task<void> showInstanceSelectionDialog(QWidget *dashboard, DashboardServices services);
// Object names: "test_device_dialog", "test_device_ad_id", "close", "copy_id", "re_register".
QCoro::Task<void> showTestDeviceInfoDialog(QWidget *parent, AppUser user, DashboardServices services);

// The test-device label: the e-mail and the role's bare name, "a@b.c (admin)".
QString testDeviceLabel(const AppUser &user);
bool isTesterRole(UserRole role);
} // namespace DashboardDialogs

// Registers a tester's advertising id once per dashboard, at its first frame.
class AdIdRegistrar {
public:
    bool attempted() const { return m_attempted; }
    QCoro::Task<void> registerIfNeeded(std::optional<AppUser> user, DashboardServices services);

private:
    bool m_attempted = false;
};

// The test-device dialog, open for its tests.
class TestDeviceInfoDialog : public QDialog {
    Q_OBJECT
public:
    TestDeviceInfoDialog(QWidget *parent, AppUser user, DashboardServices services);
    bool isLoading() const { return m_loading; }
    std::optional<QString> advertisingId() const { return m_id; }

private:
    void load();
    void refresh();
    void reRegister();

    AppUser m_user;
    DashboardServices m_services;
    bool m_loading = true;
    std::optional<QString> m_id;
    QLabel *m_spinner;
    QLabel *m_idBox;
    QPushButton *m_copy;
    QPushButton *m_reRegister;
};
