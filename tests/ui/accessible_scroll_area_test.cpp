#include "core/ui/accessible_scroll_area.h"
#include "support/test_main.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QGraphicsView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

// A scroll area as a screen reader reads it while its page changes: the reader counts
// the children, the content gets shorter and its scroll bar goes, then the reader asks
// for the child it counted last. Qt's own interface read that one past its list.
class AccessibleScrollAreaTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { installAccessibleScrollAreas(); }

    void childAskedAfterTheScrollBarWent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("scroll area") << QStringLiteral("scroll area");
        QTest::newRow("a view Qt has no interface for") << QStringLiteral("graphics view");
    }
    void childAskedAfterTheScrollBarWent()
    {
        QFETCH(QString, kind);
        QWidget window;
        window.resize(300, 200);
        auto *column = new QVBoxLayout(&window);
        QAbstractScrollArea *area = nullptr;
        QLabel *content = nullptr;
        if (kind == u"scroll area") {
            auto *scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            content = new QLabel(QStringLiteral("Question"));
            content->setMinimumHeight(1000);
            scroll->setWidget(content);
            area = scroll;
        } else {
            auto *view = new QGraphicsView;
            view->setScene(new QGraphicsScene(0, 0, 100, 1000, view));
            area = view;
        }
        column->addWidget(area);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(area->verticalScrollBar()->isVisible());

        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(area);
        QVERIFY(access);
        QCOMPARE(access->role(), QAccessible::Client);
        // The viewport, then the vertical scroll bar's container holding the bar.
        QCOMPARE(access->childCount(), 2);
        QAccessibleInterface *viewport = access->child(0);
        QVERIFY(viewport);
        QCOMPARE(viewport->object(), area->viewport());
        QCOMPARE(access->indexOfChild(viewport), 0);
        QAccessibleInterface *bars = access->child(1);
        QVERIFY(bars);
        QCOMPARE(bars->object(), area->verticalScrollBar()->parentWidget());
        QCOMPARE(access->indexOfChild(bars), 1);
        QCOMPARE(bars->parent(), access);
        QCOMPARE(viewport->parent(), access);
        const QPoint inside = area->viewport()->mapToGlobal(area->viewport()->rect().center());
        QCOMPARE(access->childAt(inside.x(), inside.y()), viewport);

        // The page gets shorter: the bar goes while the reader still counts two.
        if (content)
            content->setMinimumHeight(10);
        else
            static_cast<QGraphicsView *>(area)->setSceneRect(0, 0, 100, 10);
        QTRY_VERIFY(!area->verticalScrollBar()->isVisible());
        QCOMPARE(access->childCount(), 1);
        QCOMPARE(access->child(1), nullptr);
        QCOMPARE(access->child(2), nullptr);
        QCOMPARE(access->child(-1), nullptr);
        QCOMPARE(access->child(0), viewport);
        QCOMPARE(access->indexOfChild(bars), -1);
    }

    // Views that Qt gives interfaces of their own keep them: their text and their items.
    void viewsKeepTheirOwnInterfaces()
    {
        QPlainTextEdit edit(QStringLiteral("show ip route"));
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(&edit);
        QVERIFY(text);
        QCOMPARE(text->role(), QAccessible::EditableText);
        QVERIFY(text->textInterface());
        QCOMPARE(text->textInterface()->text(0, 4), QStringLiteral("show"));

        QListWidget list;
        list.addItems({QStringLiteral("R1"), QStringLiteral("R2")});
        QAccessibleInterface *items = QAccessible::queryAccessibleInterface(&list);
        QVERIFY(items);
        QCOMPARE(items->role(), QAccessible::List);
        QVERIFY(items->tableInterface());
    }
};

SIMTRIAL_TEST_SUITE(AccessibleScrollAreaTest);
#include "accessible_scroll_area_test.moc"
