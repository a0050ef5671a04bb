#include "platform/image_picker.h"

#include "core/errors.h"
#include "core/ui/dialogs.h"
#include "platform/photo_tools.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>

std::shared_ptr<const QTemporaryDir> makePrivateCaptureFolder()
{
    // mkdtemp: a fresh name, made 0700, so no other user can read or swap a photo.
    auto folder = std::make_shared<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("simtrial_camera-XXXXXX")));
    if (!folder->isValid())
        throw AppError(QStringLiteral("Cannot create the folder for photos: ") + folder->errorString());
    return folder;
}

QCoro::Task<std::optional<PickedImage>> DesktopImagePicker::pickImage(QWidget *parent, ImageSource source)
{
    if (source == ImageSource::camera) {
        std::shared_ptr<const QTemporaryDir> folder = makePrivateCaptureFolder();
        CameraCaptureDialog *dialog = PhotoToolsModule::load(m_directory).createCameraDialog(parent, folder->path());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto capturing = awaitDialogChoice(dialog, [dialog] { return dialog->photoPath(); });
        const std::optional<QString> photo = co_await capturing;
        if (!photo || photo->isEmpty())
            co_return std::nullopt;
        co_return PickedImage{*photo, folder};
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
    co_return PickedImage{chosen->constFirst(), nullptr};
}
