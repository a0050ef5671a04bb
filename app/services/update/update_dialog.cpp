/*
 * Shows an available update and runs its download from the "Update now" button. The constructor
 * builds all widgets once; afterwards _handleUpdate changes m_downloading, m_progress and m_error,
 * and refresh() copies that state to the widgets. Each change to these fields therefore needs a
 * refresh() call after it. canLeave() guards both ways out, reject() and closeEvent(), so the
 * dialog stays open during a download or for a forced update. The "page opened" label lies outside
 * refresh() and is shown and hidden by hand.
 */
#include "services/update/update_dialog.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/ui/material_icons.h"
#include "services/update/update_service.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(QWidget *parent, UpdateCheckResult result, UpdateService &service)
    : QDialog(parent), m_result(std::move(result)), m_service(service)
{
    setObjectName(QStringLiteral("update_dialog"));
    setWindowTitle(l10n("update_available", "Update available"));

    auto *header = new QHBoxLayout;
    auto *icon = MaterialIcons::label(QStringLiteral("system_update"), palette().color(QPalette::Highlight), 32, this);
    auto *titles = new QVBoxLayout;
    auto *title = plainLabel(l10n("update_available", "Update available"), this, "update_dialog_title");
    setStyleProperty(title, "role", QStringLiteral("title"));
    titles->addWidget(title);
    titles->addWidget(plainLabel(QStringLiteral("v") + m_result.latestVersion.version, this, "update_dialog_latest"));
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addLayout(titles, 1);

    auto *versions = new QFrame(this);
    versions->setObjectName(QStringLiteral("update_dialog_versions"));
    versions->setFrameShape(QFrame::StyledPanel);
    auto *versionRow = new QHBoxLayout(versions);
    versionRow->addWidget(plainLabel(l10n("current_version", "Current version") + QStringLiteral(": ") +
                                         m_result.currentVersion.version, versions));
    versionRow->addWidget(plainLabel(QStringLiteral("→"), versions), 0);
    versionRow->addWidget(plainLabel(l10n("latest_version", "Latest version") + QStringLiteral(": ") +
                                         m_result.latestVersion.version, versions));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(versions);
    if (m_result.isForceUpdate) {
        auto *warning = plainLabel(l10n("force_update_message",
                                        "This version is no longer supported. Please update to continue."),
                                   this, "force_update_message");
        layout->addWidget(warning);
    }
    auto *detailsHeading = plainLabel(l10n("update_details", "What's new"), this, "update_details");
    setStyleProperty(detailsHeading, "role", QStringLiteral("strong"));
    layout->addWidget(detailsHeading);

    const QString note = m_result.releaseNote.isEmpty() ? QStringLiteral("Brinmora CCNA update release")
                                                        : m_result.releaseNote;
    auto *noteScroll = new QScrollArea(this);
    noteScroll->setWidgetResizable(true);
    // A long note scrolls within this height instead of stretching the dialog, which refresh()
    // sizes to its content.
    noteScroll->setMaximumHeight(180);
    noteScroll->setFrameShape(QFrame::StyledPanel);
    auto *noteLabel = plainLabel(note, noteScroll, "update_dialog_note");
    noteLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    noteLabel->setContentsMargins(8, 8, 8, 8);
    noteScroll->setWidget(noteLabel);
    layout->addWidget(noteScroll);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("update_dialog_progress"));
    m_progressBar->setTextVisible(false);
    m_progressLabel = plainLabel(QString(), this, "downloading_update");
    m_errorLabel = plainLabel(QString(), this, "update_dialog_error");
    setStyleProperty(m_errorLabel, "tone", QStringLiteral("danger"));
    m_pageOpenedLabel = plainLabel(l10n("update_download_page_opened",
                                        "The download page has been opened in your browser."),
                                   this, "update_download_page_opened");
    layout->addWidget(m_progressBar);
    layout->addWidget(m_progressLabel);
    layout->addWidget(m_errorLabel);
    layout->addWidget(m_pageOpenedLabel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_later = new QPushButton(literalText(l10n("update_later", "Later")), this);
    m_later->setObjectName(QStringLiteral("update_later"));
    // An auto-default button becomes the default one when it gets the focus. With this off, Enter
    // keeps meaning "Update now".
    m_later->setAutoDefault(false);
    m_updateNow = new QPushButton(MaterialIcons::icon(QStringLiteral("download"), palette().color(QPalette::ButtonText)),
                                  literalText(l10n("update_now", "Update now")), this);
    m_updateNow->setObjectName(QStringLiteral("update_now"));
    m_updateNow->setDefault(true);
    buttons->addWidget(m_later);
    buttons->addWidget(m_updateNow);
    layout->addLayout(buttons);
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_updateNow, &QPushButton::clicked, this, &UpdateDialog::_handleUpdate);

    // With the width fixed, the adjustSize() call in refresh() changes only the height as labels
    // come and go.
    setFixedWidth(440);
    // Hidden before refresh(), so that the first size is computed without this line.
    m_pageOpenedLabel->hide();
    refresh();
}

// Derives the look of the dialog from the state fields and can be called at any time, including
// for each progress report. It must stay free of side effects on those fields.
void UpdateDialog::refresh()
{
    m_later->setVisible(canLeave());
    m_updateNow->setEnabled(!m_downloading);
    m_updateNow->setText(literalText(m_downloading ? QStringLiteral("…") : l10n("update_now", "Update now")));
    m_progressBar->setVisible(m_downloading);
    m_progressLabel->setVisible(m_downloading);
    // A progress of 0.125 sets the bar to 125 of 1000 and the text to "12%", as the conversion to
    // int cuts off the fraction. While the value is 0, either at the start or because the server
    // gave no length, the bar shows a busy animation instead.
    if (m_progress > 0) {
        m_progressBar->setRange(0, 1000);
        m_progressBar->setValue(int(m_progress * 1000));
        m_progressLabel->setText(l10n("downloading_update", "Downloading update…") + QStringLiteral(" ") +
                                 QString::number(int(m_progress * 100)) + QStringLiteral("%"));
    } else {
        m_progressBar->setRange(0, 0); // running without a value
        m_progressLabel->setText(l10n("downloading_update", "Downloading update…"));
    }
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    adjustSize();
}

// Esc and the "Later" button both arrive here. An optional update is also held open while it
// downloads, not just a forced one.
void UpdateDialog::reject()
{
    if (canLeave())
        QDialog::reject();
}

void UpdateDialog::closeEvent(QCloseEvent *event)
{
    if (canLeave())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void UpdateDialog::_handleUpdate()
{
    // Guards against a second download running alongside the first, which would write to the same
    // state fields.
    if (m_downloading)
        return;
    m_downloading = true;
    // A retry starts from a clean state: the old error, progress value and "page opened" line
    // would otherwise stay visible during the new download.
    m_error.reset();
    m_progress = 0;
    m_pageOpenedLabel->hide();
    refresh();
    // The dialog may be destroyed while the download runs, so the coroutine holds a QPointer to it
    // and its own copy of the platform info. The service is a plain pointer and must outlive the
    // download. Without platform info an empty one is passed, which has no download address, so
    // the Linux strategy opens the download page.
    spawn([self = QPointer<UpdateDialog>(this), service = &m_service,
           info = m_result.platformInfo.value_or(PlatformUpdateInfo{})]() -> QCoro::Task<> {
        auto onProgress = [self](double value) {
            if (!self)
                return;
            self->m_progress = value;
            self->refresh();
        };
        UpdateStrategy::Outcome outcome = UpdateStrategy::Outcome::DownloadPageOpened;
        bool failed = false;
        try {
            auto update = service->executeUpdate(info, onProgress);
            outcome = co_await update;
        } catch (...) {
            // Only a flag is set here, so that success and failure both pass the check below that
            // the dialog still exists.
            failed = true;
        }
        if (!self)
            co_return;
        // Restarting matches neither branch: m_downloading stays true, which keeps the button
        // disabled and the dialog open while the app quits.
        if (failed) {
            self->m_downloading = false;
            self->m_error = l10n("update_download_failed", "The download failed. Please try again.");
            self->refresh();
        } else if (outcome == UpdateStrategy::Outcome::DownloadPageOpened) {
            // The browser carries on from here; only a forced update keeps the dialog
            // in front, since the old version may not be used.
            self->m_downloading = false;
            // Shown before refresh(), whose adjustSize() then makes room for the line.
            self->m_pageOpenedLabel->show();
            self->refresh();
        }
    }, QStringLiteral("UpdateDialog._handleUpdate"));
}
