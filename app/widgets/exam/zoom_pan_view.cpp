/*
 * Zooms and pans a child widget by changing its geometry rather than by a painting transform.
 * Wheel, pinch and drag input is turned into zoomBy() or panBy() calls, which update m_scale and
 * m_offset and leave the rest to place(). That method limits the offset and moves the content, and
 * it also runs on reset and resize. m_offset is the content's top left corner in view coordinates.
 */
#include "widgets/exam/zoom_pan_view.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

ZoomPanView::ZoomPanView(QWidget *content, qreal minScale, qreal maxScale, QWidget *parent)
    : QWidget(parent), m_content(content), m_minScale(minScale), m_maxScale(maxScale)
{
    setObjectName(QStringLiteral("zoom_pan_view"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grabGesture(Qt::PinchGesture);
    if (m_content) {
        m_content->setParent(this);
        // Pointer input belongs to the view.
        m_content->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // setParent() hides a widget, so it has to be shown again.
        m_content->show();
    }
}

void ZoomPanView::reset()
{
    m_scale = 1;
    m_offset = {};
    place();
}

void ZoomPanView::zoomBy(qreal factor, const QPointF &anchor)
{
    const qreal next = std::clamp(m_scale * factor, m_minScale, m_maxScale);
    if (next == m_scale)
        return;
    // Must run before m_scale changes, as it needs the old scale. Going from 1 to 2 with offset 0
    // and anchor 100 gives 100 - 100 * 2 = -100, so content point 100 is still drawn at 100.
    m_offset = anchor - (anchor - m_offset) * (next / m_scale);
    m_scale = next;
    place();
}

void ZoomPanView::panBy(const QPointF &delta)
{
    m_offset += delta;
    place();
}

void ZoomPanView::place()
{
    if (!m_content)
        return;
    const QSizeF size = QSizeF(this->size()) * m_scale;
    const auto clampAxis = [](qreal offset, qreal view, qreal content) {
        // Besides centring, this keeps the clamp below valid, as its lower bound would otherwise
        // exceed 0. In a view 400 wide, scale 0.5 gives offset 100, and scale 2 allows -400 to 0.
        if (content <= view)
            return (view - content) / 2;
        return std::clamp(offset, view - content, 0.0);
    };
    m_offset.setX(clampAxis(m_offset.x(), width(), size.width()));
    m_offset.setY(clampAxis(m_offset.y(), height(), size.height()));
    m_content->setGeometry(QRectF(m_offset, size).toRect());
}

bool ZoomPanView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The native value is a change relative to the current size, so 0.1 means a factor of
            // 1.1.
            zoomBy(1 + gesture->value(), gesture->position());
            return true;
        }
    } else if (event->type() == QEvent::Gesture) {
        auto *gestures = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                zoomBy(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint().toPoint()));
            gestures->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}

void ZoomPanView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void ZoomPanView::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y();
    if (steps == 0) {
        event->ignore();
        return;
    }
    // One usual notch of 120 zooms by about 1.2, and the opposite notch by exactly the inverse,
    // away from the limits.
    zoomBy(std::pow(1.0015, steps), event->position());
    event->accept();
}

void ZoomPanView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    m_lastPos = event->position();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void ZoomPanView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    panBy(event->position() - m_lastPos);
    // Each move pans by the distance since the previous event, not since the press.
    m_lastPos = event->position();
    event->accept();
}

void ZoomPanView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    unsetCursor();
    event->accept();
}
