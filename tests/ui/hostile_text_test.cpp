/*
 * Puts each hostile text into an elided label, a button's tool tip and a confirm dialog, and
 * compares what they show with the input, shortened where a length limit applies. Grabbing and
 * hovering make the widgets really lay out the text. The contact count is read last, after every
 * widget has handled it.
 */
#include "core/text_boundary.h"
#include "core/ui/dialogs.h"
#include "core/ui/elided_label.h"
#include "core/ui/widget_kit.h"
#include "support/hostile_text.h"
#include "support/test_main.h"
#include "ui_test_util.h"

#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QToolButton>

// Data in the kit's labels, tool tips and message boxes stays text: nothing it names
// is read, and markup shows as written.
class HostileTextTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HostileText> m_hostile;

private Q_SLOTS:
    void initTestCase() { m_hostile = std::make_unique<HostileText>(); }

    void labelsTipsAndMessages_data() { HostileText::addRows(); }
    void labelsTipsAndMessages()
    {
        QFETCH(QString, text);
        const QString data = m_hostile->fill(text);
        // Labels and tips lay out a bounded part of a text of megabytes.
        const QString tip = TextBoundary::elide(data, maxToolTipCharacters);
        QWidget host;
        host.resize(400, 200);
        auto *label = new ElidedLabel(data, &host);
        label->setGeometry(0, 0, 200, 24);
        QToolButton *button = iconButton(QStringLiteral("hostile_button"), QStringLiteral("close"), Qt::black, data, &host);
        button->move(0, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        host.grab();
        QCOMPARE(label->fullText(), data);
        // The label is 200 pixels wide and may elide the text, so only its first three characters
        // are compared.
        QCOMPARE(label->shownText().left(3), data.left(3));
        QCOMPARE(HostileText::hoveredToolTip(label), tip);
        QCOMPARE(HostileText::hoveredToolTip(button), tip);

        // The returned task stays pending while the dialog is open; Escape below ends it with
        // false.
        auto asking = confirm(&host, QStringLiteral("Delete"), data, QStringLiteral("Delete"), QStringLiteral("Keep"));
        QPointer<QDialog> dialog = host.findChild<QDialog *>(QStringLiteral("confirm_dialog"));
        QVERIFY(dialog && dialog->isVisible());
        dialog->grab();
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("confirm_dialog_text"))->text(), TextBoundary::elide(data, maxLabelCharacters));
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog.data(), Qt::Key_Escape);
        QCOMPARE(QCoro::waitFor(asking), false);
        UiTest::runDeferredDeletes();

        // Runs the event loop briefly so that a load started late can still be counted.
        QTest::qWait(20);
        QCOMPARE(m_hostile->contacts(), 0);
    }
};

SIMTRIAL_TEST_SUITE(HostileTextTest);
#include "hostile_text_test.moc"
