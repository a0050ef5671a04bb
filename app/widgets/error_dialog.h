#pragma once

#include <QDialog>

// The app's common error dialog: a red error icon and "發生錯誤", the summary, the
// detail in a scrollable monospace box, a hint, and the actions close, copy, report
// and (when asked for) retry. Esc closes it, as a tap outside would.
// Object names: "error_dialog", "error_dialog_summary", "error_dialog_detail",
// "close", "copy_error_tw", "report_now", "retry_tw".
class ErrorDialog : public QDialog {
    Q_OBJECT
public:
    ErrorDialog(QWidget *parent, const QString &summary, const QString &detail, bool withRetry);

Q_SIGNALS:
    // Copy leaves the dialog open; report and retry come after it has closed.
    void copyRequested();
    void reportRequested();
    void retryRequested();
};
