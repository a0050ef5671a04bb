#pragma once

#include "features/lab/models/cml_server_config.h"
#include "features/lab/models/practical_lab_question.h"
#include "features/lab/screens/lab_terminal_screen.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppContext;
class CmlVmManagerService;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

// What the hub talks to. Empty members take the process's own: the static
// configuration calls and CmlVmManagerService::instance(). Tests hand in functions that
// return tasks made from copied values. terminal goes to the lab pages the hub opens.
struct LabHubServices {
    std::function<QCoro::Task<CmlServerConfig>()> loadActive;
    std::function<QCoro::Task<void>(CmlServerConfig)> saveActive;
    std::function<QCoro::Task<bool>(CmlServerConfig)> checkHealth;
    std::function<QCoro::Task<std::optional<CmlServerConfig>>()> fetchCloudServerConfig;
    std::shared_ptr<CmlVmManagerService> vmManager;
    LabTerminalServices terminal;
};

// The entry to the practical labs: the lab server's state, starting the personal cloud
// machine or typing a server address, and the built-in labs with their timed start.
class LabHubScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString onlineTitle = QStringLiteral("🟢 GCP 雲端專屬實作伺服器運行中 (一人一機)");
    static inline const QString offlineTitle = QStringLiteral("⚠️ 目前處於離線模擬模式 (尚未啟動雲端主機)");
    static inline const QString onlineDetail = QStringLiteral("🔒 安全考場加密通道已連通 (GCP 專屬實作環境)");
    static inline const QString offlineDetail = QStringLiteral("🔒 安全考場離線待命 (進入測驗時自動隨選連通)");
    static inline const QString provisioningText = QStringLiteral("正在調度雲端主機中，請稍候...");
    static inline const QString resyncText = QStringLiteral("🔄 重新整理 / 再次同步專屬雲端伺服器");
    static inline const QString startText = QStringLiteral("🚀 一鍵啟動專屬雲端伺服器 (隨選開機)");
    static inline const QString startingNotice =
        QStringLiteral("🚀 正在為您同步並啟動 GCP 專屬雲端伺服器 (一人一機，約需 5~10 秒)...");
    static inline const QString readyNotice = QStringLiteral("🎉 專屬雲端伺服器已成功就緒！安全加密通道已連通。");
    static inline const QString connectedNotice = QStringLiteral("🎉 專屬雲端伺服器已連線！安全加密通道已連通。");
    static inline const QString bootingNotice =
        QStringLiteral("⚠️ 雲端主機正在啟動中，請稍候 20 秒後點擊「重新整理」檢測。");
    static inline const QString testOkNotice = QStringLiteral("🟢 連線成功！雲端伺服器正常在線");
    static inline const QString testFailedNotice = QStringLiteral("🔴 連線失敗，請檢查網址或防火牆");

    explicit LabHubScreen(AppContext &context, LabHubServices services = {}, QWidget *parent = nullptr);

    // The state, read by tests.
    std::optional<CmlServerConfig> _activeConfig;
    bool _isChecking = false;
    std::optional<bool> _isHealthy;
    bool _isProvisioning = false;
    const QList<PracticalLabQuestion> _labs;

    QCoro::Task<> _checkServer();
    QCoro::Task<> _provisionCloudServer();
    QCoro::Task<> _showServerSettings();
    QCoro::Task<> _promptDurationAndStartLab(PracticalLabQuestion lab);
    void _startLabWithDuration(const PracticalLabQuestion &lab, int minutes);

Q_SIGNALS:
    // The panel was redrawn from the state.
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_buildTitleBar();
    QWidget *_buildServerPanel();
    QWidget *_buildLabCard(const PracticalLabQuestion &lab, QWidget *parent);
    void _refreshPanel();

    AppContext &m_context;
    const LabHubServices m_services;
    bool m_started = false;

    QLabel *m_cloudIcon = nullptr;
    QLabel *m_serverTitle = nullptr;
    QLabel *m_serverDetail = nullptr;
    QProgressBar *m_checkingSpinner = nullptr;
    QPushButton *m_manualButton = nullptr;
    QPushButton *m_provisionButton = nullptr;
};
