#pragma once

#include "core/watch.h"
#include "services/api_key_service.h"
#include "widgets/key_manager.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

class AdminGuard;
class AppContext;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// The user's AI set-up in one dark dialog: their Gemini keys, the on-device model and
// the cloud model in force, with a way on to the administrators' model screen. A click
// outside it closes it.
//
// Object names: "ai_environment_setup_dialog", "ai_setup_close", "ai_setup_error",
// "ai_setup_success", "ai_setup_loading", "keys_badge", "new_api_key", "add_api_key",
// "open_key_page", "api_key_row" ("api_key_masked", "api_key_created", "delete_api_key"),
// "model_badge", "model_status", "model_not_available", "model_download_progress",
// "model_download_text", "download_model", "delete_model", "active_model_badge",
// "open_admin_ai_model", "ai_setup_done".
class AiEnvironmentSetupDialog : public QDialog {
    Q_OBJECT
public:
    // Shows the dialog over parent's window; completes once it has closed.
    static QCoro::Task<void> show(QWidget *parent, AppContext &context);

    AiEnvironmentSetupDialog(AppContext &context, QWidget *parent);
    ~AiEnvironmentSetupDialog() override;

    const QList<GeminiApiKey> &keys() const { return m_keys->keys(); }
    bool isLoading() const { return _isLoading; }
    bool isModelReady() const { return _isModelReady; }
    bool isDownloading() const { return _isDownloading; }
    const QString &activeModelName() const { return _activeModelName; }
    const QString &errorMessage() const { return _errorMessage; }
    const QString &successMessage() const { return _successMessage; }

    QCoro::Task<void> _loadEnvironmentStatus();
    QCoro::Task<void> _addNewApiKey();
    QCoro::Task<void> _deleteApiKey(QString keyId);
    QCoro::Task<void> _startModelDownload();
    QCoro::Task<void> _deleteOfflineModel();
    QCoro::Task<void> _openAdminScreen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void render();
    void renderKeys();
    void fitToScreen();

    AppContext &m_context;
    AdminGuard *m_guard;
    KeyManager *m_keys;

    bool _isLoading = true;
    bool _isModelReady = false;
    // The file is there, whether or not this machine can run it.
    bool m_modelInstalled = false;
    bool m_canInfer = false;
    bool _isDownloading = false;
    double _downloadProgress = -1;
    QString _activeModelName = QStringLiteral("gemini-3.7-flash");
    QString _errorMessage;
    QString _successMessage;
    // Set while the administrators' screen is open over the app: clicks there are not outside.
    bool m_away = false;
    Subscription m_progress;

    QLabel *m_error = nullptr;
    QLabel *m_success = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_keysBadge = nullptr;
    QLineEdit *_newKeyController = nullptr;
    QVBoxLayout *m_keyList = nullptr;
    QLabel *m_modelBadge = nullptr;
    QLabel *m_modelStatus = nullptr;
    QLabel *m_notAvailable = nullptr;
    QProgressBar *m_downloadBar = nullptr;
    QLabel *m_downloadText = nullptr;
    QPushButton *m_download = nullptr;
    QPushButton *m_deleteModel = nullptr;
    QLabel *m_activeBadge = nullptr;
    QPushButton *m_adminButton = nullptr;
};
