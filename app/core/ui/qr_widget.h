#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <vector>

// A QR code for a text (encoded as UTF-8, error correction M): black modules on white
// with a four-module quiet zone, drawn as large as the widget allows. The three
// finder patterns ("eyes") may take a colour of their own.
class QrWidget : public QWidget {
    Q_OBJECT
public:
    explicit QrWidget(QWidget *parent = nullptr);
    explicit QrWidget(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // Colour of the dark modules of the three finder patterns; black by default.
    void setEyeColor(const QColor &color);
    QColor eyeColor() const { return m_eyeColor; }
    // Modules per side of the symbol; 0 when there is nothing to show (empty text,
    // or more than a QR code can hold).
    int moduleCount() const { return m_width; }
    // A size x size picture with white margins; all white when there is no code.
    QImage toImage(int size) const;

    QSize sizeHint() const override { return {240, 240}; }
    QSize minimumSizeHint() const override { return {96, 96}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool isDark(int x, int y) const { return m_modules[size_t(y) * size_t(m_width) + size_t(x)] != 0; }
    bool isEye(int x, int y) const;
    QColor moduleColor(int x, int y) const { return isEye(x, y) ? m_eyeColor : QColor(Qt::black); }

    QString m_text;
    int m_width = 0;
    std::vector<unsigned char> m_modules;
    QColor m_eyeColor = Qt::black;
};
