#include "platform/share_sheet.h"

#include "core/errors.h"
#include "core/ui/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

QCoro::Task<bool> SaveDialogShareSheet::shareFile(QWidget *parent, QString path, QString text)
{
    const QFileInfo source(path);
    if (!source.isFile())
        throw AppError(QStringLiteral("Nothing to share: %1 does not exist").arg(source.fileName()));
    auto *dialog = new QFileDialog(parent, text);
    dialog->setObjectName(QStringLiteral("share_save_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(source.fileName());
    QPointer<QFileDialog> guard(dialog);
    const int result = co_await awaitDialog(dialog);
    if (result != QDialog::Accepted || !guard || guard->selectedFiles().isEmpty())
        co_return false;
    const QString target = guard->selectedFiles().constFirst();
    if (QFileInfo(target).absoluteFilePath() == source.absoluteFilePath())
        co_return true;
    // The dialog already asked whether to replace an existing file.
    if (QFile::exists(target) && !QFile::remove(target))
        throw AppError(QStringLiteral("Could not replace %1").arg(target));
    if (!QFile::copy(source.absoluteFilePath(), target))
        throw AppError(QStringLiteral("Could not save the file to %1").arg(target));
    co_return true;
}
