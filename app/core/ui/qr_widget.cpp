#include "core/ui/qr_widget.h"

#include <QPainter>
#include <memory>
#include <qrencode.h>

namespace {
constexpr int kQuietZone = 4;
constexpr int kFinderSize = 7;
}

QrWidget::QrWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qr_widget"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QrWidget::QrWidget(const QString &text, QWidget *parent) : QrWidget(parent)
{
    setText(text);
}

void QrWidget::setText(const QString &text)
{
    m_text = text;
    m_width = 0;
    m_modules.clear();
    const QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty()) {
        std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
            QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                              QR_ECLEVEL_M),
            &QRcode_free);
        if (code) {
            m_width = code->width;
            m_modules.resize(size_t(m_width) * size_t(m_width));
            // Bit 0 of each byte is the module's colour; the other bits are encoder notes.
            for (size_t i = 0; i < m_modules.size(); ++i)
                m_modules[i] = code->data[i] & 1;
        }
    }
    update();
}

void QrWidget::setEyeColor(const QColor &color)
{
    m_eyeColor = color;
    update();
}

bool QrWidget::isEye(int x, int y) const
{
    const bool left = x < kFinderSize, top = y < kFinderSize;
    const bool right = x >= m_width - kFinderSize, bottom = y >= m_width - kFinderSize;
    return (left && top) || (right && top) || (left && bottom);
}

QImage QrWidget::toImage(int size) const
{
    if (size <= 0)
        return {};
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (m_width == 0)
        return image;
    const int total = m_width + 2 * kQuietZone;
    const int scale = size / total;
    if (scale >= 1) {
        // Whole pixels per module keep the edges sharp; the rest becomes margin.
        const int offset = (size - scale * total) / 2 + kQuietZone * scale;
        QPainter painter(&image);
        for (int y = 0; y < m_width; ++y) {
            for (int x = 0; x < m_width; ++x) {
                if (isDark(x, y))
                    painter.fillRect(offset + x * scale, offset + y * scale, scale, scale, moduleColor(x, y));
            }
        }
        return image;
    }
    QImage small(total, total, QImage::Format_RGB32);
    small.fill(Qt::white);
    for (int y = 0; y < m_width; ++y) {
        for (int x = 0; x < m_width; ++x) {
            if (isDark(x, y))
                small.setPixel(x + kQuietZone, y + kQuietZone, moduleColor(x, y).rgb());
        }
    }
    return small.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void QrWidget::paintEvent(QPaintEvent *)
{
    const int side = std::min(width(), height());
    if (side <= 0)
        return;
    QPainter painter(this);
    painter.drawImage(QPoint((width() - side) / 2, (height() - side) / 2), toImage(side));
}
