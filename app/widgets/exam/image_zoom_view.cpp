/*
 * Lays a dark overlay over a window, with a pan-and-zoom viewer, a close button and a hint placed
 * by hand rather than by a layout. open() creates and shows it; place() then recomputes all
 * positions whenever the window or the overlay changes size. The ways to close it, by button,
 * Escape or a press outside the viewer, all end in dismiss(), which also schedules the deletion,
 * so callers must not keep a plain pointer.
 */
#include "widgets/exam/image_zoom_view.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/localization.h"
#include "core/ui/material_icons.h"
#include "widgets/exam/zoom_pan_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {
constexpr int kInset = 12;
}

ImageZoomView *ImageZoomView::open(QWidget *anchor, QWidget *content)
{
    QWidget *window = anchor ? anchor->window() : nullptr;
    auto *view = new ImageZoomView(window, content);
    view->show();
    // A child made after its window is visible needs an explicit show; raising puts it above its
    // siblings, and the focus lets Escape reach keyPressEvent.
    view->raise();
    view->setFocus();
    return view;
}

ImageZoomView::ImageZoomView(QWidget *window, QWidget *content)
    : QWidget(window), m_window(window), m_viewer(new ZoomPanView(content, 0.5, 4, this))
{
    setObjectName(QStringLiteral("image_zoom_view"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_DeleteOnClose);

    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("close_image_viewer"));
    close->setToolTip(l10n(QStringLiteral("close_image_viewer"), QStringLiteral("Close")));
    close->setAccessibleName(close->toolTip());
    close->setIcon(MaterialIcons::icon(QStringLiteral("close"), Qt::white, 22));
    close->setFixedSize(40, 40);
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &ImageZoomView::dismiss);
    m_closeButton = close;

    auto *hint = new QWidget(this);
    hint->setObjectName(QStringLiteral("tap_to_zoom_image"));
    hint->setAttribute(Qt::WA_StyledBackground, true);
    // Presses and gestures over the hint go to the viewer below it.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    auto *hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(12, 5, 14, 5);
    hintRow->addWidget(MaterialIcons::label(QStringLiteral("pinch"), Qt::white, 18));
    auto *hintText = new QLabel(l10n(QStringLiteral("tap_to_zoom_image"), QStringLiteral("Pinch or scroll to zoom")));
    setTextColour(hintText, Qt::white);
    hintRow->addWidget(hintText);
    m_hint = hint;

    // The overlay is in no layout, so it learns of a new window size only through this filter.
    if (m_window)
        m_window->installEventFilter(this);
    place();
}

void ImageZoomView::dismiss()
{
    if (m_window)
        m_window->removeEventFilter(this);
    hide();
    // Deletion waits for the event loop because dismiss() runs inside the overlay's own event
    // handlers and its button's signal.
    deleteLater();
}

void ImageZoomView::place()
{
    // A changed size can lead back here through resizeEvent(); the second pass sets the same
    // geometry, so it ends there.
    if (m_window)
        setGeometry(m_window->rect());
    const QRect area = rect().adjusted(kInset, kInset, -kInset, -kInset);
    m_viewer->setGeometry(area);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, area.width(), area.height()), 12, 12);
    // The mask uses the viewer's own coordinates, hence the rectangle from 0, 0.
    m_viewer->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    // QRect::right() is the last pixel inside, hence the + 1. In a window 800 wide, area.right()
    // is 787 and the button starts at 740, ending 8 pixels before the area's edge.
    m_closeButton->move(area.right() - 8 - m_closeButton->width() + 1, area.top() + 8);
    m_hint->adjustSize();
    m_hint->move(area.center().x() - m_hint->width() / 2, area.bottom() - 12 - m_hint->height() + 1);
    m_closeButton->raise();
    m_hint->raise();
}

bool ImageZoomView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ImageZoomView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 222));
}

void ImageZoomView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A press the viewer leaves unhandled also arrives here, so the position is tested before
    // closing.
    if (!m_viewer->geometry().contains(event->position().toPoint()))
        dismiss();
}

void ImageZoomView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImageZoomView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}
