/*
 * Shows a device's console as a grid of fixed-size cells and turns keys, pasted text and
 * input-method commits into text for the device. Device output enters through write(), which feeds
 * the emulator, corrects the scroll range and repaints. Input leaves through the output signal and
 * is not drawn here, so it becomes visible once the device's reply is written back. The scroll
 * bar's value is the number of the top line shown, counted from the oldest scrollback line;
 * painting, hit testing and the selection share that numbering, so a selection is cleared when
 * lines drop out.
 */
#include "features/lab/screens/terminal_view.h"
#include "widgets/card_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <cmath>

namespace {
// Qt reports Shift+Tab as Key_Backtab; both forms give the same Terminal key, and the Shift bit
// from terminalModifiers tells them apart when encoded. An empty result sends keyPressEvent on to
// treat the key as a character.
std::optional<Terminal::Key> terminalKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return Terminal::Key::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return Terminal::Key::Tab;
    case Qt::Key_Backspace: return Terminal::Key::Backspace;
    case Qt::Key_Escape: return Terminal::Key::Escape;
    case Qt::Key_Up: return Terminal::Key::Up;
    case Qt::Key_Down: return Terminal::Key::Down;
    case Qt::Key_Left: return Terminal::Key::Left;
    case Qt::Key_Right: return Terminal::Key::Right;
    case Qt::Key_Insert: return Terminal::Key::Insert;
    case Qt::Key_Delete: return Terminal::Key::Delete;
    case Qt::Key_Home: return Terminal::Key::Home;
    case Qt::Key_End: return Terminal::Key::End;
    case Qt::Key_PageUp: return Terminal::Key::PageUp;
    case Qt::Key_PageDown: return Terminal::Key::PageDown;
    default: break;
    }
    // Function keys map by offset, so Terminal::Key must keep F1 to F12 consecutive as Qt does: F5
    // lies 4 past F1 in both.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return Terminal::Key(int(Terminal::Key::F1) + (key - Qt::Key_F1));
    return std::nullopt;
}

int terminalModifiers(Qt::KeyboardModifiers modifiers)
{
    int result = Terminal::NoModifier;
    if (modifiers & Qt::ShiftModifier)
        result |= Terminal::Shift;
    if (modifiers & Qt::AltModifier)
        result |= Terminal::Alt;
    if (modifiers & Qt::ControlModifier)
        result |= Terminal::Ctrl;
    return result;
}

// The character a Control or Alt combination stands for, as a terminal sees it.
char32_t comboCharacter(const QKeyEvent *event)
{
    // Works from the key code because event->text() may already hold a control byte when Ctrl is
    // down. Letters come out in lower case whatever Shift says: Ctrl+C gives 'c', which
    // controlByte turns into 3.
    const int key = event->key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return char32_t('a' + (key - Qt::Key_A));
    // Ctrl+6 is the caret key on a terminal keyboard: byte 30.
    if (key == Qt::Key_6 || key == Qt::Key_AsciiCircum)
        return U'^';
    if (key == Qt::Key_2 || key == Qt::Key_At)
        return U'@';
    // Qt's codes for printable ASCII keys equal the characters' own codes, so Key_BracketLeft
    // (0x5b) passes as '['. Other keys, such as a modifier pressed alone, give 0, and
    // keyPressEvent sends nothing for them.
    if (key >= 0x20 && key < 0x7f)
        return char32_t(key);
    return 0;
}

// The C0 byte Control turns a character into ("@" and "a"-"z" to 0-26, "[" to ESC,
// "^" to 30), or -1. The emulator would encode Ctrl+I, J, M and [ as CSI-u sequences,
// which a device's console does not read as Tab, line feed, Return and Escape.
int controlByte(char32_t ch)
{
    if (ch >= U'a' && ch <= U'z')
        return int(ch - U'a' + 1);
    // The same subtraction covers the punctuation after the letters: a backslash (0x5c) gives 28
    // and "_" (0x5f) gives 31. Digits lie below "@" and fall through to -1.
    if (ch >= U'@' && ch <= U'_')
        return int(ch - U'@');
    return -1;
}

QColor rgb(QRgb value)
{
    return QColor::fromRgb(value);
}
} // namespace

// The grid of 40 rows by 120 columns is only a start: resizeEvent refits it to the viewport and
// reports the new size through resized.
TerminalView::TerminalView(QWidget *parent)
    : QAbstractScrollArea(parent), m_terminal(40, 120, ScrollbackLines)
{
    setObjectName(QStringLiteral("terminalView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Always there: a bar that came with the first scrolled line would narrow the
    // terminal, cutting the lines already shown and resizing the device's console.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    // A little room between the text and the edges, in the terminal's colour.
    setViewportMargins(6, 4, 0, 4);
    setAutoFillBackground(true);
    QPalette frame = palette();
    frame.setColor(QPalette::Window, rgb(Terminal::DefaultBackground));
    setPalette(frame);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, rgb(Terminal::DefaultBackground));
    palette.setColor(QPalette::Window, rgb(Terminal::DefaultBackground));
    viewport()->setPalette(palette);
    viewport()->setBackgroundRole(QPalette::Base);

    m_font = WidgetText::monospace();
    m_font.setPixelSize(FontPixelSize);
    // Bold text is drawn on the regular font's grid: the metrics below come from m_font alone.
    m_boldFont = m_font;
    m_boldFont.setBold(true);
    const QFontMetricsF metrics(m_font);
    // Rounded up so that a glyph is not wider than its cell, and at least 1 because cellAt and
    // fitToView divide by it.
    m_cellWidth = std::max(1, int(std::ceil(metrics.horizontalAdvance(QLatin1Char('M')))));
    m_lineHeight = int(std::lround(FontPixelSize * LineHeight));
    // Centres the font in the row: 13 * 1.2 = 15.6 gives rows of 16 pixels, so a font 14 high with
    // an ascent of 11 gets its baseline at (16 - 14) / 2 + 11 = 12.
    m_ascent = int(std::lround((m_lineHeight - metrics.height()) / 2 + metrics.ascent()));
    m_lineWidth = std::max(1, int(std::lround(metrics.lineWidth())));
    // The upper bound keeps the underline inside its own row; the next row's background fill would
    // paint over anything lower. With 16-pixel rows and a 1-pixel line it sits at 15 at the
    // lowest.
    m_underlineY = std::min(m_lineHeight - m_lineWidth, m_ascent + std::max(1, int(std::lround(metrics.underlinePos()))));
    m_strikeY = m_ascent - std::max(1, int(std::lround(metrics.strikeOutPos())));
    updateScrollRange(true);
}

QSize TerminalView::sizeHint() const
{
    return {80 * m_cellWidth, 24 * m_lineHeight};
}

QSize TerminalView::minimumSizeHint() const
{
    return {10 * m_cellWidth, 3 * m_lineHeight};
}

void TerminalView::write(const QString &text)
{
    if (text.isEmpty())
        return;
    // Both values must be read before feed(), which can lengthen the scrollback and drop lines. A
    // view at the bottom follows the new output; one scrolled back keeps its scroll value.
    const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    const qint64 dropped = m_terminal.droppedLines();
    m_terminal.feed(text);
    dropSelectionIfShifted(dropped);
    updateScrollRange(atBottom);
    viewport()->update();
}

// Callers read droppedLines() before they change the terminal and pass that count here afterwards.
void TerminalView::dropSelectionIfShifted(qint64 droppedBefore)
{
    // Lines that left the scrollback (past its limit, or erased) shift a selection out of place.
    if (m_terminal.droppedLines() != droppedBefore) {
        m_anchor.reset();
        m_end.reset();
    }
}

void TerminalView::textInput(const QString &text)
{
    if (!text.isEmpty())
        Q_EMIT output(text);
}

void TerminalView::emitOutput(const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        Q_EMIT output(QString::fromUtf8(bytes));
}

void TerminalView::updateScrollRange(bool stickToBottom)
{
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, m_terminal.scrollbackCount());
    bar->setPageStep(m_terminal.rows());
    bar->setSingleStep(1);
    if (stickToBottom)
        bar->setValue(bar->maximum());
}

// Derives the grid from the viewport's pixels, counting whole cells only, and never goes below
// MinColumns columns or one row.
void TerminalView::fitToView()
{
    const int cols = std::max(Terminal::MinColumns, viewport()->width() / m_cellWidth);
    const int rows = std::max(1, viewport()->height() / m_lineHeight);
    // Most pixel changes leave the grid as it is, and stopping here spares the selection and the
    // device's console. With 8-pixel cells, widths from 800 to 807 all give 100 columns.
    if (cols == m_terminal.cols() && rows == m_terminal.rows())
        return;
    const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    const qint64 dropped = m_terminal.droppedLines();
    // A new width lays the lines out again: the selected cells hold other text.
    if (cols != m_terminal.cols()) {
        m_anchor.reset();
        m_end.reset();
    }
    m_terminal.resize(rows, cols);
    dropSelectionIfShifted(dropped);
    updateScrollRange(atBottom);
    // Emitted last, so a listener that calls columns() or rowsShown() already gets the new size.
    Q_EMIT resized(cols, rows);
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    fitToView();
}

// Clamping lets a drag run outside the viewport: a point left of or above it counts as the first
// column or row. The line returned is absolute, so it keeps naming the same text while the view
// scrolls.
TerminalView::CellPos TerminalView::cellAt(const QPoint &point) const
{
    const int row = std::clamp(point.y() / m_lineHeight, 0, m_terminal.rows() - 1);
    const int col = std::clamp(point.x() / m_cellWidth, 0, m_terminal.cols() - 1);
    return {topLine() + row, col};
}

bool TerminalView::selected(int line, int col) const
{
    if (!m_anchor || !m_end)
        return false;
    CellPos from = *m_anchor;
    CellPos to = *m_end;
    if (to.line < from.line || (to.line == from.line && to.col < from.col))
        std::swap(from, to);
    // A press without a drag leaves both ends on one cell, which counts as no selection.
    // selectedText() applies the same rule, so what is highlighted and what is copied agree.
    if (from.line == to.line && from.col == to.col)
        return false;
    if (line < from.line || line > to.line)
        return false;
    if (line == from.line && col < from.col)
        return false;
    if (line == to.line && col > to.col)
        return false;
    return true;
}

QString TerminalView::selectedText() const
{
    if (!m_anchor || !m_end || (m_anchor->line == m_end->line && m_anchor->col == m_end->col))
        return {};
    return m_terminal.text(m_anchor->line, m_anchor->col, m_end->line, m_end->col);
}

void TerminalView::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TerminalView::paste()
{
    QString text = QGuiApplication::clipboard()->text();
    // A pasted line break is the Return key.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    // Must follow the "\r\n" replacement; the other way round, each such pair would become two
    // Returns.
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    textInput(text);
}

void TerminalView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    // Clears the previous frame; cells with the default background rely on this fill and paint
    // none of their own.
    painter.fillRect(viewport()->rect(), rgb(Terminal::DefaultBackground));
    const int top = topLine();
    // The cursor's row counts from the live screen's top, so the scrollback is added to compare it
    // with absolute lines. Scrolled back far enough, no painted line matches and the cursor is not
    // drawn.
    const int cursorLine = m_terminal.scrollbackCount() + m_terminal.cursorRow();
    const int cursorCol = m_terminal.cursorCol();
    const QColor selection(0x26, 0x4f, 0x78);

    for (int row = 0; row < m_terminal.rows(); ++row) {
        const int line = top + row;
        if (line >= m_terminal.lineCount())
            break;
        const int y = row * m_lineHeight;
        const RowCells cells = m_terminal.row(line);
        for (int col = 0; col < m_terminal.cols(); ++col) {
            const PackedCell cell = cells.at(col);
            // A cell of width 0 is covered by the wide character to its left, whose box spans two
            // columns. Painting it would wipe out that character's right half.
            if (cell.width() == 0)
                continue;
            const int span = std::max(1, cell.width());
            const QRect box(col * m_cellWidth, y, span * m_cellWidth, m_lineHeight);
            QColor fg = rgb(cell.foreground());
            QColor bg = rgb(cell.background());
            bool drawBackground = !cell.defaultBackground();
            // The order of these three steps sets the priority: reverse video swaps the cell's own
            // colours, a selection replaces the background, and a focused cursor overrides both.
            if (cell.reverse()) {
                std::swap(fg, bg);
                drawBackground = true;
            }
            if (selected(line, col)) {
                bg = selection;
                drawBackground = true;
            }
            const bool cursorHere = line == cursorLine && col == cursorCol && m_terminal.cursorVisible();
            if (cursorHere && hasFocus()) {
                bg = rgb(Terminal::DefaultForeground);
                fg = rgb(Terminal::DefaultBackground);
                drawBackground = true;
            }
            if (drawBackground)
                painter.fillRect(box, bg);
            // Without focus the cursor is an outline. drawRect with a one-pixel pen reaches one
            // pixel past the rectangle's width and height, so the box is shrunk to stay inside the
            // cell.
            if (cursorHere && !hasFocus()) {
                painter.setPen(rgb(Terminal::DefaultForeground));
                painter.drawRect(box.adjusted(0, 0, -1, -1));
            }
            // Code point 0 marks a cell that was never written, which gets neither text nor lines.
            // A plain space needs no glyph, but one carrying combining marks does.
            const bool written = cell.codePoint() != 0;
            if (written && !(cell.codePoint() == U' ' && !cell.hasMarks())) {
                QFont font = cell.bold() ? m_boldFont : m_font;
                font.setItalic(cell.italic());
                painter.setFont(font);
                painter.setPen(fg);
                painter.drawText(QPoint(box.x(), y + m_ascent), cells.text(col));
            }
            // Lines across the whole cell, under a written blank too, as xterm draws them.
            if (written && (cell.underline() || cell.strike())) {
                painter.setPen(QPen(fg, m_lineWidth));
                if (cell.underline())
                    painter.drawLine(box.left(), y + m_underlineY, box.right(), y + m_underlineY);
                if (cell.strike())
                    painter.drawLine(box.left(), y + m_strikeY, box.right(), y + m_strikeY);
            }
        }
    }
}

bool TerminalView::event(QEvent *event)
{
    // QWidget::event would use Tab for focus changes before keyPressEvent saw it, so Tab is
    // handled here and the base class never gets it.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Tab completes on the device; it must not move the focus away. Ctrl+Tab does,
        // or a keyboard could never leave the terminal for the screen's other controls.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            if (key->modifiers() & Qt::ControlModifier)
                focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            else
                keyPressEvent(key);
            return true;
        }
    } else if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Control keys belong to the device, not to the window's shortcuts.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
            // Accepting the override makes Qt deliver the combination as an ordinary key press,
            // which then reaches keyPressEvent.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Accepted up front for all the early returns below; only a key that matches none of them is
    // given back at the end.
    event->accept();
    // These local shortcuts come before any encoding. Ctrl+C without Shift still goes to the
    // device as byte 3.
    if (ctrl && shift && event->key() == Qt::Key_C) {
        copySelection();
        return;
    }
    if (ctrl && shift && event->key() == Qt::Key_V) {
        paste();
        return;
    }
    // Shift with Page Up or Page Down scrolls the local scrollback; without Shift these keys go to
    // the device.
    if (!ctrl && !alt && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) && shift) {
        verticalScrollBar()->triggerAction(event->key() == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                                          : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    // Typed characters go on as they are; the rest is encoded as a terminal does.
    const QString text = event->text();
    // Return and Tab carry text too, so unmodified they leave here as "\r" and "\t" rather than
    // through encodeKey. Backtab is kept out because its Shift has to be encoded. Typing also
    // jumps back to the live screen.
    if (!text.isEmpty() && !ctrl && !alt && event->key() != Qt::Key_Backtab) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        textInput(text);
        return;
    }
    if (const auto key = terminalKey(event->key())) {
        emitOutput(m_terminal.encodeKey(*key, terminalModifiers(modifiers)));
        return;
    }
    if (ctrl || alt) {
        const char32_t ch = comboCharacter(event);
        // Ctrl alone sends the plain control byte where there is one; Alt combinations and
        // characters such as digits go through the emulator's encoding. Shift is masked out there
        // because comboCharacter has already settled the character.
        if (const int byte = controlByte(ch); ctrl && !alt && byte >= 0)
            emitOutput(QByteArray(1, char(byte)));
        else if (ch)
            emitOutput(m_terminal.encodeChar(ch, terminalModifiers(modifiers & ~Qt::ShiftModifier)));
        return;
    }
    // Passes a key with no meaning here on to the parent widget.
    event->ignore();
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    // Text still being composed has an empty commit string, which textInput drops, so only
    // finished text reaches the device.
    textInput(event->commitString());
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle || query == Qt::ImAnchorRectangle) {
        const int row = m_terminal.scrollbackCount() + m_terminal.cursorRow() - topLine();
        return QRect(m_terminal.cursorCol() * m_cellWidth, row * m_lineHeight, m_cellWidth, m_lineHeight);
    }
    if (query == Qt::ImFont)
        return m_font;
    if (query == Qt::ImEnabled)
        return true;
    return QAbstractScrollArea::inputMethodQuery(query);
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    // Only the left button starts a new selection, so a right click leaves the old one for the
    // context menu to copy.
    if (event->button() == Qt::LeftButton) {
        m_anchor = cellAt(event->position().toPoint());
        m_end = m_anchor;
        m_selecting = true;
        viewport()->update();
    }
    event->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selecting) {
        m_end = cellAt(event->position().toPoint());
        viewport()->update();
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_end = cellAt(event->position().toPoint());
        m_selecting = false;
        viewport()->update();
    }
}

void TerminalView::contextMenuEvent(QContextMenuEvent *event)
{
    // popup() returns at once, so the menu has to outlive this call and deletes itself when
    // closed.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(QStringLiteral("複製 (Copy)"));
    connect(copy, &QAction::triggered, this, &TerminalView::copySelection);
    copy->setObjectName(QStringLiteral("terminalCopy"));
    // Both enabled states are taken once, as the menu opens.
    copy->setEnabled(!selectedText().isEmpty());
    QAction *paste = menu->addAction(QStringLiteral("貼上 (Paste)"));
    connect(paste, &QAction::triggered, this, &TerminalView::paste);
    paste->setObjectName(QStringLiteral("terminalPaste"));
    paste->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu->popup(event->globalPos());
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Repaints because the cursor is a filled block with focus and an outline without it.
    viewport()->update();
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
