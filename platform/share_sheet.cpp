#include "platform/share_sheet.h"

#include "core/errors.h"
#include "core/ui/dialogs.h"
#include "core/whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Where a copy is written before it takes the target's name.
QString partialNameFor(const QFileInfo &target)
{
    return target.dir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".part"));
}

QString reasonOf(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Copies source to target through a file of its own in the target's folder, renamed over
// the target only once it is complete and on disk: a copy that fails leaves the old
// file. Gives why it failed, or an empty text. Runs on a worker: no exceptions.
QString copyReplacing(const QString &source, const QString &target)
{
    const QString partial = partialNameFor(QFileInfo(target));
    // A file there is the leftover of an earlier copy that stopped midway; anything else
    // is not ours to remove.
    const QFileInfo leftover(partial);
    if (leftover.isFile() && !leftover.isSymLink())
        QFile::remove(partial);
    if (QFileInfo::exists(partial) || leftover.isSymLink())
        return QStringLiteral("%1 is in the way").arg(leftover.fileName());
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return out.errorString();
    const auto abandon = [&out, &partial](const QString &why) {
        out.close();
        QFile::remove(partial);
        return why;
    };
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                return abandon(in.errorString());
            break;
        }
        if (const int error = WholeFile::writeFully(out.handle(), chunk); error != 0)
            return abandon(reasonOf(error));
    }
    if (::fsync(out.handle()) != 0)
        return abandon(reasonOf(errno));
    out.close();
    // rename(2) replaces the target in one step; QFile::rename refuses an existing one.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString why = reasonOf(errno);
        QFile::remove(partial);
        return why;
    }
    return {};
}

} // namespace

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
    auto choosing = awaitDialogChoice(dialog, [dialog] { return dialog->selectedFiles(); });
    const std::optional<QStringList> chosen = co_await choosing;
    if (!chosen || chosen->isEmpty())
        co_return false;
    const QString target = chosen->constFirst();
    if (QFileInfo(target).absoluteFilePath() == source.absoluteFilePath())
        co_return true;
    // The dialog already asked whether to replace an existing file.
    QFuture<QString> copying = QtConcurrent::run(&copyReplacing, source.absoluteFilePath(), target);
    const QString failure = co_await copying;
    if (!failure.isEmpty())
        throw AppError(QStringLiteral("Could not save the file to %1: %2").arg(QDir::toNativeSeparators(target), failure));
    co_return true;
}
