#include "platform/image_picker.h"

#include "core/errors.h"
#include "core/ui/dialogs.h"
#include "platform/photo_tools.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

QCoro::Task<std::optional<QString>> DesktopImagePicker::pickImage(QWidget *parent, ImageSource source)
{
    if (source == ImageSource::camera) {
        const QString folder = QDir::temp().filePath(QStringLiteral("simtrial_camera"));
        if (!QDir().mkpath(folder))
            throw AppError(QStringLiteral("Cannot create the folder for photos: ") + folder);
        CameraCaptureDialog *dialog = PhotoToolsModule::load(m_directory).createCameraDialog(parent, folder);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto capturing = awaitDialogChoice(dialog, [dialog] { return dialog->photoPath(); });
        const std::optional<QString> photo = co_await capturing;
        if (!photo || photo->isEmpty())
            co_return std::nullopt;
        co_return photo;
    }
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("image_picker_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    auto choosing = awaitDialogChoice(dialog, [dialog] { return dialog->selectedFiles(); });
    const std::optional<QStringList> chosen = co_await choosing;
    if (!chosen || chosen->isEmpty())
        co_return std::nullopt;
    co_return chosen->constFirst();
}
