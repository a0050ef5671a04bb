#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// Hands a file the app made to the user. The desktop has no share sheet: a save
// dialog titled with the share text lets the user pick where a copy goes.
class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // true once the file was copied; false when the user cancelled (no error). A copy
    // that cannot be written throws AppError naming the target and why; a file already
    // there is replaced only by a whole copy, so a failed one leaves it as it was.
    virtual QCoro::Task<bool> shareFile(QWidget *parent, QString path, QString text) = 0;
};

class SaveDialogShareSheet : public ShareSheet {
public:
    QCoro::Task<bool> shareFile(QWidget *parent, QString path, QString text) override;
};
