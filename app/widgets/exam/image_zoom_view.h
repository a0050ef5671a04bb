#pragma once

#include <QPointer>
#include <QWidget>

class ZoomPanView;

// A picture over the whole window: a black barrier at 87 %, the picture in a pan-and-zoom
// viewer (scale 0.5 to 4) 12 pixels in, a close button at the top right and a pinch
// hint at the bottom. Esc, the close button or a click on the barrier closes it.
// Object names: "image_zoom_view", "close_image_viewer", "tap_to_zoom_image".
class ImageZoomView : public QWidget {
    Q_OBJECT
public:
    // Shows content (taking it) over the window of anchor.
    static ImageZoomView *open(QWidget *anchor, QWidget *content);

    ZoomPanView *viewer() const { return m_viewer; }
    void dismiss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ImageZoomView(QWidget *window, QWidget *content);
    void place();

    QPointer<QWidget> m_window;
    ZoomPanView *m_viewer;
    QWidget *m_closeButton;
    QWidget *m_hint;
};
