/*
 * Tests the terminal widget from outside, through real key, mouse, input method and resize events.
 * Typed or pasted text leaves through the output signal, device text comes in through write(), and
 * the size in columns and rows is reported by resized. Most tests use a small window with a second
 * field, so that focus changes can be seen. The clipboard is shared by the whole application, so
 * tests that copy or paste first put a known text there or compare what they have just copied. The
 * last tests look at pixels of the drawn view.
 */
#include "features/lab/screens/terminal_view.h"
#include "lab_test_util.h"
#include "support/test_main.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

class TerminalViewTest : public QObject {
    Q_OBJECT

    // The view in a window with a field after it, so Tab has somewhere to go.
    struct Window {
        // A value, while the view and the field are its children, so they are destroyed along with
        // it and the two pointers must not be deleted.
        QWidget window;
        TerminalView *view;
        QLineEdit *after;
        Window()
        {
            auto *layout = new QVBoxLayout(&window);
            view = new TerminalView(&window);
            after = new QLineEdit(&window);
            layout->addWidget(view);
            layout->addWidget(after);
            window.resize(800, 500);
            window.show();
            // The focus becomes real once the window is active, which is why the activation
            // follows.
            view->setFocus();
            QApplication::setActiveWindow(&window);
        }
    };

    // A mouse drag between two points of the viewport, as a person selects text.
    static void drag(TerminalView *view, QPoint from, QPoint to)
    {
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        // In a drag the move has no button of its own, but the left one is among those held down.
        // The mouse events go to the viewport, which is the part of a scroll area that receives
        // them.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    }

private Q_SLOTS:
    void initTestCase() { LabTest::useAppStyle(); }

    void keysBecomeOutput_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("output");
        QTest::newRow("a") << int(Qt::Key_A) << int(Qt::NoModifier) << QStringLiteral("a");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << QStringLiteral("\r");
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << QStringLiteral("\x03");
        QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier) << QStringLiteral("\x1a");
        // The digit with Ctrl gives 0x1e, the same byte as Ctrl+^, so Shift is not needed for it.
        QTest::newRow("Ctrl+6") << int(Qt::Key_6) << int(Qt::ControlModifier) << QStringLiteral("\x1e");
        // Control bytes a console reads as Tab, line feed, Return, Escape and NUL.
        QTest::newRow("Ctrl+I") << int(Qt::Key_I) << int(Qt::ControlModifier) << QStringLiteral("\t");
        QTest::newRow("Ctrl+J") << int(Qt::Key_J) << int(Qt::ControlModifier) << QStringLiteral("\n");
        QTest::newRow("Ctrl+M") << int(Qt::Key_M) << int(Qt::ControlModifier) << QStringLiteral("\r");
        QTest::newRow("Ctrl+[") << int(Qt::Key_BracketLeft) << int(Qt::ControlModifier) << QStringLiteral("\x1b");
        // A string of one NUL character, which is different from an empty string.
        QTest::newRow("Ctrl+@") << int(Qt::Key_At) << int(Qt::ControlModifier | Qt::ShiftModifier) << QString(QChar(0));
        // Alt puts an Escape in front of the character. The x is no hex digit, so the \x1b in the
        // literal ends before it.
        QTest::newRow("Alt+x") << int(Qt::Key_X) << int(Qt::AltModifier) << QStringLiteral("\x1bx");
        QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier) << QStringLiteral("\x1b[A");
        QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << QStringLiteral("\t");
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, and not as Key_Tab with Shift.
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QStringLiteral("\x1b[Z");
    }
    void keysBecomeOutput()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, output);
        Window w;
        QSignalSpy spy(w.view, &TerminalView::output);
        QTest::keyClick(w.view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // A key gives one signal with its whole sequence: Up sends its three characters together,
        // so they cannot be split up on the way.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), output);
        // Tab is typed, never a focus move.
        QVERIFY(w.view->hasFocus());
    }

    // Ctrl+Tab leaves the terminal, the way out for a keyboard (Tab itself is the
    // device's completion); nothing reaches the device.
    void ctrlTabLeavesTheTerminal_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ControlModifier | Qt::ShiftModifier);
    }
    void ctrlTabLeavesTheTerminal()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Window w;
        // Moving the focus needs an active window, and the window system may activate it a little
        // later.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QVERIFY(w.view->hasFocus());
        QSignalSpy spy(w.view, &TerminalView::output);
        QTest::keyClick(w.view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Forward and backward both end at the field, because the focus chain goes round and the
        // field is the other stop in this window.
        QVERIFY(w.after->hasFocus());
        QCOMPARE(spy.count(), 0);
    }

    void backspaceIsEightOr127()
    {
        Window w;
        QSignalSpy spy(w.view, &TerminalView::output);
        QTest::keyClick(w.view, Qt::Key_Backspace);
        QCOMPARE(spy.count(), 1);
        const QString out = spy.at(0).at(0).toString();
        // Both codes are in use for Backspace, so the test accepts either one and asks just for a
        // single character.
        QVERIFY(out == QStringLiteral("\x08") || out == QStringLiteral("\x7f"));
    }

    void pasteAndInputMethodAreTyped()
    {
        Window w;
        QSignalSpy spy(w.view, &TerminalView::output);
        // Line ends are sent as the Return key would send them: \n becomes \r, and \r\n becomes
        // one \r and not two, which would submit an extra empty line.
        QGuiApplication::clipboard()->setText(QStringLiteral("conf t\nhostname R1\r\n"));
        QTest::keyClick(w.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        // Text composed with an input method, such as Chinese, arrives as a commit string and not
        // as key presses. It has to go out through the same signal.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("描述"));
        QApplication::sendEvent(w.view, &commit);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("conf t\rhostname R1\r"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("描述"));
    }

    void mouseSelectionCopies()
    {
        Window w;
        w.view->write(QStringLiteral("R1#show version\r\nCisco IOS\r\n"));
        // The cell size is worked out from the grid the view reports, so the test does not depend
        // on the font.
        const QSize cell(w.view->viewport()->width() / w.view->columns(), w.view->viewport()->height() / w.view->rowsShown());
        // "R1#" fills columns 0 to 2, so the s is at column 3 and the w at column 6. The cell
        // under the end point belongs to the selection. Half a cell down keeps both points within
        // the first row.
        const QPoint from(cell.width() * 3 + 1, cell.height() / 2);
        const QPoint to(cell.width() * 6 + 1, cell.height() / 2);
        drag(w.view, from, to);
        QCOMPARE(w.view->selectedText(), QStringLiteral("show"));
        QTest::keyClick(w.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("show"));
    }

    // A selection stays on its text while lines scroll into the scrollback. Lines that
    // leave the scrollback (past its limit as output comes, or erased, as `clear` does)
    // move the text under it: it goes, and copying then copies nothing.
    void selectionWhileTheScrollbackChanges_data()
    {
        // The scrollback column says how many rows lie above the screen before the selection is
        // made, and kept says whether the selection should outlive the change.
        QTest::addColumn<int>("scrollback");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("narrower"); // the resize halves the width, not the height
        QString twenty;
        for (int n = 1; n <= 20; ++n)
            twenty += QStringLiteral("more %1\r\n").arg(n);
        QTest::newRow("lines scrolled into the scrollback") << 100 << twenty << true << false;
        // There is room for five more lines and twenty come, so fifteen old ones are dropped and
        // the text moves under the selection.
        QTest::newRow("lines pushed past the scrollback's limit") << TerminalView::ScrollbackLines - 5 << twenty << false << false;
        QTest::newRow("the scrollback erased") << 5 << QStringLiteral("\x1b[3J") << false << false;
        QTest::newRow("the scrollback erased the selective way") << 5 << QStringLiteral("\x1b[?3J") << false << false;
        // An empty output: the window is made half as high, and rows above the cursor go up.
        QTest::newRow("a resize pushes lines into the scrollback") << 100 << QString() << true << false;
        // A resize drops none of them: they come back when the window grows again.
        QTest::newRow("a resize pushes lines past the scrollback's limit") << TerminalView::ScrollbackLines - 2 << QString() << true
                                                                          << false;
        // Or half as wide: every line is laid out again.
        QTest::newRow("a narrower window lays the lines out again") << 100 << QString() << false << true;
    }
    void selectionWhileTheScrollbackChanges()
    {
        QFETCH(int, scrollback);
        QFETCH(QString, output);
        QFETCH(bool, kept);
        QFETCH(bool, narrower);
        Window w;
        QString lines;
        for (int n = 1; n < scrollback + w.view->rowsShown(); ++n)
            lines += QStringLiteral("line %1\r\n").arg(n);
        w.view->write(lines);
        QCOMPARE(w.view->terminal().scrollbackCount(), scrollback);
        const QSize cell(w.view->viewport()->width() / w.view->columns(), w.view->viewport()->height() / w.view->rowsShown());
        // Drags along the top row from the first column to the ninth. That goes past the end of
        // the text, and the cells behind it add no blanks to the selection.
        drag(w.view, QPoint(1, cell.height() / 2), QPoint(cell.width() * 8 + 1, cell.height() / 2));
        const QString selected = w.view->selectedText();
        QCOMPARE(selected, QStringLiteral("line %1").arg(scrollback + 1));
        // A marker for the case where the selection is gone: copying must then leave the clipboard
        // as it is, not empty it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        if (output.isEmpty() && narrower) {
            const int cols = w.view->columns();
            w.window.resize(w.window.width() / 2, w.window.height());
            // The new size reaches the view through the event loop. Waiting for the column count
            // to drop makes sure that the copy below comes after the new layout.
            QTRY_VERIFY(w.view->columns() < cols);
        } else if (output.isEmpty()) {
            const int rows = w.view->rowsShown();
            w.window.resize(w.window.width(), w.window.height() / 2);
            QTRY_VERIFY(w.view->rowsShown() < rows);
        } else {
            w.view->write(output);
        }
        QTest::keyClick(w.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), kept ? selected : QStringLiteral("before"));
    }

    void fitsTheTerminalToTheView()
    {
        Window w;
        QSignalSpy spy(w.view, &TerminalView::resized);
        w.window.resize(420, 300);
        QApplication::processEvents();
        QTRY_VERIFY(spy.count() >= 1);
        // A resize may be reported in several steps, so the last report is the one that must agree
        // with the view.
        const QList<QVariant> last = spy.last();
        QCOMPARE(last.at(0).toInt(), w.view->columns());
        QCOMPARE(last.at(1).toInt(), w.view->rowsShown());
        QVERIFY(w.view->columns() < 60);
        // Monospace 13 at line height 1.2: 16 px a line.
        QCOMPARE(w.view->rowsShown(), w.view->viewport()->height() / 16);
    }

    void scrollbackHoldsAThousandLines()
    {
        Window w;
        QString text;
        for (int i = 1; i <= 2000; ++i)
            text += QStringLiteral("line %1\r\n").arg(i);
        // Written in one call and longer than the scrollback, so the oldest lines are dropped. The
        // scroll bar's range equals the rows above the screen, and its value at the maximum shows
        // that the view followed the output.
        w.view->write(text);
        QCOMPARE(w.view->terminal().scrollbackCount(), TerminalView::ScrollbackLines);
        QCOMPARE(w.view->verticalScrollBar()->maximum(), TerminalView::ScrollbackLines);
        QCOMPARE(w.view->verticalScrollBar()->value(), w.view->verticalScrollBar()->maximum());
    }

    void renders()
    {
        // The same text is drawn at both widths. In the narrow one the table lines may have to
        // wrap.
        for (const auto &[width, height, name] : {std::tuple{1280, 800, "terminal_wide"}, std::tuple{420, 800, "terminal_narrow"}}) {
            TerminalView view;
            view.write(QStringLiteral("\x1b[1mR1>\x1b[0m enable\r\nR1#\x1b[31mshow\x1b[0m \x1b[38;5;39mip\x1b[0m "
                                      "\x1b[42;30minterface\x1b[0m brief\r\n"
                                      "Interface   IP-Address   OK? Method Status   Protocol\r\n"
                                      "Gi0/0       10.0.0.1     YES manual up       up\r\n"
                                      "描述 說明：中文寬字元對齊測試 ABC\r\nR1#"));
            view.setFocus();
            const QImage image = LabTest::render(view, width, height, QString::fromLatin1(name));
            // The grabbed image is in device pixels, so sizes and positions are multiplied by the
            // pixel ratio to hold on scaled screens as well.
            QCOMPARE(image.size(), QSize(width, height) * image.devicePixelRatio());
            // Dark background left of the scroll bar.
            const QPoint corner = view.viewport()->geometry().bottomRight() - QPoint(4, 4);
            QCOMPARE(QColor(image.pixel(corner * image.devicePixelRatio())), QColor(0x0d, 0x11, 0x17));
        }
    }

    // Underline and strikethrough are lines across the cell, drawn under a blank the
    // device wrote too.
    void linesAcrossBlanks()
    {
        Window w;
        // Three blanks: column 0 underlined, column 1 plain, and column 2 struck through with the
        // underline already off. The last sequence resets the style.
        w.view->write(QStringLiteral("\x1b[4m \x1b[24m \x1b[9m \x1b[m"));
        w.after->setFocus();
        const QImage image = w.view->viewport()->grab().toImage();
        const int cellWidth = w.view->viewport()->width() / w.view->columns();
        const int lineHeight = w.view->viewport()->height() / w.view->rowsShown();
        // Lists the pixel rows of the first text line in which a column shows the default text
        // colour. A blank has no glyph, so such a pixel must come from a line drawn across the
        // cell.
        auto greenRows = [&](int col) {
            QList<int> rows;
            for (int y = 0; y < lineHeight; ++y) {
                for (int x = col * cellWidth; x < (col + 1) * cellWidth; ++x) {
                    if (QColor(image.pixel(QPoint(x, y) * image.devicePixelRatio())) == QColor(Terminal::DefaultForeground)) {
                        rows << y;
                        // One matching pixel is enough, so each row is listed once and in order
                        // from the top. The first() calls below rely on that order.
                        break;
                    }
                }
            }
            return rows;
        };
        const QList<int> underlined = greenRows(0);
        const QList<int> struck = greenRows(2);
        // The plain blank is the control: it shows that the colour in the other two columns comes
        // from their style. The underline must start in the lower half of the line, and the
        // strikethrough above it.
        QVERIFY(greenRows(1).isEmpty());
        QVERIFY(!underlined.isEmpty() && underlined.first() > lineHeight / 2);
        QVERIFY(!struck.isEmpty() && struck.first() < underlined.first());
    }
};

SIMTRIAL_TEST_SUITE(TerminalViewTest);
#include "terminal_view_test.moc"
