#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "features/lab/models/cml_server_config.h"
#include "features/lab/models/lab_grading_report.h"
#include "features/lab/models/practical_lab_question.h"
#include "features/lab/screens/console_transcript.h"
#include "features/lab/screens/local_line_editor.h"
#include "features/lab/services/lab_grading_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class AppContext;
class CiscoSshService;
class CmlApiService;
class CmlVmManagerService;
class LabAuxKeyboard;
class LabCommandRow;
class QAbstractButton;
class QDialog;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class Sleeper;
class TerminalView;
class Timer;
class TimerFactory;

// What the lab screen talks to. Empty members take the process's own: the static
// configuration reads, CmlVmManagerService/CmlApiService::instance(), a CiscoSshService
// on port 22 and real timers. Tests hand in functions that return a task made from
// copied values (no coroutine lambdas with captures: the screen may go first).
struct LabTerminalServices {
    std::function<QCoro::Task<std::optional<CmlServerConfig>>()> fetchCloudServerConfig;
    std::function<QCoro::Task<CmlServerConfig>()> loadActive;
    std::function<QCoro::Task<bool>(CmlServerConfig)> checkHealth;
    std::shared_ptr<CmlVmManagerService> vmManager;
    std::shared_ptr<CmlApiService> api;
    std::function<std::unique_ptr<CiscoSshService>(const QString &host)> sshFactory;
    // The examiner's review; empty: LabGradingService::evaluateLabWithAi.
    std::function<QCoro::Task<QString>(LabOutputs, PracticalLabQuestion, LabGradingReport)> evaluateWithAi;
    TimerFactory *timers = nullptr;
};

// The lab's main page: one terminal per device behind a tab bar, the status of the
// lab run, the information dialogs, and the lab's start-up and tear-down. Deleting
// the page tears the lab down (navigator pages are deleted when they leave).
class LabTerminalScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString notConfiguredText =
        QStringLiteral("⚠️ 此版本未設定雲端實作伺服器 (lab server not configured)");
    static inline const QString waitingNotice =
        QStringLiteral("\r\n[Cisco Cloud Lab] ⏳ 伺服器與真實設備開機中，請稍候連線就緒後即可輸入...\r\n");
    static inline const QString notReadyNotice = QStringLiteral(
        "\r\n[Cisco Cloud Lab] ⚠️ 專屬雲端伺服器正在啟動部署中，請稍候 30 秒連線就緒後再輸入...\r\n");
    static constexpr int TranscriptLimit = 500;
    // Characters kept of one transcript line (its newest), as a terminal's scroll-back does.
    static constexpr int TranscriptLineLimit = 4096;
    // Below this many seconds left the time chip warns.
    static constexpr int WarningSeconds = 300;
    static inline const QString collectingText =
        QStringLiteral("📡 正在從 Cisco 真機收集各節點 Running-Config 與運作狀態...");
    static inline const QString noOutputNotice =
        QStringLiteral("⚠️ 未能收集任何設備輸出，成績僅供參考 (no device output collected)");
    static inline const QString endedText =
        QStringLiteral("✅ 測驗完成！專屬雲端伺服器進入銷毀排程，磁碟月租計費已歸零。");
    static inline const QString sheetCopiedText = QStringLiteral("📋 完整成績單已複製到剪貼簿！");
    static inline const QString aiWaitingText =
        QStringLiteral("🧠 AI 考官正在仔細檢視您的 Running-Config 與運作狀態...\n請稍候片刻 (約需 5~15 秒)");

    LabTerminalScreen(AppContext &context, PracticalLabQuestion lab, int minutes, LabTerminalServices services = {},
                      QWidget *parent = nullptr);
    ~LabTerminalScreen() override;

    const PracticalLabQuestion &lab() const { return m_lab; }
    int minutes() const { return m_minutes; }

    // The host of a server address: every "https?://" removed, cut at the first ":".
    static QString hostOf(const QString &address);
    // A device's banner lines, as its transcript starts.
    static QStringList bannerLines(const QString &device);
    // The title-bar places the countdown chip and the grade button go into.
    QHBoxLayout *timeChipPlace() const { return m_timeChipPlace; }
    QHBoxLayout *gradePlace() const { return m_gradePlace; }

    std::optional<QString> _selectedDevice() const;
    // Node entry rule.
    std::optional<QString> _consoleIdOf(const QString &device) const;
    std::optional<QString> _nodeIdOf(const QString &device) const;
    // Direct mode: the device's own SSH console; a device whose console closed (or never
    // opened) goes through the proxy while the others stay direct.
    bool _isDirectFor(const QString &device) const
    {
        return _isDirectSsh && _sshService && !m_proxyDevices.count(device);
    }
    bool _isDirectMode() const
    {
        const auto device = _selectedDevice();
        return device && _isDirectFor(*device);
    }
    bool _isElevated() const;

    void _appendTerminalOutput(const QString &device, const QString &text);
    void _submitCommand(const QString &command);
    void _handleLocalTerminalInput(const QString &device, const QString &text);
    void _onTerminalInput(const QString &device, const QString &text);
    void _copyCurrentTerminalLog();
    QCoro::Task<> _showTaskInstructionsDialog();
    QCoro::Task<> _showSshDirectAccessDialog(bool elevated);
    QCoro::Task<> _showDebugLogsDialog();
    QCoro::Task<> _fetchCurrentDeviceConsoleOnce();
    void _startRealConsolePolling();
    // Sets the lock; every input then does nothing.
    void _setLocked(bool locked);

    // Countdown, grading and the report.
    void _startCountdown();
    static QString _formatTimer(int seconds);
    bool _isTimeWarning() const { return _remainingSeconds < WarningSeconds; }
    QCoro::Task<> _triggerGrading(bool timeRanOut);
    QCoro::Task<> _showGradingReportDialog(LabGradingReport report, bool timeRanOut, LabOutputs outputs);
    QCoro::Task<> _showAiEvaluationSheet(LabGradingReport report, LabOutputs outputs);
    // The plain-text score sheet the report copies.
    static QString _scoreSheet(const PracticalLabQuestion &lab, const LabGradingReport &report);
    static QString timeRanOutNotice(int minutes);
    // "2m 5s" and "2 分 5 秒".
    static QString shortDuration(qint64 seconds);
    static QString chineseDuration(qint64 seconds);

    // The screen's state, read by tests and the grading code.
    QStringList _devices;
    QTabBar *_tabController = nullptr;
    int _remainingSeconds = 0;
    // The emulator, its selection and its focus are one widget here.
    std::map<QString, TerminalView *> _terminals;
    std::map<QString, QStringList> _terminalLines;
    std::map<QString, LocalLineEditor> _localLineBuffers;
    std::map<QString, QString> _prompts;
    LabCommandRow *_commandController = nullptr;
    std::optional<CmlServerConfig> _serverConfig;
    std::unique_ptr<CiscoSshService> _sshService;
    bool _isDirectSsh = false;
    bool _isBusy = false;
    QString _statusText;
    std::optional<QString> _labId;
    std::optional<QString> _labTitle;
    std::optional<Json> _nodeMap;
    Timer *_pollTimer = nullptr;
    bool _isCommandPending = false;
    Timer *_countdownTimer = nullptr;
    int _secondsSpent = 0;
    bool _isLocked = false;
    bool _showAuxKeyboard = false;
    // No lab server address at all: notices say so instead of asking to wait.
    bool _notConfigured = false;

    // The last grading's outcome, kept as its report opens.
    std::optional<LabGradingReport> _lastReport;
    LabOutputs _lastOutputs;

Q_SIGNALS:
    // The state the status line shows changed.
    void statusChanged();
    // A grading finished; its report dialog opens next.
    void graded();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> _loadConfig();
    QCoro::Task<> _deployToCmlCloud(QString address, QString topology);
    QCoro::Task<> _initRealSsh(QString host);
    QCoro::Task<> _sendViaProxy(QString command, QString device);

    QWidget *_buildTitleBar();
    QWidget *_buildStatusLine();
    TerminalView *_buildTerminal(const QString &device);
    QDialog *_newDialog(const QString &objectName, const QString &title);
    void _refreshStatus();
    void _refreshElevated();
    void _refreshPrompt();
    void _onTabChanged(int index);
    void _onEditKey(int code);
    void _toggleAuxKeyboard();
    void _tearDown();
    void _showNotConfigured();
    void _onDirectConsoleEnded(const QString &device);
    QStringList _proxiedDevices() const;
    QString _mixedStatusText() const;
    // Writes a notice into a device's terminal and adds it to its transcript.
    void _writeNotice(const QString &device, const QString &notice);
    QWidget *_buildTimeChip();
    void _refreshTimeChip();
    void _onCountdownTick();
    void _endLab();
    QWidget *_buildGradingRow();
    void _showGradingProgress(int done, int total, const QString &command, const QString &node);

    CmlVmManagerService &vm() const;
    CmlApiService &api() const;
    TimerFactory &timers() const;

    AppContext &m_context;
    const PracticalLabQuestion m_lab;
    const int m_minutes;
    LabTerminalServices m_services;
    bool m_started = false;
    bool m_tornDown = false;
    // Set as the event loop ends: releases then run within the host's bounded wait.
    // Shared with releases that finish after the page is gone.
    std::shared_ptr<bool> m_quitting = std::make_shared<bool>(false);
    // Whether a device's last output chunk ended its line, and how: the line end may go
    // on in the next chunk.
    std::map<QString, bool> m_lineEnded;
    std::map<QString, ConsoleTranscript::LineEnd> m_lineEnds;
    std::map<QString, Subscription> m_consoleSubscriptions;
    std::set<QString> m_proxyDevices;
    Subscription m_userSubscription;

    QLabel *m_title = nullptr;
    QToolButton *m_logButton = nullptr;
    QHBoxLayout *m_timeChipPlace = nullptr;
    QHBoxLayout *m_gradePlace = nullptr;
    QToolButton *m_copyButton = nullptr;
    QToolButton *m_taskButton = nullptr;
    QWidget *m_statusLine = nullptr;
    QProgressBar *m_statusSpinner = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusLabel = nullptr;
    QToolButton *m_accessButton = nullptr;
    QToolButton *m_auxToggle = nullptr;
    QStackedWidget *m_views = nullptr;
    QLabel *m_noDevices = nullptr;
    LabAuxKeyboard *m_auxKeyboard = nullptr;
    QWidget *m_auxPanel = nullptr;
    QWidget *m_timeChip = nullptr;
    QLabel *m_timeIcon = nullptr;
    QLabel *m_timeText = nullptr;
    QPushButton *m_gradeButton = nullptr;
    QWidget *m_gradingRow = nullptr;
    QProgressBar *m_gradingBar = nullptr;
    QLabel *m_gradingText = nullptr;
    QPointer<QDialog> m_reportDialog;
};
