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
        QString photo;
        QObject::connect(dialog, &QDialog::accepted, dialog, [&photo, dialog] { photo = dialog->photoPath(); });
        const int result = co_await awaitDialog(dialog);
        if (result != QDialog::Accepted || photo.isEmpty())
            co_return std::nullopt;
        co_return photo;
    }
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("image_picker_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    QStringList chosen;
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [&chosen](const QStringList &files) { chosen = files; });
    const int result = co_await awaitDialog(dialog);
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.constFirst();
}
