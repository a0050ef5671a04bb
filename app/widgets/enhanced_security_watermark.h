#pragma once

#include "core/watch.h"

#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

// A see-through overlay over the content it protects: a grid of identity labels
// (identity, public IP, GMT time) with random jitter, faint noise strokes and
// "CONFIDENTIAL - DO NOT COPY" marks. It covers its parent, follows its resizes,
// stays on top and lets every pointer event through.
//
// The layout is made and drawn anew only when something it shows changes: creation, the
// IP arriving, a role or opacity change, a resize. Repaints reuse the drawing.
class EnhancedSecurityWatermark : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        QString identity;
        std::optional<double> opacity; // none: SecureScreenService::getWatermarkOpacity
        double fontSize = 9;
        int rows = 8;
        int columns = 4;
    };
    // Uniform in [0, 1).
    using RandomSource = std::function<double()>;

    struct Label {
        QPointF topLeft;
        double fontSize = 0;
        double rotation = 0; // radians, about the label's centre
    };
    struct Layout {
        std::vector<QRectF> strokes;
        std::vector<Label> labels;
        std::vector<QPointF> marks;
    };

    static constexpr int kStrokeCount = 40;
    static constexpr int kMarkCount = 10;
    static QString confidentialText() { return QStringLiteral("CONFIDENTIAL - DO NOT COPY"); }

    // Lays itself over parent. random null: a process-wide generator.
    EnhancedSecurityWatermark(QWidget *parent, Settings settings, RandomSource random = {});

    const Layout &layout() const { return m_layout; }
    // identity, IP text and GMT text on three lines.
    QString labelText() const;
    // The labels' opacity as drawn: the setting or the role's, clamped to 0..1.
    double labelOpacity() const;
    QString ipText() const { return m_ipText; }
    int rebuildCount() const { return m_rebuilds; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void draw(QPainter &painter) const;
    QCoro::Task<void> loadIdentity();

    Settings m_settings;
    RandomSource m_random;
    QString m_ipText = QStringLiteral("Loading...");
    QString m_gmtText;
    Layout m_layout;
    QSize m_builtSize;
    // The layout as drawn, at the widget's size and pixel ratio.
    mutable QPixmap m_drawn;
    int m_rebuilds = 0;
    Subscription m_roleSubscription;
    Subscription m_opacitySubscription;
};
