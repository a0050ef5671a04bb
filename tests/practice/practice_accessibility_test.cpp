#include "exam_session.h"

#include "core/localization.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDialog>
#include <QTest>
#include <functional>

namespace {

AppUser viewer()
{
    AppUser user;
    user.role = UserRole::viewer;
    user.account.uid = QStringLiteral("uid-1");
    return user;
}

// Every interface below root whose role is one of roles, depth first, in screen order.
QList<QAccessibleInterface *> walk(QAccessibleInterface *root, const QSet<QAccessible::Role> &roles)
{
    QList<QAccessibleInterface *> found;
    const std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        if (!node || node->state().invisible)
            return;
        if (roles.contains(node->role()))
            found << node;
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    visit(root);
    return found;
}

QAccessibleInterface *named(const QList<QAccessibleInterface *> &nodes, const QString &part)
{
    for (QAccessibleInterface *node : nodes)
        if (node->text(QAccessible::Name).contains(part))
            return node;
    return nullptr;
}

bool press(QAccessibleInterface *node)
{
    QAccessibleActionInterface *actions = node ? node->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

} // namespace

// What a screen-reader user meets on the practice page: the answers are radio buttons
// named by their texts that a press chooses, and the verdict is said in words.
class PracticeAccessibilityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Test::setUpScreens();
        Localization::instance().setLocale(QStringLiteral("en"));
    }
    void cleanupTestCase() { Test::tearDownScreens(); }

    void answerThroughTheAccessibleTree_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("right answer") << QStringLiteral("right") << QStringLiteral("CORRECT");
        QTest::newRow("wrong answer") << QStringLiteral("wrong") << QStringLiteral("INCORRECT");
    }
    void answerThroughTheAccessibleTree()
    {
        QFETCH(QString, answer);
        QFETCH(QString, verdict);
        ExamSession session(viewer(), 3);
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&session.window);

        // Both answers are radio buttons named by their texts, neither chosen yet.
        QList<QAccessibleInterface *> options = walk(window, {QAccessible::RadioButton});
        QCOMPARE(options.size(), 2);
        for (QAccessibleInterface *option : options) {
            QVERIFY(option->state().checkable);
            QVERIFY(!option->state().checked);
            QVERIFY(option->state().focusable);
        }
        QVERIFY(named(options, QStringLiteral("A right")));
        QVERIFY(named(options, QStringLiteral("B wrong")));

        // Pressing one chooses it.
        QVERIFY(press(named(options, QLatin1Char(' ') + answer)));
        QTRY_COMPARE(session.controller().answers().size(), 1);
        QCOMPARE(session.controller().answers().first(), Json(answer == QLatin1String("right") ? 0 : 1));
        options = walk(window, {QAccessible::RadioButton});
        QVERIFY(named(options, QLatin1Char(' ') + answer)->state().checked);

        // Next, found by its name among the buttons, shows the verdict in words.
        QAccessibleInterface *next = named(walk(window, {QAccessible::Button}), QStringLiteral("Next"));
        QVERIFY(next);
        QVERIFY(press(next));
        QDialog *shown = nullptr;
        QTRY_VERIFY((shown = session.dialog(QStringLiteral("result_comparison"))));
        QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(shown);
        QVERIFY(named(walk(dialog, {QAccessible::StaticText}), verdict + QStringLiteral(" ")));
        // The verdict's icon says it too, not by colour alone.
        QStringList icons;
        for (QAccessibleInterface *icon : walk(dialog, {QAccessible::Graphic}))
            icons << icon->text(QAccessible::Name);
        QVERIFY2(icons.contains(answer == QLatin1String("right") ? QStringLiteral("Correct") : QStringLiteral("Incorrect")),
                 qPrintable(icons.join(QLatin1Char('|'))));
    }
};

SIMTRIAL_TEST_SUITE(PracticeAccessibilityTest);
#include "practice_accessibility_test.moc"
