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
#include <QDBusVirtualObject>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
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
    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    template<typename Call>
    auto operator()(const QByteArray &what, Call &&call)
    {
        {
            std::lock_guard lock(m_mutex);
            m_what = what;
            m_deadline = std::chrono::steady_clock::now() + Test::scaled(std::chrono::seconds(3));
            m_armed = true;
        }
        m_wake.notify_one();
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
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (!m_armed) {
                m_wake.wait(lock);
                continue;
            }
            const auto deadline = m_deadline;
            if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout && m_armed && m_deadline == deadline) {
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
    std::thread m_thread;
};

template<typename Call>
auto watched(const QByteArray &what, Call &&call)
{
    static Watchdog dog;
    return dog(what, std::forward<Call>(call));
}

const char *boundaryName(QAccessible::TextBoundaryType type)
{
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
    explicit QtDefaultText(QString text) : m_text(std::move(text)) {}
    void selection(int, int *s, int *e) const override { *s = *e = -1; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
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
    if (type != QAccessible::WordBoundary && type != QAccessible::SentenceBoundary)
        return true;
    if (offset == -1)
        offset = int(text.size());
    if (text.isEmpty() || offset < 0 || offset > text.size())
        return true;
    QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                 : QTextBoundaryFinder::Sentence,
                               text);
    finder.setPosition(offset);
    do {
        if (finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem))
            break;
    } while (finder.toPreviousBoundary() > 0);
    return finder.position() >= 0 && finder.position() < text.size();
}

struct Made {
    std::unique_ptr<QWidget> window;
    QWidget *target = nullptr;
};

// One of each kind of widget the screens make that has a text, shown in a window.
Made makeTextWidget(const QString &kind, const QString &text)
{
    Made made{std::make_unique<QWidget>(), nullptr};
    auto *column = new QVBoxLayout(made.window.get());
    if (kind == u"line edit" || kind == u"password" || kind == u"read-only") {
        auto *edit = new QLineEdit(text);
        edit->setEchoMode(kind == u"password" ? QLineEdit::Password : QLineEdit::Normal);
        edit->setReadOnly(kind == u"read-only");
        made.target = edit;
    } else if (kind == u"spin box") {
        auto *spin = new QSpinBox;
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
    return QStringLiteral("%1: %2(%3, %4)").arg(kind, QLatin1StringView(call)).arg(offset).arg(
                                                 QLatin1StringView(boundaryName(type)))
        .toUtf8();
}

// A state as bits, less where the keyboard focus is (the two windows take it in turn).
quint64 bits(QAccessible::State state)
{
    state.focused = false;
    state.active = false;
    quint64 value = 0;
    std::memcpy(&value, &state, std::min(sizeof value, sizeof state));
    return value;
}

} // namespace

// What a screen reader asks of the widgets, with every offset, index, point and value
// it could pass: each call answers, in bounded time, without reading out of range. Qt
// Stands where Qt's AT-SPI adaptor stands, as it behaves: it walks a character range
// as given (here it only notes it) and never answers the bounded ranges.
class AdaptorStandIn : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        seen = message.arguments();
        if (message.member() == QLatin1String("GetBoundedRanges"))
            return true;
        if (message.member() == QLatin1String("GetRangeExtents"))
            return connection.send(message.createReply({0, 0, 0, 0}));
        return connection.send(message.createReply(QString()));
    }
    QList<QVariant> seen;
};

// 6.4's own interfaces looped for good on the word or sentence at the end of a line
// edit's text (and at its start, after a space), divided by zero for a list whose model
// was cleared, and grew a line edit's text to an offset past its end.
class AccessibleGuardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        installAccessibleScrollAreas();
        installAccessibleGuards();
    }

    void textAnswersEveryOffset_data()
    {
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
        QCOMPARE(all.isEmpty(), hidden || length == 0);
        // Line edits and spin boxes answer with Qt's default boundaries over their text.
        const bool lineLike = kind.contains(u"spin") || kind.contains(u"line") || kind == u"read-only"
                              || kind == u"date edit" || kind == u"editable combo box";
        const QtDefaultText qt(all);
        const int caret = reader->cursorPosition();

        const QList<int> offsets = {INT_MIN, -2, -1, 0, 1, length / 2, length - 1, length, length + 1, INT_MAX};
        for (const QAccessible::TextBoundaryType type : boundaries) {
            for (const int offset : offsets) {
                for (const char *call : {"textBeforeOffset", "textAtOffset", "textAfterOffset"}) {
                    int start = -7;
                    int end = -7;
                    const QString got = watched(callName(kind, call, offset, type), [&] {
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
                    if (hidden) {
                        QVERIFY2(got.isEmpty() && start == -1 && end == -1, where);
                        continue;
                    }
                    if (!lineLike)
                        continue;
                    // Where Qt's own answer ends, it is the answer.
                    const int asked = offset == -2 ? caret : offset;
                    if (call[4] != 'A' || call[5] != 't' || qtFindsItemAt(type, all, asked)) {
                        int qtStart = -7;
                        int qtEnd = -7;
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
        watched("odd ranges", [&] {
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
            reader->setCursorPosition(INT_MAX);
            reader->setCursorPosition(INT_MIN);
            reader->setSelection(0, INT_MIN, INT_MAX);
            reader->setSelection(INT_MAX, 0, length);
            reader->addSelection(-1, INT_MAX);
            reader->removeSelection(INT_MAX);
            reader->removeSelection(-1);
            reader->scrollToSubstring(INT_MIN, INT_MAX);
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
            auto *table = new QTableWidget(2, 2);
            table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("R1")));
            target = table;
        } else if (kind == u"tree widget") {
            auto *tree = new QTreeWidget;
            auto *top = new QTreeWidgetItem(tree, {QStringLiteral("Routing")});
            new QTreeWidgetItem(top, {QStringLiteral("OSPF")});
            tree->expandAll();
            target = tree;
        } else if (kind == u"combo box list") {
            auto *combo = new QComboBox;
            combo->addItems({QStringLiteral("English"), QStringLiteral("中文")});
            column->addWidget(combo);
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
        if (!target->parentWidget())
            column->addWidget(target);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(target);
        QVERIFY(access);
        const QByteArray name = kind.toUtf8();
        const int count = watched(name + ": childCount", [&] { return access->childCount(); });
        for (const int index : {INT_MIN, -2, -1, count, count + 1, INT_MAX})
            QVERIFY2(!watched(name + ": child(" + QByteArray::number(index) + ")", [&] { return access->child(index); }),
                     name + ": child " + QByteArray::number(index));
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
                    const bool inside = row >= 0 && row < rows && col >= 0 && col < columns;
                    QAccessibleInterface *cell = watched(name + ": cellAt", [&] { return table->cellAt(row, col); });
                    QVERIFY2(inside || !cell, name + ": cellAt " + QByteArray::number(row) + ","
                                                  + QByteArray::number(col));
                }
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
            for (const QVariant &odd : {QVariant(std::numeric_limits<double>::quiet_NaN()),
                                        QVariant(std::numeric_limits<double>::infinity()),
                                        QVariant(-std::numeric_limits<double>::infinity()),
                                        QVariant(QStringLiteral("route"))}) {
                watched(name + ": setCurrentValue", [&] { value->setCurrentValue(odd); });
                QCOMPARE(value->currentValue(), start);
            }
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
        removeAccessibleGuards();
        Made qtMade = makeTextWidget(kind, QStringLiteral("show ip route"));
        QAccessibleInterface *qt = QAccessible::queryAccessibleInterface(qtMade.target);
        installAccessibleGuards();
        Made made = makeTextWidget(kind, QStringLiteral("show ip route"));
        QAccessibleInterface *ours = QAccessible::queryAccessibleInterface(made.target);
        QVERIFY(qt && ours);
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
        QCOMPARE(ours->textInterface()->textAtOffset(1, QAccessible::WordBoundary, &start, &end),
                 qt->textInterface()->textAtOffset(1, QAccessible::WordBoundary, &qtStart, &qtEnd));
        QCOMPARE(start, qtStart);
        QCOMPARE(end, qtEnd);
        QCOMPARE(ours->parent()->object(), qt->parent()->object() == qtMade.window.get()
                                               ? static_cast<QObject *>(made.window.get())
                                               : ours->parent()->object());
        QCOMPARE(QAccessible::queryAccessibleInterface(made.target), ours);

        // The interfaces go with their widgets (ASan sees what stays or goes twice).
        made.window.reset();
        qtMade.window.reset();
    }

    // On the accessibility bus, in front of the adaptor: the range it would walk offset
    // by offset is brought within the text first; other calls pass as they came.
    void busCallsReachTheAdaptorBounded_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("startSeen");
        QTest::addColumn<int>("endSeen");
        QTest::newRow("from the lowest integer") << "GetRangeExtents" << INT_MIN << 1 << 0 << 1;
        QTest::newRow("to the highest integer") << "GetRangeExtents" << 0 << INT_MAX << 0 << 13;
        QTest::newRow("the end as -1") << "GetRangeExtents" << 5 << -1 << 5 << 13;
        QTest::newRow("past the end") << "GetRangeExtents" << 20 << 30 << 13 << 13;
        QTest::newRow("within the text") << "GetRangeExtents" << 2 << 4 << 2 << 4;
        QTest::newRow("another call as it came") << "GetText" << INT_MIN << INT_MAX << INT_MIN << INT_MAX;
    }

    void busCallsReachTheAdaptorBounded()
    {
        QFETCH(QString, member);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, startSeen);
        QFETCH(int, endSeen);
        PrivateSessionBus bus;
        if (bus.address().isEmpty())
            QSKIP(qPrintable(bus.failure()));
        QLineEdit edit(QStringLiteral("show ip route"));
        const QString path = QString::fromLatin1(accessibleBusPath) + QLatin1Char('/')
                             + QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&edit)));
        QDBusConnection app = QDBusConnection::connectToBus(QString::fromUtf8(bus.address()), QStringLiteral("app"));
        QDBusConnection reader = QDBusConnection::connectToBus(QString::fromUtf8(bus.address()), QStringLiteral("reader"));
        AdaptorStandIn adaptor;
        QVERIFY(app.registerVirtualObject(QString::fromLatin1(accessibleBusPath), &adaptor, QDBusConnection::SubPath));
        QVERIFY(guardAccessibleBus(app));
        QVERIFY(guardAccessibleBus(app));

        QDBusMessage call = QDBusMessage::createMethodCall(app.baseService(), path,
                                                           QStringLiteral("org.a11y.atspi.Text"), member);
        call << start << end << 0u;
        const QDBusMessage reply = reader.call(call, QDBus::BlockWithGui, 5000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(adaptor.seen.value(0).toInt(), startSeen);
        QCOMPARE(adaptor.seen.value(1).toInt(), endSeen);

        // The bounded ranges, which the adaptor leaves unanswered, answered empty.
        QDBusMessage bounded = QDBusMessage::createMethodCall(app.baseService(), path,
                                                              QStringLiteral("org.a11y.atspi.Text"),
                                                              QStringLiteral("GetBoundedRanges"));
        bounded << -1 << -1 << -1 << -1 << 0u << 0u << 0u;
        const QDBusMessage ranges = reader.call(bounded, QDBus::BlockWithGui, 5000);
        QCOMPARE(ranges.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(ranges.signature(), QStringLiteral("a(iisv)"));

        app.unregisterObject(QString::fromLatin1(accessibleBusPath));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("reader"));
    }
};

SIMTRIAL_TEST_SUITE(AccessibleGuardTest);
#include "accessible_guard_test.moc"
