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
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        name = QFileInfo(path).fileName();
        this->text = text;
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
    QCoro::Task<QList<PickedFile>> pickFiles(QWidget *, QStringList, bool) override { co_return QList<PickedFile>(); }
};

QAbstractButton *buttonNamed(QWidget *root, const QString &name)
{
    return root ? root->findChild<QAbstractButton *>(name) : nullptr;
}

// The button of root whose text (or tool tip) is text.
QAbstractButton *buttonWithText(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (button->text().remove(QLatin1Char('&')) == text || button->toolTip() == text)
            return button;
    }
    return nullptr;
}

void press(QWidget *control)
{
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
        tutor->replies.push_back({QStringLiteral("DR 由 OSPF 優先權最高的路由器擔任 [1]。")});
        GemmaLocalService::setInstance(tutor);
        auto lock = std::make_shared<NotebookTest::FakeWakeLock>();
        const std::shared_ptr<WakeLock> previousLock = WakeLock::setInstance(lock);
        NotebookLMService::setInstance(nullptr);
        RagKnowledgeService::setInstance(nullptr);
        auto share = std::make_shared<CopyingShare>();
        SimtrialApp::context().set<ShareSheet>(share);
        SimtrialApp::context().set<FilePicker>(std::make_shared<CancellingPicker>());
        QMainWindow &window = app.window;
        const QString pictures = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        const QString locale = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS_LOCALE", QStringLiteral("en"));
        Localization::instance().setLocale(pictures.isEmpty() ? QStringLiteral("en") : locale);
        const auto picture = [&](const QString &name) {
            if (pictures.isEmpty())
                return;
            for (const int width : {1280, 420}) {
                window.resize(width, 800);
                QTest::qWait(80);
                window.grab().save(QStringLiteral("%1/%2_%3_%4.png").arg(pictures, name, locale).arg(width));
            }
            window.resize(1280, 800);
            QTest::qWait(50);
        };

        // 1. The dashboard's notebook card opens the workspace.
        QVERIFY(app.showAndSignInNew(QStringLiteral("notes@example.com")));
        PageNavigator *navigator = SimtrialApp::context().navigator();
        CardFrame *card = nullptr;
        QTRY_VERIFY((card = navigator->currentPage()->findChild<CardFrame *>(QStringLiteral("rag_tutor_card"))));
        QVERIFY(card->isClickable());
        card->click();
        RagTutorScreen *screen = nullptr;
        QTRY_VERIFY((screen = qobject_cast<RagTutorScreen *>(navigator->currentPage())));
        QTRY_VERIFY(!screen->isInitializing());
        QVERIFY(screen->isWide());
        picture(QStringLiteral("notebook_workspace"));

        // 2. A note of the user's own, through the add-source sheet.
        press(buttonNamed(screen->sourcesPanel(), QStringLiteral("notebook_add_source")));
        QWidget *entry = nullptr;
        QTRY_VERIFY((entry = window.findChild<QWidget *>(QStringLiteral("sources_menu_note"))));
        press(entry);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = window.findChild<QDialog *>(QStringLiteral("custom_note_dialog"))));
        QTRY_VERIFY(dialog->isVisible());
        QLineEdit *name = dialog->findChild<QLineEdit *>();
        QPlainTextEdit *content = dialog->findChild<QPlainTextEdit *>();
        QVERIFY(name && content);
        name->insert(QStringLiteral("OSPF 筆記")); // typed (keyClicks knows only ASCII)
        content->setPlainText(QStringLiteral("OSPF 的 DR 選舉：優先權最高者當選，相同時比較 Router ID。"));
        press(buttonWithText(dialog, QStringLiteral("新增")));
        QTRY_COMPARE(NotebookLMService::instance().session().sources.size(), qsizetype(1));
        QCOMPARE(NotebookLMService::instance().session().sources.first().title, QStringLiteral("OSPF 筆記"));

        // Ask: the routing answers citing [1].
        auto *input = screen->chatPanel()->findChild<QLineEdit *>(QStringLiteral("chat_input"));
        QVERIFY(input);
        input->setFocus();
        input->insert(QStringLiteral("OSPF 的 DR 怎麼選？")); // typed (keyClicks knows only ASCII)
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(tutor->calls.size(), size_t(1));
        QWidget *citation = nullptr;
        QTRY_VERIFY((citation = screen->chatPanel()->findChild<QWidget *>(QStringLiteral("chat_citation"))));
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
        QCOMPARE(pins.size(), qsizetype(2));
        press(pins.last());
        QTRY_COMPARE(screen->studioPanel()->findChildren<CardFrame *>(QStringLiteral("studio_artifact")).size(), qsizetype(1));
        QCOMPARE(NotebookLMService::instance().session().artifacts.first().type, ArtifactType::pinnedNote);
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
        QVERIFY(text.contains(QStringLiteral("**引用出處**:\n- [1] OSPF 筆記 (頁數: 1)")));

        // Narrow: tabs, the chat first; the same panels.
        window.resize(420, 800);
        QTRY_VERIFY(!screen->isWide());
        QCOMPARE(screen->findChild<QTabWidget *>(QStringLiteral("notebook_tabs"))->currentWidget(), screen->chatPanel());

        navigator->pop();
        GemmaLocalService::setInstance(nullptr);
        WakeLock::setInstance(previousLock);
        NotebookLMService::setInstance(nullptr);
    }
};

SIMTRIAL_TEST_SUITE(NotebookWalkTest);

#include "notebook_walk_test.moc"
