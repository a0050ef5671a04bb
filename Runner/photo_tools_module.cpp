// The photo tools: Tesseract for text in pictures and the camera through QtMultimedia.
// A module of its own, loaded at the first photo search, so the program starts without them.

#include "core/errors.h"
#include "core/ui/l10n.h"
#include "core/ui/widget_kit.h"
#include "platform/photo_tools.h"

#include <QCamera>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <omp.h>

namespace {

class CameraDialog : public CameraCaptureDialog {
public:
    CameraDialog(QWidget *parent, QString directory) : CameraCaptureDialog(parent), m_directory(std::move(directory))
    {
        setObjectName(QStringLiteral("camera_capture"));
        const QString title = l10n(QStringLiteral("camera_capture"), QStringLiteral("Take a Photo"));
        setWindowTitle(title);
        auto *layout = new QVBoxLayout(this);
        auto *view = new QVideoWidget(this);
        view->setObjectName(QStringLiteral("camera_view"));
        view->setMinimumSize(320, 240);
        layout->addWidget(view, 1);
        m_status = plainLabel(QString(), this, QStringLiteral("camera_status"));
        m_status->hide();
        layout->addWidget(m_status);
        auto *row = new QHBoxLayout;
        row->addStretch();
        auto *cancel = new QPushButton(l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")), this);
        cancel->setObjectName(QStringLiteral("cancel"));
        m_take = new QPushButton(l10n(QStringLiteral("take_photo"), QStringLiteral("Take Photo")), this);
        m_take->setObjectName(QStringLiteral("take_photo"));
        m_take->setDefault(true);
        row->addWidget(cancel);
        row->addWidget(m_take);
        layout->addLayout(row);

        m_camera = new QCamera(QMediaDevices::defaultVideoInput(), this);
        m_capture = new QImageCapture(this);
        m_session.setCamera(m_camera);
        m_session.setImageCapture(m_capture);
        m_session.setVideoOutput(view);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(m_take, &QPushButton::clicked, this, [this] {
            m_take->setEnabled(false);
            const QString name = QStringLiteral("photo_%1.jpg").arg(QDateTime::currentMSecsSinceEpoch());
            m_capture->captureToFile(QDir(m_directory).filePath(name));
        });
        connect(m_capture, &QImageCapture::imageSaved, this, [this](int, const QString &fileName) {
            m_path = fileName;
            accept();
        });
        connect(m_capture, &QImageCapture::errorOccurred, this, [this](int, QImageCapture::Error, const QString &text) {
            showProblem(text);
        });
        connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString &text) { showProblem(text); });
        connect(this, &QDialog::finished, m_camera, &QCamera::stop);
        m_camera->start();
    }

    QString photoPath() const override { return m_path; }

private:
    void showProblem(const QString &text)
    {
        m_status->setText(text);
        m_status->show();
        m_take->setEnabled(m_capture->isReadyForCapture());
    }

    QString m_directory;
    QString m_path;
    QCamera *m_camera;
    QImageCapture *m_capture;
    QMediaCaptureSession m_session;
    QLabel *m_status;
    QPushButton *m_take;
};

class Tools : public PhotoTools {
public:
    QString recognizeText(const QString &path, const QString &language) override
    {
        QImage image(path);
        if (image.isNull())
            throw FormatError(QStringLiteral("Cannot read the picture: ") + QDir::toNativeSeparators(path));
        image = image.convertToFormat(QImage::Format_Grayscale8);
        // Tesseract asks OpenMP for four workers, which spin while they wait: on a busy
        // machine one picture took forty seconds instead of under one. Let the runtime
        // give fewer by the machine's load (a setting of this worker thread only).
        omp_set_dynamic(1);
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(nullptr, language.toUtf8().constData()) != 0)
            throw StateError(QStringLiteral("Text recognition data for \"%1\" is not installed").arg(language));
        api->SetImage(image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
        const int dpi = qRound(image.dotsPerMeterX() * 0.0254);
        api->SetSourceResolution(dpi >= 70 ? dpi : 96);
        std::unique_ptr<char[]> text(api->GetUTF8Text());
        api->End();
        if (!text)
            throw AppError(QStringLiteral("Text recognition failed"));
        return QString::fromUtf8(text.get());
    }

    CameraCaptureDialog *createCameraDialog(QWidget *parent, const QString &directory) override
    {
        if (QMediaDevices::videoInputs().isEmpty())
            throw StateError(QStringLiteral("No camera available"));
        return new CameraDialog(parent, directory);
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) PhotoTools *simtrial_photo_tools() { return new Tools; }
