#pragma once

#include <QImage>
#include <QWidget>
#include <optional>

// Paints one picture into its rectangle, whole (contain) or filling it (cover), with
// rounded corners when a radius is given. Without a fixed height it is as tall as the
// picture at the width it gets, and never wider than the picture itself.
class ImageCanvas : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Contain, Cover };

    ImageCanvas(QImage image, Fit fit, std::optional<qreal> height = std::nullopt, qreal cornerRadius = 0,
                QWidget *parent = nullptr);

    const QImage &image() const { return m_image; }
    Fit fit() const { return m_fit; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return !m_height; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSizeF naturalSize() const;

    QImage m_image;
    Fit m_fit;
    std::optional<qreal> m_height;
    qreal m_radius;
};

// The stand-in for a picture that cannot be shown: a faint box (height tall) with a
// broken-image icon over "image_load_failed". Object name "image_load_failed".
QWidget *buildBrokenImagePlaceholder(qreal height, bool dark = false);
