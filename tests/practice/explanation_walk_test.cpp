/*
 * Drives the whole application window through one reader's visit, from signing in to signing out.
 * The local functions only read comment labels and take optional screenshots; the checks
 * themselves sit in a single test slot that works through the real widgets, finding them by object
 * name or type. Since pages, dialogs and comments appear after asynchronous work, results are
 * polled with the QTRY macros before the next step touches them.
 */
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/markdown_view.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "exam/exam_test_util.h"
#include "local_app_fixture.h"
#include "screens/exam_screen.h"
#include "services/provided_user.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/discussion_widget.h"
#include "widgets/exam/explanation_view.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace ExamTest;

namespace {

// Collects the labels afresh on each call. The polling checks rely on that, because the list of
// comments changes while they wait.
QStringList commentTexts(QWidget *thread)
{
    QStringList out;
    for (QLabel *label : thread->findChildren<QLabel *>(QStringLiteral("comment_text")))
        out << label->text();
    return out;
}

} // namespace

// A new (pending) account on the bundled sample bank reads the explanation, tries the
// Japanese tab and discusses the first question: adds, edits and deletes a comment.
class ExplanationWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The steps share one session and depend on their order: the comment added in step 3 is the
    // one edited and deleted in step 4. A failed check returns from the slot, so the steps after
    // it do not run.
    void walk()
    {
        LocalAppFixture app;
        QMainWindow &window = app.window;
        const QString pictures = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        const QString locale = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS_LOCALE", QStringLiteral("en"));
        // Without a screenshot folder the locale is fixed to English, so the variable for the
        // locale has no effect on a plain test run.
        Localization::instance().setLocale(pictures.isEmpty() ? QStringLiteral("en") : locale);
        // Does nothing unless a folder is given. Otherwise it saves one image per width, for
        // example explanation_en_1280.png and explanation_en_420.png, then returns the window to
        // 1280 by 800 so that later steps run at the same size with or without pictures.
        const auto picture = [&](ExamScreen *screen, QWidget *target, const QString &name) {
            if (pictures.isEmpty())
                return;
            for (const int width : {1280, 420}) {
                window.resize(width, 800);
                // Lets the resize be laid out before scrolling, as the target's position depends
                // on the width; the second wait lets the scrolled view settle before it is
                // grabbed.
                QTest::qWait(50);
                screen->findChild<QScrollArea *>(QStringLiteral("question_scroll"))->ensureWidgetVisible(target, 0, 0);
                QTest::qWait(50);
                window.grab().save(QStringLiteral("%1/%2_%3_%4.png").arg(pictures, name, locale).arg(width));
            }
            window.resize(1280, 800);
            QTest::qWait(50);
        };
        QVERIFY(app.showAndSignInNew(QStringLiteral("reader@example.com")));
        QCOMPARE(LocalAppFixture::user().role, UserRole::pending);
        // Step 3 writes comments, so the account needs this permission even though its role is
        // still pending.
        QVERIFY(LocalAppFixture::user().allowDiscussion);

        PageNavigator *navigator = SimtrialApp::context().navigator();
        // Kept from before the click: once the exam opens, currentPage() is the exam screen and no
        // longer the dashboard.
        QWidget *root = navigator->currentPage();
        // The sample exam's card on the dashboard.
        QTRY_VERIFY(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")));
        QTest::mouseClick(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")), Qt::LeftButton, {}, QPoint(30, 20));
        QTRY_VERIFY(qobject_cast<ExamScreen *>(navigator->currentPage()));
        auto *screen = qobject_cast<ExamScreen *>(navigator->currentPage());
        QVERIFY(screen);
        ExamController &controller = *screen->controller();
        // Both parts are needed, since loading could end without a question and the next line
        // dereferences it.
        QTRY_VERIFY(!controller.isLoading() && controller.currentQuestion());
        // Copied from the loaded question so the view can be compared with the data instead of a
        // text repeated here.
        const QString explanation = controller.currentQuestion()->explanation;

        // 1. Show Answer: the English explanation.
        reach(screen, screen->findChild<QPushButton *>(QStringLiteral("show_answer")));
        auto *view = screen->findChild<ExplanationView *>();
        QVERIFY(view);
        QTRY_VERIFY(view->isVisible());
        QVERIFY(view->findChild<QAbstractButton *>(QStringLiteral("en"))->isChecked());
        auto *markdown = view->findChild<MarkdownView *>(QStringLiteral("explanation_markdown"));
        QVERIFY(markdown);
        QCOMPARE(markdown->markdownText(), explanation);
        picture(screen, view, QStringLiteral("explanation"));

        // 2. Japanese has no text: the prompt, and generation is not there yet.
        reach(screen, view->findChild<QAbstractButton *>(QStringLiteral("ja")));
        QCOMPARE(controller.explanationLanguage(), QStringLiteral("ja"));
        QTRY_VERIFY(view->findChild<QWidget *>(QStringLiteral("explanation_prompt")));
        picture(screen, view, QStringLiteral("explanation_prompt"));
        reach(screen, view->findChild<QPushButton *>(QStringLiteral("generate_now")));
        QTRY_VERIFY(SnackBar::current(SimtrialApp::context().snackBarHost()));
        // The expected message is this same text in each locale, including the ones chosen for
        // screenshots.
        QCOMPARE(SnackBar::current(SimtrialApp::context().snackBarHost())->text(),
                 QStringLiteral("非 Supabase 資料庫之解析功能開發中 (Under Development)"));

        // 3. A comment, listed once the question is loaded again.
        auto *thread = screen->findChild<DiscussionWidget *>();
        QVERIFY(thread);
        QTRY_VERIFY(thread->isVisible());
        // The empty state is checked first, so the comment found below must come from this test.
        QVERIFY(thread->findChild<QLabel *>(QStringLiteral("no_comments")));
        auto *field = thread->findChild<QPlainTextEdit *>(QStringLiteral("comment_field"));
        reach(screen, field);
        QTest::keyClicks(field, QStringLiteral("Port numbers are layer 4."));
        reach(screen, thread->findChild<QPushButton *>(QStringLiteral("send_comment")));
        QTRY_COMPARE(commentTexts(thread), QStringList{QStringLiteral("Port numbers are layer 4.")});
        QCOMPARE(field->toPlainText(), QString());
        picture(screen, thread, QStringLiteral("discussion"));

        // 4. Edited through its menu, then deleted.
        auto *menu = thread->findChild<QToolButton *>(QStringLiteral("comment_menu"));
        QVERIFY(menu);
        // Triggering the action directly leaves the popup closed, so there is no menu to dismiss
        // before the dialog is used.
        menu->menu()->findChild<QAction *>(QStringLiteral("edit"))->trigger();
        QDialog *edit = nullptr;
        // The assignment is repeated on each poll until the dialog exists; the extra parentheses
        // keep it a single deliberate condition inside the macro.
        QTRY_VERIFY((edit = screen->findChild<QDialog *>(QStringLiteral("edit_comment"))));
        auto *editField = edit->findChild<QPlainTextEdit *>(QStringLiteral("edit_comment_field"));
        // Typing then replaces the old text. Without the selection the new words would be added to
        // it and the comparison below would fail.
        editField->selectAll();
        QTest::keyClicks(editField, QStringLiteral("Ports live in layer 4."));
        ExamTest::click(edit->findChild<QPushButton *>(QStringLiteral("save")));
        QTRY_COMPARE(commentTexts(thread), QStringList{QStringLiteral("Ports live in layer 4.")});

        // Looked up again because the edit refreshes the list, and the button held from before may
        // be gone with its old row.
        QTRY_VERIFY((menu = thread->findChild<QToolButton *>(QStringLiteral("comment_menu"))));
        menu->menu()->findChild<QAction *>(QStringLiteral("delete"))->trigger();
        QDialog *confirm = nullptr;
        QTRY_VERIFY((confirm = screen->findChild<QDialog *>(QStringLiteral("confirm_dialog"))));
        ExamTest::click(confirm->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm")));
        // Waiting for the empty state shows that the deletion reached the list, not only that the
        // dialog was confirmed.
        QTRY_VERIFY(thread->findChild<QLabel *>(QStringLiteral("no_comments")));
        QVERIFY(commentTexts(thread).isEmpty());

        // The signed-in session and the service instance are global, so both are cleared while the
        // fixture is still in scope.
        Test::waitFor(AuthService::instance()->signOut());
        WrongQuestionsService::setInstance(nullptr);
    }
};

// A class with Q_OBJECT in a .cpp file needs its moc file included at the end of that same file.
SIMTRIAL_TEST_SUITE(ExplanationWalkTest);
#include "explanation_walk_test.moc"
