#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

enum class ImageSource { camera, gallery };

// One picture chosen by the user, as a file.
class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // The picture's file path; nullopt when the user chose none. Throws AppError when
    // the source cannot be used (no camera, no camera module).
    virtual QCoro::Task<std::optional<QString>> pickImage(QWidget *parent, ImageSource source) = 0;
};

// The photo library is a file dialog for PNG and JPEG pictures; the camera is the
// photo-tools module's capture dialog, its photos kept in the temporary folder.
class DesktopImagePicker : public ImagePicker {
public:
    explicit DesktopImagePicker(QString moduleDirectory = {}) : m_directory(std::move(moduleDirectory)) {}
    QCoro::Task<std::optional<QString>> pickImage(QWidget *parent, ImageSource source) override;

private:
    QString m_directory;
};
