#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <memory>

// Text recognition for one search: made for it and closed after it.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The text found in the picture file, trimmed; empty when there is none. The work
    // runs off the UI thread. Throws AppError when the engine or its language data is
    // missing, the file cannot be read, or the recogniser was closed.
    virtual QCoro::Task<QString> processImage(QString path) = 0;
    virtual void close() = 0;
};

class TextRecognizerFactory {
public:
    virtual ~TextRecognizerFactory() = default;
    virtual std::unique_ptr<TextRecognizer> create() = 0;
};

// A dialog that takes one photo with the camera; accepted once photoPath() names it.
class CameraCaptureDialog : public QDialog {
public:
    using QDialog::QDialog;
    virtual QString photoPath() const = 0;
};

// What the photo-tools module offers: Tesseract and the camera, kept out of the
// program's start (together they load some forty libraries).
class PhotoTools {
public:
    virtual ~PhotoTools() = default;
    // Recognises the text of the picture file in language ("eng") with an engine made
    // for this call and ended after it. Blocks: call it on a worker thread. Throws AppError.
    virtual QString recognizeText(const QString &path, const QString &language) = 0;
    // A capture dialog over parent that saves its photo in directory. Throws AppError
    // "No camera available" when the machine has none.
    virtual CameraCaptureDialog *createCameraDialog(QWidget *parent, const QString &directory) = 0;
};

namespace PhotoToolsModule {
inline constexpr const char *fileName = "libsimtrial_photo_tools.so";
// extern "C" PhotoTools *simtrial_photo_tools(): the module's tools, owned by the caller.
inline constexpr const char *entryName = "simtrial_photo_tools";
using Entry = PhotoTools *(*)();
// The module in directory (empty: the program's own), loaded on first use and kept to
// the end. Call on the UI thread. Throws AppError naming why it cannot be loaded.
PhotoTools &load(const QString &directory = {});
} // namespace PhotoToolsModule

// Tesseract through the module, English only; each recogniser runs its picture on a
// worker thread.
class TesseractTextRecognizerFactory : public TextRecognizerFactory {
public:
    explicit TesseractTextRecognizerFactory(QString moduleDirectory = {}) : m_directory(std::move(moduleDirectory)) {}
    std::unique_ptr<TextRecognizer> create() override;

private:
    QString m_directory;
};
