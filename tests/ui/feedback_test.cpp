/*
 * Shows snack bars and the modal progress dialog on a live host widget, finds their parts by
 * object name, and checks geometry, text, colour and visibility. The application stylesheet is set
 * once for the suite, while every test function and data row gets a new host. Widgets that may be
 * deleted during a test are held in QPointer, so they can be checked first as hidden and then,
 * once deferred deletes have run, as gone. The progress test keeps its work pending on a latch,
 * which lets it inspect the dialog before the work ends.
 */
#include "core/ui/app_style.h"
#include "core/ui/modal_progress.h"
#include "core/ui/result_latch.h"
#include "core/ui/snack_bar.h"
#include "core/silent_report.h"
#include "support/test_main.h"
#include "ui_test_util.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Stays suspended until the caller fires the gate, then throws or yields 7. The gate is a raw
// pointer, so it must outlive the task.
QCoro::Task<int> gatedWork(ResultLatch *gate, bool fail)
{
    co_await gate->wait();
    if (fail)
        throw StateError(QStringLiteral("disk full"));
    co_return 7;
}
} // namespace

class FeedbackTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_host;

private Q_SLOTS:
    void initTestCase()
    {
        // Kinds must keep their colours under the real application stylesheet.
        applyAppStyle(*qApp);
    }
    void cleanupTestCase() { qApp->setStyleSheet(QString()); }

    void init()
    {
        m_host = std::make_unique<QWidget>();
        m_host->resize(600, 400);
        // A child's isVisible() is false while its parent is hidden, so the host must be shown
        // before any bar is checked.
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }
    void cleanup() { m_host.reset(); }

    void snackBarLooksByKind_data()
    {
        QTest::addColumn<SnackBar::Kind>("kind");
        QTest::addColumn<int>("hue"); // -1: grey
        QTest::newRow("info") << SnackBar::Kind::Info << -1;
        QTest::newRow("error") << SnackBar::Kind::Error << 0;
        QTest::newRow("success") << SnackBar::Kind::Success << 120;
    }
    void snackBarLooksByKind()
    {
        QFETCH(SnackBar::Kind, kind);
        QFETCH(int, hue);
        SnackBar *bar = SnackBar::show(m_host.get(), QStringLiteral("<b>Saved</b> & done"), kind);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->objectName(), QStringLiteral("snack_bar"));
        // At the bottom of the host, inside it.
        QVERIFY(m_host->rect().contains(bar->geometry()));
        // With the host 400 high, the bar's bottom edge must lie between 361 and 399.
        QVERIFY(bar->geometry().bottom() > m_host->height() - 40);

        auto *label = bar->findChild<QLabel *>(QStringLiteral("snack_bar_text"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>Saved</b> & done"));

        // The colour checks rely on this point, near the left edge at half height, being
        // background and not text.
        const QColor painted = bar->grab().toImage().pixelColor(3, bar->height() / 2);
        if (hue < 0) {
            QCOMPARE(painted.hslSaturation(), 0);
            QVERIFY(painted.lightness() < 80);
        } else {
            // Success accepts hues 106 to 134. Grey has hue -1 and would pass for error, as its
            // distance from 0 is 1, so the saturation check below is what rules it out.
            QVERIFY2(qAbs(painted.hslHue() - hue) < 15, qPrintable(painted.name()));
            QVERIFY(painted.hslSaturation() > 100);
        }
    }

    void newerSnackBarReplacesOlder()
    {
        QPointer<SnackBar> first = SnackBar::show(m_host.get(), QStringLiteral("first"));
        SnackBar *second = SnackBar::show(m_host.get(), QStringLiteral("second"), SnackBar::Kind::Error);
        QVERIFY(!first || !first->isVisible());
        QCOMPARE(SnackBar::current(m_host.get()), second);
        // This runs before the deferred deletes: an older bar still waiting for deletion must not
        // be found under the name.
        QCOMPARE(m_host->findChild<SnackBar *>(QStringLiteral("snack_bar")), second);
        UiTest::runDeferredDeletes();
        QVERIFY(!first);

        // Another host keeps its own bar.
        QWidget other;
        other.resize(300, 200);
        SnackBar::show(&other, QStringLiteral("elsewhere"));
        QCOMPARE(SnackBar::current(m_host.get()), second);
    }

    void snackBarHidesAfterItsDuration()
    {
        SnackBar *standard = SnackBar::show(m_host.get(), QStringLiteral("standard"));
        QCOMPARE(standard->hideTimer()->interval(), 4000);
        QVERIFY(standard->hideTimer()->isActive());

        QPointer<SnackBar> brief =
            SnackBar::show(m_host.get(), QStringLiteral("brief"), SnackBar::Kind::Info, std::chrono::milliseconds(1));
        // The 1 ms timer fires only from the event loop, so a spy attached before wait() cannot
        // miss the signal.
        QSignalSpy dismissed(brief.data(), &SnackBar::dismissed);
        QVERIFY(dismissed.wait());
        QVERIFY(!SnackBar::current(m_host.get()));
        UiTest::runDeferredDeletes();
        QVERIFY(!brief);
    }

    void snackBarActionRunsOnce()
    {
        int runs = 0;
        QPointer<SnackBar> bar = SnackBar::show(m_host.get(), QStringLiteral("Deleted"), SnackBar::Kind::Info,
                                                SnackBar::kDefaultDuration, {QStringLiteral("Undo"), [&runs] { ++runs; }});
        auto *action = bar->findChild<QPushButton *>(QStringLiteral("snack_bar_action"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Undo"));
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(runs, 1);
        QVERIFY(!bar || !bar->isVisible());
        QVERIFY(!SnackBar::current(m_host.get()));

        // A throwing action is reported, not thrown into the event loop.
        bar = SnackBar::show(m_host.get(), QStringLiteral("Oops"), SnackBar::Kind::Error, SnackBar::kDefaultDuration,
                             {QStringLiteral("Retry"), [] { throw StateError(QStringLiteral("still broken")); }});
        QString reported;
        SilentReport::setHook([&reported](const QString &error, const QString &) { reported = error; });
        QTest::mouseClick(bar->findChild<QPushButton *>(QStringLiteral("snack_bar_action")), Qt::LeftButton);
        // Cleared before the comparison, because a failing QCOMPARE returns at once and would
        // leave a hook that refers to a dead local.
        SilentReport::setHook(nullptr);
        QCOMPARE(reported, QStringLiteral("still broken"));
    }

    void progressShowsWhileTaskRuns_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::newRow("succeeds") << false;
        QTest::newRow("throws") << true;
    }
    void progressShowsWhileTaskRuns()
    {
        QFETCH(bool, fail);
        ResultLatch gate;
        std::optional<int> value;
        // Captures nothing: parameters are copied into the coroutine frame, while captures would
        // live in the lambda object.
        auto run = [](QWidget *host, ResultLatch *gate, bool fail, std::optional<int> *value) -> QCoro::Task<void> {
            *value = co_await withProgress(host, QStringLiteral("Saving <i>notes</i>"), gatedWork(gate, fail));
        };
        // The coroutine starts at the call and runs up to the closed gate, so the dialog must
        // exist by the next line. The task yields the error text, or an empty string if nothing
        // was thrown.
        auto task = UiTest::failureOf(run(m_host.get(), &gate, fail, &value));

        QPointer<QDialog> dialog = m_host->findChild<QDialog *>(QStringLiteral("modal_progress"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        auto *text = dialog->findChild<QLabel *>(QStringLiteral("modal_progress_text"));
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QCOMPARE(text->text(), QStringLiteral("Saving <i>notes</i>"));

        // The user cannot make it go away.
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog.data(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());

        gate.fire();
        const QString failure = QCoro::waitFor(task);
        QCOMPARE(failure, fail ? QStringLiteral("disk full") : QString());
        // A throw leaves the co_await before the assignment, so the value stays unset.
        QCOMPARE(value, fail ? std::nullopt : std::optional<int>(7));
        QVERIFY(!dialog || !dialog->isVisible());
        UiTest::runDeferredDeletes();
        QVERIFY(!dialog);
    }
};

SIMTRIAL_TEST_SUITE(FeedbackTest);
#include "feedback_test.moc"
