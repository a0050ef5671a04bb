/*
 * Tests the notebook service from its sources through saving and quitting to chat and studio, each
 * test in a NotebookWorld of its own with a folder, fake network peers and a recording tutor. A
 * change goes through the service into the in-memory session and then to a session file, and tests
 * compare both, reading the file back with stored(). The quit tests also show a window whose close
 * prompt finds the service through the process-wide instance, so they install world.service first
 * and reset it last. Faults, holds and a manual clock decide when a save fails, stalls or runs out
 * of time. Checks made while a save is pending therefore depend on the order in which these are
 * set and released.
 */
#include "notebook_pdf_fixture.h"
#include "notebook_service_fixture.h"
#include "core/clock.h"
#include "core/localization.h"
#include "core/quit_work.h"
#include "core/whole_file.h"
#include "core/ui/l10n.h"
#include "core/ui/page_navigator.h"
#include "main.h"
#include "main_window.h"
#include "widgets/notebooklm/notebook_close_prompt.h"
#include "notebook_test_files.h"
#include "services/notebooklm_service.h"
#include "support/log_capture.h"
#include "support/screen_setup.h"
#include "support/small_disk.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace NotebookTest;

namespace {

// Waits for a task and hands back its result. An exception thrown in the task comes out here,
// which the try blocks and QVERIFY_THROWS_EXCEPTION rely on. Tests that act while a task is
// running keep the task instead and wait for it later.
template<typename T>
T await(QCoro::Task<T> task)
{
    return Test::waitFor(task);
}

// Keeps the session's order, since tests check which source comes first as well as how often an id
// occurs.
QStringList sourceIds(const NotebookSession &session)
{
    QStringList ids;
    for (const NotebookSource &s : session.sources)
        ids << s.id;
    return ids;
}

// The index in the text lets a citation be traced to its chunk, and the word "router" is in every
// one, so a search for it matches them all.
QString routerText(int i) { return QStringLiteral("router ospf chunk %1").arg(i); }

// The UI kit's dialog of that object name, while it is shown.
QDialog *shownDialog(QStringView name)
{
    // Dialogs are top-level widgets even when they have a parent. One that was closed but not yet
    // deleted is still in the list, so visibility is checked too; null means that none is shown,
    // which the polls wait for.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
    }
    return nullptr;
}

// The app's question before the window closes.
QDialog *confirmDialog() { return shownDialog(u"confirm_dialog"); }
// The app's "Saving notebook…" while a close waits.
QDialog *progressDialog() { return shownDialog(u"modal_progress"); }

// The app's window with the notebook's question before it closes, shown; `timers`
// times the close's waits.
void showWithClosePrompt(MainWindow &window, TimerFactory *timers = nullptr)
{
    // The window takes ownership of its central widget. Without timers the prompt runs on its
    // default timing; a test that passes a ManualClock decides itself when the waits run out.
    auto *pages = new PageNavigator;
    window.setCentralWidget(pages);
    new NotebookClosePrompt(pages, timers);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

// A dialog as it opens and narrowed as far as it goes: its text wraps and nothing is
// cut. SIMTRIAL_SCREENSHOTS=<folder> keeps both as <name>.png and <name>_narrow.png.
void checkDialogFits(QDialog *dialog, const QString &name)
{
    // The first label found is taken as the dialog's text, so the check suits dialogs whose
    // message is their first label.
    auto *label = dialog->findChild<QLabel *>();
    QVERIFY(label);
    const QString pictures = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
    // The natural size comes first and the narrow one second, because the resize stays in effect.
    // At its minimum width the dialog gets the height its layout asks for at that width.
    for (const bool narrow : {false, true}) {
        if (narrow)
            dialog->resize(dialog->minimumWidth(), dialog->heightForWidth(dialog->minimumWidth()));
        QTest::qWait(50);
        // A wrapped label needs more height as it gets narrower: if it needs 60 pixels at its
        // current width and has 48, its last line is cut and the check fails.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        // Dialogs without a button box skip this; for the others, a box narrower than its minimum
        // hint would squeeze the button texts.
        if (auto *buttons = dialog->findChild<QDialogButtonBox *>())
            QVERIFY(buttons->width() >= buttons->minimumSizeHint().width());
        if (!pictures.isEmpty())
            dialog->grab().save(QStringLiteral("%1/%2%3.png").arg(pictures, name, narrow ? QStringLiteral("_narrow") : QString()));
    }
}

// A save of a session large enough that it is still writing when the test goes on.
QCoro::Task<void> startLargeSave(NotebookWorld &world, const QString &title)
{
    // The character takes 3 bytes in UTF-8, so 300 chunks of 3500 come to 3,150,000 bytes of text,
    // enough to keep the writer busy for a while.
    const QString text(3500, QChar(u'網'));
    world.setSources({sourceOf(QStringLiteral("big"), 300, [&](int) { return text; })});
    world.service->mutableSession()->title = title;
    // This is a plain function that passes on the service's task, not a coroutine, so its
    // reference parameters need not outlive the call. The title is set before the save starts, and
    // finding it in the file proves that this save was the one written.
    return world.service->saveSession();
}
// A wait on such a save (and its one more try) ends when the save does; the limit is far
// above its time under the sanitizers on two busy cores.
constexpr int largeSaveLimit = 120000;

} // namespace

// Slots ending in _data build the rows for the slot of the same name, which then runs once per row
// with a fresh NotebookWorld. Columns often steer a branch in the test, so a new row value needs a
// matching branch.
class NotebookLMServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The quit's question is a screen: asked with the app's style and texts.
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase() { Test::tearDownScreens(); }

    // --- sources

    void initializeRunsOnce()
    {
        NotebookWorld world;
        LogCapture log;
        // Both tasks exist before either is waited for, so the second call meets an initialization
        // that has not been waited out.
        auto first = world.service->initialize();
        auto second = world.service->initialize();
        // The second call ends only once the first one's session is there.
        Test::waitFor(second);
        // The one message is the welcome. Two would mean that the session had been set up twice.
        QCOMPARE(world.service->session().messages.size(), 1);
        Test::waitFor(first);
        // The whole list is compared, so a second run would show up as a repeated pair of lines.
        QCOMPARE(log.messages(), QStringList({QStringLiteral("🧠 [NotebookLMService] Initializing NotebookLM session..."),
                                              QStringLiteral("✅ [NotebookLMService] Initialized with 0 sources and 0 "
                                                             "active chunks.")}));
        QCOMPARE(world.service->session().messages.size(), 1);
        QVERIFY(world.service->brokenSessionFile().isEmpty());
    }

    void brokenSessionIsKeptForTheWorkspace()
    {
        NotebookWorld world;
        // The service has not started yet, so the folder it would use is made by hand. The content
        // is valid JSON with the wrong shape, a number where the list of sources belongs, so the
        // parser accepts it and the session reader has to refuse it.
        QDir().mkpath(world.dir.filePath(QStringLiteral("documents")));
        QVERIFY(NotebookTestFiles::write(world.sessionPath(), "{\"sources\": 3}"));
        NotebookLMService &service = world.initialized();
        // The unreadable file is kept under a new name and its bytes unchanged, while the service
        // goes on with the default session.
        QVERIFY(service.brokenSessionFile().contains(QStringLiteral(".broken-")));
        QCOMPARE(NotebookTestFiles::read(service.brokenSessionFile()), QByteArray("{\"sources\": 3}"));
        QCOMPARE(service.session().id, QStringLiteral("default_notebooklm_workspace"));
        // Loading sources saves a new session file; the copy that was set aside must survive that
        // save.
        await(service.loadOfficialCcnaDomainSources());
        QCOMPARE(NotebookTestFiles::read(service.brokenSessionFile()), QByteArray("{\"sources\": 3}"));
    }

    void wrongQuestions()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        await(service.loadOfficialCcnaDomainSources());
        // Has neither options nor explanation, to show that their lines are left out rather than
        // printed blank.
        Question bare;
        bare.id = 7;
        bare.topic = 3;
        bare.title = QStringLiteral("What is OSPF?");
        bare.correctAnswer = 1;
        await(service.importWrongQuestionsSource({bare}));
        const NotebookSource first = service.session().sources.first();
        QCOMPARE(first.type, SourceType::wrongQuestions);
        QCOMPARE(first.title, QStringLiteral("📝 個人歷屆錯題精選 (1 題)"));
        // No options and no explanation: header, text, answer and the empty line.
        QCOMPARE(first.chunks.first().document,
                 QStringLiteral("--- [錯題第 1 題]: 題目 #7 (Domain: 3) ---\n【題目描述】: What is OSPF?\n【正確答案】: 1"));
        QCOMPARE(first.chunks.first().source, QStringLiteral("個人歷屆錯題精選 (Personal Wrong Questions)"));

        Question full = bare;
        full.id = 8;
        full.options = QStringList{QStringLiteral("A"), QStringLiteral("B")};
        // Several right answers are a JSON array and appear in the document as "[0, 1]"; the
        // single answer above appeared as "1".
        full.correctAnswer = Json::array({0, 1});
        full.explanation = QStringLiteral("Both.");
        QTest::qWait(2);
        await(service.importWrongQuestionsSource({bare, full}));
        const NotebookSession session = service.session();
        // Six domain sources and one of wrong questions: the second import replaces the first, as
        // adding to it would give 8. The replacement also goes to the front of the list.
        QCOMPARE(session.sources.size(), 7);
        QCOMPARE(session.sources.first().title, QStringLiteral("📝 個人歷屆錯題精選 (2 題)"));
        QVERIFY(session.sources.first().chunks.first().document.contains(
            QStringLiteral("【正確答案】: [0, 1]\n【考題選項】: A | B\n【官方詳解與觀念避坑指引】: Both.")));
        QCOMPARE(world.stored()->sources.first().id, session.sources.first().id);
    }

    void domainSources()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        LogCapture log;
        // The second call finds the six present and adds none. The return value counts what was
        // added, not what is there.
        QCOMPARE(await(service.loadOfficialCcnaDomainSources()), 6);
        QCOMPARE(await(service.loadOfficialCcnaDomainSources()), 0);
        QCOMPARE(log.messages().filter(QStringLiteral("Loaded")),
                 QStringList({QStringLiteral("📚 [NotebookLMService] Loaded 6 official CCNA domain sources."),
                              QStringLiteral("📚 [NotebookLMService] Loaded 0 official CCNA domain sources.")}));
        const NotebookSession session = service.session();
        QList<qint64> counts;
        for (const NotebookSource &s : session.sources) {
            counts << s.chunkCount;
            // chunkCount is the figure shown for the source and is larger than the number of
            // chunks held in it, so the two must not be used for each other.
            QVERIFY(s.chunks.size() < s.chunkCount);
        }
        QCOMPARE(counts, QList<qint64>({8, 8, 8, 6, 6, 6}));
        QCOMPARE(session.sources.at(3).chunks.first().source, QStringLiteral("CCNA Domain 4: IP Services"));
        // With one of the six removed, loading again restores just that one and returns 1.
        await(service.removeSource(QStringLiteral("domain_2_network_access")));
        QCOMPARE(await(service.loadOfficialCcnaDomainSources()), 1);
        QCOMPARE(world.stored()->sources.size(), 6);
    }

    void domainNotes_data()
    {
        // One row per domain note with its headings in order. A heading added to a note, renamed
        // or moved needs the same change here.
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("sections");
        QTest::newRow("1") << 0 << QStringList{"【1.1 網路架構元件運作】", "【1.2 傳輸層協定比較】", "【1.3 IPv4 與 IPv6 位址規劃】"};
        QTest::newRow("2") << 1 << QStringList{"【2.1 VLAN 與 802.1Q Trunking】", "【2.2 生成樹協定 (Spanning Tree Protocol)】",
                                               "【2.3 EtherChannel 鏈路聚合】"};
        QTest::newRow("3") << 2 << QStringList{"【3.1 路由表決策與管理距離 (AD)】", "【3.2 OSPFv2 (Open Shortest Path First)】"};
        QTest::newRow("4") << 3 << QStringList{"【4.1 網路位址轉譯 (NAT / PAT)】", "【4.2 DHCP 與 DHCP Relay Agent】",
                                               "【4.3 Syslog 嚴重等級 (Severity Levels 0~7)】"};
        QTest::newRow("5") << 4 << QStringList{"【5.1 存取控制清單 (Access Control Lists, ACL)】",
                                               "【5.2 交換器二層安全 (Layer 2 Security)】", "【5.3 AAA 架構與 VPN (IPsec)】"};
        QTest::newRow("6") << 5 << QStringList{"【6.1 控制器架構與 REST API】", "【6.2 資料格式與組態管理工具】"};
    }

    void domainNotes()
    {
        QFETCH(int, index);
        QFETCH(QStringList, sections);
        const QString note = NotebookLM::domainNote(index);
        // size() counts UTF-16 units, not bytes, so a Chinese character counts as 1 here. Both
        // limits are allowed values.
        QVERIFY2(note.size() >= 900 && note.size() <= 1200, qPrintable(QString::number(note.size())));
        QVERIFY(note.endsWith(u'\n') && !note.endsWith(QStringLiteral("\n\n")));
        QStringList headings;
        // Sections are separated by a blank line, and the first line of each is its heading. A
        // stray blank line within a section would turn a bullet into a heading, which the
        // comparison of headings at the end catches.
        const QStringList blocks = note.trimmed().split(QStringLiteral("\n\n"));
        for (const QString &block : blocks) {
            const QStringList lines = block.split(u'\n');
            headings << lines.first();
            // After the heading a line has to be a bullet, or a sub-bullet indented by two spaces;
            // unmarked text fails and is printed.
            for (const QString &line : lines.mid(1))
                QVERIFY2(line.startsWith(QStringLiteral("- ")) || line.startsWith(QStringLiteral("  * ")), qPrintable(line));
        }
        QCOMPARE(headings, sections);
    }

    void customFiles_data()
    {
        // The type is an int rather than the enum so that -1 can stand for a file that yields no
        // source. The upper-case names check that the ending is recognised whatever its case.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("type"); // -1: no source
        const QByteArray pdf = NotebookPdf::make({NotebookPdf::contentPage(1), NotebookPdf::contentPage(2)});
        QTest::newRow("upper-case TXT") << "Notes 1.TXT" << QByteArray("OSPF 路由器 notes\n") << int(SourceType::markdown);
        QTest::newRow("upper-case PDF") << "Book.PDF" << pdf << int(SourceType::pdf);
        QTest::newRow("JSON") << "data.json" << QByteArray("{\"a\": 1}") << int(SourceType::markdown);
        QTest::newRow("empty text") << "empty.md" << QByteArray() << -1;
    }

    void customFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, type);
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        const int total = await(service.importCustomFiles({PickedFile{name, world.pickedFile(name, content)}}));
        // A file without text adds nothing and does not even save: the session file must not exist
        // afterwards.
        if (type < 0) {
            QCOMPARE(total, 0);
            QVERIFY(service.session().sources.isEmpty());
            QVERIFY(!QFileInfo::exists(world.sessionPath()));
            return;
        }
        const NotebookSource source = service.session().sources.last();
        QCOMPARE(int(source.type), type);
        // The returned total counts chunks, not files. With one file imported it equals that
        // source's chunks and, at the end, the active ones.
        QCOMPARE(qsizetype(total), source.chunks.size());
        QVERIFY(total > 0);
        QCOMPARE(source.title, name);
        QVERIFY(source.id.startsWith(QStringLiteral("custom_")));
        // Spaces become underscores in the id, so "Notes 1.TXT" gives an id that starts with
        // "custom_" and ends with "Notes_1.TXT". The title keeps the space.
        QVERIFY(source.id.endsWith(QString(name).replace(u' ', u'_')));
        QCOMPARE(source.description,
                 QStringLiteral("使用者匯入的自訂學習檔案 (%1)，包含 %2 個知識切片。").arg(name).arg(total));
        QCOMPARE(world.stored()->sources.last().id, source.id);
        QCOMPARE(service.activeChunks().size(), qsizetype(total));
    }

    void malformedTextKeepsEarlierFiles()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        // Byte 0xE9 opens a three-byte UTF-8 sequence, but a space follows it, so the second file
        // cannot be decoded. The third shows that the import stops there.
        const QList<PickedFile> files{
            {QStringLiteral("good.txt"), world.pickedFile(QStringLiteral("good.txt"), "VLAN trunk notes")},
            {QStringLiteral("bad.txt"), world.pickedFile(QStringLiteral("bad.txt"), "caf\xe9 latin-1")},
            {QStringLiteral("late.txt"), world.pickedFile(QStringLiteral("late.txt"), "never read")}};
        try {
            await(service.importCustomFiles(files));
            QFAIL("malformed UTF-8 was accepted");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QStringLiteral("bad.txt is not valid UTF-8 text"));
        }
        // The files are taken in order and the first was already added and saved when the second
        // failed. The exception undoes nothing: its chunk can be searched for and its source is on
        // disk.
        QCOMPARE(sourceIds(service.session()).size(), 1);
        QCOMPARE(service.searchGroundedChunks(QStringLiteral("trunk"), 1).first().document, QStringLiteral("VLAN trunk notes"));
        QCOMPARE(world.stored()->sources.size(), 1);
        QCOMPARE(world.stored()->sources.first().title, QStringLiteral("good.txt"));
    }

    void packs_data()
    {
        // An error of "*" accepts any AppError whatever its message; other texts have to match
        // exactly. A customUrl that starts with "/" is placed on the fake server, and other
        // addresses are passed on as they are.
        QTest::addColumn<QString>("packType");
        QTest::addColumn<QString>("customUrl");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        // These two entries make 134 bytes, below the test's limit of 200. The oversize row adds
        // 100 spaces to reach 234; trailing spaces keep the JSON valid, so size alone can be the
        // reason for refusing it.
        const QByteArray two = R"([{"id":"p1","document":"OSPF area","source":"Vol 1","page":12,"quality":0.9},)"
                               R"({"id":"p2","document":"VLAN","source":"Vol 1","page":13}])";
        QTest::newRow("master") << "master" << "" << 200 << two << "";
        QTest::newRow("unknown key reads as master") << "nope" << "" << 200 << two << "";
        QTest::newRow("404") << "vol1" << "" << 404 << QByteArray() << "Failed to download RAG pack from GCS (HTTP 404)";
        QTest::newRow("empty list") << "vol2" << "" << 200 << QByteArray("[]") << "";
        QTest::newRow("not a list") << "vol2" << "" << 200 << QByteArray("{\"id\":1}") << "*";
        QTest::newRow("wrong field type") << "vol2" << "" << 200 << QByteArray(R"([{"page":"twelve"}])") << "*";
        QTest::newRow("custom address") << "master" << "/custom/pack.json" << 200 << two << "";
        QTest::newRow("file address") << "master" << "file:///etc/passwd" << 200 << two << "Unsupported pack address";
        QTest::newRow("custom scheme") << "master" << "gs://bucket/pack.json" << 200 << two << "Unsupported pack address";
        // The limit is 200 bytes in this test (64 MB in the app).
        QTest::newRow("larger than the limit") << "vol1" << "" << 200 << two + QByteArray(100, ' ')
                                               << "The knowledge pack is larger than 200 bytes and was not imported";
    }

    void packs()
    {
        QFETCH(QString, packType);
        QFETCH(QString, customUrl);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        NotebookWorld world;
        // The limit is set before the service is built again, since the service gets it when it is
        // made.
        world.packByteLimit = 200;
        world.service = world.makeService();
        NotebookLMService &service = world.initialized();
        // Answers any path with the row's body. Which path was asked for is checked afterwards
        // from the recorded request.
        world.packs.onPrefix("GET", QStringLiteral("/"), [&](const FakeRequest &) {
            return FakeResponse::text(body, status, "application/json");
        });
        // Gives the session content before the import, so that "unchanged" after a failure or an
        // empty pack means more than staying empty.
        await(service.loadOfficialCcnaDomainSources());
        const NotebookSession before = service.session();
        const QString address = customUrl.startsWith(u'/') ? world.packs.url(customUrl).toString() : customUrl;
        try {
            const int count = await(service.importCloudRagKnowledgePack(
                packType, address.isEmpty() ? std::nullopt : std::optional<QString>(address)));
            QVERIFY2(error.isEmpty(), "no failure");
            // An empty pack is no error: it returns 0 and leaves the session as it was, without
            // adding a source that has no chunks.
            if (body == "[]") {
                QCOMPARE(count, 0);
                QCOMPARE(service.session(), before);
                return;
            }
            QCOMPARE(count, 2);
        } catch (const AppError &failure) {
            QVERIFY2(!error.isEmpty(), qPrintable(failure.message()));
            if (error != u"*")
                QCOMPARE(failure.message(), error);
            // A failed import must leave nothing half done, whether the download, the size, the
            // parsing or the address was at fault.
            QCOMPARE(service.session(), before);
            // Such an address is refused before anything is sent, so the server must not have seen
            // a request.
            if (error == u"Unsupported pack address")
                QCOMPARE(world.packs.requestCount(), 0);
            return;
        }
        const NotebookSource first = service.session().sources.first();
        if (customUrl.isEmpty()) {
            // Looked up by the same key as the import used, so for an unknown key both sides fall
            // back to the same pack and the row needs no expected id of its own.
            const NotebookLMService::KnowledgePack &pack = NotebookLMService::knowledgePack(packType);
            QCOMPARE(world.packs.lastRequest().path, QStringLiteral("/store/") + pack.file);
            QCOMPARE(first.id, pack.id);
            QCOMPARE(first.description, pack.description + QStringLiteral(" (包含 2 個高質量知識切片)"));
        } else {
            QVERIFY(first.id.startsWith(QStringLiteral("custom_gcs_")));
            QCOMPARE(first.title, NotebookLMService::defaultPackTitle);
        }
        // Compares all the fields of the first entry, so page 12 and quality 0.9 must arrive as
        // numbers in their places.
        QCOMPARE(first.chunks.first(), (RagChunk{"p1", "OSPF area", "Vol 1", 12, 0.9}));
        QCOMPARE(world.stored()->sources.first().id, first.id);
    }

    void samePackTwiceStaysOne()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        // The entry has just an id and a document, so this also shows that source, page and
        // quality may be absent.
        world.packs.onPrefix("GET", QStringLiteral("/"), FakeResponse::text(R"([{"id":"x","document":"d"}])"));
        await(service.loadOfficialCcnaDomainSources());
        await(service.importCloudRagKnowledgePack(QStringLiteral("vol1")));
        await(service.importCloudRagKnowledgePack(QStringLiteral("vol1")));
        // One pack and six domain sources make 7. The second import replaces the first, matched by
        // the pack's fixed id, and the pack stays at the front.
        const QStringList ids = sourceIds(service.session());
        QCOMPARE(ids.count(QStringLiteral("cloud_ccna_vol1_core_knowledge")), 1);
        QCOMPARE(ids.first(), QStringLiteral("cloud_ccna_vol1_core_knowledge"));
        QCOMPARE(ids.size(), 7);
    }

    void signedAddressIsLoggedWithoutQuery()
    {
        // A peer apart from world.packs, so the request counts show which of the two was asked.
        FakePeer storage;
        storage.on("GET", QStringLiteral("/bucket/vol2.json"), FakeResponse::text(R"([{"id":"s","document":"d"}])"));
        const QString signedUrl = storage.url(QStringLiteral("/bucket/vol2.json?X-Goog-Signature=s3cr3t&X-Goog-Expires=60")).toString();
        // The database holds the pack's signed address under secure_rag_config/packs/vol2/url. It
        // takes precedence over the default store, which must see no request at all.
        const Json seed{{"secure_rag_config", {{"packs", {{"vol2", {{"url", toStd(signedUrl)}}}}}}}};
        NotebookWorld world(dumpJson(seed));
        // Reading the signed address needs a signed-in user, so the service is expected to sign in
        // anonymously, and to do so once.
        world.signedIn = false;
        NotebookLMService &service = world.initialized();
        LogCapture log;
        QCOMPARE(await(service.importCloudRagKnowledgePack(QStringLiteral("vol2"))), 1);
        QCOMPARE(world.anonymousSignIns, 1);
        // The query has to reach the storage server complete, as the signature is in it, while the
        // log further down must hold the address without it.
        QCOMPARE(storage.lastRequest().queryValue(QStringLiteral("X-Goog-Signature")), QStringLiteral("s3cr3t"));
        QCOMPARE(world.packs.requestCount(), 0);
        QCOMPARE(log.messages().mid(0, 3),
                 QStringList({QStringLiteral("🔐 [NotebookLMService] User not signed in. Authenticating anonymously for "
                                             "secure GCS access..."),
                              QStringLiteral("🔑 [NotebookLMService] Successfully retrieved secure Signed URL from RTDB."),
                              QStringLiteral("🌐 [NotebookLMService] Downloading curated RAG pack from GCS: ") +
                                  storage.url(QStringLiteral("/bucket/vol2.json")).toString()}));
        QVERIFY(!log.contains(QStringLiteral("s3cr3t")));
    }

    void unconfiguredStoreFails()
    {
        NotebookWorld world;
        // Built by hand, because this service differs from the world's in its pack address. It
        // shares the database and the HTTP client, and it is not initialized: the failure comes
        // without a loaded session.
        NotebookLMService::Dependencies deps;
        deps.documentsFolder = world.dir.filePath(QStringLiteral("documents"));
        deps.database = world.database;
        deps.http = &world.http;
        deps.knowledgePackUrl = QString();
        deps.isSignedIn = [] { return true; };
        NotebookLMService service(deps);
        try {
            await(service.importCloudRagKnowledgePack());
            QFAIL("no store, yet no failure");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("knowledge-pack store not configured"));
        }
    }

    void toggleAndRemove()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        await(service.loadOfficialCcnaDomainSources());
        const qsizetype all = service.activeChunks().size();
        await(service.toggleSourceEnabled(QStringLiteral("domain_1_network_fundamentals"), false));
        // Five of six remain active. The disabled source stays in the session and in the file with
        // isEnabled false; its chunks just no longer count as active.
        QCOMPARE(service.activeSourceCount(), 5);
        QVERIFY(service.activeChunks().size() < all);
        QVERIFY(!world.stored()->sources.first().isEnabled);
        const NotebookSession before = service.session();
        // An unknown id throws before anything changes, as the comparison with the copy taken just
        // before confirms.
        QVERIFY_THROWS_EXCEPTION(StateError, await(service.toggleSourceEnabled(QStringLiteral("nope"), false)));
        QCOMPARE(service.session(), before);
    }

    // --- saving

    void saveLeavesTheLoopRunning()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        // About 7 MB of chunks.
        const QString text(3500, QChar(u'網'));
        // 700 chunks of 3500 characters at 3 bytes each are 7,350,000 bytes, which is why the file
        // must be larger than 7,000,000.
        world.setSources({sourceOf(QStringLiteral("big"), 700, [&](int) { return text; })});
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        // A timer of 0 ms fires whenever the event loop comes round. If the save serialized or
        // wrote on this thread, the loop would stand still and ticks would hardly move.
        timer.start(0);
        await(service.saveSession());
        QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
        QVERIFY(QFileInfo(world.sessionPath()).size() > 7'000'000);
    }

    void quickSavesLeaveTheLater()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        const QString text(3500, QChar(u'網'));
        world.setSources({sourceOf(QStringLiteral("big"), 700, [&](int) { return text; })});
        // The first save carries 700 chunks and the second none, so the second would finish first
        // if they ran side by side. The session is changed between the calls, with the first still
        // unfinished.
        auto first = service.saveSession();
        service.mutableSession()->sources.clear();
        service.mutableSession()->title = QStringLiteral("later");
        auto second = service.saveSession();
        // The later save is waited for first on purpose. Once both are done, the file must hold
        // the later state and not the large one written over it.
        Test::waitFor(second);
        Test::waitFor(first);
        QCOMPARE(world.stored()->title, QStringLiteral("later"));
        QVERIFY(world.stored()->sources.isEmpty());
    }

    // Saves still queued when the app ends are finished by the quit path, in order: the
    // file (read back as it lies on disk) and a restarted notebook hold the last change.
    void quitFinishesQueuedSaves()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        const QString text(3500, QChar(u'網'));
        world.setSources({sourceOf(QStringLiteral("big"), 300, [&](int) { return text; })});
        // Neither task is waited for before the quit path runs, so finish() is what has to bring
        // both to their end.
        auto first = service.saveSession();
        service.mutableSession()->title = QStringLiteral("queued");
        auto second = service.saveSession();
        // True means that the saves ended within the 30 seconds. The file is then checked directly
        // and also through a second service started on the same folder, as after a restart.
        QVERIFY(QuitWork::finish(std::chrono::seconds(30)));
        QCOMPARE(world.stored()->title, QStringLiteral("queued"));
        auto restarted = world.makeService();
        Test::waitFor(restarted->initialize());
        QCOMPARE(restarted->session().title, QStringLiteral("queued"));
        QCOMPARE(restarted->session().sources.size(), 1);
    }

    // A save that fails is published and makes the change's operation fail; the change
    // stays in memory, counted as unsaved while saves fail, and reaches the file with
    // the next save that works.
    void failedSaveIsToldNotHidden()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        // Root writes anywhere: a folder where the file goes stops the save for everyone.
        QVERIFY(QDir().mkpath(world.sessionPath() + QStringLiteral("/blocked")));
        QStringList published;
        // NewOnly leaves out the current value, so the list starts empty and its size equals the
        // number of results published from here on.
        auto subscription = service.saveError().subscribe(nullptr, [&](const QString &e) { published << e; }, WatchReplay::NewOnly);
        // The note is added to the session before the save, so it is still there after the
        // exception. The caller learns of the failure twice: from the exception and from
        // saveError.
        QVERIFY_THROWS_EXCEPTION(StateError, await(service.saveUserNote(QStringLiteral("t"), QStringLiteral("note"))));
        QCOMPARE(service.session().artifacts.size(), 1);
        QCOMPARE(published.size(), 1);
        QVERIFY(!published.first().isEmpty());
        QVERIFY(service.hasUnsavedChanges());
        // saveSession() itself does not throw when the write fails; otherwise this line would end
        // the test. Operations such as saveUserNote() turn the same failure into a StateError.
        await(service.saveSession());
        QCOMPARE(published.size(), 2);
        QVERIFY(!published.last().isEmpty()); // every failing save is published, not only the first
        QVERIFY(service.hasUnsavedChanges());
        QVERIFY(QDir(world.sessionPath()).removeRecursively());
        await(service.saveSession());
        // A save that works publishes an empty text, which replaces the earlier error, and the
        // unsaved mark goes. The note from the failed save is now in the file without having been
        // added again.
        QCOMPARE(published.last(), QString());
        QVERIFY(!service.hasUnsavedChanges());
        QCOMPARE(world.stored()->artifacts.size(), 1);
    }

    // --- quit

    // Saves fail while the user goes on pinning notes, then the window is closed. The
    // close saves once more: with the folder writable again the window just closes, all
    // on disk; otherwise it asks, naming the file, and stays open or closes as told.
    void quitAfterFailedSaves_data()
    {
        // The first row ends without a question, so it leaves the answer blank. The other two take
        // one button each, in different languages so that both texts are measured.
        QTest::addColumn<bool>("writableAgain");
        QTest::addColumn<QString>("answer"); // to the question, when asked: "keep" or "close"
        QTest::addColumn<QString>("locale");
        QTest::newRow("saved at quit") << true << "" << "en";
        QTest::newRow("asks; kept open, closed once saved") << false << "keep" << "en";
        QTest::newRow("asks in Chinese; closed without saving") << false << "close" << "zh_TW";
    }

    void quitAfterFailedSaves()
    {
        QFETCH(bool, writableAgain);
        QFETCH(QString, answer);
        QFETCH(QString, locale);
        Localization::instance().setLocale(locale);
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        // The close prompt is given no service, so it has to find this one through the shared
        // instance. Without this line the test's failed saves would not concern it.
        NotebookLMService::setInstance(world.service);
        MainWindow window;
        showWithClosePrompt(window);

        const QString blocked = world.sessionPath() + QStringLiteral("/blocked");
        QVERIFY(QDir().mkpath(blocked));
        QVERIFY_THROWS_EXCEPTION(StateError, await(service.saveUserNote(QStringLiteral("a"), QStringLiteral("first"))));
        QVERIFY_THROWS_EXCEPTION(StateError, await(service.saveUserNote(QStringLiteral("b"), QStringLiteral("second"))));
        // Takes away the folder that stands where the file belongs, so the one further try made by
        // the close can succeed.
        if (writableAgain)
            QVERIFY(QDir(world.sessionPath()).removeRecursively());

        // close() does not settle the matter at once, because the prompt first tries another save.
        // The window's state is therefore polled for from here on.
        window.close();
        if (writableAgain) {
            QTRY_VERIFY(!window.isVisible());
            QVERIFY(!confirmDialog());
            QCOMPARE(world.stored()->artifacts.size(), 2);
            QVERIFY(!service.hasUnsavedChanges());
        } else {
            QDialog *ask = nullptr;
            QTRY_VERIFY((ask = confirmDialog()) != nullptr);
            auto *label = ask->findChild<QLabel *>(QStringLiteral("confirm_dialog_text"));
            const QString text = label->text();
            // The place once, on its own line, then the reason.
            const QString place = QDir::toNativeSeparators(world.sessionPath());
            // Counting the path and finding it as a whole line are two checks: a path repeated
            // within the reason, or one with other text on its line, fails.
            QVERIFY2(text.count(place) == 1 && text.split(u'\n').contains(place), qPrintable(text));
            // The buttons' roles matter to the tests: "cancel" cancels the close and keeps the
            // window, "confirm" closes it with the changes unsaved.
            QCOMPARE(ask->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel"))->text(),
                     l10n(QStringLiteral("notebook_unsaved_close_keep"), QString()));
            checkDialogFits(ask, QStringLiteral("notebook_unsaved_close_") + locale);
            // A failed check inside the helper returns from the helper alone, so the test has to
            // look for itself and stop.
            if (QTest::currentTestFailed())
                return;
            QTest::mouseClick(ask->findChild<QPushButton *>(answer == u"keep" ? QStringLiteral("confirm_dialog_cancel")
                                                                              : QStringLiteral("confirm_dialog_confirm")),
                              Qt::LeftButton);
            QTRY_VERIFY(!confirmDialog());
            if (answer == u"keep") {
                // Gives the event loop 20 ms in which a close that ignored the answer would show.
                QTest::qWait(20);
                QVERIFY(window.isVisible());
                QVERIFY(service.hasUnsavedChanges());
                // Space freed: the next close saves and goes without asking.
                QVERIFY(QDir(world.sessionPath()).removeRecursively());
                window.close();
                QTRY_VERIFY(!window.isVisible());
                QVERIFY(!confirmDialog());
                QCOMPARE(world.stored()->artifacts.size(), 2);
            } else {
                QTRY_VERIFY(!window.isVisible());
                // The blocking folder is still in place, so closing without saving did not try to
                // clear the path.
                QVERIFY(QFileInfo(world.sessionPath()).isDir()); // nothing written over it
            }
        }
        NotebookLMService::setInstance(nullptr);
        Localization::instance().setLocale(QStringLiteral("en"));
    }

    // A disk that fills up fails the save as a blocked folder does: the old file stays
    // byte for byte, the failure is published with its cause (the notebook's notice
    // shows it) and nothing says saved; closing tries once more, then asks. Through the
    // fault seam on every machine, and on a real full tmpfs where the test may mount one.
    void fullDiskSaveIsToldAndAsked_data()
    {
        // Two rows inject the error at different steps of writing the file; the third fills a real
        // file system and is skipped where mounting is not allowed.
        QTest::addColumn<QString>("fault");
        QTest::newRow("write fails") << "write";
        QTest::newRow("sync fails") << "sync";
        QTest::newRow("full tmpfs") << "full tmpfs";
    }

    void fullDiskSaveIsToldAndAsked()
    {
        QFETCH(QString, fault);
        NotebookWorld world;
        // Mounted before the service starts, over the folder the service writes to, so the first
        // save already lands on the small disk.
        std::unique_ptr<SmallDisk> disk;
        if (fault == u"full tmpfs") {
            disk = std::make_unique<SmallDisk>(100, world.dir.filePath(QStringLiteral("documents")));
            if (!disk->mounted())
                QSKIP("mounting a small file system needs root");
        }
        NotebookLMService &service = world.initialized();
        NotebookLMService::setInstance(world.service);
        MainWindow window;
        showWithClosePrompt(window);
        // This save has to work: its bytes are the "old file" that the failing save must leave
        // untouched.
        await(service.saveUserNote(QStringLiteral("a"), QStringLiteral("kept")));
        const QByteArray old = NotebookTestFiles::read(world.sessionPath());
        QVERIFY(!old.isEmpty());

        const QString session = QString::fromLatin1(NotebookSessionStore::fileName);
        // Set up after the good save, and limited to the session file's name so that other files
        // are written normally. With -1 the fault stays on, so the retry made by the close fails
        // as well.
        std::optional<WholeFile::FaultForTests> seam;
        if (fault == u"write")
            seam.emplace(WholeFile::Step::Write, ENOSPC, -1, session);
        else if (fault == u"sync")
            seam.emplace(WholeFile::Step::Sync, ENOSPC, -1, session);
        else
            QVERIFY(disk->fill());
        LogCapture log;
        QStringList published;
        auto subscription = service.saveError().subscribe(nullptr, [&](const QString &e) { published << e; }, WatchReplay::NewOnly);
        // 3000 characters of 3 bytes each make the new session at least 9000 bytes larger, so on
        // the full disk it cannot fit.
        QVERIFY_THROWS_EXCEPTION(StateError, await(service.saveUserNote(QStringLiteral("b"), QString(3000, QChar(u'新')))));
        QCOMPARE(published.size(), 1);
        // This is the system's own text for ENOSPC, passed through to the notice, which shows that
        // the cause is kept and not replaced by a general message.
        QVERIFY2(published.first().contains(QStringLiteral("No space left on device")), qPrintable(published.first()));
        QVERIFY(service.hasUnsavedChanges());
        QVERIFY(!log.contains(QStringLiteral("persisted successfully")));
        // Byte for byte the same, so a save cut short has neither truncated the earlier file nor
        // left it partly overwritten.
        QCOMPARE(NotebookTestFiles::read(world.sessionPath()), old);

        window.close();
        QDialog *ask = nullptr;
        QTRY_VERIFY((ask = confirmDialog()) != nullptr);
        const QString text = ask->findChild<QLabel *>(QStringLiteral("confirm_dialog_text"))->text();
        QVERIFY2(text.contains(QStringLiteral("No space left on device")), qPrintable(text));
        QVERIFY2(text.contains(QDir::toNativeSeparators(world.sessionPath())), qPrintable(text));
        // The real full disk has no seam to count with, so the number of attempts is checked just
        // for the injected faults.
        if (seam)
            QCOMPARE(seam->hits(), 2); // the save, and the one more try of the close
        QTest::mouseClick(ask->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm")), Qt::LeftButton);
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(!log.contains(QStringLiteral("persisted successfully")));
        QCOMPARE(NotebookTestFiles::read(world.sessionPath()), old);
        NotebookLMService::setInstance(nullptr);
    }

    // A save still queued or writing as the window closes is waited for before the close
    // decides: one that fails is tried once more, and, failing again, asked about; one
    // whose second try works lets the window close with the change on disk.
    void saveFailingAsTheWindowCloses_data()
    {
        QTest::addColumn<bool>("failsAgain");
        QTest::newRow("retried, then asked") << true;
        QTest::newRow("retried, saved") << false;
    }

    void saveFailingAsTheWindowCloses()
    {
        QFETCH(bool, failsAgain);
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        NotebookLMService::setInstance(world.service);
        MainWindow window;
        showWithClosePrompt(window);
        await(service.saveUserNote(QStringLiteral("a"), QStringLiteral("kept")));
        const QByteArray old = NotebookTestFiles::read(world.sessionPath());

        // The third value sets how long the fault lasts: -1 goes on failing, so the retry fails
        // too, while 1 fails the first write and lets the second through.
        WholeFile::FaultForTests seam(WholeFile::Step::Write, ENOSPC, failsAgain ? -1 : 1,
                                      QString::fromLatin1(NotebookSessionStore::fileName));
        // The fault is in place before the save starts, and the large session keeps the save
        // running while the window is told to close.
        auto saving = startLargeSave(world, QStringLiteral("changed as the window closes"));
        // Not ended yet: whether it fails is not known when the close is asked for.
        QVERIFY(service.isSaving());
        // A running save is not yet an unsaved change. A prompt that looked at hasUnsavedChanges()
        // alone would close the window here and lose the save that is about to fail.
        QVERIFY(!service.hasUnsavedChanges());
        window.close();
        if (failsAgain) {
            QDialog *ask = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((ask = confirmDialog()) != nullptr, largeSaveLimit);
            // Two hits are the original save and one retry. The question comes after both, not
            // after the first failure.
            QCOMPARE(seam.hits(), 2);
            const QString text = ask->findChild<QLabel *>(QStringLiteral("confirm_dialog_text"))->text();
            QVERIFY2(text.contains(QStringLiteral("No space left on device")), qPrintable(text));
            QTest::mouseClick(ask->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel")), Qt::LeftButton);
            QTRY_VERIFY(!confirmDialog());
            QTest::qWait(20);
            QVERIFY(window.isVisible());
            QVERIFY(service.hasUnsavedChanges());
            QCOMPARE(NotebookTestFiles::read(world.sessionPath()), old);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), largeSaveLimit);
            QVERIFY(!confirmDialog());
            // One hit: the first write failed, and the retry passed because the fault was used up.
            // The window closes without a question and the title is on disk.
            QCOMPARE(seam.hits(), 1);
            QVERIFY(!service.hasUnsavedChanges());
            const std::optional<NotebookSession> stored = world.stored();
            QVERIFY(stored);
            QCOMPARE(stored->title, QStringLiteral("changed as the window closes"));
        }
        // The task is brought to its end while the world it works on still exists, and before the
        // shared instance is dropped.
        Test::waitFor(saving);
        NotebookLMService::setInstance(nullptr);
    }

    // A save still writing as the window closes, on a disk as slow as it likes (the
    // save is held): the close waits quietly for a moment, then shows "Saving
    // notebook…" (at once on a second close); past the bound it asks, saying the save is
    // still running. Waiting on closes the window once the save is done, or asks about
    // its failure; closing now closes; a save that ends while asked answers it.
    void closeWaitsForASlowSave_data()
    {
        // Each value selects a branch in the test and, for "wait, fails", an extra fault. The
        // locales vary so that the dialogs are measured in several languages.
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("locale");
        QTest::newRow("quick save: closes without a word") << "quick" << "en";
        QTest::newRow("slow save: progress after a moment") << "slow" << "en";
        QTest::newRow("closed again: progress at once") << "again" << "zh_TW";
        QTest::newRow("past the bound: wait on twice, saved") << "wait" << "en";
        QTest::newRow("past the bound: wait on, the save fails") << "wait, fails" << "en";
        QTest::newRow("past the bound: close now") << "close now" << "zh_TW";
        QTest::newRow("past the bound: saved while asked") << "saved while asked" << "zh_CN";
    }

    void closeWaitsForASlowSave()
    {
        QFETCH(QString, way);
        QFETCH(QString, locale);
        Localization::instance().setLocale(locale);
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        NotebookLMService::setInstance(world.service);
        // Time moves just when the test calls advance(), so a limit can be checked to the
        // millisecond however slow the machine is. Declared before the window, the clock outlives
        // the prompt that uses it.
        ManualClock time;
        MainWindow window;
        showWithClosePrompt(window, &time);
        await(service.saveUserNote(QStringLiteral("a"), QStringLiteral("kept")));

        // Built after the first save, which must not be held. From here a save stops before
        // writing until slowDisk is reset.
        std::optional<NotebookSessionStore::HoldForTests> slowDisk(std::in_place);
        std::optional<WholeFile::FaultForTests> fullDisk;
        // With the fault behind the hold, the save first stalls and then, once let go, fails along
        // with its retry.
        if (way == u"wait, fails")
            fullDisk.emplace(WholeFile::Step::Write, ENOSPC, -1, QString::fromLatin1(NotebookSessionStore::fileName));
        world.service->mutableSession()->title = QStringLiteral("changed as the window closes");
        auto saving = service.saveSession();
        // Waits until the save has reached the hold. Closing earlier could meet a save that is
        // merely queued, a different case.
        QTRY_COMPARE(slowDisk->waiting(), 1);
        window.close();
        // Real time passes here but the manual clock stands still, so the window has to stay open
        // without any progress dialog.
        QTest::qWait(20);
        QVERIFY(window.isVisible());
        QVERIFY(!progressDialog());
        const QString savingText = l10n(QStringLiteral("notebook_saving"), QString());
        const QString stillSavingText = l10n(QStringLiteral("notebook_still_saving_text"), QString());
        QVERIFY(!savingText.isEmpty() && !stillSavingText.isEmpty());

        // The question past the bound: the save still runs; nothing says it failed.
        const auto pastTheBound = [&]() -> QDialog * {
            // Moving the clock by the whole bound ends the current wait. The lambda returns null
            // if no question comes, if the progress dialog is still up beside it, or if the text
            // differs from the "still saving" one, so callers need a single check.
            time.advance(QuitWork::bound);
            QDialog *ask = nullptr;
            if (!QTest::qWaitFor([&] { return (ask = confirmDialog()) != nullptr; }))
                return nullptr;
            if (progressDialog())
                return nullptr;
            const QString text = ask->findChild<QLabel *>(QStringLiteral("confirm_dialog_text"))->text();
            return text == stillSavingText ? ask : nullptr;
        };
        const auto answer = [](QDialog *ask, const char *button) {
            QTest::mouseClick(ask->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
        };

        if (way == u"quick") {
            // One millisecond short of the moment at which the progress dialog is due, so it must
            // not be there yet.
            time.advance(NotebookClosePrompt::progressAfter - std::chrono::milliseconds(1));
            QVERIFY(!progressDialog());
            slowDisk.reset();
            QTRY_VERIFY(!window.isVisible());
            // Its moment and its bound pass later without a word.
            time.advance(QuitWork::bound * 2);
            QTest::qWait(20);
            QVERIFY(!progressDialog());
            QVERIFY(!confirmDialog());
        } else if (way == u"slow" || way == u"again") {
            if (way == u"slow") {
                time.advance(NotebookClosePrompt::progressAfter - std::chrono::milliseconds(1));
                QVERIFY(!progressDialog());
                // This last millisecond reaches progressAfter exactly, so the limit itself already
                // counts as due.
                time.advance(std::chrono::milliseconds(1));
            } else {
                // The clock has not moved in this branch, so the dialog can come from nothing but
                // the second close.
                window.close();
            }
            // Read without polling, so the dialog has to be up by the time advance() or close()
            // returns.
            QDialog *progress = progressDialog();
            QVERIFY(progress);
            QCOMPARE(progress->findChild<QLabel *>(QStringLiteral("modal_progress_text"))->text(), savingText);
            QCOMPARE(progress->accessibleName(), savingText);
            QVERIFY(progress->isModal());
            QTest::keyClick(progress, Qt::Key_Escape); // it waits for the save, not for the user
            QVERIFY(progressDialog());
            checkDialogFits(progress, QStringLiteral("notebook_saving_") + locale);
            if (QTest::currentTestFailed())
                return;
            slowDisk.reset();
            QTRY_VERIFY(!window.isVisible());
            QVERIFY(!progressDialog());
        } else {
            // Reached by the four ways that run past the bound. The first question is common to
            // them; what differs is how it is answered.
            QDialog *ask = pastTheBound();
            QVERIFY(ask);
            QVERIFY(window.isVisible());
            QCOMPARE(ask->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel"))->text(),
                     l10n(QStringLiteral("notebook_still_saving_wait"), QString()));
            // Enter waits on: closing now is the choice that may lose something.
            QVERIFY(ask->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel"))->isDefault());
            checkDialogFits(ask, QStringLiteral("notebook_still_saving_") + locale);
            if (QTest::currentTestFailed())
                return;
            if (way == u"close now") {
                answer(ask, "confirm_dialog_confirm");
                QTRY_VERIFY(!window.isVisible());
                // Closing now gives up neither the task nor the data: the save is still held and
                // gets written once the hold is released further down.
                QVERIFY(service.isSaving()); // the app's end gives it the quit bound
            } else if (way == u"saved while asked") {
                // Nobody presses a button here. The end of the save has to take the question away
                // and close the window by itself.
                slowDisk.reset();
                QTRY_VERIFY(!window.isVisible());
                QVERIFY(!confirmDialog());
                QVERIFY(!progressDialog());
            } else {
                answer(ask, "confirm_dialog_cancel");
                QTRY_VERIFY(progressDialog()); // shown at once
                QVERIFY(!confirmDialog());
                if (way == u"wait") {
                    // Each bound asks again; Esc waits on too.
                    ask = pastTheBound();
                    // The wait started by the first answer has a bound of its own, so moving the
                    // clock by that much again brings the same question back.
                    QVERIFY(ask);
                    QTest::keyClick(ask, Qt::Key_Escape);
                    QTRY_VERIFY(progressDialog());
                    QVERIFY(window.isVisible());
                    slowDisk.reset();
                    QTRY_VERIFY(!window.isVisible());
                    QVERIFY(!progressDialog());
                    QVERIFY(!confirmDialog());
                } else {
                    // Failed, tried once more, failed: the question about what is lost.
                    slowDisk.reset();
                    // This is the same kind of dialog with a different message. The save has now
                    // failed, so the text gives the cause instead of saying that it is still
                    // running.
                    QTRY_VERIFY((ask = confirmDialog()) != nullptr);
                    QVERIFY(!progressDialog());
                    const QString text = ask->findChild<QLabel *>(QStringLiteral("confirm_dialog_text"))->text();
                    QVERIFY2(text.contains(QStringLiteral("No space left on device")), qPrintable(text));
                    QCOMPARE(fullDisk->hits(), 2);
                    answer(ask, "confirm_dialog_cancel");
                    QTRY_VERIFY(!confirmDialog());
                    QTest::qWait(20);
                    QVERIFY(window.isVisible());
                    QVERIFY(service.hasUnsavedChanges());
                }
            }
        }
        // The "close now" way still holds its save at this point, and waiting for it without the
        // release would never end. For the other ways the optional is already empty and reset()
        // does nothing.
        slowDisk.reset();
        Test::waitFor(saving);
        const std::optional<NotebookSession> stored = world.stored();
        QVERIFY(stored);
        // One comparison serves all the ways: the new title must be on disk, except for "wait,
        // fails", where the older file must still be there.
        QCOMPARE(stored->title == u"changed as the window closes", way != u"wait, fails");
        NotebookLMService::setInstance(nullptr);
        Localization::instance().setLocale(QStringLiteral("en"));
    }

    // The app's end saves a change whose save failed once more as quit work, also when
    // the window closed without asking (a termination signal); a save still running then
    // is waited for, and tried once more when it fails; one that does not end is waited
    // for no longer than the bound.
    void quitWorkSavesAFailedChange_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("failed earlier") << "failed earlier";
        QTest::newRow("fails while the app ends") << "fails";
        QTest::newRow("stalled: the app ends at its bound") << "stalled";
    }

    void quitWorkSavesAFailedChange()
    {
        QFETCH(QString, way);
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        NotebookLMService::setInstance(world.service);
        // A plain window without the close prompt, so nothing but the quit work itself can do the
        // saving.
        QMainWindow window;
        window.setCentralWidget(new PageNavigator);
        std::optional<WholeFile::FaultForTests> seam;
        std::optional<NotebookSessionStore::HoldForTests> slowDisk;
        std::optional<QCoro::Task<void>> saving;
        if (way == u"fails") {
            // Fails one write, so the save under way fails and the further try made at quit gets
            // through.
            seam.emplace(WholeFile::Step::Write, ENOSPC, 1, QString::fromLatin1(NotebookSessionStore::fileName));
            saving.emplace(startLargeSave(world, QStringLiteral("saved at quit")));
            QVERIFY(service.isSaving());
        } else if (way == u"stalled") {
            slowDisk.emplace();
            world.service->mutableSession()->title = QStringLiteral("saved at quit");
            saving.emplace(service.saveSession());
            // The save must have reached the hold, as its thread's name is read next and a short
            // shutdown is measured against it.
            QTRY_COMPARE(slowDisk->waiting(), 1);
            // The application's end joins Qt's shared pool, past any bound: the held save
            // is on the writers' own threads, never there. A pool names its threads.
            const QString shared = QtConcurrent::run(QThreadPool::globalInstance(), [] {
                                       return QThread::currentThread()->objectName();
                                   }).result();
            // The held save runs on a thread of WholeFile's own pool. The line after it compares
            // with a name taken from a task run on Qt's shared pool, and the two must differ.
            QCOMPARE(slowDisk->threadName(), WholeFile::threads()->objectName());
            QVERIFY2(slowDisk->threadName() != shared, qPrintable(shared));
        } else {
            // The save fails while the folder is in the way, and the folder is removed before the
            // app ends. The change is then in memory alone, and the path can be written again.
            QVERIFY(QDir().mkpath(world.sessionPath() + QStringLiteral("/blocked")));
            QVERIFY_THROWS_EXCEPTION(StateError, await(service.saveUserNote(QStringLiteral("a"), QStringLiteral("kept"))));
            QVERIFY(QDir(world.sessionPath()).removeRecursively());
        }
        if (slowDisk) {
            // A disk that never answers holds the end no longer than its bound.
            SimtrialApp::shutdown(window, std::chrono::milliseconds(100));
            // Work is still pending after the 100 ms, so shutdown gave up waiting instead of
            // holding on to the stalled save.
            QVERIFY(QuitWork::pending() > 0);
            slowDisk.reset();
            // Once the hold is released, the save that outlived the shutdown can finish, and the
            // checks of the file below apply to this way too.
            QVERIFY(QuitWork::finish(std::chrono::seconds(60)));
        } else {
            SimtrialApp::shutdown(window, std::chrono::seconds(30));
            QCOMPARE(QuitWork::pending(), 0);
        }
        const std::optional<NotebookSession> stored = world.stored();
        QVERIFY(stored);
        if (saving) {
            // The fault struck once and the title is still in the file, so a second write must
            // have been made.
            if (seam)
                QCOMPARE(seam->hits(), 1);
            QCOMPARE(stored->title, QStringLiteral("saved at quit"));
            Test::waitFor(*saving);
        } else {
            QCOMPARE(stored->artifacts.size(), 1);
        }
        NotebookLMService::setInstance(nullptr);
    }

    // --- chat

    void expertMode()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        // The last argument disables the source. Its 20 chunks exist but do not count, so the mode
        // is "expert" and the prompt carries the text for having no loaded material.
        world.setSources({sourceOf(QStringLiteral("s"), 20, routerText, false)});
        QCOMPARE(service.determineResponseMode().value(QStringLiteral("mode")), QStringLiteral("expert"));
        QCOMPARE(service.determineResponseMode().value(QStringLiteral("label")), QStringLiteral("🧠 AI 全能專家模式"));
        LogCapture log;
        const NotebookChatMessage answer = await(service.askNotebook(QStringLiteral("router?")));
        QVERIFY(answer.citations.isEmpty());
        QVERIFY(log.contains(QStringLiteral("📚 [NotebookLMService] Retrieved 0 chunks for query")));
        const QString prompt = world.tutor->lastPrompt();
        QVERIFY(prompt.contains(QStringLiteral("目前未載入特定文件切片")));
        QVERIFY(!prompt.contains(QStringLiteral("【參考資料來源")));

        // Enabled but no term found: still 16 references, and still expert when all are off.
        await(service.toggleSourceEnabled(QStringLiteral("s"), true));
        // Enabling the source changes the mode to "hybrid". A question without a matching word
        // still gets references, up to the limit of 16 out of the 20 chunks.
        QCOMPARE(service.determineResponseMode().value(QStringLiteral("mode")), QStringLiteral("hybrid"));
        const NotebookChatMessage grounded = await(service.askNotebook(QStringLiteral("zzzz")));
        QCOMPARE(grounded.citations.size(), 16);
    }

    void citations()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        world.setSources({sourceOf(QStringLiteral("s"), 20, routerText)});
        world.tutor->replies = {{QStringLiteral("see [1]")}};
        const NotebookChatMessage answer = await(service.askNotebook(QStringLiteral("router")));
        QCOMPARE(answer.citations.size(), 16);
        for (int i = 0; i < 16; ++i) {
            const CitationReference &c = answer.citations.at(i);
            QCOMPARE(c.citationIndex, i + 1);
            QCOMPARE(c.sourceTitle, QStringLiteral("s"));
            // The chunks' pages start at 1, so a citation of page 5 has to quote routerText(4),
            // "router ospf chunk 4". The order of the hits is left open, but index, page and
            // snippet must belong together.
            QCOMPARE(c.snippet, routerText(c.pageNumber - 1));
            QVERIFY(!c.relevanceScore);
        }
        const QString prompt = world.tutor->lastPrompt();
        // The beginning and the end of the prompt are compared exactly, and the middle by its last
        // label, #16, so a change to the prompt's wording needs the same change here.
        QVERIFY(prompt.startsWith(QStringLiteral("請以頂尖資深技術顧問與金牌名師角度，針對以下主題進行詳盡、完整且具備深度技術權威的解答與剖析：\n\n"
                                                 "【使用者提問】：\nrouter\n\n【參考資料來源 (請在回答中依據內容標註 [1]、[2] 等引文字號)】：\n"
                                                 "--- [來源標籤 #1] ---\n出處: s (頁數: ")));
        QVERIFY(prompt.contains(QStringLiteral("--- [來源標籤 #16] ---")));
        QVERIFY(prompt.endsWith(QStringLiteral("4. 精準引文：依據上述提供的參考資料內容，在對應段落精確標註 [1]、[2] 等引文字號。\n\n")));
        QCOMPARE(world.tutor->calls.back().mode, QStringLiteral("auto"));
        QVERIFY(world.tutor->calls.back().system.startsWith(
            QStringLiteral("You are CCIE Enterprise Infrastructure 首席網路架構師暨 Cisco 官方認證技術顧問 in the NotebookLM")));
        const NotebookSession stored = *world.stored();
        // The three messages are the welcome, the question and the answer. The placeholder shown
        // while generating was replaced by the answer rather than kept beside it.
        QCOMPARE(stored.messages.size(), 3);
        QCOMPARE(stored.messages.last(), answer);
        QCOMPARE(stored.messages.at(1).text, QStringLiteral("router"));
    }

    void history_data()
    {
        QTest::addColumn<QStringList>("messages"); // "<sender>:<text>", "*" marks one still generating
        QTest::addColumn<QStringList>("expected"); // "<role>:<text>"
        QTest::newRow("welcome and placeholder left out")
            << QStringList{"welcome", "user:q", "placeholder"} << QStringList{"user:q"};
        QTest::newRow("a stale placeholder left out")
            << QStringList{"welcome", "user:a", "*ai:stale", "user:q", "placeholder"} << QStringList{"user:a", "user:q"};
        // Without the welcome and the placeholder, seven messages remain: 1 to 6 and q. The last
        // four are 4, 5, 6 and q, and the sender "ai" becomes the role "model".
        QTest::newRow("last four, oldest first")
            << QStringList{"welcome", "user:1", "ai:2", "user:3", "ai:4", "user:5", "ai:6", "user:q", "placeholder"}
            << QStringList{"model:4", "user:5", "model:6", "user:q"};
    }

    void history()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, expected);
        QList<NotebookChatMessage> list;
        for (const QString &m : messages) {
            if (m == u"welcome") {
                list << NotebookSession::welcomeMessage();
                continue;
            }
            NotebookChatMessage message;
            // The placeholder gets the same id that is passed to chatHistory() below, which marks
            // it as the answer now being produced. A message with a leading "*" has another id and
            // is left out for being unfinished.
            if (m == u"placeholder") {
                message.id = QStringLiteral("msg_1_ai");
                message.sender = QStringLiteral("ai");
                message.isGenerating = true;
            } else {
                const QString body = m.startsWith(u'*') ? m.mid(1) : m;
                message.id = QStringLiteral("m") + QString::number(list.size());
                message.sender = body.section(u':', 0, 0);
                // Takes all that follows the first colon, so a text with colons of its own stays
                // whole.
                message.text = body.section(u':', 1);
                message.isGenerating = m.startsWith(u'*');
            }
            list << message;
        }
        QStringList got;
        for (const Json &entry : NotebookLM::chatHistory(list, QStringLiteral("msg_1_ai")))
            got << toQString(entry["role"].get<std::string>()) + u':' + toQString(entry["text"].get<std::string>());
        QCOMPARE(got, expected);
    }

    void failedAnswers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("lockSupported");
        QTest::addColumn<QString>("expected");
        // A thrown failure comes back as the text of the answer, with its message behind
        // "Exception: ". A warning that the routing returned as text is passed on unchanged.
        QTest::newRow("throws") << "" << "boom" << true << "❌ 提問過程中發生錯誤: Exception: boom";
        QTest::newRow("throws, no wake lock") << "" << "boom" << false << "❌ 提問過程中發生錯誤: Exception: boom";
        QTest::newRow("nothing back") << "" << "" << true << "⚠️ 暫時無法取得 AI 助教的解答，請稍後重試。";
        QTest::newRow("routing's own warning") << "⚠️ offline" << "" << true << "⚠️ offline";
    }

    void failedAnswers()
    {
        QFETCH(QString, text);
        QFETCH(QString, failure);
        QFETCH(bool, lockSupported);
        QFETCH(QString, expected);
        NotebookWorld world;
        world.lock->unsupported = !lockSupported;
        NotebookLMService &service = world.initialized();
        world.tutor->replies = {{text, failure}};
        QList<bool> flags;
        // This subscription replays the current value, so the recorded list begins with the idle
        // false before the true and false of the question.
        auto subscription = service.isGeneratingNotifier().subscribe(nullptr, [&flags](bool on) { flags << on; });
        const NotebookChatMessage answer = await(service.askNotebook(QStringLiteral("q")));
        QCOMPARE(answer.text, expected);
        QVERIFY(!answer.isGenerating);
        QCOMPARE(flags, QList<bool>({false, true, false}));
        // The lock is requested once and given back once even when the answer fails, and also
        // where the platform does not support it.
        QCOMPARE(world.lock->enabled, 1);
        QCOMPARE(world.lock->disabled, 1);
        QVERIFY(!world.lock->held);
        // The failure text is stored like an answer, so it is still in the chat after a restart.
        QCOMPARE(world.stored()->messages.last().text, expected);
    }

    void clearWhileAnswering()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        world.tutor->replies = {{QStringLiteral("late answer"), QString(), true}};
        auto asking = service.askNotebook(QStringLiteral("q"));
        // The question is with the tutor and its reply is held. The file already contains the
        // unfinished placeholder, as the check of the stored message shows.
        QVERIFY(QTest::qWaitFor([&] { return world.tutor->isHolding(); }));
        QVERIFY(service.isGenerating());
        QCOMPARE(world.stored()->messages.last().isGenerating, true);
        // Clearing removes the question and the placeholder and leaves the welcome. The answer
        // then finds no placeholder to fill in and is still added, so the two messages left are
        // the welcome and the late answer.
        await(service.clearChatMessages());
        world.tutor->release();
        Test::waitFor(asking);
        const NotebookSession session = service.session();
        QCOMPARE(session.messages.size(), 2);
        QCOMPARE(session.messages.first().id, QStringLiteral("welcome_msg"));
        QCOMPARE(session.messages.last().text, QStringLiteral("late answer"));
        QCOMPARE(*world.stored(), session);
    }

    void withoutSessionNothingIsStored()
    {
        NotebookWorld world;
        // Asked without initialize(), so there is no session. The answer is returned all the same,
        // the history holds just the question, and neither the session nor a file comes into
        // being.
        const NotebookChatMessage answer = await(world.service->askNotebook(QStringLiteral("q")));
        QCOMPARE(answer.text, QStringLiteral("answer"));
        QCOMPARE(world.tutor->calls.back().history.size(), size_t(1));
        QVERIFY(!QFileInfo::exists(world.sessionPath()));
        QVERIFY(world.service->session().messages.isEmpty());
    }

    void persona_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("persona");
        const QString network = QStringLiteral("CCIE Enterprise Infrastructure 首席網路架構師暨 Cisco 官方認證技術顧問");
        const QString fallback = QStringLiteral("全領域首席技術策略顧問暨跨產業數位轉型專家");
        QTest::newRow("subnetting") << "Explain SUBNETTING" << network;
        // The patterns are tried in a fixed order and ignore case, so a text that fits two of them
        // gets the earlier one, here the network persona and not the cloud one.
        QTest::newRow("docker and ospf: first pattern wins") << "docker with OSPF" << network;
        QTest::newRow("docker") << "Docker volumes" << QStringLiteral("多雲架構首席解決方案架構師 (AWS SA-Pro + GCP PCA + Azure Expert)");
        // "email" contains the letters "ai" but not as a word, whereas "what is ai?" does have it
        // as one. Matching parts of words would give the wrong persona here.
        QTest::newRow("email is not ai") << "email" << fallback;
        QTest::newRow("ai at a word end") << "what is ai?" << QStringLiteral("人工智慧首席科學家暨 ML 技術總監 (Chief AI Scientist)");
        QTest::newRow("c++") << "c++ templates" << QStringLiteral("首席軟體架構師暨技術研發副總 (Chief Software Architect)");
        QTest::newRow("ci/cd") << "ci/cd" << QStringLiteral("DevOps/SRE 首席工程總監 (Principal DevOps Director)");
        QTest::newRow("Chinese, spaced IP address") << "ip  位址" << network;
        QTest::newRow("nothing") << "cooking" << fallback;
    }

    void persona()
    {
        QFETCH(QString, text);
        QFETCH(QString, persona);
        QCOMPARE(NotebookLMService::_detectQueryDomain(text), persona);
    }

    void notesAndDebugReport()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        LogCapture log;
        // Skips the first four lines, the border, the title, the border and the timestamp, because
        // the time differs from run to run.
        QCOMPARE(service.exportAdminDebugLog().section(u'\n', 4),
                 QStringLiteral("Active Sources: 0\nTotal Chunks Indexed: 0\n\n--- Sources List (0) ---\n\n"
                                "--- Chat History (1 messages) ---\n[AI]: ") +
                     NotebookSession::welcomeMessage().text.replace(u'\n', u' ') +
                     QStringLiteral("\n\n--- Generated Artifacts (0) ---\n\n") + QString(42, u'=') +
                     QStringLiteral("\n📝 [System LogService Stream]\n") + QString(42, u'=') +
                     QStringLiteral("\nNo System Logs recorded yet.\n"));

        // One source is enabled with 2 chunks and one disabled with 3. The report counts 1 active
        // source and 2 chunks, yet lists both sources with their own counts.
        world.setSources({sourceOf(QStringLiteral("on"), 2, routerText), sourceOf(QStringLiteral("off"), 3, routerText, false)});
        await(service.clearChatMessages());
        // The title passed in is blank, so the note gets the default title. Notes saved this way
        // are pinned from the start.
        await(service.saveUserNote(QString(), QStringLiteral("body")));
        QCOMPARE(service.session().artifacts.first().title, QStringLiteral("學習自訂筆記"));
        QVERIFY(service.session().artifacts.first().isPinned);
        const QStringList lines = service.exportAdminDebugLog().split(u'\n');
        QCOMPARE(lines.mid(0, 3), QStringList({QString(42, u'='), QStringLiteral("🐞 [NotebookLM Admin Debug Log]"), QString(42, u'=')}));
        QVERIFY(QRegularExpression(QStringLiteral("^Timestamp: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")).match(lines.at(3)).hasMatch());
        QCOMPARE(lines.mid(4, 13),
                 QStringList({"Active Sources: 1", "Total Chunks Indexed: 2", "", "--- Sources List (2) ---",
                              "• [ENABLED] on title (2 chunks)", "• [DISABLED] off title (3 chunks)", "",
                              "--- Chat History (1 messages) ---",
                              "[AI]: " + NotebookSession::welcomeMessage().text.replace(u'\n', u' '), "",
                              "--- Generated Artifacts (1) ---", "• [pinnedNote] 學習自訂筆記", ""}));
        QCOMPARE(lines.at(18), QStringLiteral("📝 [System LogService Stream]"));
        QVERIFY(lines.at(21).endsWith(QStringLiteral("🗑️ [NotebookLMService] Chat messages cleared by user.")));
    }

    // --- studio

    void noSourceExcerpt()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        const StudioArtifact guide = await(service.generateStudyGuide());
        QCOMPARE(guide.title, QStringLiteral("📘 研讀指南 (Study Guide)"));
        QCOMPARE(guide.type, ArtifactType::studyGuide);
        QVERIFY(guide.id.startsWith(QStringLiteral("study_guide_")));
        const QString prompt = world.tutor->lastPrompt();
        QVERIFY(prompt.startsWith(QStringLiteral("請根據以下資料來源，為使用者生成一份高規格的【備考研讀指南 (Study Guide)】。\n\n包含：\n1. 🎯")));
        QVERIFY(prompt.endsWith(QStringLiteral("【資料來源摘要】：\n(目前未載入任何參考資料來源。請完全依據您身為該領域頂尖首席專家的專業知識、業界最佳實踐、"
                                               "官方標準規範與多年實戰經驗，為使用者提供最權威、最深入、最專業的內容。嚴禁因無參考資料而拒絕產出或敷衍回覆。)\n")));
        // A studio request carries a single history entry instead of the chat so far, so earlier
        // questions do not influence what is generated.
        QCOMPARE(world.tutor->calls.back().history.size(), size_t(1));
        QVERIFY(world.tutor->calls.back().system.contains(QStringLiteral(" acting as 研讀指南生成專家 in the NotebookLM")));
        QCOMPARE(world.stored()->artifacts.first(), guide);
        // The studio neither flags the chat nor holds the screen.
        QCOMPARE(world.lock->enabled, 0);
    }

    void focusTakesAtMost25Chunks()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        world.setSources({sourceOf(QStringLiteral("s"), 40, routerText)});
        world.tutor->replies = {{QStringLiteral("**Alex:** hi")}};
        // The topic is trimmed before use. Its first 12 characters, "OSPF router " with the space,
        // go into the title, while the prompt receives the whole of "OSPF router design".
        const StudioArtifact podcast = await(service.generatePodcastAudioOverview(QStringLiteral("  OSPF router design  ")));
        QCOMPARE(podcast.title, QStringLiteral("🎙️ AI 雙人 Podcast 語音導讀 (OSPF router ...)"));
        // The names in the reply are in bold, which the script parser does not accept. The
        // artifact is still made, but without a script to play.
        QVERIFY(!podcast.podcastScript);
        const QString prompt = world.tutor->lastPrompt();
        // 25 of the 40 matching chunks go into the prompt, each under a heading of its own that
        // the count relies on.
        QCOMPARE(prompt.count(QStringLiteral("=== 【資料來源: s (頁數/章節: ")), 25);
        QVERIFY(prompt.contains(QStringLiteral("\n【使用者特別指定討論主題】：OSPF router design\n請兩位主持人重點針對此主題展開深入對談！\n")));
    }

    void samplingWithoutFocus()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        // Each chunk holds its own number, so the prompt shows which ones were taken: of 30, the
        // 15 even ones from <0> to <28>, in order and under one heading for the source.
        world.setSources({sourceOf(QStringLiteral("a"), 30, [](int i) { return QStringLiteral("<%1>").arg(i); })});
        await(service.generateCliCheatSheet());
        QString expected = QStringLiteral("=== 【資料來源: a title】 ===\n");
        for (int i = 0; i < 30; i += 2)
            expected += QStringLiteral("<%1>\n").arg(i);
        QVERIFY(world.tutor->lastPrompt().endsWith(expected + QStringLiteral("\n\n")));
    }

    void samplePositions_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<qsizetype>>("positions");
        QList<qsizetype> first15, even;
        for (qsizetype i = 0; i < 15; ++i) {
            first15 << i;
            even << 2 * i;
        }
        QTest::newRow("3: all") << 3 << QList<qsizetype>{0, 1, 2};
        // With 16 chunks the whole-number step 16 / 15 is 1, so the first 15 are taken and the
        // last is left out. With 30 the step is 2, and up to 15 chunks all of them are used, as
        // the row with 3 shows.
        QTest::newRow("16: 0 to 14") << 16 << first15;
        QTest::newRow("30: even") << 30 << even;
    }

    void samplePositions()
    {
        QFETCH(int, count);
        QFETCH(QList<qsizetype>, positions);
        QCOMPARE(NotebookLM::samplePositions(count), positions);
    }

    void titleSuffix_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("suffix");
        // The text is cut after 12 characters and the dots follow. They are added to short texts
        // as well, as "OSP..." shows; a blank focus gives no suffix at all.
        QTest::newRow("20 characters") << "abcdefghijklmnopqrst" << " (abcdefghijkl...)";
        QTest::newRow("3 characters") << "  OSP " << " (OSP...)";
        QTest::newRow("blank") << "   " << "";
        QTest::newRow("Chinese") << "路由器與交換器的差異與設定步驟說明" << " (路由器與交換器的差異與設...)";
    }

    void titleSuffix()
    {
        QFETCH(QString, focus);
        QFETCH(QString, suffix);
        QCOMPARE(NotebookLM::titleSuffix(focus), suffix);
    }

    void podcastScript_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines"); // "<speaker>|<text>|<pitch>"
        // A line counts when it starts with a host's name and a colon, spaces in front aside.
        // Narration is dropped, each host gets a display name and a pitch, and the spoken text is
        // trimmed.
        QTest::newRow("both hosts") << "Alex: 大家好\n  Taylor: 今天談 OSPF  \nnarration"
                                    << QStringList{"Alex (專家)|大家好|0.95", "Taylor (學員助教)|今天談 OSPF|1.15"};
        QTest::newRow("full-width colon") << "Alex：嗨\nTaylor：你好" << QStringList{"Alex (專家)|嗨|0.95", "Taylor (學員助教)|你好|1.15"};
        // Asterisks between name and colon, or in front of the name, keep a line from being
        // recognised, and a name with nothing after it gives no line. Both rows therefore expect
        // an empty script.
        QTest::newRow("bold names") << "**Alex:** hi\n**Taylor**: yo" << QStringList{};
        QTest::newRow("empty rest") << "Alex:   \nTaylor:" << QStringList{};
    }

    void podcastScript()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QStringList got;
        for (const PodcastDialogueLine &line : NotebookLM::parsePodcastScript(text))
            got << QStringLiteral("%1|%2|%3").arg(line.speaker, line.text, QString::number(line.pitch));
        QCOMPARE(got, lines);
    }

    void toolsAndCustom()
    {
        NotebookWorld world;
        NotebookLMService &service = world.initialized();
        // The first reply goes to the podcast and the second, which fails with "down", to the
        // custom artifact. The quiz comes after the queued replies are used up.
        world.tutor->replies = {{QStringLiteral("Alex: one\nTaylor: two")}, {QString(), QStringLiteral("down")}};
        const StudioArtifact podcast = await(service.generatePodcastAudioOverview());
        QCOMPARE(podcast.podcastScript->size(), 2);
        // The instruction is trimmed to "比較表" in the prompt. The title is blank after trimming, so
        // the artifact gets the default title, while the brackets in the prompt stay empty.
        const StudioArtifact custom = await(service.generateCustomArtifact(QStringLiteral(" 比較表 "), QStringLiteral("   ")));
        QCOMPARE(custom.title, QStringLiteral("✨ 自訂學習產出"));
        // A failed generation does not throw: the error text becomes the content and the artifact
        // is kept in the list like the others.
        QCOMPARE(custom.content, QStringLiteral("❌ 生成過程發生錯誤: Exception: down"));
        QVERIFY(world.tutor->lastPrompt().startsWith(
            QStringLiteral("請根據以下資料來源，按照使用者的具體指示生成【】。\n\n【使用者的具體要求與格式指示】：\n比較表\n\n【格式要求】：")));
        const StudioArtifact quiz = await(service.generatePracticeQuiz());
        QCOMPARE(quiz.title, QStringLiteral("📝 隨堂實戰測驗 (5 題與詳解)"));
        // Cuts out the role between " acting as " and the next space, so the check does not depend
        // on the rest of the system prompt.
        QCOMPARE(world.tutor->calls.back().system.section(QStringLiteral(" acting as "), 1).section(u' ', 0, 0),
                 QStringLiteral("命題專家與測驗出題助手"));
        QCOMPARE(sourceIds(service.session()).size(), 0);
        QStringList ids;
        const NotebookSession stored = *world.stored();
        for (const StudioArtifact &a : stored.artifacts)
            ids << a.id;
        // The newest artifact comes first: the quiz was made last and the podcast first.
        QCOMPARE(ids, QStringList({quiz.id, custom.id, podcast.id}));
        await(service.deleteArtifact(custom.id));
        // An unknown id is ignored here, whereas toggleSourceEnabled() throws for one. Three
        // artifacts less the one deleted leave 2 in the file.
        await(service.deleteArtifact(QStringLiteral("nope")));
        QCOMPARE(world.stored()->artifacts.size(), 2);
    }
};

SIMTRIAL_TEST_SUITE(NotebookLMServiceTest);

#include "notebooklm_service_test.moc"
