/*
 * Drives the notebook's sources panel and chat panel as real widgets and checks both what the
 * service holds and what the screen shows. A screen test builds a PanelsScreen, which makes the
 * fixture's service the global instance, hosts both panels in one window and collects their snack
 * bar texts and change reports. Input then goes in through clicks, keys or the panels' own
 * coroutine methods. Where such a method opens a dialog, the order is fixed: start the task, wait
 * for the dialog by object name, answer it, and only then wait for the task, which cannot finish
 * before the answer. Pure text helpers and the desktop file picker are tested without that screen.
 */
#include "core/text_boundary.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/markdown_view.h"
#include "core/ui/widget_kit.h"
#include "notebook_pdf_fixture.h"
#include "notebook_service_fixture.h"
#include "platform/file_picker.h"
#include "platform/pdf_text.h"
#include "services/provided_user.h"
#include "support/dialog_driver.h"
#include "support/hostile_text.h"
#include "support/model_markdown.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/notebooklm/notebook_chat_panel.h"
#include "widgets/notebooklm/notebook_sources_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <functional>

using namespace NotebookTest;

namespace {

// The platform picker as the panel sees it: answers with the files the test chose,
// or holds until the test opens the gate.
class FakeFilePicker : public FilePicker {
public:
    // A QCoro task starts running when it is called, so the request is recorded before the first
    // suspension and a test can read asked straight after the call, without turning the event
    // loop.
    QCoro::Task<QList<PickedFile>> pickFiles(QWidget *, QStringList extensions, bool multiple) override
    {
        asked << extensions;
        askedMultiple = multiple;
        if (held) {
            // Each held call makes its own gate. The local pointer lives in the coroutine frame,
            // so the gate outlasts release(), which empties m_gate before opening it.
            const auto gate = std::make_shared<Watch<bool>>();
            m_gate = gate;
            co_await gate->next();
        }
        // Read after the gate opens, so a test may still set the files while the pick is held. An
        // empty list is how a cancelled picker answers.
        co_return files;
    }
    // Ends the hold for later calls and wakes the waiting one. m_gate is emptied before the value
    // is set, so code woken by it already sees isHolding() as false. With no call waiting, just
    // the flag changes.
    void release()
    {
        held = false;
        if (auto gate = std::exchange(m_gate, nullptr))
            gate->set(true);
    }
    // True from the moment a pick is suspended until release(). That is narrower than held, which
    // says that the next call will wait, so tests wait on this before checking the busy state.
    bool isHolding() const { return m_gate != nullptr; }

    QList<PickedFile> files;
    // One entry for each call, holding the extensions it asked for.
    QList<QStringList> asked;
    bool askedMultiple = false;
    bool held = false;

private:
    // Set while a held pick waits, null otherwise. There is room for one gate, so a test holds one
    // pick at a time.
    std::shared_ptr<Watch<bool>> m_gate;
};

// The account is the same for each role, so setting a second user from here changes the role and
// nothing else, as debugButton does to demote the admin.
AppUser userOf(UserRole role)
{
    AppUser user;
    user.account.uid = QStringLiteral("u1");
    user.account.email = QStringLiteral("u1@example.com");
    user.role = role;
    return user;
}

// Searches the whole tree below root. Many callers use the result without a check, so the warning
// puts the missing object's name in the log.
template<typename T>
T *child(QObject *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning("no %s", qPrintable(name));
    return found;
}

// The id comes from the sender and a hash of the text: the same sender and text give the same id.
// A conversation whose rows are told apart by id therefore needs different texts for each sender,
// which is why the long one numbers them.
NotebookChatMessage messageOf(const QString &sender, const QString &text, bool generating = false)
{
    NotebookChatMessage message;
    message.id = QStringLiteral("m_") + sender + QString::number(qHash(text));
    message.sender = sender;
    message.text = text;
    message.isGenerating = generating;
    return message;
}

// A shown dialog of that name, or null.
template<typename T = QDialog>
T *shownDialog(const QString &name)
{
    // A dialog is a top-level widget even when it has a parent, so the search covers the
    // application and not one window. A dialog left open by one data row would be found by the
    // next, so tests close what they open.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // A closed dialog may still exist until it is deleted, so the name alone is not enough.
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<T *>(widget);
    }
    return nullptr;
}

// The dialog once it is open.
template<typename T = QDialog>
T *openDialog(const QString &name)
{
    // Polls while the event loop runs, because a dialog may open some turns after the click that
    // asks for it. On timeout the result is null, which callers check before using it.
    if (!QTest::qWaitFor([&] { return shownDialog<T>(name) != nullptr; }))
        return nullptr;
    return shownDialog<T>(name);
}

// The workspace as it hosts the panels: sources beside chat, each session change
// redrawing both, snack bar texts collected.
struct PanelsScreen {
    NotebookWorld world;
    AppContext context;
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    QStringList messages;
    // Counts how often a panel reports that it changed the session. Tests compare it to show that
    // an action reports once, and that direct writes to the session report nothing.
    int sessionChanges = 0;
    // Declared after the world, context, picker and message list. Members are destroyed in reverse
    // order, so the window takes the panels down while the things they were built with still
    // exist.
    QWidget window;
    NotebookSourcesPanel *sources = nullptr;
    NotebookChatPanel *chat = nullptr;

    explicit PanelsScreen(UserRole role = UserRole::viewer)
    {
        // The panels' constructors are handed no service, so the global instance is set before
        // either is made.
        NotebookLMService::setInstance(world.service);
        world.initialized();
        // The user is in the context before the panels exist, so their first drawing already goes
        // by the role under test.
        user->set(userOf(role));
        context.set<ProvidedUser>(user);
        context.set<FilePicker>(picker);
        window.resize(1280, 800);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Reads the two members when it runs, not when it is made. It must therefore not be called
        // until both panels are assigned, and it would reach a chat panel that a test puts in
        // place of the first one.
        const auto changed = [this] {
            ++sessionChanges;
            sources->refresh();
            chat->refresh();
        };
        const auto snack = [this](QString text) { messages << text; };
        sources = new NotebookSourcesPanel(context, changed, snack, &window);
        // A fixed 300 pixels, so a change of the window's width goes to the chat alone. Tests that
        // need the full window for one panel hide the other or undo this.
        sources->setFixedWidth(300);
        chat = new NotebookChatPanel(context, changed, snack, &window);
        layout->addWidget(sources);
        layout->addWidget(chat, 1);
        window.show();
        // The geometry checks and simulated clicks need a window that is really on screen. A
        // failed check here leaves the constructor, not the test function.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // The global instance is dropped first, so the next test cannot meet this one's service. The
    // world member itself goes last, after the window.
    ~PanelsScreen() { NotebookLMService::setInstance(nullptr); }

    NotebookLMService &service() { return *world.service; }
    // The result follows the object tree, not the position on screen. Tests that use first(),
    // last() or at(1) rely on the two orders being the same, which longConversationFillsIn checks
    // by message id.
    QList<CardFrame *> bubbles() const { return chat->findChildren<CardFrame *>(QStringLiteral("chat_bubble")); }
    QList<CardFrame *> cards() const { return sources->findChildren<CardFrame *>(QStringLiteral("source_card")); }
    QLineEdit *input() const { return chat->findChild<QLineEdit *>(QStringLiteral("chat_input")); }
    // The sheet is a child of the window, not a window of its own, so it is found here and not
    // through openDialog. Null while none exists.
    BottomSheet *sheet() const { return window.findChild<BottomSheet *>(); }
    QString header() const { return sources->findChild<QLabel *>(QStringLiteral("sources_enabled_count"))->text(); }
    // Takes the whole text and not the part that fits, so the comparison does not depend on the
    // width of the chat.
    QString mode() const { return chat->findChild<ElidedLabel *>(QStringLiteral("chat_mode_label"))->fullText(); }
    // Writes straight into the session and redraws the chat alone. No tutor call and no change
    // report result, so sessionChanges stays as it was and waitIdle() would find no call to wait
    // for.
    void setMessages(const QList<NotebookChatMessage> &messages)
    {
        world.service->mutableSession()->messages = messages;
        chat->refresh();
    }
    // Replaces what is in the input and presses Return, as a user would. If the panel refuses to
    // send, the text stays in the input, which sendRefusals relies on.
    void ask(const QString &text)
    {
        input()->setText(text);
        QTest::keyClick(input(), Qt::Key_Return);
    }
    // Waits until a turn started by ask() or a chip is over. It requires a tutor call, so without
    // one it runs into its timeout and fails.
    void waitIdle()
    {
        // The panel settles a turn after the service: wait for what it shows, not a fixed time.
        QVERIFY(QTest::qWaitFor([&] {
            const QWidget *send = chat->findChild<QWidget *>(QStringLiteral("chat_send"));
            // The call count keeps this from passing before the turn has begun, when nothing is
            // being generated yet. The enabled send button and one bubble per message show that
            // the panel has caught up with the service.
            return !world.service->isGenerating() && world.tutor->calls.size() > 0 && send && send->isEnabled()
                && bubbles().size() == int(world.service->session().messages.size());
        }));
    }
};

// Whether the widget, as drawn, shows red text.
bool drawsRed(QWidget *widget)
{
    // Looks at the pixels of the rendered widget instead of its palette or style sheet, so a
    // colour that is set but does not take effect is noticed.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // One strongly red pixel is enough, since smoothed letter edges are paler. A pixel of
            // (198, 40, 40) passes; (230, 120, 0) fails on its green of 120, and grey fails
            // because its three channels are equal.
            if (c.red() > 170 && c.green() < 90 && c.blue() < 90)
                return true;
        }
    }
    return false;
}

// Four pages of a download stopped at 70 %: the first reads, the others cannot.
QByteArray stoppedDownload()
{
    QString problem;
    // The fixture gives its reason through problem when it returns no bytes.
    const QByteArray bytes = NotebookPdf::cutDownload(
        {NotebookPdf::contentPage(1), NotebookPdf::contentPage(2), NotebookPdf::contentPage(3), NotebookPdf::contentPage(4)},
        &problem);
    // QVERIFY would expand to a bare return, which a function with a result cannot have, so the
    // failure is recorded directly. The caller then goes on with the empty bytes.
    if (bytes.isEmpty())
        QTest::qFail(qPrintable(problem), __FILE__, __LINE__);
    return bytes;
}

// Sends a real mouse click, so a disabled button does not react as it would not for a user.
// QVERIFY leaves this helper only: the failure is recorded, and the calling test carries on. Cards
// are pressed through their own click() instead.
void click(QWidget *root, const QString &name)
{
    auto *button = child<QAbstractButton>(root, name);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// Qt Test runs each private slot, and where a slot of the same name ending in _data exists, once
// per row of its table. Screens are built anew for each run. The locale and the PDF module are
// shared by the whole process, so a test that changes one of them puts it back itself.
class NotebookPanelsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HostileText> m_hostile;

private Q_SLOTS:
    void initTestCase()
    {
        // Kept for the whole suite: each row of hostileTextStaysText fills in its text from this
        // one object and asks it for the contacts made.
        m_hostile = std::make_unique<HostileText>();
        Test::setUpScreens();
        // Sends the standard locations to Qt's test folders, so a run does not touch the real
        // user's files.
        QStandardPaths::setTestModeEnabled(true);
    }
    void cleanupTestCase() { Test::tearDownScreens(); }

    // --- chat

    void sendRefusals_data()
    {
        // The two reasons to refuse a message: nothing but spaces, or an answer still being
        // written. A busy row starts a first turn and keeps it open before it tries the second.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("busy");
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("enter while generating") << "second" << true;
    }

    // A refused text must stay in the input, reach no tutor and add no message.
    void sendRefusals()
    {
        QFETCH(QString, text);
        QFETCH(bool, busy);
        PanelsScreen screen;
        // A new session may already hold a welcome, so later counts are taken from here. With one
        // message before, the blank row ends at 1 and the busy row at 3, the first question and
        // its answer being added.
        const qsizetype before = screen.service().session().messages.size();
        if (busy) {
            // The last field makes the tutor hold this reply until release(), which keeps the turn
            // open for the checks.
            screen.world.tutor->replies.push_back({QStringLiteral("first answer"), {}, true});
            // The click lands on the first chip found; the prompt is later checked for the first
            // suggestion.
            click(screen.chat, QStringLiteral("chat_suggestion"));
            QVERIFY(QTest::qWaitFor([&] { return screen.world.tutor->isHolding(); }));
            QVERIFY(!child<QPushButton>(screen.chat, "chat_send")->isEnabled());
            for (QPushButton *chip : screen.chat->findChildren<QPushButton *>(QStringLiteral("chat_suggestion")))
                QVERIFY(!chip->isEnabled());
            QVERIFY(child<QWidget>(screen.chat, "chat_generating")->isVisible());
        }
        screen.ask(text);
        // A refusal sends no signal to wait for, so this gives a wrongly sent turn time to show
        // up.
        QTest::qWait(30);
        QCOMPARE(screen.input()->text(), text);
        // In the busy row the one call is the chip's; the second question must not add to it.
        QCOMPARE(int(screen.world.tutor->calls.size()), busy ? 1 : 0);
        if (busy) {
            QCOMPARE(screen.world.tutor->lastPrompt().contains(NotebookChatPanel::suggestions().first()), true);
            screen.world.tutor->release();
            screen.waitIdle();
            QVERIFY(!child<QWidget>(screen.chat, "chat_generating")->isVisible());
            QVERIFY(child<QPushButton>(screen.chat, "chat_send")->isEnabled());
        }
        QCOMPARE(screen.service().session().messages.size(), before + (busy ? 2 : 0));
        QCOMPARE(screen.bubbles().size(), int(screen.service().session().messages.size()));
    }

    // Ask with sources, open a citation and copy it, pin the answer to the studio.
    void askCiteAndPin()
    {
        PanelsScreen screen;
        // The passages share the words of the question. The checks below need at least one
        // citation, although the tutor's reply names none, so the citations come from the sources
        // and not from the answer's text.
        screen.world.setSources({sourceOf(QStringLiteral("ospf"), 3, [](int i) {
            return QStringLiteral("OSPF cost and areas, passage %1").arg(i);
        })});
        // Sources are set behind the panels' backs, so both are redrawn by hand. This does not
        // count as a session change.
        screen.sources->refresh();
        screen.chat->refresh();
        screen.world.tutor->replies.push_back({QStringLiteral("12345")});
        screen.ask(QStringLiteral("  OSPF cost  "));
        screen.waitIdle();
        QVERIFY(screen.input()->text().isEmpty());
        CardFrame *answer = screen.bubbles().last();
        QCOMPARE(answer->property("sender").toString(), QStringLiteral("ai"));
        const QList<CardFrame *> chips = answer->findChildren<CardFrame *>(QStringLiteral("chat_citation"));
        QVERIFY(!chips.isEmpty());
        // Taken from the session, so the sheet is compared with what the service stored and not
        // with another widget.
        const CitationReference first = screen.service().session().messages.last().citations.first();

        chips.first()->click();
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        BottomSheet *sheet = screen.sheet();
        QCOMPARE(child<QLabel>(sheet, "chat_citation_badge")->text(), QStringLiteral("引文 [1]"));
        QCOMPARE(child<QLabel>(sheet, "chat_citation_page")->text(), QStringLiteral("出處頁碼: 第 %1 頁").arg(first.pageNumber));
        QCOMPARE(child<QPlainTextEdit>(sheet, "chat_citation_snippet")->toPlainText(), first.snippet);
        click(sheet, QStringLiteral("chat_citation_copy"));
        // Checked with no turn of the event loop in between: copying closes the sheet within the
        // click.
        QVERIFY(sheet->isClosed());
        QCOMPARE(QApplication::clipboard()->text(), first.snippet);
        QCOMPARE(screen.messages, QStringList{QStringLiteral("📋 已複製引文段落到剪貼簿！")});

        click(answer, QStringLiteral("chat_pin"));
        // Pinning goes on after the click returns. The artifact and the snack bar text are waited
        // for separately, because one may be there before the other.
        QVERIFY(QTest::qWaitFor([&] { return !screen.service().session().artifacts.isEmpty(); }));
        const StudioArtifact pinned = screen.service().session().artifacts.first();
        QCOMPARE(pinned.title, QStringLiteral("研讀筆記: 12345..."));
        QCOMPARE(pinned.content, QStringLiteral("12345"));
        QVERIFY(QTest::qWaitFor([&] { return screen.messages.size() == 2; }));
        QCOMPARE(screen.messages.last(), QStringLiteral("📌 已成功釘選至 Studio 筆記板！"));
        // One report for the whole test: the refreshes by hand make none, and of asking, copying
        // and pinning together just one does.
        QCOMPARE(screen.sessionChanges, 1);
    }

    // A chat made while an answer is being written (the workspace left and opened again)
    // shows the answer once it is stored; the bubbles of earlier messages stay as drawn.
    void reopenedChatShowsTheLateAnswer()
    {
        PanelsScreen screen;
        screen.world.tutor->replies.push_back({QStringLiteral("late **answer**"), {}, true});
        screen.ask(QStringLiteral("OSPF?"));
        QVERIFY(QTest::qWaitFor([&] { return screen.world.tutor->isHolding(); }));
        // The panel goes while its question is still open at the tutor. The answer must still be
        // stored, and the new panel must learn of it.
        delete screen.chat;
        // With empty callbacks nothing in the host can tell this panel to refresh, so it has to
        // notice the end of the turn by itself.
        screen.chat = new NotebookChatPanel(screen.context, {}, {}, &screen.window);
        screen.window.layout()->addWidget(screen.chat);
        screen.chat->show();
        QCOMPARE(screen.bubbles().size(), 3); // the welcome, the question, the placeholder
        QVERIFY(child<QWidget>(screen.chat, "chat_generating")->isVisibleTo(&screen.window));
        // A QPointer turns null when its bubble is deleted, which tells a bubble that was kept
        // from an equal one made in its place.
        const QPointer<CardFrame> question = screen.bubbles().at(1);
        screen.world.tutor->release();
        QTRY_VERIFY(!child<QWidget>(screen.chat, "chat_generating")->isVisibleTo(&screen.window));
        // Still three: the answer takes the place of the placeholder and is not added after it.
        QTRY_COMPARE(screen.bubbles().size(), 3);
        auto *text = screen.bubbles().last()->findChild<MarkdownView *>(QStringLiteral("chat_bubble_text"));
        QVERIFY(text);
        QCOMPARE(text->markdownText(), QStringLiteral("late **answer**"));
        QVERIFY(screen.bubbles().last()->findChild<QToolButton *>(QStringLiteral("chat_pin")));
        // Lets pending deletions run, so a question bubble that had been handed to deleteLater()
        // would be gone before the next check.
        QTest::qWait(0);
        QVERIFY(question);
        QCOMPARE(screen.bubbles().at(1), question.data());
    }

    void pinTitle_data()
    {
        // The title holds at most 20 UTF-16 units of the text, cut back to the start of a
        // character if the limit falls inside one. The dots are added even when nothing was cut.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("short") << "12345" << "研讀筆記: 12345...";
        QTest::newRow("exactly 20") << "abcdefghijklmnopqrst" << "研讀筆記: abcdefghijklmnopqrst...";
        QTest::newRow("longer") << "abcdefghijklmnopqrstuvwxyz" << "研讀筆記: abcdefghijklmnopqrst...";
        // The 20th unit is the first half of a character: the title stops before it.
        QTest::newRow("emoji at the cut") << "abcdefghijklmnopqrs😀tail" << "研讀筆記: abcdefghijklmnopqrs...";
        // Seventeen letters, then one visible character of four units, 18 to 21. The limit of 20
        // falls inside it, so it is dropped whole and not left without its skin tone.
        QTest::newRow("emoji with its skin tone at the cut") << "abcdefghijklmnopq👍🏽tail" << "研讀筆記: abcdefghijklmnopq...";
        // Eighteen letters and two units make exactly 20, so the character stays.
        QTest::newRow("emoji ending at 20") << "abcdefghijklmnopqr😀tail" << "研讀筆記: abcdefghijklmnopqr😀...";
    }

    void pinTitle()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(NotebookChatPanel::pinTitle(text), title);
    }

    void bubbleButtons_data()
    {
        // The last two columns say whether the pin and the set-up card are expected. A pin needs
        // an AI message that has text and is finished. The set-up card goes by words in an AI
        // message; the first row shows that a user's words about an API key bring none.
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<bool>("setup");
        QTest::newRow("user mentions API Key") << "user" << "my API Key is gone" << false << false << false;
        QTest::newRow("ai empty") << "ai" << "" << false << false << false;
        QTest::newRow("ai plain") << "ai" << "**OSPF** uses cost" << false << true << false;
        QTest::newRow("ai key missing") << "ai" << "⚠️ 請先設定 API 金鑰" << false << true << true;
        QTest::newRow("ai no configuration") << "ai" << "找不到任何配置" << false << true << true;
        QTest::newRow("ai offline model") << "ai" << "請下載離線模型" << false << true << true;
        QTest::newRow("ai still writing") << "ai" << "AI 助教正在研讀資料來源並生成詳解..." << true << false << false;
    }

    void bubbleButtons()
    {
        QFETCH(QString, sender);
        QFETCH(QString, text);
        QFETCH(bool, generating);
        QFETCH(bool, pin);
        QFETCH(bool, setup);
        PanelsScreen screen;
        // Replaces the whole conversation, a welcome included, so the single bubble is the one
        // under test.
        screen.setMessages({messageOf(sender, text, generating)});
        QCOMPARE(screen.bubbles().size(), 1);
        CardFrame *bubble = screen.bubbles().first();
        QCOMPARE(bubble->findChild<QToolButton *>(QStringLiteral("chat_pin")) != nullptr, pin);
        auto *inline_ = bubble->findChild<CardFrame *>(QStringLiteral("chat_setup_inline"));
        QCOMPARE(inline_ != nullptr, setup);
        if (inline_) {
            inline_->click();
            QDialog *dialog = openDialog(QStringLiteral("ai_environment_setup_dialog"));
            QVERIFY(dialog);
            // Closed so that no dialog stays open behind the row; a later openDialog() of that
            // name would find it.
            dialog->reject();
        }
        // AI on the left, the user on the right.
        const QRect box = bubble->geometry();
        const int row = bubble->parentWidget()->width();
        // The bubble's geometry is relative to its row. QRect::right() is the last column inside
        // the box, so in a row 600 wide a bubble at the right edge has 599.
        QVERIFY(sender == u"ai" ? box.left() == 0 : box.right() >= row - 1);
    }

    void bubbleWidth()
    {
        PanelsScreen screen;
        // Gives the chat the whole window, so the width limit can be worked out from the window's
        // width.
        screen.sources->hide();
        QTest::qWait(0); // the window's minimum follows its layout
        screen.window.resize(420, 800);
        // Forty repeats are far wider than the window, so the first bubble runs into the limit,
        // while the second shows that a short text gets a narrower bubble.
        screen.setMessages({messageOf(QStringLiteral("ai"), QString(QStringLiteral("TCP 與 UDP 的差異 ")).repeated(40)),
                            messageOf(QStringLiteral("user"), QStringLiteral("short"))});
        QTest::qWait(30);
        // 420 * 0.88 is 369.6, so a bubble may be at most 369 wide.
        for (CardFrame *bubble : screen.bubbles())
            QVERIFY2(bubble->width() <= int(420 * 0.88), qPrintable(QString::number(bubble->width())));
        QVERIFY(screen.bubbles().last()->width() < screen.bubbles().first()->width());
    }

    // Whatever width the chat gets, each bubble holds its whole text, set-up card and
    // citation chips, one under the other, and the rows do not overlap.
    void bubblesHoldTheirParts_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::newRow("wide") << 1280;
        // The sources keep their 300 pixels, so the chat is left with at most 180 unless its own
        // minimum makes the window wider.
        QTest::newRow("chat squeezed beside the sources") << 480;
    }

    void bubblesHoldTheirParts()
    {
        QFETCH(int, windowWidth);
        PanelsScreen screen;
        // Has everything a bubble can hold: a heading, a table, and in its last line the words
        // that bring the set-up card. The citations set next add the chips.
        NotebookChatMessage answer = messageOf(QStringLiteral("ai"),
                                               QStringLiteral("## OSPF 成本\n**OSPF** 以 `cost` 選路 [1]。\n\n| 協定 | 類型 |\n|---|---|\n| OSPF | 鏈路狀態 |\n\n> 請先設定 API 金鑰"));
        answer.citations = {CitationReference{1, QStringLiteral("c1"), QStringLiteral("CCNA 官方考點：網路架構與基礎"), 3, QStringLiteral("snippet"), std::nullopt},
                            CitationReference{2, QStringLiteral("c2"), QStringLiteral("VLAN 與交換技術"), 7, QStringLiteral("snippet"), std::nullopt}};
        screen.setMessages({messageOf(QStringLiteral("user"), QStringLiteral("請用表格詳細對比 OSPF 與 EIGRP")), answer,
                            messageOf(QStringLiteral("ai"), QString(QStringLiteral("TCP 與 UDP 的差異 ")).repeated(30))});
        // The bubbles settle at the first width, so the narrow row also shows that heights are
        // worked out again after a resize.
        QTest::qWait(30);
        screen.window.resize(windowWidth, 800);
        // What is out of place once the layout has settled; empty when nothing is.
        const auto misplaced = [&] {
            const QList<CardFrame *> bubbles = screen.bubbles();
            // Faults are returned as text and not asserted here, so the check can be repeated
            // while the layout settles and the last fault is what a failure prints.
            if (bubbles.size() != 3)
                return QStringLiteral("%1 bubbles").arg(bubbles.size());
            QWidget *rowAbove = nullptr;
            for (CardFrame *bubble : bubbles) {
                QWidget *row = bubble->parentWidget();
                const QString id = row->property("messageId").toString();
                // The bubble's geometry is in its row's coordinates, so it is compared with
                // rect(), not with the row's own geometry.
                if (bubble->geometry().bottom() > row->rect().bottom())
                    return id + QStringLiteral(": bubble below its row");
                // bottom() is the last line inside a row, so equal values already mean one shared
                // line: a row from 0 to 99 must be followed by one that starts at 100 or later.
                if (rowAbove && rowAbove->geometry().bottom() >= row->geometry().top())
                    return id + QStringLiteral(": row over the one above");
                rowAbove = row;
                int above = 0;
                // Listed from top to bottom, as they must stand. A part that the bubble lacks is
                // skipped; the user's bubble has no citations, for instance.
                for (const char *name : {"chat_bubble_text", "chat_setup_inline", "chat_citations"}) {
                    // Direct children only, because the positions below are compared with the
                    // bubble's own contents.
                    auto *part = bubble->findChild<QWidget *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
                    if (!part)
                        continue;
                    // Wrapping parts need the height that belongs to the width they have now;
                    // others are held to their minimum.
                    const int needed = part->hasHeightForWidth() ? part->heightForWidth(part->width()) : part->minimumSizeHint().height();
                    if (part->geometry().top() < above || part->geometry().bottom() > bubble->contentsRect().bottom()
                        || part->height() < needed)
                        return QStringLiteral("%1: %2 at %3 %4x%5 in a bubble of %6x%7")
                            .arg(id, QString::fromLatin1(name))
                            .arg(part->y())
                            .arg(part->width())
                            .arg(part->height())
                            .arg(bubble->width())
                            .arg(bubble->height());
                    above = part->geometry().bottom();
                }
            }
            return QString();
        };
        QTRY_COMPARE(misplaced(), QString());
    }

    // A long conversation shows its newest answers first and fills in the rest: then
    // every message has its bubble, in order, the view is at the newest, and each
    // answer is as tall as its text at the width it has, also after the window narrows.
    void longConversationFillsIn()
    {
        PanelsScreen screen;
        QList<NotebookChatMessage> conversation;
        // Twenty questions and twenty answers, 40 messages. The numbers make the texts differ, and
        // with them the ids that the order is checked by.
        for (int i = 0; i < 20; ++i) {
            conversation << messageOf(QStringLiteral("user"), QStringLiteral("問題 %1").arg(i))
                         << messageOf(QStringLiteral("ai"), QStringLiteral("OSPF 以 cost 選路，區域 0 為骨幹 %1。").arg(i).repeated(12));
        }
        screen.setMessages(conversation);
        // Checked before the event loop turns again, as the rest of the bubbles are made later.
        // Waiting here would let the filling finish.
        QVERIFY(screen.chat->isFilling());
        QVERIFY(screen.bubbles().size() < conversation.size());
        QTRY_VERIFY(!screen.chat->isFilling());
        const auto checkAll = [&] {
            const QList<CardFrame *> bubbles = screen.bubbles();
            QCOMPARE(bubbles.size(), conversation.size());
            for (qsizetype i = 0; i < bubbles.size(); ++i) {
                QCOMPARE(bubbles.at(i)->parentWidget()->property("messageId").toString(), conversation.at(i).id);
                auto *text = bubbles.at(i)->findChild<MarkdownView *>(QStringLiteral("chat_bubble_text"));
                QVERIFY(text);
                QCOMPARE(text->toPlainText().isEmpty(), false);
                // No answer may scroll or be cut inside its bubble. A document 57.2 high needs a
                // view of 58.
                QCOMPARE(text->height(), int(std::ceil(text->document()->size().height())));
                // The document must be laid out for the width on screen; otherwise its height
                // could match and still belong to an older width.
                QCOMPARE(text->document()->textWidth(), qreal(text->viewport()->width()));
            }
        };
        QTest::qWait(150);
        checkAll();
        const QScrollBar *bar = screen.chat->findChild<QScrollArea *>(QStringLiteral("chat_scroll"))->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Adding older bubbles above must not push the newest out of view, so the bar has to end
        // at its maximum.
        QTRY_COMPARE(bar->value(), bar->maximum());
        // At a smaller width the answers wrap into more lines, so a height kept from before would
        // now cut the text.
        screen.window.resize(700, 800);
        QTest::qWait(50);
        checkAll();

        // Tab walks the bubbles in the conversation's order, then the chips, the input
        // and send; also with a bubble added after the rest were made.
        screen.window.activateWindow();
        // Keyboard focus can be followed only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&screen.window));
        // Presses Tab from the clear button on and writes down where the focus lands: a name in
        // stops for each widget, and in rows the message index for those inside a bubble row.
        const auto checkTabs = [&] {
            QStringList stops;
            QList<qsizetype> rows;
            QSet<QWidget *> visited;
            bool done = false;
            // A std::function, so that the lambda can schedule itself. It captures local variables
            // by reference, which is why the code below waits for done before leaving.
            std::function<void()> press = [&] {
                QWidget *focus = QApplication::focusWidget();
                // No focus, or a widget seen before, ends the walk; otherwise a focus chain that
                // turns in a circle would go on without end.
                if (!focus || visited.contains(focus)) {
                    done = true;
                    return;
                }
                visited.insert(focus);
                // Climbs from the focused widget to its row. A link, a pin or a chip inside a
                // bubble thus counts as a stop of that message.
                QWidget *row = focus;
                while (row && row->objectName() != u"chat_bubble_row")
                    row = row->parentWidget();
                if (row) {
                    const QString id = row->property("messageId").toString();
                    const auto at = std::find_if(conversation.cbegin(), conversation.cend(),
                                                 [&](const NotebookChatMessage &message) { return message.id == id; });
                    rows << (at - conversation.cbegin());
                    stops << QStringLiteral("bubble");
                } else {
                    stops << focus->objectName();
                }
                if (focus->objectName() == u"chat_send") {
                    done = true;
                    return;
                }
                QTest::keyClick(focus, Qt::Key_Tab);
                // The next press comes from the event loop, so whatever the last Tab set off can
                // finish first.
                QTimer::singleShot(0, press);
            };
            // The walk starts at the clear button, and the message rows are expected after it.
            screen.chat->findChild<QWidget *>(QStringLiteral("chat_clear"))->setFocus(Qt::TabFocusReason);
            QTimer::singleShot(0, press);
            QTRY_VERIFY(done);
            // Equal neighbours are allowed, since one bubble can hold several stops: 0, 1, 1, 2 is
            // in order, and 0, 2, 1 is not.
            QVERIFY2(std::is_sorted(rows.cbegin(), rows.cend()), qPrintable(stops.join(u' ')));
            // Every answer's pin is a stop.
            QSet<qsizetype> answers;
            for (qsizetype i = 0; i < conversation.size(); ++i) {
                if (conversation.at(i).sender == u"ai")
                    answers.insert(i);
            }
            QVERIFY((answers - QSet<qsizetype>(rows.cbegin(), rows.cend())).isEmpty());
            // After the last bubble: the chips' strip, each chip, the input, send.
            QStringList expected(NotebookChatPanel::suggestions().size(), QStringLiteral("chat_suggestion"));
            expected << QStringLiteral("chat_input") << QStringLiteral("chat_send");
            // The stops after the last bubble may begin with the strip that holds the chips, so
            // only the tail is compared: one entry per suggestion, then the input and send.
            const QStringList after = stops.mid(stops.lastIndexOf(QStringLiteral("bubble")) + 1);
            QVERIFY2(after.size() >= expected.size(), qPrintable(stops.join(u' ')));
            QCOMPARE(after.mid(after.size() - expected.size()), expected);
        };
        checkTabs();
        // Qt's focus chain follows the order of creation unless it is changed. A bubble made now
        // would be reached after send, so the panel has to put it in its place.
        conversation << messageOf(QStringLiteral("ai"), QStringLiteral("EIGRP 的 AD 是 90。"));
        screen.setMessages(conversation);
        QTRY_COMPARE(screen.bubbles().size(), conversation.size());
        checkTabs();
    }

    void clearChoices_data()
    {
        // The object name of the button to press; an empty choice means that the dialog is left
        // with Escape.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("cancel") << "confirm_dialog_cancel" << false;
        QTest::newRow("dismissed") << "" << false;
        QTest::newRow("confirm") << "confirm_dialog_confirm" << true;
    }

    // Clearing takes an explicit yes: cancel and Escape must leave both messages and show no snack
    // bar.
    void clearChoices()
    {
        QFETCH(QString, choice);
        QFETCH(bool, cleared);
        PanelsScreen screen;
        screen.setMessages({messageOf(QStringLiteral("user"), QStringLiteral("q")), messageOf(QStringLiteral("ai"), QStringLiteral("a"))});
        click(screen.chat, QStringLiteral("chat_clear"));
        QDialog *dialog = openDialog(QStringLiteral("confirm_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("清除紀錄"));
        if (choice.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            click(dialog, choice);
        // A declined dialog gives nothing to wait for, so time is left for a wrong clearing to
        // appear.
        QTest::qWait(30);
        if (cleared) {
            QVERIFY(QTest::qWaitFor([&] { return screen.messages.size() == 1; }));
            QCOMPARE(screen.messages.first(), QStringLiteral("🗑️ 問答紀錄已清除"));
            QVERIFY(screen.bubbles().size() <= 1); // the service may leave its welcome
        } else {
            QCOMPARE(screen.bubbles().size(), 2);
            QVERIFY(screen.messages.isEmpty());
        }
    }

    void modeLabel_data()
    {
        QTest::addColumn<int>("enabled");
        QTest::addColumn<QString>("label");
        QTest::newRow("no sources") << 0 << "🧠 AI 全能專家模式";
        QTest::newRow("three") << 3 << "📚 RAG 精準引文 (3 個)";
    }

    void modeLabel()
    {
        QFETCH(int, enabled);
        QFETCH(QString, label);
        PanelsScreen screen;
        QList<NotebookSource> sources;
        for (int i = 0; i < enabled; ++i)
            sources << sourceOf(QStringLiteral("s%1").arg(i), 2, [](int) { return QStringLiteral("text"); });
        // A source that is switched off is added in both rows. The label must count enabled
        // sources: with 0 it shows the expert mode although one source exists, and with 3 it says
        // 3 and not 4.
        sources << sourceOf(QStringLiteral("off"), 2, [](int) { return QStringLiteral("text"); }, false);
        screen.world.setSources(sources);
        screen.chat->refresh();
        QCOMPARE(screen.mode(), label);
    }

    void debugButton_data()
    {
        QTest::addColumn<int>("role");
        QTest::newRow("admin") << int(UserRole::admin);
        QTest::newRow("viewer") << int(UserRole::viewer);
    }

    // Covers both ways in, the button and the method behind it. For a viewer the button is hidden,
    // and a direct call must end without a dialog.
    void debugButton()
    {
        QFETCH(int, role);
        PanelsScreen screen{UserRole(role)};
        auto *debug = child<QToolButton>(screen.chat, "chat_debug");
        QCOMPARE(debug->isVisible(), role == int(UserRole::admin));
        if (role != int(UserRole::admin)) {
            // Nor does the action itself run for someone else.
            auto task = screen.chat->_showDebugDialog();
            // The task has to finish by itself: no dialog opens that could be answered.
            Test::waitFor(task);
            QVERIFY(!screen.chat->findChild<QDialog *>(QStringLiteral("chat_debug_dialog")));
            return;
        }
        QTest::mouseClick(debug, Qt::LeftButton);
        auto *dialog = openDialog(QStringLiteral("chat_debug_dialog"));
        QVERIFY(dialog);
        const QString report = child<QPlainTextEdit>(dialog, "chat_debug_report")->toPlainText();
        QVERIFY(report.contains(QStringLiteral("[NotebookLM Admin Debug Log]")));
        click(dialog, QStringLiteral("chat_debug_copy"));
        QCOMPARE(QApplication::clipboard()->text(), report);
        QCOMPARE(screen.messages, QStringList{QStringLiteral("📋 已複製 Admin Debug Logs")});
        // Unlike the citation sheet, the report stays open after a copy.
        QVERIFY(dialog->isVisible());
        // A demoted user loses the report at once.
        QPointer<QDialog> open(dialog);
        screen.user->set(userOf(UserRole::viewer));
        QVERIFY(QTest::qWaitFor([&] { return !open || !open->isVisible(); }));
        QVERIFY(!debug->isVisible());
    }

    // Any Markdown in a bubble, user's or model's: lone list items (Qt's copy of their
    // document crashed), a long table.
    void bubblesShowAnyMarkdown_data()
    {
        QTest::addColumn<QString>("text");
        // Each item is a list or quote marker with no text behind it, and also serves as the row's
        // name.
        for (const char *item : {"1.", "-", "*", "+", "1)", "> -"})
            QTest::newRow(item) << QString::fromLatin1(item);
        QString table = QStringLiteral("| command | meaning |\n|---|---|\n");
        // Five hundred rows, a table many times taller than the window.
        for (int row = 0; row < 500; ++row)
            table += QStringLiteral("| `show ip route %1` | the routing table |\n").arg(row);
        QTest::newRow("500-row table") << table;
    }
    void bubblesShowAnyMarkdown()
    {
        QFETCH(QString, text);
        PanelsScreen screen;
        // The same text once from the user and once from the model, since both senders' bubbles
        // show Markdown.
        screen.setMessages({messageOf(QStringLiteral("user"), text), messageOf(QStringLiteral("ai"), text)});
        QCOMPARE(screen.bubbles().size(), 2);
        // Forces the layout and painting of both bubbles, so a failure in drawing shows here and
        // not just in the parsed text.
        screen.window.grab();
        for (CardFrame *bubble : screen.bubbles()) {
            auto *body = bubble->findChild<MarkdownView *>(QStringLiteral("chat_bubble_text"));
            QVERIFY(body);
            QCOMPARE(body->markdownText(), text);
            // One pixel more than the limit is allowed for rounding: at a width of 1280 the limit
            // is 1126.4, so up to 1127 passes.
            QVERIFY(bubble->width() <= int(screen.window.width() * 0.88) + 1);
            // Even a marker without text keeps the height of one line.
            QVERIFY(body->height() >= body->fontMetrics().height());
        }
    }

    // A model's answer reads in its bubble as in any Markdown view.
    void modelAnswerInABubble_data() { ModelMarkdown::addRows(); }
    // The rows come from the shared Markdown table. The answer takes the full path through ask(),
    // the service and the panel, and is not set into the session directly.
    void modelAnswerInABubble()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, plain);
        QFETCH(QStringList, bold);
        PanelsScreen screen;
        screen.world.tutor->replies.push_back({markdown});
        screen.ask(QStringLiteral("請解釋 OSPF 的 DR/BDR 選舉規則與鄰居狀態機"));
        screen.waitIdle();
        auto *text = screen.bubbles().last()->findChild<MarkdownView *>(QStringLiteral("chat_bubble_text"));
        QVERIFY(text);
        // The bubble keeps the Markdown exactly as the tutor sent it; the two checks below are
        // about how it reads once drawn.
        QCOMPARE(text->markdownText(), markdown);
        QTRY_COMPARE(text->toPlainText(), plain);
        QCOMPARE(ModelMarkdown::boldRuns(text->document()), bold);
    }

    // Texts from a model, a user or a knowledge pack in every notebook view: nothing they
    // name is read, and the labels and their tips show them as written.
    void hostileTextStaysText_data() { HostileText::addRows(); }
    void hostileTextStaysText()
    {
        QFETCH(QString, text);
        const QString data = m_hostile->fill(text);
        // Tips are cut to a maximum length, so the expected tip is worked out with the same rule,
        // while the labels must keep the full text.
        const QString tip = TextBoundary::elide(data, maxToolTipCharacters);
        PanelsScreen screen;
        NotebookSource source = sourceOf(QStringLiteral("pack"), 1, [](int) { return QStringLiteral("passage"); });
        source.title = data;
        source.description = data;
        screen.world.setSources({source});
        screen.sources->refresh();
        NotebookChatMessage answer = messageOf(QStringLiteral("ai"), data);
        // Made by hand, so that the text under test gets into the citation's title without a turn
        // at the tutor.
        CitationReference citation;
        citation.sourceId = QStringLiteral("pack_c0");
        citation.sourceTitle = data;
        citation.snippet = QStringLiteral("passage");
        answer.citations = {citation};
        screen.setMessages({messageOf(QStringLiteral("user"), data), answer});
        // Painting is when a picture or link named in a text would be fetched, so it has to happen
        // before the contacts are counted.
        screen.window.grab();
        for (const QString &name : {QStringLiteral("chat_citation_title"), QStringLiteral("source_title"),
                                    QStringLiteral("source_description")}) {
            auto *label = child<QLabel>(&screen.window, name);
            QVERIFY(label);
            QCOMPARE(HostileText::hoveredToolTip(label), tip);
        }
        QCOMPARE(child<ElidedLabel>(&screen.window, QStringLiteral("source_title"))->fullText(), data);

        // The sheet is a further place that shows the source's title, so it is opened and drawn as
        // well.
        screen.bubbles().last()->findChild<CardFrame *>(QStringLiteral("chat_citation"))->click();
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        screen.sheet()->grab();
        QCOMPARE(child<ElidedLabel>(screen.sheet(), QStringLiteral("chat_citation_source"))->fullText(), data);
        // A request that was started needs a moment to arrive; without the wait the count could be
        // read too early.
        QTest::qWait(20);
        QCOMPARE(m_hostile->contacts(), 0);
    }

    // --- sources

    void pickFiles_data()
    {
        // The settings are expected when at least one picked file is a PDF.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("settings"); // "start", "cancel" or "" (not shown)
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("message");
        QTest::newRow("text files only") << QStringList{"a.md", "b.txt", "c.json"} << "" << 3 << "Imported 3 file(s)";
        // The ending in capitals must count as PDF too, or the settings would not open.
        QTest::newRow("one PDF, two texts") << QStringList{"x.PDF", "a.txt", "b.md"} << "start" << 3 << "Imported 3 file(s)";
        // Cancelling the settings gives up the whole pick, the text file included.
        QTest::newRow("settings cancelled") << QStringList{"x.pdf", "a.txt"} << "cancel" << 0 << "";
        QTest::newRow("picker cancelled") << QStringList{} << "" << 0 << "";
        // The file's bytes are not valid UTF-8: C3 opens a two-byte character, but the "(" after
        // it cannot continue one.
        QTest::newRow("malformed text") << QStringList{"bad.txt"} << "" << 0 << "❌ Could not import the files: ";
    }

    void pickFiles()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, settings);
        QFETCH(int, added);
        QFETCH(QString, message);
        PanelsScreen screen;
        for (const QString &name : names) {
            QByteArray bytes = "# OSPF\nLink-state routing with areas and costs.\n";
            if (name.endsWith(QStringLiteral("pdf"), Qt::CaseInsensitive))
                bytes = NotebookPdf::make({NotebookPdf::contentPage(1)});
            else if (name == u"bad.txt")
                bytes = "caf\xC3(";
            else if (name.endsWith(QStringLiteral(".json")))
                bytes = R"({"topic": "VLAN trunking and native VLAN"})";
            screen.picker->files << PickedFile{name, screen.world.pickedFile(name, bytes)};
        }
        auto task = screen.sources->_pickFiles();
        // Read right after the call, with no event loop turn between: the panel asks the picker
        // before it first waits.
        QCOMPARE(screen.picker->asked.value(0), (QStringList{"pdf", "txt", "md", "json"}));
        QVERIFY(screen.picker->askedMultiple);
        if (!settings.isEmpty()) {
            QDialog *dialog = openDialog(QStringLiteral("pdf_import_settings"));
            QVERIFY(dialog);
            // Counts the PDFs and not the whole pick: the row with three files still shows 1.
            QCOMPARE(child<QLabel>(dialog, "pdf_import_file_count")->text(),
                     l10n(QStringLiteral("pdf_import_file_count"), QString(), 1));
            click(dialog, settings == u"start" ? QStringLiteral("pdf_import_start") : QStringLiteral("pdf_import_cancel"));
        }
        Test::waitFor(task);
        QVERIFY(!shownDialog(QStringLiteral("pdf_import_settings")));
        QCOMPARE(int(screen.service().session().sources.size()), added);
        QCOMPARE(screen.cards().size(), added);
        // A cancelled pick is no failure, so it must show no snack bar at all.
        if (message.isEmpty())
            QVERIFY(screen.messages.isEmpty());
        else
            QVERIFY2(screen.messages.value(0).startsWith(message), qPrintable(screen.messages.value(0)));
        // Whatever the outcome, cancelled and failed picks included, the panel must be ready for
        // the next import.
        QVERIFY(!screen.sources->isImporting());
        QVERIFY(child<QPushButton>(screen.sources, "notebook_add_source")->isEnabled());
    }

    // Every file that adds nothing says why, in red under the header, and is not counted
    // as imported; what the noise filter left out is told as well. A run where nothing
    // was imported is a failure (red snack bar) and writes nothing.
    void importOutcome_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("snack");        // how the snack bar text starts
        QTest::addColumn<QStringList>("failures");  // the red lines
        QTest::addColumn<QString>("leftOut");       // the left-out line, or empty
        QTest::addColumn<int>("sources");
        const QString failed = QStringLiteral("❌ Could not import the files: ");
        QTest::newRow("damaged file") << QStringList{"damaged.pdf"} << failed + "damaged.pdf: the file is damaged or encrypted"
                                      << QStringList{"damaged.pdf: the file is damaged or encrypted"} << "" << 0;
        QTest::newRow("encrypted") << QStringList{"locked.pdf"} << failed + "locked.pdf: the file is damaged or encrypted"
                                   << QStringList{"locked.pdf: the file is damaged or encrypted"} << "" << 0;
        QTest::newRow("no text") << QStringList{"scan.pdf"} << failed + "scan.pdf: no text in this PDF"
                                 << QStringList{"scan.pdf: no text in this PDF"} << "" << 0;
        // The file itself is good; what is missing is the module that reads PDFs. Texts are
        // compared by their beginning, so the detail that follows is left open.
        QTest::newRow("module missing") << QStringList{"book.pdf"} << failed + "book.pdf: Cannot read PDFs: "
                                        << QStringList{"book.pdf: Cannot read PDFs: "} << "" << 0;
        // A failed file does not stop the others: the good one is kept, and each of the two others
        // gets its own line.
        QTest::newRow("one good, one damaged, one empty")
            << QStringList{"book.pdf", "damaged.pdf", "empty.md"} << "Imported 1 file(s) into "
            << QStringList{"damaged.pdf: the file is damaged or encrypted", "empty.md: the file holds no text"} << ""
            << 1;
        QTest::newRow("contents left out") << QStringList{"contents.pdf"} << "Imported 1 file(s) into " << QStringList{}
                                           << "The noise filter left out pages 1-4, 39-40 of contents.pdf as contents" << 1;
        // A partly readable file counts as imported and is still reported in red: page 1 is kept,
        // and pages 2 to 4 are named.
        QTest::newRow("download stopped") << QStringList{"partial.pdf"} << "Imported 1 file(s) into "
                                          << QStringList{"partial.pdf: pages 2-4 of 4 could not be read"} << "" << 1;
    }

    void importOutcome()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, snack);
        QFETCH(QStringList, failures);
        QFETCH(QString, leftOut);
        QFETCH(int, sources);
        PanelsScreen screen;
        // An empty folder, so the library path taken from it below leads to no file.
        const QTemporaryDir noModule;
        for (const QString &name : names) {
            // A readable one-page PDF unless the name asks for something else. The damaged one
            // keeps its first third and so loses the end of the file, where a PDF holds its table
            // of objects.
            QByteArray bytes = NotebookPdf::make({NotebookPdf::contentPage(1)});
            if (name == u"damaged.pdf")
                bytes = bytes.first(bytes.size() / 3);
            else if (name == u"locked.pdf")
                bytes = NotebookPdf::encrypted();
            else if (name == u"scan.pdf")
                bytes = NotebookPdf::pictureOnly();
            else if (name == u"empty.md")
                bytes = "  \n";
            else if (name == u"contents.pdf")
                bytes = NotebookPdf::make(NotebookPdf::studyGuide(40).pages);
            else if (name == u"partial.pdf")
                bytes = stoppedDownload();
            screen.picker->files << PickedFile{name, screen.world.pickedFile(name, bytes)};
        }
        // This row differs from the others in its surroundings and not in its file, so it is told
        // apart by its tag.
        if (QByteArray(QTest::currentDataTag()) == "module missing")
            PdfText::useModule(noModule.filePath(QStringLiteral("libsimtrial_pdf_text.so")));
        auto task = screen.sources->_pickFiles();
        // Every row has at least one PDF, so the settings open each time and must be answered.
        QDialog *dialog = openDialog(QStringLiteral("pdf_import_settings"));
        QVERIFY(dialog);
        click(dialog, QStringLiteral("pdf_import_start"));
        Test::waitFor(task);
        // The module setting holds for the whole process, so it is undone before the checks below,
        // any of which can end the test.
        PdfText::useModule(QString());

        QCOMPARE(screen.messages.size(), 1);
        QVERIFY2(screen.messages.first().startsWith(snack), qPrintable(screen.messages.first()));
        QCOMPARE(int(screen.service().session().sources.size()), sources);
        QCOMPARE(screen.cards().size(), sources);
        // Nothing imported, nothing written.
        QCOMPARE(QFileInfo::exists(screen.world.sessionPath()), sources > 0);
        auto *result = child<QWidget>(screen.sources, "sources_import_result");
        QVERIFY(result->isVisible());
        QStringList shown;
        for (QLabel *line : result->findChildren<QLabel *>(QStringLiteral("sources_import_failure"))) {
            shown << line->text();
            // File names come from outside, so a line must show them as written and not read them
            // as markup.
            QCOMPARE(line->textFormat(), Qt::PlainText);
            QVERIFY2(drawsRed(line), qPrintable(line->text()));
        }
        QCOMPARE(shown.size(), failures.size());
        // The lines stand in the order in which the files were picked.
        for (qsizetype i = 0; i < failures.size(); ++i)
            QVERIFY2(shown[i].startsWith(failures[i]), qPrintable(shown[i]));
        auto *summary = result->findChild<QLabel *>(QStringLiteral("sources_import_summary"));
        // With nothing imported there is no summary line; the red lines and the snack bar tell the
        // outcome.
        QCOMPARE(summary != nullptr, sources > 0);
        auto *filtered = result->findChild<QLabel *>(QStringLiteral("sources_import_left_out"));
        QCOMPARE(filtered != nullptr, !leftOut.isEmpty());
        if (filtered)
            QVERIFY2(filtered->text().startsWith(leftOut), qPrintable(filtered->text()));
        // Told in the language chosen now, the header too.
        const bool summaryShown = summary;
        const bool filteredShown = filtered;
        Localization::instance().setLocale(QStringLiteral("zh_TW"));
        QStringList chinese;
        for (QLabel *line : result->findChildren<QLabel *>())
            chinese << line->text();
        const QString count = child<QLabel>(screen.sources, "sources_enabled_count")->text();
        // English is set again before the checks, so a failing one does not leave the next tests
        // in Chinese.
        Localization::instance().setLocale(QStringLiteral("en"));
        QVERIFY2(count.endsWith(QStringLiteral("已啟用")), qPrintable(count));
        // The same lines as before, none lost or doubled by the change. With one good file and two
        // failures that makes 3.
        QCOMPARE(chinese.size(), failures.size() + (summaryShown ? 1 : 0) + (filteredShown ? 1 : 0));
        // A line that begins with a file's name must go on with the full-width colon, which shows
        // that the whole line was made anew and not just the words after the name.
        for (const QString &name : names) {
            for (const QString &line : chinese) {
                if (line.startsWith(name))
                    QVERIFY2(line.startsWith(name + QStringLiteral("：")), qPrintable(line));
            }
        }
        if (summaryShown)
            QVERIFY2(chinese.first().startsWith(QStringLiteral("已匯入")), qPrintable(chinese.first()));
        click(result, QStringLiteral("sources_import_dismiss"));
        QVERIFY(!result->isVisible());
    }

    // Pages the import names: runs joined, in the order given.
    void pagesText_data()
    {
        QTest::addColumn<QList<qint64>>("pages");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << QList<qint64>{3} << "page 3";
        QTest::newRow("two in a row") << QList<qint64>{2, 3} << "pages 2-3";
        // 1, 2, 3 become 1-3; 5 has no neighbour and stands alone; 7, 8 become 7-8; and 12 ends
        // the list. A single page is introduced by "page", more than one by "pages".
        QTest::newRow("runs and gaps") << QList<qint64>{1, 2, 3, 5, 7, 8, 12} << "pages 1-3, 5, 7-8, 12";
    }

    void pagesText()
    {
        QFETCH(QList<qint64>, pages);
        QFETCH(QString, text);
        QCOMPARE(NotebookSourcesPanel::pagesText(pages), text);
    }

    // Goes through the menu as a user does. While the picker is open the import counts as running,
    // so a second one cannot be started.
    void importingHoldsTheAddButton()
    {
        PanelsScreen screen;
        screen.picker->held = true;
        click(screen.sources, QStringLiteral("notebook_add_source"));
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        child<CardFrame>(screen.sheet(), "sources_menu_files")->click();
        QVERIFY(QTest::qWaitFor([&] { return screen.picker->isHolding(); }));
        QVERIFY(screen.sources->isImporting());
        QVERIFY(!child<QPushButton>(screen.sources, "notebook_add_source")->isEnabled());
        QVERIFY(child<QProgressBar>(screen.sources, "sources_importing")->isVisible());
        // No files were set, so this is a cancelled pick: the panel becomes free again and says
        // nothing.
        screen.picker->release();
        QVERIFY(QTest::qWaitFor([&] { return !screen.sources->isImporting(); }));
        QVERIFY(child<QPushButton>(screen.sources, "notebook_add_source")->isEnabled());
        QVERIFY(screen.messages.isEmpty());
    }

    void pageFields_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<qint64>("start"); // 0: none
        QTest::addColumn<qint64>("end");
        // Spaces around a number do not matter: " 30 " is read as 30.
        QTest::newRow("both") << "12" << " 30 " << true << qint64(12) << qint64(30);
        QTest::newRow("letters and blank") << "abc" << "" << false << qint64(0) << qint64(0);
        // Not cut down to 1: a text that is no whole number means no limit, and the other field
        // still counts.
        QTest::newRow("not whole") << "1.5" << "7" << true << qint64(0) << qint64(7);
    }

    void pageFields()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(bool, filter);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        PanelsScreen screen;
        // The argument is the number of PDFs to be named in the dialog.
        auto task = screen.sources->_showPdfImportSettings(2);
        QDialog *dialog = openDialog(QStringLiteral("pdf_import_settings"));
        QVERIFY(dialog);
        child<QLineEdit>(dialog, "pdf_import_start_page")->setText(first);
        child<QLineEdit>(dialog, "pdf_import_end_page")->setText(last);
        auto *box = child<QCheckBox>(dialog, "pdf_import_auto_filter");
        // The noise filter is on unless the user turns it off.
        QVERIFY(box->isChecked());
        box->setChecked(filter);
        click(dialog, QStringLiteral("pdf_import_start"));
        const auto chosen = Test::waitFor(task);
        QVERIFY(chosen);
        // Zero stands for no limit in the table, so it is turned into an empty optional here.
        QCOMPARE(chosen->startPage, start ? std::optional<qint64>(start) : std::nullopt);
        QCOMPARE(chosen->endPage, end ? std::optional<qint64>(end) : std::nullopt);
        QCOMPARE(chosen->autoFilterNoise, filter);
    }

    void packImport_data()
    {
        QTest::addColumn<QString>("pack"); // a curated type, or "custom"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("status");
        // The star stands for an import whose title is not compared.
        QTest::addColumn<QString>("title"); // empty: nothing imported
        QTest::addColumn<QString>("outcome");
        QTest::newRow("curated") << "vol2" << "" << "" << 200 << "*" << "Imported 2 knowledge chunks";
        QTest::newRow("curated fails") << "vol1" << "" << "" << 404 << "" << "❌ 下載雲端知識庫失敗: ";
        QTest::newRow("custom, blank address") << "custom" << "CCNP" << "   " << 200 << "" << "";
        // A name made of spaces is treated as none, and the pack gets the default title.
        QTest::newRow("custom, blank name") << "custom" << "  " << "/b/pack.json" << 200 << NotebookLMService::defaultPackTitle
                                            << "Imported 2 knowledge chunks";
        QTest::newRow("custom, named") << "custom" << " CCNP 350-401 " << "/b/pack.json" << 200 << "CCNP 350-401"
                                       << "Imported 2 knowledge chunks";
        QTest::newRow("custom fails") << "custom" << "" << "/b/pack.json" << 500 << "" << "❌ 下載自訂 GCS 知識庫失敗: ";
    }

    void packImport()
    {
        QFETCH(QString, pack);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(QString, outcome);
        PanelsScreen screen;
        // Answers any path with the same two entries, which is where the 2 chunks of the outcome
        // come from. A failing row gets this body as well, so the status alone must decide.
        screen.world.packs.onPrefix("GET", QStringLiteral("/"), [&](const FakeRequest &) {
            return FakeResponse::text(R"([{"id":"p1","document":"OSPF area"},{"id":"p2","document":"VLAN"}])", status,
                                      "application/json");
        });
        auto task = screen.sources->_showPackChooser();
        QDialog *chooser = openDialog(QStringLiteral("sources_pack_chooser"));
        QVERIFY(chooser);
        QCOMPARE(chooser->findChildren<CardFrame *>(QRegularExpression(QStringLiteral("^sources_pack_"))).size(), 4);
        if (pack != u"custom") {
            child<CardFrame>(chooser, QStringLiteral("sources_pack_") + pack)->click();
        } else {
            click(chooser, QStringLiteral("sources_pack_custom"));
            QDialog *dialog = openDialog(QStringLiteral("custom_pack_dialog"));
            QVERIFY(dialog);
            child<QLineEdit>(dialog, "custom_pack_name")->setText(name);
            // An address that begins with a slash is a path on the test server and gets its
            // current base; a blank one is typed in as it is.
            const QString url = address.startsWith(u'/') ? screen.world.packs.url(address).toString() : address;
            child<QLineEdit>(dialog, "custom_pack_url")->setText(url);
            click(dialog, QStringLiteral("custom_pack_start"));
            // Without an address the start button does nothing and the dialog stays open. It must
            // then be cancelled, or the task waited for below would not end.
            if (address.trimmed().isEmpty()) {
                QTest::qWait(30);
                QVERIFY(dialog->isVisible());
                QVERIFY(screen.messages.isEmpty());
                click(dialog, QStringLiteral("custom_pack_cancel"));
            }
        }
        Test::waitFor(task);
        QVERIFY(!screen.sources->isImporting());
        if (outcome.isEmpty()) {
            QVERIFY(screen.messages.isEmpty());
            // A refused address must not even lead to a request.
            QCOMPARE(screen.world.packs.requestCount(), 0);
            return;
        }
        // Two texts in order: the notice that the import has begun, then how it ended.
        QCOMPARE(screen.messages.value(0), l10n(QStringLiteral("cloud_rag_importing"), QString()));
        QVERIFY2(screen.messages.value(1).startsWith(outcome), qPrintable(screen.messages.value(1)));
        QCOMPARE(screen.service().session().sources.isEmpty(), title.isEmpty());
        // Passes over the empty title and the star.
        if (title.size() > 1)
            QCOMPARE(screen.service().session().sources.first().title, title);
    }

    void customNote_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("title"); // empty: nothing added
        // The content is trimmed at both ends, while the line break inside it stays.
        QTest::newRow("blank name") << "  " << " OSPF 重點\n區域與成本 " << "自訂重點筆記";
        QTest::newRow("named") << " VLAN " << "trunk" << "VLAN";
        QTest::newRow("blank content") << "x" << "  \n " << "";
    }

    // An added note has to arrive everywhere at once: in the session, among the active chunks, in
    // the stored session and as a card.
    void customNote()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(QString, title);
        PanelsScreen screen;
        auto task = screen.sources->_showCustomNoteDialog();
        QDialog *dialog = openDialog(QStringLiteral("custom_note_dialog"));
        QVERIFY(dialog);
        child<QLineEdit>(dialog, "custom_note_name")->setText(name);
        child<QPlainTextEdit>(dialog, "custom_note_content")->setPlainText(content);
        QPointer<QDialog> open(dialog);
        click(dialog, QStringLiteral("custom_note_add"));
        // A note without content is refused and the dialog stays, so what was typed is not lost.
        // Cancelling ends the task.
        if (title.isEmpty()) {
            QTest::qWait(30);
            QVERIFY(open && open->isVisible());
            QVERIFY(screen.service().session().sources.isEmpty());
            click(dialog, QStringLiteral("custom_note_cancel"));
            Test::waitFor(task);
            return;
        }
        Test::waitFor(task);
        QVERIFY(!open || !open->isVisible());
        const QList<NotebookSource> sources = screen.service().session().sources;
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources.first().title, title);
        QCOMPARE(sources.first().type, SourceType::customText);
        QCOMPARE(sources.first().chunks.size(), 1);
        QCOMPARE(sources.first().chunks.first().document, content.trimmed());
        // The chunk carries the note's title as its source.
        QCOMPARE(sources.first().chunks.first().source, title);
        QCOMPARE(screen.service().activeChunks().size(), 1);
        // Reads back the stored session, not the one in memory.
        QCOMPARE(screen.world.stored()->sources.size(), 1);
        QCOMPARE(screen.cards().size(), 1);
        QCOMPARE(screen.sessionChanges, 1);
    }

    // The exam domains from the menu; all off, all on; one off; all removed.
    void batchToggleAndRemove()
    {
        PanelsScreen screen;
        QVERIFY(child<QWidget>(screen.sources, "sources_empty")->isVisible());
        click(screen.sources, QStringLiteral("notebook_add_source"));
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        child<CardFrame>(screen.sheet(), "sources_menu_domains")->click();
        QVERIFY(QTest::qWaitFor([&] { return screen.messages.size() == 1; }));
        QCOMPARE(screen.messages.first(), QStringLiteral("📚 成功載入 6 個 CCNA 官方考點單元！"));
        QCOMPARE(screen.header(), QStringLiteral("6 / 6 enabled"));
        QCOMPARE(screen.cards().size(), 6);

        // The actions are triggered directly; opening the menu would start a popup that waits for
        // the mouse.
        auto *menu = child<QToolButton>(screen.sources, "sources_batch")->menu();
        child<QAction>(menu, "deselect_all")->trigger();
        QCOMPARE(screen.header(), QStringLiteral("0 / 6 enabled"));
        QCOMPARE(screen.mode(), QStringLiteral("🧠 AI 全能專家模式"));
        QVERIFY(screen.service().activeChunks().isEmpty());
        child<QAction>(menu, "select_all")->trigger();
        QCOMPARE(screen.header(), QStringLiteral("6 / 6 enabled"));
        QCOMPARE(screen.mode(), QStringLiteral("📚 RAG 精準引文 (6 個)"));
        // With all sources on, the active chunks must be the sum over the sources, so none is lost
        // or counted twice after the switch off and on.
        qsizetype chunks = 0;
        for (const NotebookSource &source : screen.service().session().sources)
            chunks += source.chunks.size();
        QCOMPARE(screen.service().activeChunks().size(), chunks);
        // Storing may lag behind the screen, so it is waited for.
        QVERIFY(QTest::qWaitFor([&] { return screen.world.stored()->sources.size() == 6; }));

        screen.cards().first()->click();
        QVERIFY(QTest::qWaitFor([&] { return screen.header() == QStringLiteral("5 / 6 enabled"); }));
        QVERIFY(!screen.service().session().sources.first().isEnabled);
        // Fetched again after the toggle, since the redraw may have replaced the card.
        auto *box = screen.cards().first()->findChild<QCheckBox *>(QStringLiteral("source_enabled"));
        QVERIFY(!box->isChecked());
        // Aimed at the box near the corner: a QCheckBox reacts over its indicator and label, and
        // the middle of a wide one can miss both.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, 6));
        QVERIFY(QTest::qWaitFor([&] { return screen.header() == QStringLiteral("6 / 6 enabled"); }));

        while (!screen.cards().isEmpty()) {
            // The cards are looked up anew in each round and the loop waits until exactly one has
            // gone, so a deletion that takes two, or none, fails here.
            const int left = screen.cards().size();
            click(screen.cards().last(), QStringLiteral("source_delete"));
            QVERIFY(QTest::qWaitFor([&] { return screen.cards().size() == left - 1; }));
        }
        QVERIFY(QTest::qWaitFor([&] { return child<QWidget>(screen.sources, "sources_empty")->isVisible(); }));
        QCOMPARE(screen.header(), QStringLiteral("0 / 0 enabled"));
    }

    // --- the desktop picker

    void dialogPicker_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("two files, a click") << "click";
        QTest::newRow("two files, Enter") << "enter";
        QTest::newRow("cancelled") << "cancel";
    }

    void dialogPicker()
    {
        QFETCH(QString, answer);
        QTemporaryDir dir;
        // The ending in capitals matters on file systems that tell case apart; the picture has an
        // ending that the picker is not asked for.
        for (const char *name : {"a.md", "B.PDF", "c.png"})
            NotebookTestFiles::write(dir.filePath(QString::fromLatin1(name)), "x");
        QWidget window;
        window.show();
        DialogFilePicker picker;
        auto task = picker.pickFiles(&window, {QStringLiteral("pdf"), QStringLiteral("md")}, true);
        auto *dialog = openDialog<QFileDialog>(QStringLiteral("file_picker_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(dialog->nameFilters().first().contains(QStringLiteral("*.PDF")));
        // The step is set up before the wait below and carried out while that wait turns the event
        // loop. Started afterwards, it would never be reached, because the wait ends with the
        // dialog's answer.
        const Test::Step step = answer == u"cancel"
            ? Test::later(dialog, Test::click(QStringLiteral("Cancel")))
            : Test::later(dialog, Test::chooseFiles({dir.filePath(QStringLiteral("a.md")), dir.filePath(QStringLiteral("B.PDF"))},
                                                    answer == u"click" ? Test::Accept::click : Test::Accept::enter));
        const QList<PickedFile> files = Test::waitFor(task);
        // Tells a dialog that could not be operated from one that gave the wrong files.
        QVERIFY2(step->done(), qPrintable(step->failure()));
        if (answer == u"cancel") {
            QVERIFY(files.isEmpty());
            return;
        }
        QStringList names;
        for (const PickedFile &file : files) {
            names << file.name;
            QCOMPARE(file.path, QDir(dir.path()).absoluteFilePath(file.name));
        }
        // The order of the pick is left open. Sorting goes by character code, so the capital B
        // comes before the small a.
        names.sort();
        QCOMPARE(names, (QStringList{"B.PDF", "a.md"}));
    }

    // --- looks

    void looks_data()
    {
        addLookRows();
    }

    // Renders the panels for a look by eye (SIMTRIAL_SHOTS=<folder>); checks nothing is cut.
    void looks()
    {
        QFETCH(QString, locale);
        QFETCH(int, width);
        // An admin, so that the debug button takes up its room in the chat's header too.
        PanelsScreen screen(UserRole::admin);
        Localization::instance().setLocale(locale);
        // Made in English, shown in the chosen language.
        QCOMPARE(child<QLabel>(screen.sources, "notebook_sources_header")->text(),
                 Localization::instance().trOr(QStringLiteral("notebook_sources_header"), QString()));
        QCOMPARE(child<QPushButton>(screen.sources, "notebook_add_source")->text(),
                 literalText(Localization::instance().trOr(QStringLiteral("notebook_add_source"), QString())));
        auto domains = screen.service().loadOfficialCcnaDomainSources();
        Test::waitFor(domains);
        // One source off, so the two numbers of the header differ and a mix-up would show.
        screen.service().mutableSession()->sources[1].isEnabled = false;
        NotebookChatMessage answer = messageOf(QStringLiteral("ai"),
                                               QStringLiteral("## OSPF 成本\n**OSPF** 以 `cost` 選路 [1]。\n\n| 協定 | 類型 |\n|---|---|\n| OSPF | 鏈路狀態 |\n\n> 請先設定 API 金鑰"));
        // The citations and the words about the API key in the text bring both the chips and the
        // set-up card into the bubble.
        answer.citations = {CitationReference{1, QStringLiteral("c1"), QStringLiteral("CCNA 官方考點：網路架構與基礎"), 3, QStringLiteral("snippet"), std::nullopt},
                            CitationReference{2, QStringLiteral("c2"), QStringLiteral("VLAN 與交換技術"), 7, QStringLiteral("snippet"), std::nullopt}};
        screen.setMessages({messageOf(QStringLiteral("user"), QStringLiteral("請用表格詳細對比 OSPF 與 EIGRP")), answer});
        screen.sources->refresh();
        const qint64 total = screen.service().session().sources.size();
        QCOMPARE(child<QLabel>(screen.sources, "sources_enabled_count")->text(),
                 Localization::instance().trOr(QStringLiteral("notebook_sources_enabled_count"), QString(), total - 1, total));
        // The outcome of an import under the header: a file kept with pages left out,
        // one damaged, one without text.
        screen.picker->files = {
            PickedFile{QStringLiteral("CCNA 官方指南 第 2 冊.pdf"),
                       screen.world.pickedFile(QStringLiteral("guide.pdf"),
                                               NotebookPdf::make(NotebookPdf::studyGuide(40).pages))},
            PickedFile{QStringLiteral("damaged.pdf"), screen.world.pickedFile(QStringLiteral("damaged.pdf"), "%PDF-1.4 cut")},
            PickedFile{QStringLiteral("scan.pdf"), screen.world.pickedFile(QStringLiteral("scan.pdf"), NotebookPdf::pictureOnly())},
            PickedFile{QStringLiteral("CCNA 速查表 (下載中斷).pdf"), screen.world.pickedFile(QStringLiteral("partial.pdf"), stoppedDownload())}};
        auto importing = screen.sources->_pickFiles();
        QDialog *settings = openDialog(QStringLiteral("pdf_import_settings"));
        QVERIFY(settings);
        click(settings, QStringLiteral("pdf_import_start"));
        Test::waitFor(importing);
        // The damaged file, the one without text and the pages that the stopped download lacks.
        // The guide's left-out pages are told on a line of another name.
        QCOMPARE(screen.sources->findChildren<QLabel *>(QStringLiteral("sources_import_failure")).size(), 3);
        // Empty when the variable is not set: the checks still run, but no pictures are written.
        const QString folder = qEnvironmentVariable("SIMTRIAL_SHOTS");
        const auto check = [&](QWidget *panel, const QString &name) {
            QTest::qWait(50);
            for (QLabel *label : panel->findChildren<QLabel *>()) {
                // A wrapping label can grow in height but not break a long word, so its width must
                // reach its minimum.
                if (label->isVisible() && label->wordWrap())
                    QVERIFY2(label->width() >= label->minimumSizeHint().width(), qPrintable(label->objectName()));
            }
            // The import's outcome keeps every line whole.
            for (QLabel *label : screen.sources->findChildren<QLabel *>()) {
                // Every wrapped line of the outcome needs room, so the height is compared with
                // what the text takes at its present width.
                if (label->isVisible() && label->objectName().startsWith(QStringLiteral("sources_import")))
                    QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
            }
            // A panel whose minimum is too large keeps the window from shrinking; it then comes
            // out wider than asked, and the message shows both widths.
            QVERIFY2(panel->width() <= width, qPrintable(QStringLiteral("%1 %2").arg(panel->width()).arg(panel->minimumSizeHint().width())));
            if (!folder.isEmpty())
                screen.window.grab().save(QDir(folder).filePath(QStringLiteral("%1_%2_%3.png").arg(name, locale).arg(width)));
        };
        // From 900 pixels on the panels are looked at side by side, below that one at a time.
        if (width >= 900) {
            screen.window.resize(width, 800);
            check(screen.chat, QStringLiteral("panels"));
        } else {
            // Undoes the fixed width set by PanelsScreen, which is a minimum and a maximum in one,
            // so the panel can follow the window.
            screen.sources->setMinimumWidth(0);
            screen.sources->setMaximumWidth(QWIDGETSIZE_MAX);
            // Hidden, so that its minimum does not hold the window wider than the width under
            // test.
            screen.chat->hide();
            QTest::qWait(0); // the window's minimum follows its layout
            screen.window.resize(width, 800);
            check(screen.sources, QStringLiteral("sources"));
            screen.sources->hide();
            screen.chat->show();
            QTest::qWait(0);
            // Set again, because the window's minimum now comes from the other panel and may have
            // moved its width.
            screen.window.resize(width, 800);
            check(screen.chat, QStringLiteral("chat"));
        }
        // The menu and the dialogs are opened for the pictures only.
        if (!folder.isEmpty()) {
            // The narrow layout has hidden this panel.
            screen.sources->show();
            auto menu = screen.sources->_showAddSourceMenu();
            QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
            QTest::qWait(50);
            screen.window.grab().save(QDir(folder).filePath(QStringLiteral("add_menu_%1_%2.png").arg(locale).arg(width)));
            // The task ends when the sheet does, so the sheet is closed before the wait. The
            // dialogs below are rejected first for the same reason.
            screen.sheet()->closeWith();
            Test::waitFor(menu);
            auto packs = screen.sources->_showPackChooser();
            if (QDialog *dialog = openDialog(QStringLiteral("sources_pack_chooser"))) {
                QTest::qWait(50);
                dialog->grab().save(QDir(folder).filePath(QStringLiteral("packs_%1.png").arg(locale)));
                dialog->reject();
            }
            Test::waitFor(packs);
            auto task = screen.sources->_showPdfImportSettings(1);
            if (QDialog *dialog = openDialog(QStringLiteral("pdf_import_settings"))) {
                QTest::qWait(50);
                dialog->grab().save(QDir(folder).filePath(QStringLiteral("pdf_settings_%1.png").arg(locale)));
                dialog->reject();
            }
            Test::waitFor(task);
        }
        // The locale outlives the screen, and the other tests expect English texts.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

// The class with Q_OBJECT stands in this source file and not in a header, so its moc output has to
// be included below.
SIMTRIAL_TEST_SUITE(NotebookPanelsTest);

#include "notebook_panels_test.moc"
