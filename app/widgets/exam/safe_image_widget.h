#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QPushButton;

// One picture from a source text as questions store it: a web address, an asset path
// or a bare file name, or base64 data (with or without a data-URL prefix). Whatever
// cannot be shown becomes the broken-image placeholder; with zoom on, a usable source
// opens the zoom view on a click or through its badge ("zoom_badge").
// Assets are the app's Qt resources under ":/assets/"; never files on disk.
struct SafeImageOptions {
    enum class Fit { Contain, Cover };
    Fit fit = Fit::Contain;
    std::optional<qreal> height;
    std::optional<qreal> cornerRadius;
    bool zoomEnabled = false;
    bool dark = false; // the placeholder on a dark background
};

class SafeImageWidget : public QWidget {
    Q_OBJECT
public:
    using Fit = SafeImageOptions::Fit;
    using Options = SafeImageOptions;

    // The source classified once per text.
    struct Source {
        bool isMemory = false;
        bool isAsset = false;
        bool isNetwork = false;
        QByteArray bytes;
        QString assetPath; // "assets/..." when set
        QString address;   // the trimmed text for a web address
        bool usable() const { return isNetwork || (isAsset && !assetPath.isEmpty()) || (isMemory && !bytes.isEmpty()); }
    };

    // In-place pictures are decoded at most this wide.
    static constexpr int kDecodeWidth = 1024;

    explicit SafeImageWidget(const QString &source, SafeImageOptions options = SafeImageOptions(), QWidget *parent = nullptr);

    // Reclassifies only when the text differs from the current one.
    void setSource(const QString &source);
    QString source() const { return m_sourceText; }
    const Source &classified() const { return m_source; }
    bool isZoomable() const { return m_options.zoomEnabled && m_source.usable(); }
    // The widget shown in place (picture, network image or placeholder).
    QWidget *rawImage() const { return m_raw; }

    static Source _processSource(const QString &source);
    // The picture for the page (decode width 1024) or for the zoom view (full size).
    QWidget *_buildRawImage(bool forZoom) const;
    // Opens the zoom view over the window; returns it (null without zoom).
    QWidget *_showZoomableDialog();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void placeBadge();

    Options m_options;
    QString m_sourceText;
    Source m_source;
    QPointer<QWidget> m_raw;
    QPointer<QPushButton> m_badge;
};
