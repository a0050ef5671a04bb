#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

// Pans and zooms one content widget: the wheel (and a touchpad or touch pinch) zooms
// around the pointer within the scale limits, a drag pans. At scale 1 the content
// fills the view; smaller content is centred, larger content cannot leave the view.
class ZoomPanView : public QWidget {
    Q_OBJECT
public:
    ZoomPanView(QWidget *content, qreal minScale, qreal maxScale, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    qreal scale() const { return m_scale; }
    qreal minScale() const { return m_minScale; }
    qreal maxScale() const { return m_maxScale; }
    // Multiplies the scale (clamped) keeping the content point under anchor in place.
    void zoomBy(qreal factor, const QPointF &anchor);
    void panBy(const QPointF &delta);
    void reset();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void place();

    QPointer<QWidget> m_content;
    qreal m_minScale;
    qreal m_maxScale;
    qreal m_scale = 1;
    QPointF m_offset;
    bool m_dragging = false;
    QPointF m_lastPos;
};
