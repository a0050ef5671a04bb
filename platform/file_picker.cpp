#include "platform/file_picker.h"

#include "core/ui/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

QCoro::Task<QList<PickedFile>> DialogFilePicker::pickFiles(QWidget *parent, QStringList extensions, bool multiple)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("file_picker_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (!extensions.isEmpty()) {
        // Name filters match case-sensitively here: "NOTES.PDF" is offered too.
        QStringList patterns;
        for (const QString &extension : extensions)
            patterns << QStringLiteral("*.") + extension.toLower() << QStringLiteral("*.") + extension.toUpper();
        dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(extensions.join(QStringLiteral(", ")), patterns.join(QLatin1Char(' '))));
    }
    auto choosing = awaitDialogChoice(dialog, [dialog] { return dialog->selectedFiles(); });
    const std::optional<QStringList> chosen = co_await choosing;
    QList<PickedFile> picked;
    for (const QString &path : chosen.value_or(QStringList())) {
        const QFileInfo info(path);
        if (info.isFile())
            picked << PickedFile{info.fileName(), info.absoluteFilePath()};
    }
    co_return picked;
}
