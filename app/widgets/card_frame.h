#pragma once

#include <QAccessible>
#include <QColor>
#include <QFrame>
#include <functional>
#include <optional>

class QLabel;
class QLayout;
class QScrollArea;

// A rounded box painted with a fill, a border colour and a border width that may be
// fractional (style sheets round widths to whole pixels). With a click handler it
// takes focus and reacts to a left click, Space and Enter; screen readers see it as a
// button (or the radio button or check box it stands for) named by its texts, with a
// press action.
class CardFrame : public QFrame {
    Q_OBJECT
public:
    explicit CardFrame(QWidget *parent = nullptr);

    void setLook(const QColor &fill, const QColor &border, qreal borderWidth, qreal radius = 10);
    QColor fill() const { return m_fill; }
    QColor border() const { return m_border; }
    qreal borderWidth() const { return m_borderWidth; }
    // An empty handler makes the box ignore clicks and leave the Tab chain.
    void setOnClick(std::function<void()> onClick);
    bool isClickable() const { return bool(m_onClick); }
    // Runs the click handler, as a click, Space, Enter or the accessible press do.
    void click();

    // What a clickable card is to assistive technology: QAccessible::Button (the default),
    // RadioButton or CheckBox; the last two report checked.
    void setAccessibleRole(QAccessible::Role role) { m_role = role; }
    QAccessible::Role accessibleRole() const { return m_role; }
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    // For a card that opens more below it: whether that is open.
    void setExpanded(std::optional<bool> expanded);
    std::optional<bool> expanded() const { return m_expanded; }
    // The accessible name where none is set: the texts (or names) of its labels in order.
    QString spokenText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QColor m_fill = Qt::white;
    QColor m_border = Qt::transparent;
    qreal m_borderWidth = 0;
    qreal m_radius = 10;
    bool m_pressed = false;
    std::function<void()> m_onClick;
    QAccessible::Role m_role = QAccessible::Button;
    bool m_checked = false;
    std::optional<bool> m_expanded;
};

namespace WidgetText {
// A label for text from outside: plain text, word-wrapped, in color.
QLabel *plain(const QString &text, const QColor &color, bool bold = false, qreal pointScale = 1.0,
              QWidget *parent = nullptr);
// text with a line-break chance after each separator of an address ("/", "?", "&", "=",
// ","), for wrapped labels that show long URLs or error texts: without one, a label is
// as wide as its longest word and pushes its card past the window. Display only.
QString breakable(const QString &text);
// The "Courier" typeface, or the fixed-pitch one where Courier is not fixed-pitch here.
QFont courier(qreal pointScale = 1.0);
// A fixed-pitch typeface at the app's size: every glyph has one advance.
QFont monospace(qreal pointScale = 1.0);
// A thin horizontal line.
QFrame *divider(const QColor &color, QWidget *parent = nullptr);
// content centred across a vertical scroll area, margin from every edge; the caller
// caps the content's width.
QScrollArea *centredScroll(QWidget *content, int margin = 24, QWidget *parent = nullptr);
// A page holding only a busy bar, centred; spinnerName names the bar when a test or a
// screen reader needs to find it.
QWidget *loadingPage(const QString &objectName, QWidget *parent, const QString &spinnerName = {});
// A failure page: an error icon, the reason in *text (a centred label named textName)
// and a filled "Retry" button ("retry") calling onRetry, centred in a scroll area.
QScrollArea *retryPage(const QString &objectName, const QString &textName, QLabel **text,
                       std::function<void()> onRetry);
// Takes a widget out of its window and deletes it once control is back in the event
// loop: safe to call from the widget's own event handlers.
void retire(QWidget *widget);
// Removes and deletes every item of layout, its widgets retired as above.
void clearLayout(QLayout *layout);
} // namespace WidgetText
