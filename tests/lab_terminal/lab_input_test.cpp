/*
 * Drives the typing side of the lab terminal with simulated keys and clicks, without a device
 * behind it. It covers a line editor that turns raw characters into echo and finished lines, the
 * command row with its field and send button, and the on-screen keyboard. Table tests come in
 * pairs: Qt Test runs the body once for each row of the matching _data function, and QFETCH must
 * use that table's column names and types. Signals are caught by QSignalSpy, so a spy has to exist
 * before the key or click it watches. Each test builds its own widgets, and the last one lays the
 * parts out together at two widths.
 */
#include "features/lab/screens/lab_aux_keyboard.h"
#include "features/lab/screens/lab_command_row.h"
#include "features/lab/screens/local_line_editor.h"
#include "features/lab/screens/terminal_view.h"
#include "lab_test_util.h"
#include "support/test_main.h"

#include <QAbstractButton>
#include <QAction>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

// Qt Test runs each private slot as a test, in the order written, apart from special names such as
// initTestCase and the _data functions. A helper added under Q_SLOTS would be run as a test too.
class LabInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test. The style belongs to the application, so the widgets built
    // later, and the sizes checked in renders(), depend on it.
    void initTestCase() { LabTest::useAppStyle(); }

    // Each row gives the characters typed in one go, the echo they should cause, the lines handed
    // over, and what is left in the buffer for the next input.
    void localLineEditing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("echo");
        QTest::addColumn<QStringList>("submitted");
        QTest::addColumn<QString>("buffer");
        // The line is handed over without its \r, while the echo turns that one character into
        // \r\n so that the cursor goes to the start of a new line.
        QTest::newRow("Return submits the line") << QStringLiteral("show run\r") << QStringLiteral("show run\r\n")
                                                 << QStringList{QStringLiteral("show run")} << QString();
        QTest::newRow("line feed too") << QStringLiteral("end\n") << QStringLiteral("end\r\n")
                                       << QStringList{QStringLiteral("end")} << QString();
        // The ? ends the line without a Return, yet stays in the submitted text and is echoed with
        // a line break after it.
        QTest::newRow("? submits at once, with the ?") << QStringLiteral("sh?") << QStringLiteral("sh?\r\n")
                                                        << QStringList{QStringLiteral("sh?")} << QString();
        // The tab goes out as the last character of the submitted text, but the echo stops at "sh
        // ip" with no line break. The buffer is empty afterwards even though the terminal still
        // shows the text.
        QTest::newRow("Tab submits without echo") << QStringLiteral("sh ip\t") << QStringLiteral("sh ip")
                                                  << QStringList{QStringLiteral("sh ip\t")} << QString();
        // 0x7f after "ab" echoes three characters: a step back, a blank over the b, and a step
        // back again. The buffer keeps "a" and nothing is submitted.
        QTest::newRow("Backspace rubs out") << QStringLiteral("ab\x7f") << QStringLiteral("ab\b \b") << QStringList()
                                            << QStringLiteral("a");
        // With nothing to rub out the echo must be empty too, or the terminal would erase what
        // stands before the typed text, such as the prompt.
        QTest::newRow("Backspace 8 on an empty line writes nothing")
            << QStringLiteral("\b") << QString() << QStringList() << QString();
        // "conf" is thrown away and the two characters ^ and C are submitted in its place, not the
        // byte 0x03. That is the same spelling the command row and the on-screen keyboard send.
        QTest::newRow("Ctrl+C drops the line") << QStringLiteral("conf\x03") << QStringLiteral("conf")
                                               << QStringList{QStringLiteral("^C")} << QString();
        QTest::newRow("Ctrl+Z") << QStringLiteral("x\x1a") << QStringLiteral("x") << QStringList{QStringLiteral("^Z")}
                                << QString();
        // The bytes 0x1e, 0x01 and 0x1b leave neither echo nor buffer content. A hex escape takes
        // in every hex digit after it, so the letter behind \x1b has to be one outside a to f, as
        // q is.
        QTest::newRow("other control characters are ignored")
            << QStringLiteral("\x1e\x01\x1bq") << QStringLiteral("q") << QStringList() << QStringLiteral("q");
        // One call can finish several lines, which is why the result holds a list. They come out
        // in typing order, "a" and then "b".
        QTest::newRow("several lines in one paste")
            << QStringLiteral("a\rb\r") << QStringLiteral("a\r\nb\r\n") << QStringList{QStringLiteral("a"), QStringLiteral("b")}
            << QString();
    }
    void localLineEditing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, echo);
        QFETCH(QStringList, submitted);
        QFETCH(QString, buffer);
        LocalLineEditor editor;
        // Echo and submitted lines belong to this one call, while the unfinished text stays in the
        // editor and is read from buffer().
        const LocalLineEditor::Result result = editor.input(typed);
        QCOMPARE(result.echo, echo);
        QCOMPARE(result.submitted, submitted);
        QCOMPARE(editor.buffer(), buffer);
    }

    // The key column leaves out Ctrl, which the test adds to each row. The cursor column counts
    // characters from the start of the field after the key.
    void fieldControlKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QStringList>("submitted");
        // Ctrl+C depends on the field: with text it just clears, and with an empty field, as in
        // the next row, it submits ^C.
        QTest::newRow("Ctrl+C with text clears, sends nothing")
            << QStringLiteral("show") << int(Qt::Key_C) << QString() << 0 << QStringList();
        QTest::newRow("Ctrl+C on an empty field") << QString() << int(Qt::Key_C) << QString() << 0
                                                  << QStringList{QStringLiteral("^C")};
        // Unlike Ctrl+C, this submits even when there is text, and leaves the text alone. The
        // cursor stays at 8, the length of "int g0/0".
        QTest::newRow("Ctrl+Z") << QStringLiteral("int g0/0") << int(Qt::Key_Z) << QStringLiteral("int g0/0") << 8
                                << QStringList{QStringLiteral("^Z")};
        // The same physical key can arrive as the digit or as the caret, depending on Shift and
        // the keyboard layout. This row and the next make both give one and the same command.
        QTest::newRow("Ctrl+6") << QString() << int(Qt::Key_6) << QString() << 0
                                << QStringList{QStringLiteral("ctrl-shift-6")};
        QTest::newRow("Ctrl+caret") << QString() << int(Qt::Key_AsciiCircum) << QString() << 0
                                    << QStringList{QStringLiteral("ctrl-shift-6")};
        QTest::newRow("Ctrl+U clears") << QStringLiteral("show ip") << int(Qt::Key_U) << QString() << 0 << QStringList();
        // Just "int" goes. The blank before it stays, so "show ip " is left with the cursor at 8,
        // ready for another word.
        QTest::newRow("Ctrl+W deletes a word") << QStringLiteral("show ip int") << int(Qt::Key_W)
                                               << QStringLiteral("show ip ") << 8 << QStringList();
        // setText leaves the cursor at 4, so a 0 here shows that the key moved it.
        QTest::newRow("Ctrl+A to the start") << QStringLiteral("show") << int(Qt::Key_A) << QStringLiteral("show") << 0
                                             << QStringList();
    }
    void fieldControlKeys()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(QString, after);
        QFETCH(int, cursor);
        QFETCH(QStringList, submitted);
        QWidget window;
        auto *row = new LabCommandRow(&window);
        // A window shortcut on the same keys must not win over the field.
        auto *action = new QAction(&window);
        // These keys overlap with rows of the table, so a field that failed to claim them would
        // trigger the action instead of handling the key.
        action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_A), QKeySequence(Qt::CTRL | Qt::Key_C),
                              QKeySequence(Qt::CTRL | Qt::Key_Z)});
        window.addAction(action);
        QSignalSpy triggered(action, &QAction::triggered);
        window.show();
        // Window shortcuts match just in the active window. Without this the check that the action
        // was not triggered could pass without testing anything.
        QApplication::setActiveWindow(&window);
        row->field()->setFocus();
        row->field()->setText(text);
        QSignalSpy spy(row, &LabCommandRow::submitCommand);
        // For a widget, Qt Test first offers the key to the shortcut system, as a real key press
        // would be. The field has to claim it there before it gets the key press itself.
        QTest::keyClick(row->field(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(row->field()->text(), after);
        QCOMPARE(row->field()->cursorPosition(), cursor);
        // A plain QLineEdit takes Ctrl+A as select all on many platforms. A selection here would
        // mean that the built-in handling had run.
        QVERIFY(!row->field()->hasSelectedText());
        QStringList got;
        // Collecting the arguments lets one comparison check the number, order and text of the
        // submits; an empty list means that nothing was sent.
        for (const auto &args : spy)
            got << args.at(0).toString();
        QCOMPARE(got, submitted);
        QCOMPARE(triggered.count(), 0);
    }

    // Covers Ctrl+E from the keyboard, then the same editing through applyEditKey(). Its codes are
    // the control characters of the letters: 1 for A, 5 for E, 21 for U and 23 for W, as the
    // on-screen keyboard emits them.
    void fieldEndKeepsTheText()
    {
        LabCommandRow row;
        row.field()->setText(QStringLiteral("show run"));
        row.field()->setCursorPosition(0);
        QTest::keyClick(row.field(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(row.field()->cursorPosition(), 8);
        row.applyEditKey(1);
        QCOMPARE(row.field()->cursorPosition(), 0);
        row.applyEditKey(5);
        QCOMPARE(row.field()->cursorPosition(), 8);
        // The cursor is at the end of "show run" after code 5, and "run" goes while its leading
        // blank stays. Code 21 then clears the remaining "show ".
        row.applyEditKey(23);
        QCOMPARE(row.field()->text(), QStringLiteral("show "));
        row.applyEditKey(21);
        QCOMPARE(row.field()->text(), QString());
    }

    // White space at the end goes first, then the word before it. White space in front of that
    // word is kept.
    void deleteLastWord_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty stays empty") << QString() << QString();
        QTest::newRow("one word clears") << QStringLiteral("show") << QString();
        QTest::newRow("two words and a trailing blank") << QStringLiteral("show run ") << QStringLiteral("show ");
        // Blank, tab and blank go first, then "ip". Both blanks after "show" survive, so the
        // result is six characters long.
        QTest::newRow("trailing white space first") << QStringLiteral("show  ip \t ") << QStringLiteral("show  ");
        QTest::newRow("one word with blanks around") << QStringLiteral("  show  ") << QStringLiteral("  ");
    }
    void deleteLastWord()
    {
        QFETCH(QString, text);
        QFETCH(QString, after);
        LabCommandRow row;
        row.field()->setText(text);
        // The cursor is put at the start on purpose: the deletion works from the end of the text,
        // wherever the cursor is, and leaves the cursor at the new end.
        row.field()->setCursorPosition(0);
        row._deleteLastWord();
        QCOMPARE(row.field()->text(), after);
        QCOMPARE(row.field()->cursorPosition(), int(after.size()));
    }

    void rowSubmitsAndLocks()
    {
        LabCommandRow row;
        // With an empty prompt the row makes one from the name, "SW-1" and "> ". A prompt that is
        // given wins over the name and gets just the blank added.
        row.setPrompt({}, QStringLiteral("SW-1"));
        QCOMPARE(row.promptText(), QStringLiteral("SW-1> "));
        row.setPrompt(QStringLiteral("R1(config-if)#"), QStringLiteral("R1"));
        QCOMPARE(row.promptText(), QStringLiteral("R1(config-if)# "));
        // Found by object name, so renaming the button breaks this test. The check after it stops
        // the test before a null pointer is used.
        auto *send = row.findChild<QToolButton *>(QStringLiteral("labSendButton"));
        QVERIFY(send);
        QCOMPARE(send->toolTip(), LabCommandRow::SendTooltip);
        QCOMPARE(row.field()->placeholderText(), LabCommandRow::Hint);
        QSignalSpy spy(&row, &LabCommandRow::submitCommand);

        row.field()->setText(QStringLiteral("show vlan"));
        QTest::keyClick(row.field(), Qt::Key_Return);
        // The text was set once and this second submit still carries "show vlan", so submitting
        // does not empty the field.
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("show vlan"));

        // Pending: the button waits with a spinner; Enter still submits.
        row.setPending(true);
        QVERIFY(!send->isEnabled());
        // The row itself is not shown in this test, so isVisible() would be false for any child.
        // isVisibleTo() asks whether the spinner would show if the row did.
        QVERIFY(row.findChild<QWidget *>(QStringLiteral("labSendSpinner"))->isVisibleTo(&row));
        QTest::keyClick(row.field(), Qt::Key_Return);
        QCOMPARE(spy.count(), 3);
        row.setPending(false);
        QVERIFY(send->isEnabled());
        QVERIFY(!row.findChild<QWidget *>(QStringLiteral("labSendSpinner"))->isVisibleTo(&row));

        // Locking goes further than pending: the field is disabled along with the button, and its
        // placeholder changes to the locked hint.
        row.setLocked(true);
        QVERIFY(!row.field()->isEnabled());
        QVERIFY(!send->isEnabled());
        QCOMPARE(row.field()->placeholderText(), LabCommandRow::LockedHint);
    }

    // Each key either submits a command or asks for an edit of the field. A non-zero editCode
    // marks the second kind, and the command column is then not looked at. The name is the
    // button's object name.
    void auxiliaryKeys_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("editCode");
        // Qt Test stores a plain literal in a QString column by reading it as UTF-8, which the
        // Chinese labels and symbols below rely on.
        QTest::newRow("break") << "auxCtrlShift6" << "Ctrl+Shift+6 (中止)" << "ctrl-shift-6" << 0;
        QTest::newRow("Ctrl+C") << "auxCtrlC" << "Ctrl+C" << "^C" << 0;
        QTest::newRow("Ctrl+Z") << "auxCtrlZ" << "Ctrl+Z" << "^Z" << 0;
        QTest::newRow("space") << "auxSpace" << "Space (翻頁)" << " " << 0;
        // The empty string is a real command here, a bare Return. That is why the test tells the
        // two kinds of key apart by editCode and not by an empty command.
        QTest::newRow("Return") << "auxReturn" << "↵ Return" << "" << 0;
        QTest::newRow("Tab") << "auxTab" << "Tab (補齊)" << "\t" << 0;
        QTest::newRow("help") << "auxHelp" << "?" << "?" << 0;
        // The edit codes of these four keys are the ones applyEditKey() of the command row takes,
        // so both sides must change together.
        QTest::newRow("Ctrl+U") << "auxCtrlU" << "Ctrl+U (清行)" << QString() << 21;
        QTest::newRow("Ctrl+W") << "auxCtrlW" << "Ctrl+W (刪詞)" << QString() << 23;
        QTest::newRow("Ctrl+A") << "auxCtrlA" << "Ctrl+A (行首)" << QString() << 1;
        QTest::newRow("Ctrl+E") << "auxCtrlE" << "Ctrl+E (行尾)" << QString() << 5;
        QTest::newRow("no ip domain-lookup") << "auxNoIpDomainLookup" << "🛡️ no ip domain-lookup" << "no ip domain-lookup" << 0;
        // From here on the label may be a short form while the command is spelt out in full, as
        // "term len 0" and "terminal length 0".
        QTest::newRow("term len 0") << "auxTermLen0" << "term len 0" << "terminal length 0" << 0;
        QTest::newRow("show ip int br") << "auxShowIpIntBr" << "show ip int br" << "show ip interface brief" << 0;
        QTest::newRow("show run") << "auxShowRun" << "show run" << "show running-config" << 0;
        QTest::newRow("show ip route") << "auxShowIpRoute" << "show ip route" << "show ip route" << 0;
        QTest::newRow("show vlan br") << "auxShowVlanBr" << "show vlan br" << "show vlan brief" << 0;
        QTest::newRow("show int trunk") << "auxShowIntTrunk" << "show int trunk" << "show interfaces trunk" << 0;
        QTest::newRow("show cdp nei") << "auxShowCdpNei" << "show cdp nei" << "show cdp neighbors" << 0;
        QTest::newRow("conf t") << "auxConfT" << "conf t" << "configure terminal" << 0;
        QTest::newRow("end") << "auxEnd" << "end" << "end" << 0;
        QTest::newRow("wr") << "auxWr" << "wr" << "write memory" << 0;
    }
    void auxiliaryKeys()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, command);
        QFETCH(int, editCode);
        LabAuxKeyboard keyboard;
        keyboard.show();
        auto *key = keyboard.findChild<QAbstractButton *>(name);
        QVERIFY(key);
        QCOMPARE(key->text(), label);
        QVERIFY(!key->toolTip().isEmpty());
        // Both signals are watched, so a key that submits a command and also asks for an edit
        // fails, whichever kind it is.
        QSignalSpy commands(&keyboard, &LabAuxKeyboard::submitCommand);
        QSignalSpy edits(&keyboard, &LabAuxKeyboard::editKey);
        QTest::mouseClick(key, Qt::LeftButton);
        if (editCode) {
            QCOMPARE(commands.count(), 0);
            QCOMPARE(edits.count(), 1);
            QCOMPARE(edits.at(0).at(0).toInt(), editCode);
        } else {
            QCOMPARE(edits.count(), 0);
            QCOMPARE(commands.count(), 1);
            QCOMPARE(commands.at(0).at(0).toString(), command);
        }
    }

    // Someone typing in the terminal can click a key and go on typing. If the button took the
    // focus, the next keystrokes would go to it.
    void keysLeaveTheFocusAlone()
    {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *view = new TerminalView(&page);
        auto *keyboard = new LabAuxKeyboard(&page);
        layout->addWidget(view);
        layout->addWidget(keyboard);
        page.show();
        // hasFocus() is true just in the active window, so the page is made active before the view
        // gets the focus.
        QApplication::setActiveWindow(&page);
        view->setFocus();
        QTest::mouseClick(keyboard->findChild<QAbstractButton *>(QStringLiteral("auxTab")), Qt::LeftButton);
        QVERIFY(view->hasFocus());
    }

    void copyKeyAndLock()
    {
        LabAuxKeyboard keyboard;
        // The 22 rows of auxiliaryKeys_data() and the copy key, which has a signal of its own. A
        // new key needs this number raised and a row in the table.
        QCOMPARE(keyboard.keys().size(), 23);
        QSignalSpy copy(&keyboard, &LabAuxKeyboard::copyRequested);
        QTest::mouseClick(keyboard.findChild<QAbstractButton *>(QStringLiteral("auxCopy")), Qt::LeftButton);
        QCOMPARE(copy.count(), 1);
        keyboard.setLocked(true);
        for (QAbstractButton *key : keyboard.keys())
            QVERIFY2(!key->isEnabled(), qPrintable(key->objectName()));
        // Made after the lock, so it would count just what a locked key sends. Qt's disabled
        // buttons ignore the click.
        QSignalSpy commands(&keyboard, &LabAuxKeyboard::submitCommand);
        QTest::mouseClick(keyboard.findChild<QAbstractButton *>(QStringLiteral("auxWr")), Qt::LeftButton);
        QCOMPARE(commands.count(), 0);
    }

    // Qt normally waits a moment before it shows a tooltip. Here the enter event alone must bring
    // it up, before the event loop runs again.
    void tooltipShowsAtOnce()
    {
        LabAuxKeyboard keyboard;
        keyboard.show();
        auto *key = keyboard.findChild<QAbstractButton *>(QStringLiteral("auxCtrlShift6"));
        QCOMPARE(key->toolTip(),
                 QStringLiteral("【核心中止鍵】中止廣播 DNS 解析卡死 / 終止 Ping 循環 / 終止 Traceroute (Ctrl+Shift+6)"));
        const QPointF inside(5, 5);
        // The event takes the same point three times, relative to the key, to its window and to
        // the screen.
        QEnterEvent enter(inside, key->mapTo(key->window(), inside), key->mapToGlobal(inside));
        QApplication::sendEvent(key, &enter);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), key->toolTip());
        // The tooltip belongs to the application and not to this keyboard, so it is put away
        // before the next test.
        QToolTip::hideText();
    }

    // Builds the device page at a wide and a narrow size, checks that the parts fit, and renders
    // it open and locked. The pictures are not compared with anything; the checks are the geometry
    // ones.
    void renders()
    {
        for (const auto &[width, name] : {std::pair{1280, "device_view_wide"}, std::pair{420, "device_view_narrow"}}) {
            QWidget page;
            page.setStyleSheet(QStringLiteral("background-color: #0d1117;"));
            auto *layout = new QVBoxLayout(&page);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            auto *view = new TerminalView(&page);
            view->write(QStringLiteral("SW-1>enable\r\nSW-1#show vlan brief\r\n1    default    active    Gi0/1\r\nSW-1#"));
            auto *keyboard = new LabAuxKeyboard(&page);
            auto *row = new LabCommandRow(&page);
            row->setPrompt(QStringLiteral("SW-1#"), QStringLiteral("SW-1"));
            // Stretch 1 gives the view the height left over, so the keyboard and the command row
            // keep the height they ask for when the page gets narrower.
            layout->addWidget(view, 1);
            layout->addWidget(keyboard);
            layout->addWidget(row);
            LabTest::render(page, width, 800, QString::fromLatin1(name));
            // Both rows and the command row fit in their height: nothing cut at the bottom.
            QVERIFY(row->geometry().bottom() < 800);
            // In the narrow page the keys have less room side by side. A height below the size
            // hint would mean that the layout squeezed them.
            QVERIFY(keyboard->height() >= keyboard->sizeHint().height());
            QVERIFY(row->field()->width() > 100);
            // Set after the geometry checks, so those apply to the open state. Pending and locked
            // are drawn together in one second picture.
            row->setPending(true);
            row->setLocked(true);
            keyboard->setLocked(true);
            LabTest::render(page, width, 800, QString::fromLatin1(name) + QStringLiteral("_locked"));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the .moc include after this line is needed
// to bring in its generated code.
SIMTRIAL_TEST_SUITE(LabInputTest);
#include "lab_input_test.moc"
