#pragma once

#include "platform/terminal/terminal.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QScrollBar>
#include <QString>
#include <optional>

// A device's terminal: draws the emulator's cells (256 colours, bold, underline,
// strikethrough, wide CJK cells, a block cursor) over 1000 lines of scrollback, takes
// typed keys, pasted text and input-method commits, and reports them as `output`. Dark,
// green text, monospace 13 at line height 1.2. Tab is typed, never moves the focus.
// Copying a selection joins the lines the device's text wrapped across.
class TerminalView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int FontPixelSize = 13;
    static constexpr double LineHeight = 1.2;
    static constexpr int ScrollbackLines = 1000;

    explicit TerminalView(QWidget *parent = nullptr);

    // Output of the device, as it printed it.
    void write(const QString &text);
    // Text the user typed (or pasted): sent on as `output`.
    void textInput(const QString &text);

    const Terminal &terminal() const { return m_terminal; }
    int columns() const { return m_terminal.cols(); }
    int rowsShown() const { return m_terminal.rows(); }
    QString selectedText() const;
    void copySelection();
    void paste();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    // Typed input, encoded as the terminal sends it.
    void output(const QString &text);
    void resized(int cols, int rows);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct CellPos {
        int line = 0;
        int col = 0;
    };
    int cellWidth() const { return m_cellWidth; }
    int lineHeight() const { return m_lineHeight; }
    int topLine() const { return verticalScrollBar()->value(); }
    CellPos cellAt(const QPoint &point) const;
    bool selected(int line, int col) const;
    void fitToView();
    void updateScrollRange(bool stickToBottom);
    void dropSelectionIfShifted(qint64 droppedBefore);
    void emitOutput(const QByteArray &bytes);

    Terminal m_terminal;
    QFont m_font;
    QFont m_boldFont;
    int m_cellWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    int m_lineWidth = 1;   // of underline and strikethrough
    int m_underlineY = 14; // from a row's top
    int m_strikeY = 8;
    std::optional<CellPos> m_anchor;
    std::optional<CellPos> m_end;
    bool m_selecting = false;
};
