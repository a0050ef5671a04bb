#pragma once

#include "services/update/update_manifest.h"

#include <QDialog>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class UpdateService;

// Offers a newer release: both versions, the release note and, while the archive
// downloads, its progress. A forced update has no "later" and cannot be left with Esc
// or the window's close button.
// Object names: "update_dialog", "update_dialog_versions", "force_update_message",
// "update_dialog_note", "update_dialog_progress", "downloading_update",
// "update_dialog_error", "update_later", "update_now".
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(QWidget *parent, UpdateCheckResult result, UpdateService &service);

    bool isDownloading() const { return m_downloading; }
    double progress() const { return m_progress; }
    std::optional<QString> errorText() const { return m_error; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool canLeave() const { return !m_result.isForceUpdate && !m_downloading; }
    void _handleUpdate();
    void refresh();

    UpdateCheckResult m_result;
    UpdateService &m_service;
    bool m_downloading = false;
    double m_progress = 0;
    std::optional<QString> m_error;

    QProgressBar *m_progressBar;
    QLabel *m_progressLabel;
    QLabel *m_errorLabel;
    QLabel *m_pageOpenedLabel;
    QPushButton *m_later;
    QPushButton *m_updateNow;
};
