#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "notebook_service_fixture.h"
#include "platform/file_picker.h"
#include "platform/share_sheet.h"
#include "practice/local_app_fixture.h"
#include "screens/rag_tutor_screen.h"
#include "services/rag_knowledge_service.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/notebooklm/notebook_chat_panel.h"
#include "widgets/notebooklm/notebook_sources_panel.h"
#include "widgets/notebooklm/notebook_studio_panel.h"
#include "widgets/notebooklm/podcast_player_widget.h"
#include "core/ui/markdown_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

namespace {

// Keeps a copy of what it is handed, as the save dialog would.
class CopyingShare : public ShareSheet {
public:
    QCoro::Task<bool> shareFile(QWidget *, QString path, QString text) override
    {
        // The content is read during the call, so the test's later checks do not depend on the
        // file still being there. An unreadable file leaves bytes as they were, while name, text
        // and calls are still set.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        name = QFileInfo(path).fileName();
        this->text = text;
        // Counted after bytes and name are set: a test that waits for calls to reach 1 can read
        // both straight away.
        ++calls;
        co_return true;
    }
    QByteArray bytes;
    QString name;
    QString text;
    int calls = 0;
};

// A picker nobody answers: the walk adds its note by hand.
class CancellingPicker : public FilePicker {
public:
    // Completes without suspending and with an empty list, so a flow that reaches the picker goes
    // on at once instead of waiting for a native dialog.
    QCoro::Task<QList<PickedFile>> pickFiles(QWidget *, QStringList, bool) override { co_return QList<PickedFile>(); }
};

QAbstractButton *buttonNamed(QWidget *root, const QString &name)
{
    // A null root gives null like a missing button does, so the result can go straight into
    // press(), which reports it.
    return root ? root->findChild<QAbstractButton *>(name) : nullptr;
}

// The button of root whose text (or tool tip) is text.
QAbstractButton *buttonWithText(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    // Qt marks a button's shortcut letter with '&' in its text, so "&Add" has to match "Add".
    // text() returns a copy, so removing the mark leaves the button itself unchanged. The first
    // match in findChildren order wins.
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (button->text().remove(QLatin1Char('&')) == text || button->toolTip() == text)
            return button;
    }
    return nullptr;
}

// Clicks through the widget's own click(), so no mouse position or visibility is involved.
// CardFrame has its own click() and is tried before QAbstractButton; a widget that is neither is
// left alone without a failure.
void press(QWidget *control)
{
    // A null control marks the test as failed, but the macro returns from this helper and not from
    // the test slot that called it.
    QVERIFY(control);
    if (auto *card = qobject_cast<CardFrame *>(control))
        card->click();
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        button->click();
}

} // namespace

// A new account opens the study notebook from the dashboard, adds a note of its own,
// asks about it, reads and copies the cited passage, pins the answer and exports the
// notebook as Markdown.
class NotebookWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walk()
    {
        LocalAppFixture app;
        auto tutor = std::make_shared<NotebookTest::RecordingTutor>();
        // Queued before the question is asked. The "[1]" in the reply is what a cited answer looks
        // like, and the exported text is later checked for a matching "[1]" entry.
        tutor->replies.push_back({QStringLiteral("DR 由 OSPF 優先權最高的路由器擔任 [1]。")});
        GemmaLocalService::setInstance(tutor);
        auto lock = std::make_shared<NotebookTest::FakeWakeLock>();
        // setInstance hands back the lock it replaces; it is kept so that the end of the walk can
        // put it back.
        const std::shared_ptr<WakeLock> previousLock = WakeLock::setInstance(lock);
        NotebookLMService::setInstance(nullptr);
        RagKnowledgeService::setInstance(nullptr);
        auto share = std::make_shared<CopyingShare>();
        SimtrialApp::context().set<ShareSheet>(share);
        SimtrialApp::context().set<FilePicker>(std::make_shared<CancellingPicker>());
        QMainWindow &window = app.window;
        const QString pictures = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        const QString locale = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS_LOCALE", QStringLiteral("en"));
        // Without a screenshot folder the locale is fixed to "en", so the locale variable has an
        // effect only on runs that take pictures.
        Localization::instance().setLocale(pictures.isEmpty() ? QStringLiteral("en") : locale);
        const auto picture = [&](const QString &name) {
            if (pictures.isEmpty())
                return;
            // Two files per call: with the folder /tmp/p and locale zh_TW, "notebook_answer"
            // becomes /tmp/p/notebook_answer_zh_TW_1280.png and
            // /tmp/p/notebook_answer_zh_TW_420.png. The short wait lets the layout settle after
            // the resize and before the grab.
            for (const int width : {1280, 420}) {
                window.resize(width, 800);
                QTest::qWait(80);
                window.grab().save(QStringLiteral("%1/%2_%3_%4.png").arg(pictures, name, locale).arg(width));
            }
            // Back to the wide size, because the steps between pictures use the workspace in its
            // wide layout.
            window.resize(1280, 800);
            QTest::qWait(50);
        };

        // 1. The dashboard's notebook card opens the workspace.
        QVERIFY(app.showAndSignInNew(QStringLiteral("notes@example.com")));
        PageNavigator *navigator = SimtrialApp::context().navigator();
        CardFrame *card = nullptr;
        // The macro evaluates the assignment again on each poll, so card ends up holding the
        // widget that made the condition true. The extra parentheses show that an assignment is
        // meant, not a comparison.
        QTRY_VERIFY((card = navigator->currentPage()->findChild<CardFrame *>(QStringLiteral("rag_tutor_card"))));
        QVERIFY(card->isClickable());
        card->click();
        RagTutorScreen *screen = nullptr;
        QTRY_VERIFY((screen = qobject_cast<RagTutorScreen *>(navigator->currentPage())));
        // The workspace can be the current page while it is still loading; its panels are used
        // only after that has ended.
        QTRY_VERIFY(!screen->isInitializing());
        QVERIFY(screen->isWide());
        picture(QStringLiteral("notebook_workspace"));

        // 2. A note of the user's own, through the add-source sheet.
        press(buttonNamed(screen->sourcesPanel(), QStringLiteral("notebook_add_source")));
        QWidget *entry = nullptr;
        // Looked up from the window rather than from the screen, since the sheet need not be a
        // child of the workspace page.
        QTRY_VERIFY((entry = window.findChild<QWidget *>(QStringLiteral("sources_menu_note"))));
        press(entry);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = window.findChild<QDialog *>(QStringLiteral("custom_note_dialog"))));
        QTRY_VERIFY(dialog->isVisible());
        // Both fields are found by type alone, so the first of each type in the dialog has to be
        // the title and the body.
        QLineEdit *name = dialog->findChild<QLineEdit *>();
        QPlainTextEdit *content = dialog->findChild<QPlainTextEdit *>();
        QVERIFY(name && content);
        name->insert(QStringLiteral("OSPF 筆記")); // typed (keyClicks knows only ASCII)
        content->setPlainText(QStringLiteral("OSPF 的 DR 選舉：優先權最高者當選，相同時比較 Router ID。"));
        // Matched by its Chinese label although the locale is "en" by default; changing that label
        // in the dialog breaks this lookup.
        press(buttonWithText(dialog, QStringLiteral("新增")));
        QTRY_COMPARE(NotebookLMService::instance().session().sources.size(), qsizetype(1));
        QCOMPARE(NotebookLMService::instance().session().sources.first().title, QStringLiteral("OSPF 筆記"));

        // Ask: the routing answers citing [1].
        auto *input = screen->chatPanel()->findChild<QLineEdit *>(QStringLiteral("chat_input"));
        QVERIFY(input);
        input->setFocus();
        input->insert(QStringLiteral("OSPF 的 DR 怎麼選？")); // typed (keyClicks knows only ASCII)
        QTest::keyClick(input, Qt::Key_Return);
        // QCOMPARE needs both sides to have the same type: calls.size() is a size_t here, while
        // Qt's lists count in qsizetype.
        QTRY_COMPARE(tutor->calls.size(), size_t(1));
        QWidget *citation = nullptr;
        // The recorded call shows just that the question arrived. The citation widget shows that
        // the answer has been drawn, so the session is read after it.
        QTRY_VERIFY((citation = screen->chatPanel()->findChild<QWidget *>(QStringLiteral("chat_citation"))));
        // A copy, so the checks on the clipboard and on the pinned note compare with the answer as
        // it stood here.
        const NotebookChatMessage answer = NotebookLMService::instance().session().messages.last();
        QCOMPARE(answer.sender, QStringLiteral("ai"));
        QVERIFY(!answer.citations.isEmpty());
        QCOMPARE(answer.citations.first().sourceTitle, QStringLiteral("OSPF 筆記"));
        picture(QStringLiteral("notebook_answer"));

        // The citation's passage, copied.
        press(citation);
        BottomSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = window.findChild<BottomSheet *>()));
        QAbstractButton *copy = buttonWithText(sheet, QStringLiteral("複製引文"));
        QVERIFY(copy);
        copy->click();
        QTRY_COMPARE(QApplication::clipboard()->text(), answer.citations.first().snippet);
        QTRY_COMPARE(SnackBar::current(SimtrialApp::context().snackBarHost())->text(),
                     QStringLiteral("📋 已複製引文段落到剪貼簿！"));

        // 3. Pinned: the studio lists it.
        // The answer's pin: the last bubble's (the welcome message has one too).
        const QList<QWidget *> pins = screen->chatPanel()->findChildren<QWidget *>(QStringLiteral("chat_pin"));
        // Two pins for three messages: the welcome and the answer have one, the user's question
        // has none. last() relies on the bubbles being in chat order.
        QCOMPARE(pins.size(), qsizetype(2));
        press(pins.last());
        QTRY_COMPARE(screen->studioPanel()->findChildren<CardFrame *>(QStringLiteral("studio_artifact")).size(), qsizetype(1));
        QCOMPARE(NotebookLMService::instance().session().artifacts.first().type, ArtifactType::pinnedNote);
        // Pinning keeps the answer's text unchanged, citation mark included.
        QCOMPARE(NotebookLMService::instance().session().artifacts.first().content, answer.text);
        picture(QStringLiteral("notebook_pinned"));

        // Exported as Markdown through the save dialog's stand-in.
        press(buttonNamed(screen, QStringLiteral("notebook_export")));
        QWidget *markdown = nullptr;
        QTRY_VERIFY((markdown = window.findChild<QWidget *>(QStringLiteral("notebook_export_markdown"))));
        picture(QStringLiteral("notebook_export_sheet"));
        press(markdown);
        QTRY_COMPARE(share->calls, 1);
        QVERIFY(share->name.endsWith(QStringLiteral(".md")));
        const QString text = QString::fromUtf8(share->bytes);
        QVERIFY(text.contains(QStringLiteral("### ") + NotebookLMService::instance().session().artifacts.first().title));
        // The note is short enough for one chunk, so its citation names page 1.
        QVERIFY(text.contains(QStringLiteral("**引用出處**:\n- [1] OSPF 筆記 (頁數: 1)")));

        // Narrow: tabs, the chat first; the same panels.
        window.resize(420, 800);
        // The same window that was wide at 1280 pixels has to switch its layout at 420.
        QTRY_VERIFY(!screen->isWide());
        QCOMPARE(screen->findChild<QTabWidget *>(QStringLiteral("notebook_tabs"))->currentWidget(), screen->chatPanel());

        // The workspace is popped before the instances it worked with are replaced.
        navigator->pop();
        GemmaLocalService::setInstance(nullptr);
        WakeLock::setInstance(previousLock);
        NotebookLMService::setInstance(nullptr);
    }

    // The user asks, leaves before the answer and comes back: the answer is there. Then
    // a studio podcast from the (stand-in) model, played on the studio's engine.
    void leaveAndComeBack()
    {
        LocalAppFixture app;
        auto tutor = std::make_shared<NotebookTest::RecordingTutor>();
        const QString answerText = QStringLiteral("**VLAN** 以 802.1Q 標記 [1]。");
        // The third value makes the tutor hold this reply until release(), which opens the gap in
        // which the user leaves. The second reply queued is the podcast's script.
        tutor->replies.push_back({answerText, {}, true});
        tutor->replies.push_back({QStringLiteral("Alex: 今天談 VLAN\nTaylor: 什麼是 trunk？")});
        GemmaLocalService::setInstance(tutor);
        auto lock = std::make_shared<NotebookTest::FakeWakeLock>();
        const std::shared_ptr<WakeLock> previousLock = WakeLock::setInstance(lock);
        NotebookLMService::setInstance(nullptr);
        RagKnowledgeService::setInstance(nullptr);
        auto engine = std::make_shared<NotebookTest::RecordingEngine>();
        // The factory hands out the one engine the test holds, so the test can read what was
        // spoken and decide when a line ends.
        SimtrialApp::context().set<NotebookStudioPanel::SpeechEngines>(std::make_shared<NotebookStudioPanel::SpeechEngines>(
            NotebookStudioPanel::SpeechEngines{[engine] { return std::static_pointer_cast<SpeechEngine>(engine); }}));
        SimtrialApp::context().set<FilePicker>(std::make_shared<CancellingPicker>());
        Localization::instance().setLocale(QStringLiteral("en"));

        QVERIFY(app.showAndSignInNew(QStringLiteral("walker@example.com")));
        PageNavigator *navigator = SimtrialApp::context().navigator();
        // Returns null on a timeout instead of using QVERIFY, whose bare return does not compile
        // in a lambda with a result.
        const auto openWorkspace = [&]() -> RagTutorScreen * {
            CardFrame *card = nullptr;
            if (!QTest::qWaitFor([&] { return (card = navigator->currentPage()->findChild<CardFrame *>(QStringLiteral("rag_tutor_card"))); }))
                return nullptr;
            card->click();
            RagTutorScreen *screen = nullptr;
            if (!QTest::qWaitFor([&] { return (screen = qobject_cast<RagTutorScreen *>(navigator->currentPage())) && !screen->isInitializing(); }))
                return nullptr;
            return screen;
        };
        RagTutorScreen *screen = openWorkspace();
        QVERIFY(screen);

        // A note of the user's own.
        const qsizetype sources = NotebookLMService::instance().session().sources.size();
        press(buttonNamed(screen->sourcesPanel(), QStringLiteral("notebook_add_source")));
        QWidget *entry = nullptr;
        QTRY_VERIFY((entry = app.window.findChild<QWidget *>(QStringLiteral("sources_menu_note"))));
        press(entry);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = app.window.findChild<QDialog *>(QStringLiteral("custom_note_dialog"))));
        QTRY_VERIFY(dialog->isVisible());
        dialog->findChild<QLineEdit *>()->insert(QStringLiteral("VLAN 筆記"));
        dialog->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("VLAN 以 802.1Q 標記，trunk 承載多個 VLAN。"));
        press(buttonWithText(dialog, QStringLiteral("新增")));
        QTRY_COMPARE(NotebookLMService::instance().session().sources.size(), sources + 1);

        // Asked, then left before the answer.
        auto *input = screen->chatPanel()->findChild<QLineEdit *>(QStringLiteral("chat_input"));
        input->setFocus();
        input->insert(QStringLiteral("VLAN 怎麼標記？"));
        QTest::keyClick(input, Qt::Key_Return);
        // The tutor has the question but has not answered, so leaving now really falls between the
        // two.
        QTRY_VERIFY(tutor->isHolding());
        press(buttonNamed(screen, QStringLiteral("rag_tutor_back")));
        // The page has to be gone before the release; otherwise the answer could still reach the
        // old workspace and the test would prove nothing.
        QTRY_VERIFY(!qobject_cast<RagTutorScreen *>(navigator->currentPage()));
        tutor->release();
        QTRY_VERIFY(!NotebookLMService::instance().isGenerating());

        // Back: the answer is there, with its citation.
        screen = openWorkspace();
        QVERIFY(screen);
        QList<CardFrame *> bubbles = screen->chatPanel()->findChildren<CardFrame *>(QStringLiteral("chat_bubble"));
        QVERIFY(!bubbles.isEmpty());
        auto *text = bubbles.last()->findChild<MarkdownView *>(QStringLiteral("chat_bubble_text"));
        QVERIFY(text);
        // Compares the Markdown source, so the asterisks around VLAN count as part of the text.
        QCOMPARE(text->markdownText(), answerText);
        QVERIFY(bubbles.last()->findChild<QWidget *>(QStringLiteral("chat_citation")));

        // A podcast from the studio, played.
        press(screen->studioPanel()->findChild<CardFrame *>(QStringLiteral("studio_tool_audioOverview")));
        QWidget *plain = nullptr;
        QTRY_VERIFY((plain = app.window.findChild<QWidget *>(QStringLiteral("studio_focus_default"))));
        press(plain);
        QTRY_VERIFY(screen->studioPanel()->player());
        QTRY_COMPARE(SnackBar::current(SimtrialApp::context().snackBarHost())->text(),
                     QStringLiteral("🎉 已成功生成【AI 雙人 Podcast 語音導讀】！"));
        PodcastPlayerWidget *player = screen->studioPanel()->player();
        QCOMPARE(player->script().size(), 2);
        press(buttonNamed(player, QStringLiteral("podcast_play")));
        // Checked without polling: pressing play has to start the first line at once. The
        // speaker's name, "Alex: ", is cut off before the text is spoken.
        QCOMPARE(engine->spoken, QStringList{QStringLiteral("今天談 VLAN")});
        // Tells the player that the line has ended, which moves it to the second one; after the
        // second finish() nothing is left and playing stops.
        engine->finish();
        QCOMPARE(engine->spoken, QStringList({QStringLiteral("今天談 VLAN"), QStringLiteral("什麼是 trunk？")}));
        engine->finish();
        QTRY_VERIFY(!player->isPlaying());

        navigator->pop();
        // Taken out of the shared context so that a test run after this one does not get this
        // engine.
        SimtrialApp::context().remove<NotebookStudioPanel::SpeechEngines>();
        GemmaLocalService::setInstance(nullptr);
        WakeLock::setInstance(previousLock);
        NotebookLMService::setInstance(nullptr);
    }
};

SIMTRIAL_TEST_SUITE(NotebookWalkTest);

#include "notebook_walk_test.moc"
