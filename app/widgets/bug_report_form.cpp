/*
 * Lays out a problem report for the user to complete: a description, a screenshot preview and,
 * depending on the component list, attachments and a view of the raw report data. The form sends
 * nothing itself; Send accepts the dialog, Cancel rejects it, and the entered text is then read
 * through description(). Picked files go through addAttachment(), which keeps the stored paths and
 * the visible list in step.
 */
#include "widgets/bug_report_form.h"
#include "core/ui/l10n.h"

#include "core/localization.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Optional parts are created only when their component is named, so code outside the constructor
// must expect m_attachmentList to be null. The full-size screenshot is kept in m_screenshot; only
// the preview is scaled.
BugReportForm::BugReportForm(QWidget *parent, const QStringList &components, const QString &description,
                             const QImage &screenshot, Json reportData)
    : QDialog(parent), m_components(components), m_screenshot(screenshot)
{
    setObjectName(QStringLiteral("bug_report_form"));
    setWindowTitle(l10n(QStringLiteral("bug_report_title"), QStringLiteral("Report a problem")));
    auto *layout = new QVBoxLayout(this);

    auto *descriptionLabel = new QLabel(l10n(QStringLiteral("bug_report_description"), QStringLiteral("What happened?")), this);
    m_description = new QPlainTextEdit(description, this);
    m_description->setObjectName(QStringLiteral("bug_report_description"));
    // Otherwise Tab would insert a tab character and keyboard users could not leave the field.
    m_description->setTabChangesFocus(true);
    m_description->setMinimumHeight(80);
    descriptionLabel->setBuddy(m_description);
    layout->addWidget(descriptionLabel);
    layout->addWidget(m_description, 1);

    auto *shot = new QLabel(this);
    shot->setObjectName(QStringLiteral("bug_report_screenshot"));
    shot->setAlignment(Qt::AlignCenter);
    // Fits the picture into 240 by 150 without distortion: 1920 by 1080 becomes 240 by 135. A null
    // image gets a text instead.
    if (!screenshot.isNull())
        shot->setPixmap(QPixmap::fromImage(screenshot.scaled(240, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else
        shot->setText(l10n(QStringLiteral("bug_report_no_screenshot"), QStringLiteral("No screenshot")));
    layout->addWidget(shot);

    if (hasComponent(QStringLiteral("attachments"))) {
        auto *add = new QPushButton(literalText(l10n(QStringLiteral("bug_report_add_files"), QStringLiteral("Attach files…"))), this);
        add->setObjectName(QStringLiteral("bug_report_add_files"));
        // Push buttons in a dialog are auto-default, so a focused one would take over Enter.
        // Turning that off here and on the other secondary buttons leaves Send as the default.
        add->setAutoDefault(false);
        m_attachmentList = new QListWidget(this);
        m_attachmentList->setObjectName(QStringLiteral("bug_report_attachments"));
        m_attachmentList->setMaximumHeight(72);
        layout->addWidget(add);
        layout->addWidget(m_attachmentList);
        connect(add, &QPushButton::clicked, this, &BugReportForm::chooseFiles);
    }
    if (hasComponent(QStringLiteral("inspect"))) {
        auto *inspect = new QPushButton(literalText(l10n(QStringLiteral("bug_report_inspect"), QStringLiteral("Inspect report data"))), this);
        inspect->setObjectName(QStringLiteral("bug_report_inspect"));
        inspect->setCheckable(true);
        inspect->setAutoDefault(false);
        // A snapshot taken at construction, indented by two spaces. It stays hidden until the
        // checkable button is toggled on.
        auto *data = new QPlainTextEdit(QString::fromStdString(reportData.dump(2)), this);
        data->setObjectName(QStringLiteral("bug_report_data"));
        data->setReadOnly(true);
        data->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        data->setMaximumHeight(160);
        data->hide();
        layout->addWidget(inspect);
        layout->addWidget(data);
        connect(inspect, &QPushButton::toggled, data, &QWidget::setVisible);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(literalText(l10n(QStringLiteral("cancel"), QStringLiteral("Cancel"))), this);
    cancel->setObjectName(QStringLiteral("bug_report_cancel"));
    cancel->setAutoDefault(false);
    auto *send = new QPushButton(literalText(l10n(QStringLiteral("bug_report_send"), QStringLiteral("Send"))), this);
    send->setObjectName(QStringLiteral("bug_report_send"));
    send->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(send, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(360);
    // Typing can start at once in the description, whatever was created first.
    m_description->setFocus();
}

QString BugReportForm::description() const { return m_description->toPlainText(); }

// Ignores an empty path, a path already added and any call made without the attachments component.
// Duplicates are compared by full path, so two files of the same name from different folders are
// both kept and look alike in the list, which shows names only.
void BugReportForm::addAttachment(const QString &path)
{
    if (path.isEmpty() || m_attachments.contains(path) || !m_attachmentList)
        return;
    m_attachments << path;
    m_attachmentList->addItem(QFileInfo(path).fileName());
}

// open() returns at once and the choice arrives later through filesSelected, so no nested event
// loop runs here. Cancelling emits no selection and adds nothing; the file dialog deletes itself
// on closing either way.
void BugReportForm::chooseFiles()
{
    auto *dialog = new QFileDialog(this, l10n(QStringLiteral("bug_report_add_files"),
                                                                        QStringLiteral("Attach files…")));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BugReportForm> self(this);
    connect(dialog, &QFileDialog::filesSelected, this, [self](const QStringList &files) {
        if (self)
            for (const QString &file : files)
                self->addAttachment(file);
    });
    dialog->open();
}
