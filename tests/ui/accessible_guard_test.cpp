#include "core/ui/accessible_guard.h"
#include "core/ui/accessible_scroll_area.h"
#include "support/private_session_bus.h"
#include "support/test_main.h"
#include "support/time_scale.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleValueInterface>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// Watches calls made on this (the window's) thread from a thread of its own: a call
// that has not returned in time aborts the program with its name, so a loop fails the
// run at once instead of stalling it until the suite's timeout.
class Watchdog {
public:
    // The thread starts inside the constructor and takes m_mutex at once, so it may run before the
    // constructor has returned. That works only because m_thread is the last member: the mutex,
    // the condition variable and both flags are initialised before it.
    Watchdog() : m_thread([this] { watch(); }) {}
    // Sets the flag under the mutex, so the change cannot fall between the watcher's test of
    // m_stop and its wait, where the notification would be lost and join() would hang. The lock is
    // dropped before notifying, and join() must come before the other members go, since the thread
    // uses them until it ends.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // Arms the watcher, makes the call on the caller's thread and hands its result back, void
    // included. One Watchdog holds one name and one deadline, so a call nested on the same object
    // would replace those of the outer call and leave it unwatched once the inner one returned.
    template<typename Call>
    auto operator()(const QByteArray &what, Call &&call)
    {
        {
            std::lock_guard lock(m_mutex);
            m_what = what;
            m_deadline = std::chrono::steady_clock::now() + Test::scaled(std::chrono::seconds(3));
            m_armed = true;
        }
        // The watcher may be in its wait without a deadline, or still sleeping towards the
        // deadline of an earlier call. Either way it has to wake and read the new one.
        m_wake.notify_one();
        // A destructor disarms, so this happens after the result of call() has been built and also
        // when call() leaves by an exception. It does not notify: the watcher sleeps on to the old
        // deadline, finds m_armed false there and goes back to waiting.
        struct Disarm {
            Watchdog &dog;
            ~Disarm()
            {
                std::lock_guard lock(dog.m_mutex);
                dog.m_armed = false;
            }
        } disarm{*this};
        return call();
    }

private:
    // Runs on m_thread and holds the mutex except while it waits. Each pass looks at the flags
    // again from the start, so spurious wake-ups, new calls and the stop request all go through
    // the same loop.
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            // With no call running there is no deadline to wait for, so this wait lasts until
            // operator() or the destructor notifies.
            if (!m_armed) {
                m_wake.wait(lock);
                continue;
            }
            // A copy, because m_deadline can be given a new value while the wait has released the
            // mutex, and the test below has to know which deadline ran out.
            const auto deadline = m_deadline;
            // A timeout alone proves nothing: the call may have returned, or another may have
            // begun, before the mutex was taken again. Say one call is due at 3.0 s and returns
            // early, and the next is armed at 2.9 s and due at 5.9 s. A timeout at 3.0 s then
            // finds m_deadline changed and the loop waits for 5.9 s.
            if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout && m_armed && m_deadline == deadline) {
                // The mutex is still held here, so m_what cannot change while it is printed. The
                // flush comes before abort(), which need not write out buffered output.
                std::fprintf(stderr, "FAIL! %s: no answer after %lld ms (a loop, or a crash reported below)\n",
                             m_what.constData(),
                             static_cast<long long>(Test::scaled(std::chrono::seconds(3)).count()));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    QByteArray m_what;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_stop = false;
    // Keep this member last: members are initialised in the order they are declared, and the
    // thread uses the ones above as soon as it starts.
    std::thread m_thread;
};

template<typename Call>
auto watched(const QByteArray &what, Call &&call)
{
    // A static in a function template exists once for each instantiation, and each lambda
    // expression has its own type. So each place that calls watched() gets its own Watchdog and
    // thread on first use, kept until the program exits, and a loop around one call site goes on
    // using the same one.
    static Watchdog dog;
    return dog(what, std::forward<Call>(call));
}

const char *boundaryName(QAccessible::TextBoundaryType type)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new boundary type. The "?" after the switch serves values outside the enumeration.
    switch (type) {
    case QAccessible::CharBoundary: return "char";
    case QAccessible::WordBoundary: return "word";
    case QAccessible::SentenceBoundary: return "sentence";
    case QAccessible::ParagraphBoundary: return "paragraph";
    case QAccessible::LineBoundary: return "line";
    case QAccessible::NoBoundary: return "none";
    }
    return "?";
}

constexpr QAccessible::TextBoundaryType boundaries[] = {QAccessible::CharBoundary,      QAccessible::WordBoundary,
                                                        QAccessible::SentenceBoundary,  QAccessible::ParagraphBoundary,
                                                        QAccessible::LineBoundary,      QAccessible::NoBoundary};

// Qt's own default boundaries over a plain text, to compare with where they end.
class QtDefaultText : public QAccessibleTextInterface {
public:
    // Only the pure virtual functions are filled in. textBeforeOffset, textAtOffset and
    // textAfterOffset are left as Qt wrote them and work through text() and characterCount(),
    // which is what makes this class a reference for the guarded answers.
    explicit QtDefaultText(QString text) : m_text(std::move(text)) {}
    void selection(int, int *s, int *e) const override { *s = *e = -1; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // The order is tested first because mid() takes a length of -1 to mean the rest of the string:
    // text(3, 2) would otherwise give everything from 3 on instead of nothing.
    QString text(int s, int e) const override { return s <= e ? m_text.mid(s, e - s) : QString(); }
    int characterCount() const override { return int(m_text.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *s, int *e) const override
    {
        *s = *e = -1;
        return {};
    }

private:
    QString m_text;
};

// Where Qt's walk for the item at an offset would stop looking back: before the text
// (the offset begins no item and nothing before it does) or at its end (an item starts
// there), Qt 6.4 then walks on for good.
bool qtFindsItemAt(QAccessible::TextBoundaryType type, const QString &text, int offset)
{
    // Only words and sentences are looked up by walking back to the start of an item, so for the
    // other boundary types Qt's answer can always be compared.
    if (type != QAccessible::WordBoundary && type != QAccessible::SentenceBoundary)
        return true;
    if (offset == -1)
        offset = int(text.size());
    // Qt's default returns empty for these offsets before it starts to walk, so there is an answer
    // to compare with. The offset -1 has already become the text's length above and does not count
    // as negative here.
    if (text.isEmpty() || offset < 0 || offset > text.size())
        return true;
    QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                 : QTextBoundaryFinder::Sentence,
                               text);
    finder.setPosition(offset);
    // Steps back until a boundary begins or ends an item. In "show ip route", offset 6 is inside
    // "ip" and no boundary, so the finder moves to 5, where "ip" starts, and stops. In " ip  route
    // ", offset 0 is a boundary but no item starts or ends there, and the step back gives -1,
    // which ends the loop too.
    do {
        if (finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem))
            break;
    } while (finder.toPreviousBoundary() > 0);
    // Position 0 counts as found, -1 does not, and neither does the text's length. For "show ip
    // route" at offset 13 the finder stops at once, because "route" ends there, and position 13 is
    // not below the size 13, so the result is false.
    return finder.position() >= 0 && finder.position() < text.size();
}

// The window owns the widgets through Qt's parent links, so target is a borrowed pointer that dies
// with it. Keep the whole Made alive for as long as the target or its accessible interface is in
// use.
struct Made {
    std::unique_ptr<QWidget> window;
    QWidget *target = nullptr;
};

// One of each kind of widget the screens make that has a text, shown in a window.
Made makeTextWidget(const QString &kind, const QString &text)
{
    // A kind without a branch below leaves target null, so every name used in a data table that
    // feeds this function needs one. Some branches leave the given text out or use it only as a
    // prefix or suffix.
    Made made{std::make_unique<QWidget>(), nullptr};
    auto *column = new QVBoxLayout(made.window.get());
    if (kind == u"line edit" || kind == u"password" || kind == u"read-only") {
        auto *edit = new QLineEdit(text);
        edit->setEchoMode(kind == u"password" ? QLineEdit::Password : QLineEdit::Normal);
        edit->setReadOnly(kind == u"read-only");
        made.target = edit;
    } else if (kind == u"spin box") {
        auto *spin = new QSpinBox;
        // The range has to be set before the value: a new QSpinBox ends at 99 and would cut 12345
        // down to that. With the suffix " s" the text a reader gets is "12345 s", seven characters
        // long.
        spin->setRange(0, 99999);
        spin->setValue(12345);
        spin->setSuffix(text);
        made.target = spin;
    } else if (kind == u"double spin box") {
        auto *spin = new QDoubleSpinBox;
        spin->setValue(12.5);
        spin->setPrefix(text);
        made.target = spin;
    } else if (kind == u"date edit") {
        made.target = new QDateEdit(QDate(2026, 12, 17));
    } else if (kind == u"editable combo box") {
        auto *combo = new QComboBox;
        combo->setEditable(true);
        combo->addItem(text);
        column->addWidget(combo);
        // The target is the line edit inside the combo box, so the combo box goes into the layout
        // and the function returns early. Reaching the common addWidget below would take the line
        // edit out of its combo box.
        made.target = combo->lineEdit();
        made.window->show();
        return made;
    } else if (kind == u"text edit") {
        auto *edit = new QTextEdit;
        edit->setPlainText(text);
        made.target = edit;
    } else if (kind == u"plain text edit") {
        made.target = new QPlainTextEdit(text);
    } else if (kind == u"text browser") {
        auto *browser = new QTextBrowser;
        browser->setPlainText(text);
        made.target = browser;
    }
    column->addWidget(made.target);
    made.window->show();
    return made;
}

QByteArray callName(const QString &kind, const char *call, int offset, QAccessible::TextBoundaryType type)
{
    // The first arg() fills %1 and %2 in one pass, so a percent sign in either name would not be
    // taken for a place marker. The next two fill %3 and %4, giving for example "line edit:
    // textAtOffset(-1, word)".
    return QStringLiteral("%1: %2(%3, %4)").arg(kind, QLatin1StringView(call)).arg(offset).arg(
                                                 QLatin1StringView(boundaryName(type)))
        .toUtf8();
}

// A state as bits, less where the keyboard focus is (the two windows take it in turn).
quint64 bits(QAccessible::State state)
{
    // Both flags depend on which window has the focus at that moment, and of two windows shown
    // together only one can have it. They are cleared in the by-value copy, so the caller's state
    // is untouched.
    state.focused = false;
    state.active = false;
    quint64 value = 0;
    // State is a structure of bit fields without a comparison of its own, so its bytes are copied
    // into an integer. Taking the smaller of the two sizes keeps the copy inside both objects, and
    // bytes that are not filled stay zero.
    std::memcpy(&value, &state, std::min(sizeof value, sizeof state));
    return value;
}

} // namespace

// Stands where Qt's AT-SPI adaptor stands, as it behaves, on the widgets' interfaces:
// it walks a character range as given (here it only notes it), never answers the bounded
// ranges or the application's id, sends an error for the object's path where an action
// index, cell or interface is missing, reads arguments by position and reads the cell a
// table does not have (the program ends there), and sizes an inserted text to the length
// given.
class AdaptorStandIn : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return QString(); }
    // Returning false makes QtDBus send an error to the caller; returning true without a reply
    // leaves the caller waiting until its timeout. qFatal marks the calls that must not get this
    // far, so a guard that lets one through ends the test program with a message.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Recorded before anything is decided, so the test can compare the arguments even for
        // calls that are refused or left unanswered below. A call answered in front of the adaptor
        // leaves this list empty.
        seen = message.arguments();
        // Arguments are read by position with no check of their type: a wrong type is converted by
        // QVariant, while a missing one ends the program.
        const auto arg = [&](int i) {
            if (i >= seen.size())
                qFatal("the adaptor reads argument %d of %s, past the %lld given", i,
                       qPrintable(message.member()), static_cast<long long>(seen.size()));
            return seen.at(i);
        };
        const auto reply = [&](const QVariant &value) { return connection.send(message.createReply(value)); };
        // The last part of the path is either "root", for the application object, or the number
        // QAccessible::uniqueId gave the interface. The test builds its paths the same way.
        QAccessibleInterface *target = message.path().endsWith(QLatin1String("/root"))
                                           ? QAccessible::queryAccessibleInterface(qApp)
                                           : QAccessible::accessibleInterface(
                                                 message.path().section(QLatin1Char('/'), -1).toUInt());
        if (!target)
            return false;
        QString interface = message.interface();
        QString member = message.member();
        // A property becomes a call named after it: "Get" with "Name" turns into GetName, and
        // "Set" with "TextContents" into SetTextContents. The arguments are not shifted, so arg(0)
        // is still the interface name in the code below. GetAll carries one argument only and ends
        // the program at arg(1).
        if (interface == QLatin1String("org.freedesktop.DBus.Properties")) {
            interface = arg(0).toString();
            member += arg(1).toString();
        }
        // Handled but never answered. The caller gets a reply only if something in front of the
        // adaptor sends it.
        if (member == QLatin1String("SetId"))
            return true;
        for (const char *absent : {"GetAccessibleId", "GetAtspiVersion"}) {
            if (member == QLatin1String(absent))
                return false;
        }
        if (member == QLatin1String("GetLocale") && interface == QLatin1String("org.a11y.atspi.Accessible"))
            return false;
        if (interface == QLatin1String("org.a11y.atspi.Action")) {
            // Widgets with a value get two more actions after their own, so the valid indexes run
            // up to the length of this joined list and not of the widget's own list. A null action
            // interface counts as an empty list.
            QStringList names = target->actionInterface() ? target->actionInterface()->actionNames() : QStringList();
            if (target->valueInterface())
                names << QAccessibleActionInterface::increaseAction() << QAccessibleActionInterface::decreaseAction();
            if (member == QLatin1String("GetNActions"))
                return reply(QVariant::fromValue(QDBusVariant(int(names.size()))));
            // Read only after GetNActions has been answered, because that request has no index to
            // give. GetLocalizedName is refused even for a valid index, and DoAction replies true
            // without performing the action.
            const int index = arg(0).toInt();
            if (member == QLatin1String("GetLocalizedName") || index < 0 || index >= names.size())
                return false;
            return member == QLatin1String("DoAction") ? reply(true) : reply(names.at(index));
        }
        if (interface == QLatin1String("org.a11y.atspi.Table")) {
            // An object with neither interface gets an error. A table cell passes this test,
            // though it has no table, and then meets the qFatal below, so a cell asked as a table
            // has to be stopped before it arrives here.
            if (!target->tableInterface() && !target->tableCellInterface())
                return false;
            QAccessibleTableInterface *table = target->tableInterface();
            if (!table)
                qFatal("the adaptor reads the table of %s, which has none", qPrintable(message.path()));
            const auto cell = [&](int row, int column) {
                QAccessibleInterface *found = table->cellAt(row, column);
                if (!found)
                    qFatal("the adaptor reads cell (%d, %d), which the table does not have", row, column);
                return found->tableCellInterface();
            };
            if (member == QLatin1String("GetAccessibleAt")) {
                const int row = arg(0).toInt();
                const int column = arg(1).toInt();
                if (row < 0 || column < 0 || row >= table->rowCount() || column >= table->columnCount())
                    return false;
            } else if (member == QLatin1String("GetIndexAt")) {
                if (!table->cellAt(arg(0).toInt(), arg(1).toInt()))
                    return false;
            } else if (member == QLatin1String("GetRowExtentAt")) {
                return reply(cell(arg(0).toInt(), arg(1).toInt())->rowExtent());
            } else if (member == QLatin1String("IsSelected")) {
                return reply(cell(arg(0).toInt(), arg(1).toInt())->isSelected());
            } else if (member == QLatin1String("GetRowAtIndex")) {
                if (arg(0).toInt() >= 0 && !target->child(arg(0).toInt()))
                    return false;
            } else if (member == QLatin1String("GetRowColumnExtentsAtIndex") && table->columnCount() > 0) {
                // The index is split by the column count, tested above to be positive so that the
                // division is defined. In a table of 2 by 2, index 4 becomes row 2, column 0, and
                // index -1 becomes row 0, column -1. Neither cell exists, and cell() ends the
                // program.
                const int index = arg(0).toInt();
                cell(index / table->columnCount(), index % table->columnCount());
            }
            // A placeholder for table calls that got through the checks. It is a plain string
            // whatever the member, so a reply with the proper signature, such as "i" or "(so)",
            // shows that the answer was made in front of the adaptor.
            return reply(QString());
        }
        if (member == QLatin1String("GetCharacterAtOffset")) {
            int start = 0;
            int end = 0;
            const QString found =
                target->textInterface()->textAtOffset(arg(0).toInt(), QAccessible::CharBoundary, &start, &end);
            // Only the first byte of the character in the local 8-bit encoding is sent. For U+63D0
            // in UTF-8 that is the first of three bytes and not the code point, so the expected
            // answer 0x63D0 cannot come from here.
            return reply(int(*qPrintable(found)));
        }
        if (member == QLatin1String("InsertText")) {
            QString text = arg(1).toString();
            // The given length decides what is inserted: 99 would stretch "abc" far beyond its
            // three characters and -1 would leave it empty. The length has to be put right in
            // front of the adaptor for the whole "abc" to go in.
            text.resize(arg(2).toInt());
            target->editableTextInterface()->insertText(arg(0).toInt(), text);
            return reply(true);
        }
        if (member == QLatin1String("GetBoundedRanges"))
            return true;
        if (member == QLatin1String("GetStringAtOffset") || member == QLatin1String("ScrollTo"))
            return false;
        // Coordinate type 1 asks for a point relative to the window. The type is read only for
        // this member, so other calls may come with fewer than three arguments.
        if (member == QLatin1String("GetOffsetAtPoint") && arg(2).toUInt() == 1 && !target->window())
            qFatal("the adaptor reads the window of %s, which has none", qPrintable(message.path()));
        // The value is not used. Reading it makes a GetText without both ends of its range stop
        // the program, as reading the real arguments would.
        if (member == QLatin1String("GetText"))
            arg(1);
        if (member == QLatin1String("SetTextContents")) {
            target->editableTextInterface()->replaceText(0, target->textInterface()->characterCount(),
                                                         arg(0).toString());
            return reply(true);
        }
        // The one reply here with four integers. Since the range itself is not walked, the test
        // judges this call by the first two values in seen.
        if (member == QLatin1String("GetRangeExtents"))
            return connection.send(message.createReply(QVariantList{0, 0, 0, 0}));
        return reply(QString());
    }
    // The arguments of the latest call that reached the adaptor; each new call replaces them.
    QList<QVariant> seen;
};

// What a screen reader asks of the widgets, with every offset, index, point and value
// it could pass: each call answers, in bounded time, without reading out of range. Qt
// 6.4's own interfaces looped for good on the word or sentence at the end of a line
// edit's text (and at its start, after a space), divided by zero for a list whose model
// was cleared, and grew a line edit's text to an offset past its end.
class AccessibleGuardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Runs once before the first test method, so the widgets the methods build get their
        // interfaces with the guards in place. The exception is the stretch in keepsQtsOwnAnswers
        // between removing the guards and installing them again.
        installAccessibleScrollAreas();
        installAccessibleGuards();
    }

    void textAnswersEveryOffset_data()
    {
        // The texts are chosen for their edges: a word, a space or a full stop at the end, spaces
        // at the start, no characters at all, nothing but spaces, and characters outside Latin.
        // For the spin boxes the text is a suffix or prefix, and the date edit does not use it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        const QString command = QStringLiteral("show ip route");
        QTest::newRow("line edit, the caret after a word") << QStringLiteral("line edit") << command;
        QTest::newRow("line edit, one word") << QStringLiteral("line edit") << QStringLiteral("hello");
        QTest::newRow("line edit, a space first") << QStringLiteral("line edit") << QStringLiteral(" ip  route ");
        QTest::newRow("line edit, sentences") << QStringLiteral("line edit") << QStringLiteral("First. Second!  ");
        QTest::newRow("line edit, Chinese") << QStringLiteral("line edit") << QStringLiteral("提問：什麼是 OSPF？");
        QTest::newRow("line edit, empty") << QStringLiteral("line edit") << QString();
        QTest::newRow("line edit, 2000 spaces") << QStringLiteral("line edit") << QString(2000, u' ');
        QTest::newRow("read-only line edit") << QStringLiteral("read-only") << command;
        QTest::newRow("password") << QStringLiteral("password") << QStringLiteral("secret words");
        QTest::newRow("editable combo box") << QStringLiteral("editable combo box") << command;
        QTest::newRow("spin box") << QStringLiteral("spin box") << QStringLiteral(" s");
        QTest::newRow("double spin box") << QStringLiteral("double spin box") << QStringLiteral(". ");
        QTest::newRow("date edit") << QStringLiteral("date edit") << QString();
        QTest::newRow("text edit") << QStringLiteral("text edit") << QStringLiteral("First line.\nsecond ");
        QTest::newRow("plain text edit") << QStringLiteral("plain text edit") << QStringLiteral(" ip\n\nroute");
        QTest::newRow("text browser") << QStringLiteral("text browser") << command;
    }
    void textAnswersEveryOffset()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        Made made = makeTextWidget(kind, text);
        QVERIFY(QTest::qWaitForWindowExposed(made.window.get()));
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(made.target);
        QVERIFY(access);
        QAccessibleTextInterface *reader = access->textInterface();
        QVERIFY(reader);
        const int length = reader->characterCount();
        const QString all = reader->text(0, length);
        const bool hidden = kind == u"password";
        // A password field must give no text even though it has content, so an empty result is
        // right in two cases: the kind is hidden or the length is zero. Every other kind must
        // return something.
        QCOMPARE(all.isEmpty(), hidden || length == 0);
        // Line edits and spin boxes answer with Qt's default boundaries over their text.
        const bool lineLike = kind.contains(u"spin") || kind.contains(u"line") || kind == u"read-only"
                              || kind == u"date edit" || kind == u"editable combo box";
        const QtDefaultText qt(all);
        const int caret = reader->cursorPosition();

        // Both integer limits, the two special offsets -1 and -2, and both sides of each end of
        // the text. For "hello" the middle values are 0, 1, 2, 4, 5 and 6. For an empty text some
        // values occur twice, which does no harm.
        const QList<int> offsets = {INT_MIN, -2, -1, 0, 1, length / 2, length - 1, length, length + 1, INT_MAX};
        for (const QAccessible::TextBoundaryType type : boundaries) {
            for (const int offset : offsets) {
                for (const char *call : {"textBeforeOffset", "textAtOffset", "textAfterOffset"}) {
                    // No proper answer contains -7, so an output that was never written can be
                    // told from a real -1, which is what the password case requires for both ends.
                    int start = -7;
                    int end = -7;
                    const QString got = watched(callName(kind, call, offset, type), [&] {
                        // The fifth and sixth characters tell the three names apart:
                        // "textBeforeOffset" has B, "textAtOffset" has At and "textAfterOffset"
                        // has Af. The same test is repeated below for Qt's side of the comparison.
                        if (call[4] == 'B')
                            return reader->textBeforeOffset(offset, type, &start, &end);
                        if (call[4] == 'A' && call[5] == 't')
                            return reader->textAtOffset(offset, type, &start, &end);
                        return reader->textAfterOffset(offset, type, &start, &end);
                    });
                    const QByteArray where = callName(kind, call, offset, type);
                    if (!got.isEmpty()) {
                        QVERIFY2(start >= 0 && start <= end && end <= length, where);
                        QVERIFY2(got == all.mid(start, end - start), where);
                    }
                    // A password must not give away where its words begin and end either, so both
                    // ends have to be -1 and not only the text empty. Nothing is left to compare
                    // with Qt after that.
                    if (hidden) {
                        QVERIFY2(got.isEmpty() && start == -1 && end == -1, where);
                        continue;
                    }
                    if (!lineLike)
                        continue;
                    // Where Qt's own answer ends, it is the answer.
                    const int asked = offset == -2 ? caret : offset;
                    // Only textAtOffset makes the walk that qtFindsItemAt predicts, so the other
                    // two calls are always compared with Qt. Where the walk would not end, a fixed
                    // answer is expected: for "show ip route", the word at 13 is empty with the
                    // range 13 to 13, and for " ip  route ", the word at 0 starts at 0 and ends
                    // beyond it.
                    if (call[4] != 'A' || call[5] != 't' || qtFindsItemAt(type, all, asked)) {
                        int qtStart = -7;
                        int qtEnd = -7;
                        // The offset passed is asked and not offset: -2 stands for the caret in
                        // the guarded interfaces, and QtDefaultText has no caret of its own to put
                        // in its place.
                        const QString qtGot = watched(where + " (Qt's own)", [&] {
                            if (call[4] == 'B')
                                return qt.QAccessibleTextInterface::textBeforeOffset(asked, type, &qtStart, &qtEnd);
                            if (call[4] == 'A' && call[5] == 't')
                                return qt.QAccessibleTextInterface::textAtOffset(asked, type, &qtStart, &qtEnd);
                            return qt.QAccessibleTextInterface::textAfterOffset(asked, type, &qtStart, &qtEnd);
                        });
                        QVERIFY2(got == qtGot && start == qtStart && end == qtEnd,
                                 where + ": " + got.toUtf8() + " " + QByteArray::number(start) + ".."
                                     + QByteArray::number(end) + ", Qt: " + qtGot.toUtf8() + " "
                                     + QByteArray::number(qtStart) + ".." + QByteArray::number(qtEnd));
                    } else if (asked == -1 || asked == length) {
                        // The item starting at the end is empty.
                        QVERIFY2(got.isEmpty() && start == length && end == length, where);
                    } else {
                        // Nothing before the offset begins an item: the item runs from the start.
                        QVERIFY2(start == 0 && end > asked, where);
                    }
                }
            }
        }

        // Ranges, points and positions outside the text change nothing and read nothing.
        const QString before = access->text(QAccessible::Value);
        // A QCOMPARE that fails in here returns from the lambda only. The failure is recorded and
        // the rest of this batch is skipped, but the test method goes on with the comparisons
        // after it.
        watched("odd ranges", [&] {
            // A range that reaches over both ends is cut to the whole text, while a reversed one
            // is empty and is not turned round. For a password both are empty.
            QCOMPARE(reader->text(INT_MIN, INT_MAX), all);
            QCOMPARE(reader->text(INT_MAX, INT_MIN), QString());
            QCOMPARE(reader->text(length, length + 1), QString());
            for (const int offset : {INT_MIN, -1, length, INT_MAX})
                QCOMPARE(reader->characterRect(offset), QRect());
            for (const QPoint point : {QPoint(INT_MIN, INT_MIN), QPoint(INT_MAX, INT_MAX), QPoint(INT_MIN, 0)})
                reader->offsetAtPoint(point);
            int start = 0;
            int end = 0;
            for (const int offset : {INT_MIN, -2, -1, length + 1, INT_MAX})
                reader->attributes(offset, &start, &end);
            for (const int index : {INT_MIN, -1, 1, INT_MAX})
                reader->selection(index, &start, &end);
            // These calls may move the caret or change the selection within the text. Only the
            // value and the character count are compared afterwards, so where the caret ends up is
            // not fixed by this test.
            reader->setCursorPosition(INT_MAX);
            reader->setCursorPosition(INT_MIN);
            reader->setSelection(0, INT_MIN, INT_MAX);
            reader->setSelection(INT_MAX, 0, length);
            reader->addSelection(-1, INT_MAX);
            reader->removeSelection(INT_MAX);
            reader->removeSelection(-1);
            reader->scrollToSubstring(INT_MIN, INT_MAX);
            // A position outside the text has to refuse the whole edit instead of being moved to
            // the nearest end, or the value compared below would differ. That includes -2, which
            // means the caret when reading but not here, and a range that starts validly at length
            // and ends past it.
            if (QAccessibleEditableTextInterface *editor = access->editableTextInterface()) {
                editor->insertText(INT_MAX, QStringLiteral("x"));
                editor->insertText(-2, QStringLiteral("x"));
                editor->deleteText(-2, 0);
                editor->deleteText(INT_MIN, INT_MAX);
                editor->deleteText(1, 0);
                editor->replaceText(INT_MIN, INT_MAX, QStringLiteral("x"));
                editor->replaceText(length, length + 2, QStringLiteral("x"));
            }
        });
        QCOMPARE(access->text(QAccessible::Value), before);
        QCOMPARE(reader->characterCount(), length);
        // Within the text the reader still edits.
        if (QAccessibleEditableTextInterface *editor = access->editableTextInterface(); editor && kind == u"line edit") {
            // The offset equal to the length is the last valid place to insert, so this would fail
            // if the guard refused one position too many. On the empty text it takes the count
            // from 0 to 1.
            editor->insertText(length, QStringLiteral("!"));
            QCOMPARE(reader->characterCount(), length + 1);
            QCOMPARE(reader->text(length, length + 1), QStringLiteral("!"));
        }
    }

    // Every index, row, column, point and value a reader can pass, on the widgets with
    // children or values.
    void indexesAndValuesAnswer_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"list of a cleared model", "list with no model", "table of a cleared model",
                                 "list widget", "table widget", "tree widget", "combo box list", "calendar",
                                 "menu", "menu bar", "tab bar", "slider", "spin box", "double spin box"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void indexesAndValuesAnswer()
    {
        QFETCH(QString, kind);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        QWidget *target = nullptr;
        if (kind.contains(u"cleared model")) {
            auto *model = new QStandardItemModel(&window);
            model->appendRow(new QStandardItem(QStringLiteral("R1")));
            QAbstractItemView *view = kind.startsWith(u"list") ? static_cast<QAbstractItemView *>(new QListView)
                                                                : new QTableView;
            // The order matters: the view is given its model, its first child is asked for so that
            // an accessible object for the row exists, and only then is the model cleared. clear()
            // removes the columns as well as the rows, which leaves a column count of zero.
            view->setModel(model);
            column->addWidget(view);
            // The reader has seen the row; then the model is emptied.
            QAccessible::queryAccessibleInterface(view)->child(0);
            model->clear();
            target = view;
        } else if (kind == u"list with no model") {
            target = new QListView;
        } else if (kind == u"list widget") {
            auto *list = new QListWidget;
            list->addItems({QStringLiteral("R1"), QStringLiteral("R2")});
            target = list;
        } else if (kind == u"table widget") {
            // Only one of the four cells gets an item, so cells without one are covered too.
            auto *table = new QTableWidget(2, 2);
            table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("R1")));
            target = table;
        } else if (kind == u"tree widget") {
            auto *tree = new QTreeWidget;
            auto *top = new QTreeWidgetItem(tree, {QStringLiteral("Routing")});
            new QTreeWidgetItem(top, {QStringLiteral("OSPF")});
            // Expanded so that the inner row is visible and takes part in the child indexes along
            // with the top one.
            tree->expandAll();
            target = tree;
        } else if (kind == u"combo box list") {
            auto *combo = new QComboBox;
            combo->addItems({QStringLiteral("English"), QStringLiteral("中文")});
            column->addWidget(combo);
            // The list belongs to the combo box's popup and already has a parent, so the combo box
            // goes into the layout in its place. The calendar's table below is handled the same
            // way.
            target = combo->view();
        } else if (kind == u"calendar") {
            auto *calendar = new QCalendarWidget;
            column->addWidget(calendar);
            target = calendar->findChild<QTableView *>();
        } else if (kind == u"menu") {
            auto *menu = new QMenu(&window);
            menu->addAction(QStringLiteral("Open"));
            menu->addSeparator();
            menu->addMenu(QStringLiteral("More"))->addAction(QStringLiteral("Close"));
            target = menu;
        } else if (kind == u"menu bar") {
            auto *bar = new QMenuBar;
            bar->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Quit"));
            target = bar;
        } else if (kind == u"tab bar") {
            auto *tabs = new QTabBar;
            tabs->addTab(QStringLiteral("Labs"));
            tabs->addTab(QStringLiteral("Notes"));
            target = tabs;
        } else if (kind == u"slider") {
            auto *slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, 10);
            slider->setValue(5);
            target = slider;
        } else if (kind == u"spin box") {
            target = new QSpinBox;
        } else {
            target = new QDoubleSpinBox;
        }
        QVERIFY(target);
        // Targets that already have a parent stay where they are: the popup list, the calendar's
        // table, the views with a cleared model and the menu. Only free widgets are put into the
        // window, which then owns them.
        if (!target->parentWidget())
            column->addWidget(target);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(target);
        QVERIFY(access);
        const QByteArray name = kind.toUtf8();
        const int count = watched(name + ": childCount", [&] { return access->childCount(); });
        // The count itself is the first index that must give null. For an empty list that is 0, so
        // there index 0 is refused as well.
        for (const int index : {INT_MIN, -2, -1, count, count + 1, INT_MAX})
            QVERIFY2(!watched(name + ": child(" + QByteArray::number(index) + ")", [&] { return access->child(index); }),
                     name + ": child " + QByteArray::number(index));
        // Goes both ways: each child has to exist and to be found again at the index it was
        // fetched with. This also holds for entries such as the separator in the menu.
        for (int index = 0; index < count; ++index) {
            QAccessibleInterface *child = watched(name + ": child", [&] { return access->child(index); });
            QVERIFY(child);
            QCOMPARE(watched(name + ": indexOfChild", [&] { return access->indexOfChild(child); }), index);
        }
        QCOMPARE(watched(name + ": indexOfChild(null)", [&] { return access->indexOfChild(nullptr); }), -1);
        for (const QPoint point : {QPoint(INT_MIN, INT_MIN), QPoint(INT_MAX, INT_MAX), QPoint(-1, -1), QPoint(INT_MAX, 0)})
            QVERIFY(!watched(name + ": childAt", [&] { return access->childAt(point.x(), point.y()); }));

        if (QAccessibleTableInterface *table = access->tableInterface()) {
            const int rows = table->rowCount();
            const int columns = table->columnCount();
            for (const int row : {INT_MIN, -1, 0, rows, INT_MAX}) {
                for (const int col : {INT_MIN, -1, 0, columns, INT_MAX}) {
                    // Only cells outside the table are held to a result, namely null. With no rows
                    // or no columns every pair is outside, the pair (0, 0) included.
                    const bool inside = row >= 0 && row < rows && col >= 0 && col < columns;
                    QAccessibleInterface *cell = watched(name + ": cellAt", [&] { return table->cellAt(row, col); });
                    QVERIFY2(inside || !cell, name + ": cellAt " + QByteArray::number(row) + ","
                                                  + QByteArray::number(col));
                }
                // The same number is tried as a row and as a column, which is why it is checked
                // against rows in one place and columns in the other. Valid numbers are not used
                // to select, so the selection stays as it was; the descriptions and selection
                // queries only have to return.
                watched(name + ": rows", [&] {
                    table->rowDescription(row);
                    table->columnDescription(row);
                    table->isRowSelected(row);
                    table->isColumnSelected(row);
                    if (row < 0 || row >= rows) {
                        QVERIFY(!table->selectRow(row));
                        QVERIFY(!table->unselectRow(row));
                    }
                    if (row < 0 || row >= columns) {
                        QVERIFY(!table->selectColumn(row));
                        QVERIFY(!table->unselectColumn(row));
                    }
                });
            }
        }

        if (QAccessibleValueInterface *value = access->valueInterface()) {
            const double low = value->minimumValue().toDouble();
            const double high = value->maximumValue().toDouble();
            const QVariant start = value->currentValue();
            // None of these is a number that could be put into the range: a NaN compares false
            // with both limits, an infinity has no finite value, and the string does not convert.
            // Each must leave the current value exactly as it was.
            for (const QVariant &odd : {QVariant(std::numeric_limits<double>::quiet_NaN()),
                                        QVariant(std::numeric_limits<double>::infinity()),
                                        QVariant(-std::numeric_limits<double>::infinity()),
                                        QVariant(QStringLiteral("route"))}) {
                watched(name + ": setCurrentValue", [&] { value->setCurrentValue(odd); });
                QCOMPARE(value->currentValue(), start);
            }
            // Finite numbers far beyond the range may be cut to a limit or ignored; both pass, as
            // long as the result lies between low and high. For the slider from 0 to 10 standing
            // at 5, the call with 1e300 may end in 5 or 10. Four times INT_MAX, 8589934588, is
            // included because it does not fit an int, and converting it directly would be
            // undefined.
            for (const double far : {1e300, -1e300, double(INT_MAX) * 4}) {
                watched(name + ": setCurrentValue", [&] { value->setCurrentValue(far); });
                const double now = value->currentValue().toDouble();
                QVERIFY2(now >= low && now <= high, name + ": " + QByteArray::number(now));
            }
        }
    }

    // Names, roles, states, actions and counts are Qt's own, as before.
    void keepsQtsOwnAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"line edit", "password", "read-only", "spin box", "double spin box", "date edit",
                                 "text edit", "plain text edit", "text browser"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void keepsQtsOwnAnswers()
    {
        QFETCH(QString, kind);
        // Qt keeps the interface it has once made for an object, so the order here decides which
        // kind each widget gets. The first widget is built and asked while the guards are off, and
        // it goes on using Qt's interface after they are back. The second is built and asked with
        // the guards on.
        removeAccessibleGuards();
        Made qtMade = makeTextWidget(kind, QStringLiteral("show ip route"));
        QAccessibleInterface *qt = QAccessible::queryAccessibleInterface(qtMade.target);
        installAccessibleGuards();
        Made made = makeTextWidget(kind, QStringLiteral("show ip route"));
        QAccessibleInterface *ours = QAccessible::queryAccessibleInterface(made.target);
        QVERIFY(qt && ours);
        // Both windows must be on screen before the states are compared, since visibility is part
        // of the state.
        QVERIFY(QTest::qWaitForWindowExposed(made.window.get()));
        QVERIFY(QTest::qWaitForWindowExposed(qtMade.window.get()));
        QCOMPARE(ours->role(), qt->role());
        QCOMPARE(bits(ours->state()), bits(qt->state()));
        for (const QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                          QAccessible::Help, QAccessible::Accelerator})
            QCOMPARE(ours->text(t), qt->text(t));
        QCOMPARE(ours->childCount(), qt->childCount());
        QCOMPARE(bool(ours->actionInterface()), bool(qt->actionInterface()));
        if (qt->actionInterface())
            QCOMPARE(ours->actionInterface()->actionNames(), qt->actionInterface()->actionNames());
        // Whether an interface exists is compared before what it answers: readers choose their
        // calls by it, so a guard must neither add nor drop one. The calls inside each condition
        // then rely on both sides having it.
        QCOMPARE(bool(ours->editableTextInterface()), bool(qt->editableTextInterface()));
        QCOMPARE(bool(ours->valueInterface()), bool(qt->valueInterface()));
        if (qt->valueInterface()) {
            QCOMPARE(ours->valueInterface()->currentValue(), qt->valueInterface()->currentValue());
            QCOMPARE(ours->valueInterface()->maximumValue(), qt->valueInterface()->maximumValue());
        }
        QVERIFY(qt->textInterface() && ours->textInterface());
        QCOMPARE(ours->textInterface()->characterCount(), qt->textInterface()->characterCount());
        QCOMPARE(ours->textInterface()->cursorPosition(), qt->textInterface()->cursorPosition());
        QCOMPARE(ours->textInterface()->text(0, 4), qt->textInterface()->text(0, 4));
        int start = 0;
        int end = 0;
        int qtStart = 0;
        int qtEnd = 0;
        // Offset 1 lies inside the first word, where Qt's walk back finds an item, so Qt's answer
        // can be asked for here without watched().
        QCOMPARE(ours->textInterface()->textAtOffset(1, QAccessible::WordBoundary, &start, &end),
                 qt->textInterface()->textAtOffset(1, QAccessible::WordBoundary, &qtStart, &qtEnd));
        QCOMPARE(start, qtStart);
        QCOMPARE(end, qtEnd);
        // The two widgets live in different windows, so their parents cannot be equal. Where Qt's
        // parent is its own window, the guarded widget must have its own window as parent; in any
        // other case the expected value is the parent it has.
        QCOMPARE(ours->parent()->object(), qt->parent()->object() == qtMade.window.get()
                                               ? static_cast<QObject *>(made.window.get())
                                               : ours->parent()->object());
        // Asking again must give the same object, because readers hold on to interfaces and to the
        // ids that belong to them.
        QCOMPARE(QAccessible::queryAccessibleInterface(made.target), ours);

        // The interfaces go with their widgets (ASan sees what stays or goes twice).
        made.window.reset();
        qtMade.window.reset();
    }

    // On the accessibility bus, in front of the adaptor: the range it would walk offset
    // by offset is brought within the text first; an index, cell or interface the object
    // does not have, and arguments short of what the call reads, are answered at once as
    // AT-SPI's own bridge answers; other calls pass as they came.
    void busCallsReachTheAdaptorBounded_data()
    {
        // Each row names a target widget, the call to make and what to expect of the reply, of the
        // arguments passed on and of the line edit. An expectation left empty is not checked, so
        // an answer that is itself an empty string is written as a list holding one QString.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("signature"); // of the answer; an error's name when it is one
        QTest::addColumn<QVariantList>("answer"); // empty: not compared
        QTest::addColumn<QVariantList>("seen"); // what reached the adaptor; empty: not compared
        QTest::addColumn<QString>("textAfter"); // the line edit's; empty: not compared
        const QVariantList any;
        const QString text = QStringLiteral("Text");
        const QString range = QStringLiteral("GetRangeExtents");
        // The line edit holds "show ip route", 13 characters. A start below zero becomes 0, an end
        // of -1 or beyond the text becomes 13, and a range wholly past the end becomes 13 to 13.
        // The third argument is not compared, because only as many values are looked at as the row
        // lists.
        QTest::newRow("range from the lowest integer")
            << "edit" << text << range << QVariantList{INT_MIN, 1, 0u} << "iiii" << any << QVariantList{0, 1} << "";
        QTest::newRow("range to the highest integer")
            << "edit" << text << range << QVariantList{0, INT_MAX, 0u} << "iiii" << any << QVariantList{0, 13} << "";
        QTest::newRow("range to -1, the end")
            << "edit" << text << range << QVariantList{5, -1, 0u} << "iiii" << any << QVariantList{5, 13} << "";
        QTest::newRow("range past the end")
            << "edit" << text << range << QVariantList{20, 30, 0u} << "iiii" << any << QVariantList{13, 13} << "";
        QTest::newRow("range within the text")
            << "edit" << text << range << QVariantList{2, 4, 0u} << "iiii" << any << QVariantList{2, 4} << "";
        QTest::newRow("another call as it came") << "edit" << text << "GetText" << QVariantList{INT_MIN, INT_MAX}
                                                 << "s" << any << QVariantList{INT_MIN, INT_MAX} << "";
        QTest::newRow("bounded ranges") << "edit" << text << "GetBoundedRanges"
                                        << QVariantList{-1, -1, -1, -1, 0u, 0u, 0u} << "a(iisv)" << any << any << "";

        // A push button has two actions, "Press" and "SetFocus".
        const QString action = QStringLiteral("Action");
        QTest::newRow("do action past the last") << "button" << action << "DoAction" << QVariantList{2} << "b"
                                                 << QVariantList{false} << any << "";
        QTest::newRow("do action at the lowest integer") << "button" << action << "DoAction" << QVariantList{INT_MIN}
                                                         << "b" << QVariantList{false} << any << "";
        QTest::newRow("action name at -1") << "button" << action << "GetName" << QVariantList{-1} << "s"
                                           << QVariantList{QString()} << any << "";
        QTest::newRow("action name in the list") << "button" << action << "GetName" << QVariantList{0} << "s"
                                                 << QVariantList{QStringLiteral("Press")} << QVariantList{0} << "";
        QTest::newRow("action description past the last") << "button" << action << "GetDescription"
                                                           << QVariantList{2} << "s" << QVariantList{QString()}
                                                           << any << "";
        QTest::newRow("key binding at the highest integer") << "button" << action << "GetKeyBinding"
                                                            << QVariantList{INT_MAX} << "s"
                                                            << QVariantList{QString()} << any << "";
        QTest::newRow("localized action name in the list") << "button" << action << "GetLocalizedName"
                                                           << QVariantList{0} << "s"
                                                           << QVariantList{QStringLiteral("Press")} << any << "";
        QTest::newRow("localized action name past the last") << "button" << action << "GetLocalizedName"
                                                             << QVariantList{9} << "s" << QVariantList{QString()}
                                                             << any << "";

        // A table of two rows and two columns.
        const QString table = QStringLiteral("Table");
        QTest::newRow("row extent at row -1") << "table" << table << "GetRowExtentAt" << QVariantList{-1, 0} << "i"
                                              << QVariantList{0} << any << "";
        QTest::newRow("row extent past the last cell") << "table" << table << "GetRowExtentAt" << QVariantList{2, 2}
                                                       << "i" << QVariantList{0} << any << "";
        QTest::newRow("row extent of a cell") << "table" << table << "GetRowExtentAt" << QVariantList{1, 1} << "i"
                                              << QVariantList{1} << QVariantList{1, 1} << "";
        QTest::newRow("selected at the highest row") << "table" << table << "IsSelected" << QVariantList{INT_MAX, 0}
                                                     << "b" << QVariantList{false} << any << "";
        QTest::newRow("extents at index -1") << "table" << table << "GetRowColumnExtentsAtIndex" << QVariantList{-1}
                                             << "biiiib" << QVariantList{false, -1, -1, -1, -1, false} << any << "";
        QTest::newRow("extents past the last index") << "table" << table << "GetRowColumnExtentsAtIndex"
                                                     << QVariantList{4} << "biiiib"
                                                     << QVariantList{false, -1, -1, -1, -1, false} << any << "";
        QTest::newRow("cell past the last row") << "table" << table << "GetAccessibleAt" << QVariantList{2, 0}
                                                << "(so)" << any << any << "";
        QTest::newRow("index of a cell past the last column") << "table" << table << "GetIndexAt"
                                                              << QVariantList{0, 5} << "i" << QVariantList{-1}
                                                              << any << "";
        QTest::newRow("row of a child past the last") << "table" << table << "GetRowAtIndex" << QVariantList{100}
                                                      << "i" << QVariantList{-1} << any << "";
        QTest::newRow("a cell asked as a table") << "cell" << table << "GetNRows" << any
                                                 << "org.freedesktop.DBus.Error.UnknownInterface" << any << any << "";

        QTest::newRow("character at 0 in Chinese") << "chinese" << text << "GetCharacterAtOffset" << QVariantList{0}
                                                   << "i" << QVariantList{0x63D0} << any << "";
        QTest::newRow("character past the end") << "chinese" << text << "GetCharacterAtOffset" << QVariantList{2}
                                                << "i" << QVariantList{0} << any << "";
        QTest::newRow("string at an offset") << "edit" << text << "GetStringAtOffset" << QVariantList{0, 0u} << "sii"
                                             << QVariantList{QStringLiteral("s"), 0, 1} << any << "";
        QTest::newRow("string of an unknown granularity") << "edit" << text << "GetStringAtOffset"
                                                          << QVariantList{0, 99u} << "sii"
                                                          << QVariantList{QString(), -1, -1} << any << "";

        const QString editable = QStringLiteral("EditableText");
        QTest::newRow("insert with a length past the text")
            << "edit" << editable << "InsertText" << QVariantList{0, QStringLiteral("abc"), 99} << "b" << any << any
            << "abcshow ip route";
        QTest::newRow("insert with the length -1")
            << "edit" << editable << "InsertText" << QVariantList{0, QStringLiteral("abc"), -1} << "b" << any << any
            << "abcshow ip route";
        QTest::newRow("insert a part of the text")
            << "edit" << editable << "InsertText" << QVariantList{0, QStringLiteral("abc"), 1} << "b" << any << any
            << "ashow ip route";

        QTest::newRow("scroll to") << "button" << "Component" << "ScrollTo" << QVariantList{0u} << "b"
                                   << QVariantList{false} << any << "";

        // Short or wrong arguments, and properties that are calls.
        const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
        const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        QTest::newRow("text with no range") << "edit" << text << "GetText" << any << invalid << any << any << "";
        QTest::newRow("offset at a point with a string")
            << "edit" << text << "GetOffsetAtPoint" << QVariantList{QStringLiteral("x")} << invalid << any << any
            << "";
        // The expected error has to be made in front of the adaptor: joined as a property, GetAll
        // would read a second argument that is not there.
        QTest::newRow("all properties") << "edit" << properties << "GetAll"
                                        << QVariantList{QStringLiteral("org.a11y.atspi.Accessible")}
                                        << "org.freedesktop.DBus.Error.NotSupported" << any << any << "";
        QTest::newRow("a call asked as a property")
            << "edit" << properties << "Get"
            << QVariantList{QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("OffsetAtPoint")} << invalid << any
            << any << "";
        QTest::newRow("a property") << "edit" << properties << "Get"
                                    << QVariantList{QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")}
                                    << "s" << any << any << "";
        QTest::newRow("a call written as a property")
            << "edit" << properties << "Set"
            << QVariantList{QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("TextContents"),
                            QVariant::fromValue(QDBusVariant(QStringLiteral("x")))}
            << invalid << any << any << "show ip route";
        QTest::newRow("offset at a window point of a widget not shown")
            << "edit" << text << "GetOffsetAtPoint" << QVariantList{5, 5, 1u} << "i" << QVariantList{-1} << any << "";
        for (const char *name : {"AccessibleId", "Locale"}) {
            QTest::addRow("the value %s", name)
                << "edit" << properties << "Get"
                << QVariantList{QStringLiteral("org.a11y.atspi.Accessible"), QString::fromLatin1(name)} << "v" << any
                << any << "";
        }
        QTest::newRow("the AT-SPI version")
            << "root" << properties << "Get"
            << QVariantList{QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("AtspiVersion")} << "v"
            << QVariantList{QVariant::fromValue(QDBusVariant(QStringLiteral("2.1")))} << any << "";
        QTest::newRow("the application's id")
            << "root" << properties << "Set"
            << QVariantList{QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("Id"),
                            QVariant::fromValue(QDBusVariant(7))}
            << "" << any << any << "";
    }

    void busCallsReachTheAdaptorBounded()
    {
        QFETCH(QString, target);
        QFETCH(QString, interface);
        QFETCH(QString, member);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, signature);
        QFETCH(QVariantList, answer);
        QFETCH(QVariantList, seen);
        QFETCH(QString, textAfter);
        PrivateSessionBus bus;
        // Without a bus of its own the row is skipped and not failed, and the reason is printed.
        if (bus.address().isEmpty())
            QSKIP(qPrintable(bus.failure()));
        // The window is never shown, which the row with a window point depends on: its line edit
        // has no native window to measure from.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *edit = new QLineEdit(QStringLiteral("show ip route"));
        auto *table = new QTableWidget(2, 2);
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 2; ++column)
                table->setItem(row, column, new QTableWidgetItem(QStringLiteral("%1%2").arg(row).arg(column)));
        }
        auto *button = new QPushButton(QStringLiteral("Next"));
        auto *chinese = new QLineEdit(QStringLiteral("提問"));
        for (QWidget *widget : {static_cast<QWidget *>(edit), static_cast<QWidget *>(table),
                                static_cast<QWidget *>(button), static_cast<QWidget *>(chinese)})
            layout->addWidget(widget);
        // Stays null for the target "root", and the path below then ends in that word instead of a
        // number.
        QAccessibleInterface *asked = nullptr;
        if (target == QLatin1String("edit"))
            asked = QAccessible::queryAccessibleInterface(edit);
        else if (target == QLatin1String("table"))
            asked = QAccessible::queryAccessibleInterface(table);
        else if (target == QLatin1String("cell"))
            asked = QAccessible::queryAccessibleInterface(table)->tableInterface()->cellAt(0, 0);
        else if (target == QLatin1String("button"))
            asked = QAccessible::queryAccessibleInterface(button);
        else if (target == QLatin1String("chinese"))
            asked = QAccessible::queryAccessibleInterface(chinese);
        const QString path = QString::fromLatin1(accessibleBusPath) + QLatin1Char('/')
                             + (asked ? QString::number(QAccessible::uniqueId(asked)) : QStringLiteral("root"));
        QDBusConnection app = QDBusConnection::connectToBus(QString::fromUtf8(bus.address()), QStringLiteral("app"));
        QDBusConnection reader = QDBusConnection::connectToBus(QString::fromUtf8(bus.address()), QStringLiteral("reader"));
        AdaptorStandIn adaptor;
        QVERIFY(app.registerVirtualObject(QString::fromLatin1(accessibleBusPath), &adaptor, QDBusConnection::SubPath));
        // Called twice on purpose: the second call has to succeed too, and all the rows are then
        // answered with the guard having been asked for twice.
        QVERIFY(guardAccessibleBus(app));
        QVERIFY(guardAccessibleBus(app));

        // Rows give short names such as "Text" for the AT-SPI interfaces. A name with a dot in it,
        // such as the one for properties, is taken as complete.
        if (!interface.contains(QLatin1Char('.')))
            interface.prepend(QLatin1String("org.a11y.atspi."));
        QDBusMessage call = QDBusMessage::createMethodCall(app.baseService(), path, interface, member);
        call.setArguments(arguments);
        const QDBusMessage reply = watched(QTest::currentDataTag(), [&] {
            return reader.call(call, QDBus::BlockWithGui, int(Test::scaled(std::chrono::milliseconds(2000)).count()));
        });
        // The column serves two purposes: a value with this prefix is the name of the expected
        // error, and anything else is the signature of a normal reply.
        if (signature.startsWith(QLatin1String("org.freedesktop.DBus.Error."))) {
            QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(reply.errorName(), signature);
        } else {
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            QCOMPARE(reply.signature(), signature);
        }
        if (!answer.isEmpty())
            QCOMPARE(reply.arguments(), answer);
        // Compares only the leading arguments that the row lists. If the call never reached the
        // adaptor, its list is empty and the comparison fails, so rows with this column filled
        // also prove that the call was passed on.
        if (!seen.isEmpty())
            QCOMPARE(adaptor.seen.mid(0, seen.size()), seen);
        if (!textAfter.isEmpty())
            QCOMPARE(edit->text(), textAfter);

        app.unregisterObject(QString::fromLatin1(accessibleBusPath));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("reader"));
    }
};

SIMTRIAL_TEST_SUITE(AccessibleGuardTest);
#include "accessible_guard_test.moc"
