#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QTemporaryDir;
class QWidget;

enum class ImageSource { camera, gallery };

// A picture chosen by the user, as a file. A photo taken for the purpose lives in a
// private folder of its own that goes with the last copy of this.
struct PickedImage {
    QString path;
    std::shared_ptr<const QTemporaryDir> folder;
};

// A new folder only this user can enter (0700) in the temporary folder, removed with
// the last copy of the pointer. Throws AppError when it cannot be made.
std::shared_ptr<const QTemporaryDir> makePrivateCaptureFolder();

// One picture chosen by the user, as a file.
class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // The picture; nullopt when the user chose none. Throws AppError when the source
    // cannot be used (no camera, no camera module).
    virtual QCoro::Task<std::optional<PickedImage>> pickImage(QWidget *parent, ImageSource source) = 0;
};

// The photo library is a file dialog for PNG and JPEG pictures; the camera is the
// photo-tools module's capture dialog, each photo in a private folder of its own.
class DesktopImagePicker : public ImagePicker {
public:
    explicit DesktopImagePicker(QString moduleDirectory = {}) : m_directory(std::move(moduleDirectory)) {}
    QCoro::Task<std::optional<PickedImage>> pickImage(QWidget *parent, ImageSource source) override;

private:
    QString m_directory;
};
