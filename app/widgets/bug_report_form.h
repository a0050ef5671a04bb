#pragma once

#include "core/json.h"

#include <QDialog>
#include <QImage>
#include <QStringList>

class QLabel;
class QListWidget;
class QPlainTextEdit;

// The new-report form: a description, the screenshot taken before it opened, send and
// cancel, and the optional components "attachments" (add files) and "inspect" (show
// the report data), present when the form's component list names them.
// Object names: "bug_report_form", "bug_report_description", "bug_report_screenshot",
// "bug_report_add_files", "bug_report_attachments", "bug_report_inspect",
// "bug_report_data", "bug_report_send", "bug_report_cancel".
class BugReportForm : public QDialog {
    Q_OBJECT
public:
    BugReportForm(QWidget *parent, const QStringList &components, const QString &description, const QImage &screenshot,
                  Json reportData);

    QString description() const;
    const QImage &screenshot() const { return m_screenshot; }
    const QStringList &attachments() const { return m_attachments; }
    void addAttachment(const QString &path);
    bool hasComponent(const QString &type) const { return m_components.contains(type); }

private:
    void chooseFiles();

    QStringList m_components;
    QImage m_screenshot;
    QPlainTextEdit *m_description;
    QListWidget *m_attachmentList = nullptr;
    QStringList m_attachments;
};
