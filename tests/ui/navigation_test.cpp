#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "support/test_main.h"
#include "ui_test_util.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
QWidget *page(const QString &name)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    return w;
}

struct AuthService {
    virtual ~AuthService() = default;
    virtual QString name() const { return QStringLiteral("real"); }
};
struct FakeAuth : AuthService {
    QString name() const override { return QStringLiteral("fake"); }
};
} // namespace

class NavigationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stackOperations()
    {
        PageNavigator nav;
        QSignalSpy changed(&nav, &PageNavigator::currentPageChanged);
        QWidget *a = page("a");
        QPointer<QWidget> b = page("b");
        QWidget *c = page("c");

        nav.push(a);
        nav.push(b);
        QCOMPARE(nav.depth(), 2);
        QCOMPARE(nav.currentPage(), b.data());
        QCOMPARE(changed.size(), 2);

        nav.replace(c);
        QCOMPARE(nav.depth(), 2);
        QCOMPARE(nav.pageAt(0), a);
        QCOMPARE(nav.currentPage(), c);
        QCOMPARE(changed.last().at(0).value<QWidget *>(), c);
        UiTest::runDeferredDeletes();
        QVERIFY(!b);

        QVERIFY(nav.pop());
        QCOMPARE(nav.currentPage(), a);
        QVERIFY(a->isVisibleTo(&nav));

        // The last page stays.
        const qsizetype signalsBefore = changed.size();
        QVERIFY(!nav.pop());
        QCOMPARE(nav.depth(), 1);
        QCOMPARE(nav.currentPage(), a);
        QCOMPARE(changed.size(), signalsBefore);

        QPointer<QWidget> d = page("d"), e = page("e");
        nav.push(d);
        nav.push(e);
        nav.popToFirst();
        QCOMPARE(nav.depth(), 1);
        QCOMPARE(nav.currentPage(), a);
        QCOMPARE(changed.last().at(0).value<QWidget *>(), a);
        UiTest::runDeferredDeletes();
        QVERIFY(!d);
        QVERIFY(!e);
    }

    // A page made inside the page host is pushed where it is, shown and popped like any other.
    void pageMadeInTheHost()
    {
        PageNavigator nav;
        nav.resize(320, 240);
        nav.push(page("root"));
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        QPointer<QWidget> top = new QLabel(QStringLiteral("top"), nav.pageHost());
        QCOMPARE(top->parentWidget(), nav.pageHost());
        nav.push(top);
        QCOMPARE(nav.depth(), 2);
        QCOMPARE(nav.currentPage(), top.data());
        QCOMPARE(top->parentWidget(), nav.pageHost());
        QTRY_VERIFY(top->isVisible());
        QCOMPARE(top->size(), nav.pageHost()->size());
        QVERIFY(nav.pop());
        UiTest::runDeferredDeletes();
        QVERIFY(!top);
    }

    void poppedPageIsDeletedLater()
    {
        PageNavigator nav;
        nav.push(page("root"));
        QPointer<QWidget> top = page("top");
        nav.push(top);
        QVERIFY(nav.pop());
        // Still alive inside the call that popped it (a page may pop itself from a click).
        QVERIFY(top);
        QVERIFY(!top->isVisible());
        UiTest::runDeferredDeletes();
        QVERIFY(!top);
    }

    void pageResult_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("pop") << "pop" << QVariant(QStringLiteral("picked"));
        QTest::newRow("pop by its own button") << "button" << QVariant(42);
        QTest::newRow("replace") << "replace" << QVariant();
        QTest::newRow("pop to first") << "popToFirst" << QVariant();
        QTest::newRow("deleted") << "delete" << QVariant();
        QTest::newRow("navigator deleted") << "navigator" << QVariant();
    }
    void pageResult()
    {
        QFETCH(QString, how);
        QFETCH(QVariant, expected);
        auto nav = std::make_unique<PageNavigator>();
        nav->push(page("root"));
        auto *child = page("child");
        auto *button = new QPushButton(child);
        PageNavigator *navPtr = nav.get();
        connect(button, &QPushButton::clicked, child, [navPtr] { navPtr->pop(42); });

        auto task = nav->pushForResult(child);
        QCOMPARE(nav->currentPage(), child);
        if (how == "pop") {
            nav->pop(QStringLiteral("picked"));
        } else if (how == "button") {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (how == "replace") {
            nav->replace(page("other"));
        } else if (how == "popToFirst") {
            nav->push(page("above"));
            nav->popToFirst();
        } else if (how == "delete") {
            delete child;
            QCOMPARE(nav->depth(), 1);
        } else {
            nav.reset();
        }
        const QVariant result = QCoro::waitFor(task);
        QCOMPARE(result, expected);
    }

    void typedPageResult()
    {
        PageNavigator nav;
        nav.push(page("root"));
        auto number = nav.pushForResultAs<qint64>(page("number"));
        nav.pop(QVariant::fromValue<qint64>(20030100001));
        QCOMPARE(QCoro::waitFor(number), std::optional<qint64>(20030100001));

        auto cancelled = nav.pushForResultAs<qint64>(page("cancelled"));
        nav.pop();
        QCOMPARE(QCoro::waitFor(cancelled), std::nullopt);
    }

    void contextServicesByType()
    {
        AppContext context;
        QVERIFY(!context.get<AuthService>());
        QVERIFY_THROWS_EXCEPTION(StateError, context.require<AuthService>());

        context.set<AuthService>(std::make_shared<AuthService>());
        QCOMPARE(context.require<AuthService>().name(), QStringLiteral("real"));
        // A test puts its fake in place of the real one under the interface type.
        context.set<AuthService>(std::make_shared<FakeAuth>());
        QCOMPARE(context.get<AuthService>()->name(), QStringLiteral("fake"));
        QVERIFY(!context.has<FakeAuth>());

        context.remove<AuthService>();
        QVERIFY(!context.has<AuthService>());
    }

    void contextWidgetsMayGoAway()
    {
        auto nav = std::make_unique<PageNavigator>();
        auto host = std::make_unique<QWidget>();
        host->resize(400, 300);
        AppContext context(nav.get(), host.get());
        QCOMPARE(context.navigator(), nav.get());
        QVERIFY(context.showSnackBar(QStringLiteral("saved"), SnackBar::Kind::Success));
        QCOMPARE(SnackBar::current(host.get())->text(), QStringLiteral("saved"));

        nav.reset();
        host.reset();
        QVERIFY(!context.navigator());
        QVERIFY(!context.showSnackBar(QStringLiteral("nowhere")));
    }
};

SIMTRIAL_TEST_SUITE(NavigationTest);
#include "navigation_test.moc"
