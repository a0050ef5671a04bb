/*
 * Drives the AI set-up dialog, the key manager and the save-dialog share sheet through their
 * widgets, by object name, with mouse clicks and key presses. Qt Test calls init and cleanup
 * around each test function and data row; init puts fakes behind the process-wide service
 * instances and builds a window, a context and a viewer user. A test then opens a dialog as a
 * spawned coroutine, polls until the widgets show the expected state, and compares that with what
 * the fakes or the services hold. Because the instances are global, what a test swaps in has to be
 * put back before the next one runs.
 */
#include "core/async.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/page_navigator.h"
#include "platform/on_device/local_model_runtime.h"
#include "platform/share_sheet.h"
#include "platform/url_launcher.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "services/gemma_local_service.h"
#include "services/provided_user.h"
#include "support/dialog_driver.h"
#include "support/fake_device_auth.h"
#include "support/small_disk.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "support/visible_child.h"
#include "widgets/ai_environment_setup_dialog.h"
#include "widgets/exam/ai_generator_dialog_content.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

// An on-device runtime that can answer, whose download waits until the test lets it go.
class HeldRuntime : public OnDeviceRuntime {
public:
    // Backs both queries below, so the model counts as installed and active together. Tests read
    // it to see whether a deletion reached the runtime.
    bool installed = false;
    // Null until installFromNetwork has started, so check it before releasing a download that may
    // not have been asked for.
    std::shared_ptr<Watch<bool>> gate;
    QCoro::Task<bool> hasActiveModel() override { co_return installed; }
    QCoro::Task<bool> isModelInstalled(QString) override { co_return installed; }
    QCoro::Task<void> installFromNetwork(QUrl, Progress progress) override
    {
        // A new gate for each call: a gate already released by an earlier download would not hold
        // the next one.
        gate = std::make_shared<Watch<bool>>();
        progress(40);
        // The local copy keeps this call waiting on its own gate, and keeps that gate alive, even
        // if another call replaces the member while this one is suspended.
        const auto held = gate;
        co_await held->next();
        // Set only after the gate opens, so while a download is held the runtime still reports no
        // model.
        installed = true;
    }
    QCoro::Task<void> installFromFile(QString) override { co_return; }
    QCoro::Task<void> uninstallModel(QString) override
    {
        installed = false;
        co_return;
    }
    QCoro::Task<void> clearActiveModel() override { co_return; }
    QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() override { throw StateError(QStringLiteral("no chat")); }
};

// Records the links it is asked to open, as the desktop would receive them.
class KeyPageLauncher : public UrlLauncher {
public:
    // In the order of the launches; launch itself opens no browser and reports success.
    QList<QUrl> opened;
    QCoro::Task<bool> launch(QUrl url) override
    {
        opened << url;
        co_return true;
    }
};

// The uid is the one init gives to the key service's owner provider, so both speak of the same
// signed-in user whatever the role.
AppUser userWithRole(UserRole role)
{
    AppUser user;
    user.role = role;
    user.account.uid = QStringLiteral("uid-1");
    return user;
}

// Builds a repeatable key-like text: the prefix, then letters picked by the current length. At
// size 6 the next letter is 'a' + 6 = 'g', so length 10 gives "AIzaSyghij". The final left()
// matters only for lengths below the six-character prefix.
QString keyOfLength(int length)
{
    QString key = QStringLiteral("AIzaSy");
    while (key.size() < length)
        key += QChar(char16_t(u'a' + key.size() % 26));
    return key.left(length);
}

// Finds an open dialog by object name, or returns null, which lets QTRY_VERIFY poll for it to
// appear or to go. The visibility test matters because a closed dialog can stay among the
// top-level widgets until it is deleted.
QDialog *topDialog(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == name)
            return d;
    return nullptr;
}

} // namespace

// The AI set-up dialog, the key manager and the share sheet, on an in-memory store,
// scripted device authentication and a held on-device runtime.
class AiSetupDialogTest : public QObject {
    Q_OBJECT

    std::shared_ptr<MemorySecureStore> m_store;
    // What setInstance returned in init, kept so that cleanup can hand it back.
    std::shared_ptr<SecureStore> m_previousStore;
    std::shared_ptr<FakeDeviceAuth> m_auth;
    std::shared_ptr<DeviceAuth> m_previousAuth;
    std::shared_ptr<HeldRuntime> m_runtime;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<AppContext> m_context;
    std::shared_ptr<ProvidedUser> m_user;

    // Opens the set-up dialog and returns it once its first status load is over, so callers can
    // read badges and rows at once. The window owns the dialog; the pointer goes stale when the
    // dialog closes.
    AiEnvironmentSetupDialog *openSetup()
    {
        // Spawned, not awaited: the test has to go on and operate the dialog while it is open.
        spawn(AiEnvironmentSetupDialog::show(m_window.get(), *m_context), QStringLiteral("test"));
        AiEnvironmentSetupDialog *dialog = nullptr;
        // QTRY_VERIFY leaves its function with a plain return, which does not compile in a
        // function that returns a pointer; the void lambda gives it a place to return from.
        [&] {
            QTRY_VERIFY(dialog = m_window->findChild<AiEnvironmentSetupDialog *>());
            QTRY_VERIFY(dialog->isVisible() && !dialog->isLoading());
        }();
        return dialog;
    }
    // Stores keys through the service, not through the dialog, waiting for each before the next so
    // that they go in in list order. A dialog that is already open is made to load again before
    // its rows are checked.
    void addKeys(const QStringList &keys)
    {
        for (const QString &key : keys)
            Test::waitFor(ApiKeyService::instance().addMultiApiKey(key));
    }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_shared<MemorySecureStore>();
        m_previousStore = SecureStore::setInstance(m_store);
        m_auth = std::make_shared<FakeDeviceAuth>();
        m_auth->supported = true;
        m_previousAuth = DeviceAuth::setInstance(m_auth);
        ApiKeyService::setOwnerProvider([] { return std::optional<QString>(QStringLiteral("uid-1")); });
        m_runtime = std::make_shared<HeldRuntime>();
        GemmaLocalService::Dependencies deps;
        deps.runtime = m_runtime;
        deps.documentsDir = QString();
        // An address on this machine, so that a download that went past the fake runtime would not
        // reach the real model hub.
        deps.modelHubUrl = QStringLiteral("http://127.0.0.1:9/");
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(deps));
        m_window = std::make_unique<QMainWindow>();
        m_window->setCentralWidget(new QWidget);
        m_window->resize(1280, 800);
        m_window->show();
        m_context = std::make_unique<AppContext>(nullptr, m_window->centralWidget());
        // Kept as a member as well as in the context, so a test can change the role while a dialog
        // is open.
        m_user = std::make_shared<ProvidedUser>();
        m_user->set(userWithRole(UserRole::viewer));
        m_context->set<ProvidedUser>(m_user);
    }
    void cleanup()
    {
        // A download still held would stay suspended inside the service; open its gate, then let
        // the event loop run so the coroutine can finish before the window and the service go.
        if (m_runtime->gate)
            m_runtime->gate->set(true);
        QTest::qWait(10);
        // The window goes before the context: the set-up dialog is a child of the window and was
        // opened with a reference to the context.
        m_window.reset();
        m_context.reset();
        GemmaLocalService::setInstance(nullptr);
        ApiKeyService::setOwnerProvider({});
        DeviceAuth::setInstance(m_previousAuth);
        SecureStore::setInstance(m_previousStore);
    }

    // Both lists hide a key under 20 characters whole; above, a head and the last 4.
    void masking_data()
    {
        // "head" and "joiner" are the two ways the lists call maskApiKey: six characters and dots
        // in the set-up dialog, eight and "..." in the key manager.
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("head");
        QTest::addColumn<QString>("joiner");
        QTest::addColumn<bool>("dotsOnly");
        // Ten is 6 + 4 and, for the manager, twelve is 8 + 4: at these lengths head and tail
        // together would spell out the entire key. 19 and 20 stand on either side of the limit.
        QTest::newRow("setup 10") << 10 << 6 << "••••••••" << true;
        QTest::newRow("setup 19") << 19 << 6 << "••••••••" << true;
        QTest::newRow("setup 20") << 20 << 6 << "••••••••" << false;
        QTest::newRow("setup 39") << 39 << 6 << "••••••••" << false;
        QTest::newRow("manager 12") << 12 << 8 << "..." << true;
        QTest::newRow("manager 19") << 19 << 8 << "..." << true;
        QTest::newRow("manager 20") << 20 << 8 << "..." << false;
    }
    void masking()
    {
        QFETCH(int, length);
        QFETCH(int, head);
        QFETCH(QString, joiner);
        QFETCH(bool, dotsOnly);
        const QString key = keyOfLength(length);
        const QString masked = maskApiKey(key, head, joiner);
        // A short key gives the same eight dots for both lists, even where the joiner is "...".
        if (dotsOnly)
            QCOMPARE(masked, QStringLiteral("••••••••"));
        else
            QCOMPARE(masked, key.left(head) + joiner + key.right(4));
        // The middle part must not show up in the masked text. At length 10 with head 6 the middle
        // is 10 - 6 - 4 = 0 characters, and contains() is true for an empty string, so the second
        // condition lets those rows pass.
        QVERIFY(!masked.contains(key.mid(head, length - head - 4)) || length - head - 4 <= 0);
    }

    void badgesAndKeyRows()
    {
        AiEnvironmentSetupDialog *dialog = openSetup();
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("keys_badge"))->text(), QStringLiteral("未配置"));
        QVERIFY(!Test::visibleChild<QWidget>(dialog, QStringLiteral("api_key_row")));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("new_api_key"))->echoMode(), QLineEdit::Password);
        // Blank input: nothing happens, not even a device check.
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("new_api_key")), QStringLiteral("   "));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("add_api_key")), Qt::LeftButton);
        QVERIFY(m_auth->prompts.isEmpty());
        QVERIFY(dialog->successMessage().isEmpty());

        // Long enough for the masked form with head and tail; the ten-character key added below
        // gives the dots-only form.
        const QString key = keyOfLength(39);
        dialog->findChild<QLineEdit *>(QStringLiteral("new_api_key"))->setText(key);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("add_api_key")), Qt::LeftButton);
        QTRY_COMPARE(dialog->successMessage(), QStringLiteral("🎉 成功新增 Gemini API 金鑰！"));
        addKeys({keyOfLength(10)});
        // The second key went in behind the dialog's back, so its status is loaded again before
        // the badge and rows are read.
        Test::waitFor(dialog->_loadEnvironmentStatus());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("keys_badge"))->text(), QStringLiteral("2 個已配置"));
        QStringList shown;
        for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("api_key_masked")))
            shown << label->text();
        // Rows follow the order of adding. The 39-character key ends in "jklm" and shows as
        // "AIzaSy••••••••jklm"; the short one shows dots alone.
        QCOMPARE(shown, (QStringList{key.left(6) + QStringLiteral("••••••••") + key.right(4), QStringLiteral("••••••••")}));

        // A refused device check on delete: the key service's error in the banner.
        m_auth->answer = DeviceAuth::Result::Refused;
        QTest::mouseClick(dialog->findChildren<QToolButton *>(QStringLiteral("delete_api_key")).first(), Qt::LeftButton);
        QTRY_VERIFY(dialog->errorMessage().startsWith(QStringLiteral("刪除金鑰失敗: ")));
        // A refusal must leave both keys in the list, including the one whose button was clicked.
        QCOMPARE(dialog->keys().size(), 2);
    }

    void modelDownloadAndDelete()
    {
        AiEnvironmentSetupDialog *dialog = openSetup();
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("model_badge"))->text(), QStringLiteral("未下載"));
        QVERIFY(!Test::visibleChild<QLabel>(dialog, QStringLiteral("model_not_available")));
        // A download already running elsewhere: this start fails at once.
        GemmaLocalService &gemma = GemmaLocalService::instance();
        // The held runtime keeps this download unfinished, so the service is still busy when the
        // dialog's button is clicked.
        auto elsewhere = gemma.downloadGemmaModel();
        QVERIFY(gemma.isDownloading());
        QTest::mouseClick(Test::visibleChild<QPushButton>(dialog, QStringLiteral("download_model")), Qt::LeftButton);
        QTRY_COMPARE(dialog->errorMessage(), QStringLiteral("模型下載失敗，請檢查網路連線。"));
        // The dialog's own flag must drop after its failed start, although the service is still
        // busy with the other download.
        QVERIFY(!dialog->isDownloading());
        // Only the first download is waiting here; releasing it marks the model installed and lets
        // its task return true.
        m_runtime->gate->set(true);
        QVERIFY(Test::waitFor(elsewhere));

        // That download was started outside the dialog, so its status is loaded again to pick up
        // the installed model.
        Test::waitFor(dialog->_loadEnvironmentStatus());
        QVERIFY(dialog->isModelReady());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("model_badge"))->text(), QStringLiteral("已啟用"));
        // Cancelling the confirmation leaves the model.
        QTest::mouseClick(Test::visibleChild<QPushButton>(dialog, QStringLiteral("delete_model")), Qt::LeftButton);
        QTRY_VERIFY(topDialog(QStringLiteral("confirm_dialog")));
        QTest::mouseClick(topDialog(QStringLiteral("confirm_dialog"))->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel")),
                          Qt::LeftButton);
        // Wait until the confirmation is gone, so that the answer has been given before the model
        // is looked at, first in the runtime and then in the dialog.
        QTRY_VERIFY(!topDialog(QStringLiteral("confirm_dialog")));
        QVERIFY(m_runtime->installed);
        QVERIFY(dialog->isModelReady());
    }

    // This machine's runtime cannot answer: say so, offer no download.
    void noEngineNoDownload()
    {
        GemmaLocalService::Dependencies deps;
        QTemporaryDir dir;
        deps.runtime = std::make_shared<LocalModelRuntime>(
            LocalModelRuntime::Options{nullptr, dir.filePath(QStringLiteral("models")), nullptr, {}});
        deps.documentsDir = QString();
        // Replaces the service that init installed. This has to come before openSetup, since the
        // dialog reads its model state while it loads.
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(deps));
        AiEnvironmentSetupDialog *dialog = openSetup();
        QVERIFY(Test::visibleChild<QLabel>(dialog, QStringLiteral("model_not_available")));
        QCOMPARE(Test::visibleChild<QLabel>(dialog, QStringLiteral("model_not_available"))->text(), GemmaLocalService::noRuntimeText);
        QVERIFY(!Test::visibleChild<QPushButton>(dialog, QStringLiteral("download_model")));
        // The status line still names the model file and its size; only the button is withheld.
        QCOMPARE(Test::visibleChild<QLabel>(dialog, QStringLiteral("model_status"))->text(), QStringLiteral("⬇️ Gemma 4 模型檔案 (約 1.0 GB)"));
    }

    // The setting is the key page's full address, opened as it is; empty, no link.
    void keyPageLink_data()
    {
        QTest::addColumn<QString>("keyPage");
        QTest::newRow("full address") << QStringLiteral("https://aistudio.google.com/app/apikey");
        QTest::newRow("empty") << QString();
    }
    void keyPageLink()
    {
        QFETCH(QString, keyPage);
        AiGeneratorService::Dependencies deps;
        deps.keyPageUrl = keyPage;
        AiGeneratorService::setInstance(std::make_shared<AiGeneratorService>(deps));
        // cleanup does not touch this service, so the guard resets it, also on the early return
        // below and when a check fails.
        const auto restore = qScopeGuard([] { AiGeneratorService::setInstance(nullptr); });
        auto launcher = std::make_shared<KeyPageLauncher>();
        // Put into the context before the dialog opens, so the click ends in the recorder and not
        // in a browser.
        m_context->set<UrlLauncher>(launcher);
        AiEnvironmentSetupDialog *dialog = openSetup();
        auto *link = Test::visibleChild<QPushButton>(dialog, QStringLiteral("open_key_page"));
        // One check for both rows: the link is there exactly when an address is set.
        QCOMPARE(bool(link), !keyPage.isEmpty());
        if (!link)
            return;
        QTest::mouseClick(link, Qt::LeftButton);
        QTRY_COMPARE(launcher->opened, QList<QUrl>{QUrl(keyPage)});
    }

    void adminButtonAndOutsideClick()
    {
        AiEnvironmentSetupDialog *dialog = openSetup();
        QVERIFY(!Test::visibleChild<QPushButton>(dialog, QStringLiteral("open_admin_ai_model")));
        // The role changes while the dialog is open, so the button has to appear without reopening
        // it.
        m_user->set(userWithRole(UserRole::admin));
        QTRY_VERIFY(Test::visibleChild<QPushButton>(dialog, QStringLiteral("open_admin_ai_model")));
        // QPointer turns null when the object is destroyed, so the check below asks for deletion,
        // not just hiding.
        QPointer<AiEnvironmentSetupDialog> guard(dialog);
        // A point by the window's top left corner, away from the dialog's panel.
        QTest::mouseClick(m_window->centralWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!guard);
    }

    void keyManagerAlone()
    {
        // No question is set, which leaves the key manager alone: its own title, no tabs and no
        // start button. The screenshots set one to get the tabs.
        AiGeneratorRun::Settings settings;
        spawn(AiGeneratorDialogContent::open(m_window.get(), settings), QStringLiteral("test"));
        QDialog *dialog = nullptr;
        QTRY_VERIFY(dialog = topDialog(QStringLiteral("ai_generator_dialog")));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("API 金鑰設定"));
        QVERIFY(!dialog->findChild<QWidget *>(QStringLiteral("ai_generator_tabs")));
        QVERIFY(!dialog->findChild<QWidget *>(QStringLiteral("start_generation")));
        // Esc does not close it; "關閉" does.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        addKeys({keyOfLength(12), keyOfLength(20)});
        // A refused unlock lists nothing.
        m_auth->answer = DeviceAuth::Result::Refused;
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("unlock_keys")), Qt::LeftButton);
        auto *content = dialog->findChild<AiGeneratorDialogContent *>();
        // "Unlocked" is also true after a refusal, so it tells that the attempt is over, not that
        // keys were read. Wait for it first, or the empty list below would prove nothing.
        QTRY_VERIFY(content->keysUnlocked());
        QVERIFY(content->keys().isEmpty());
        m_auth->answer = DeviceAuth::Result::Granted;
        // Called directly to repeat the unlock in the same dialog, now with a granted check.
        Test::waitFor(content->_unlockAndLoadKeys());
        QStringList shown;
        for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("key_masked")))
            shown << label->text();
        const QString twenty = keyOfLength(20);
        // Twelve characters are under the limit and give dots; twenty give "AIzaSygh...qrst".
        QCOMPARE(shown, (QStringList{QStringLiteral("••••••••"), twenty.left(8) + QStringLiteral("...") + twenty.right(4)}));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("new_gemini_key"))->echoMode(), QLineEdit::Password);
        QPointer<QDialog> guard(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ai_generator_close")), Qt::LeftButton);
        QTRY_VERIFY(!guard);
    }

    // Pictures to look at, only when SIMTRIAL_SCREENSHOTS names a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        applyAppStyle(*qApp);
        addKeys({keyOfLength(39), keyOfLength(12)});
        // As admin, so that the picture includes the button a viewer does not get.
        m_user->set(userWithRole(UserRole::admin));
        // A wide and a narrow window, to see both layouts. The width is part of each file name, so
        // the second round does not overwrite the first.
        for (const int width : {1280, 420}) {
            m_window->resize(width, 800);
            AiEnvironmentSetupDialog *dialog = openSetup();
            QTest::qWait(100);
            dialog->grab().save(QStringLiteral("%1/ai_setup_%2.png").arg(folder).arg(width));
            dialog->reject();
            // openSetup takes the first set-up dialog it finds under the window, so the closed one
            // needs time to go before the next round.
            QTest::qWait(50);
            Question question;
            question.id = 3;
            question.examId = QStringLiteral("cisco-200-301");
            AiGeneratorRun::Settings settings;
            settings.question = question;
            spawn(AiGeneratorDialogContent::open(m_window.get(), settings), QStringLiteral("test"));
            QDialog *generator = nullptr;
            QTRY_VERIFY(generator = topDialog(QStringLiteral("ai_generator_dialog")));
            QTest::qWait(100);
            generator->grab().save(QStringLiteral("%1/ai_generator_%2.png").arg(folder).arg(width));
            auto *tabs = generator->findChild<QTabWidget *>();
            tabs->setCurrentIndex(0);
            // The keys have to be unlocked and loaded, or the picture would show no rows.
            Test::waitFor(generator->findChild<AiGeneratorDialogContent *>()->_unlockAndLoadKeys());
            QTest::qWait(100);
            generator->grab().save(QStringLiteral("%1/ai_keys_%2.png").arg(folder).arg(width));
            generator->reject();
            QTest::qWait(50);
            QTemporaryDir dir;
            const QString source = dir.filePath(QStringLiteral("notes.md"));
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            // Armed before shareFile is awaited: that wait ends only when the dialog is answered,
            // so the picture and the click have to happen from inside it.
            const Test::Step shot = Test::whenOpen(QStringLiteral("share_save_dialog"), [&](QDialog *shown) {
                QTest::qWait(100);
                shown->grab().save(QStringLiteral("%1/share_save_%2.png").arg(folder).arg(width));
                return Test::click(QStringLiteral("Cancel"))(shown);
            });
            SaveDialogShareSheet sheet;
            // Cancelling makes shareFile return false, hence the negated check.
            QVERIFY(!Test::waitFor(sheet.shareFile(m_window.get(), source, QStringLiteral("匯出 CCNA AI 助教學習筆記"))));
            QVERIFY2(shot->done(), qPrintable(shot->failure()));
        }
        // The application object is shared with the tests that follow, so the style sheet comes
        // off again.
        qApp->setStyleSheet(QString());
    }

    // The save dialog as a person answers it: cancel is no error; a name typed and saved
    // by click or Enter gets a copy; an old file is replaced only once the copy is whole,
    // so a copy that fails (a folder standing at its temporary name, a disk that fills
    // up midway) keeps it, and the failure says why.
    void shareSheet_data()
    {
        // "outcome" is how the result must begin and "reason" how it must end; the text between
        // them, which can hold a path, is left unchecked.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<QString>("failure"); // "blocked", "full disk" or none
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cancelled") << "cancel" << false << "" << "false" << "";
        QTest::newRow("saved by a click") << "click" << false << "" << "true" << "";
        QTest::newRow("saved by Enter") << "enter" << false << "" << "true" << "";
        QTest::newRow("replaces an old file") << "click" << true << "" << "true" << "";
        QTest::newRow("copy fails, old file kept") << "enter" << true << "blocked" << "Could not save the file to "
                                                   << ".copy.md.part is in the way";
        QTest::newRow("disk full, old file kept") << "enter" << true << "full disk" << "Could not save the file to "
                                                  << "No space left on device";
    }
    void shareSheet()
    {
        QFETCH(QString, answer);
        QFETCH(bool, oldFile);
        QFETCH(QString, failure);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // A file system of 96 KiB takes the old file and a part of the copy: the kernel
        // writes what fits of a block, then refuses the rest.
        std::unique_ptr<SmallDisk> disk;
        if (failure == QLatin1String("full disk")) {
            // Only the target folder lies on the small disk. The source stays in the temporary
            // folder, so writing it cannot fail for lack of space.
            disk = std::make_unique<SmallDisk>(96);
            if (!disk->mounted())
                QSKIP("mounting a small file system needs root");
        }
        const QString folder = disk ? disk->path() : dir.path();
        const QString source = dir.filePath(QStringLiteral("notes.md"));
        const QString target = QDir(folder).filePath(QStringLiteral("copy.md"));
        // True only if every byte was taken and flushed; without the flush, a failed write could
        // stay unnoticed in QFile's buffer.
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
        };
        // Larger than the small disk, in pieces the copy writes whole.
        const QByteArray notes = disk ? QByteArray("# notes\n").repeated(40000) : QByteArray("# notes");
        QVERIFY(write(source, notes));
        if (oldFile)
            QVERIFY(write(target, "old"));
        // The name is the temporary one the sheet uses for "copy.md". A folder there cannot be
        // opened as a file, so the copy fails before it has written anything. No small disk exists
        // in this case, so this is also the target's folder.
        if (failure == QLatin1String("blocked"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".copy.md.part")));
        SaveDialogShareSheet sheet;
        // The task is kept, not awaited yet: the dialog must be found and its answers lined up
        // first. Waiting on it further down runs the event loop in which those answers take
        // effect.
        auto sharing = sheet.shareFile(m_window.get(), source, QStringLiteral("匯出筆記"));
        auto *dialog = Test::waitForDialog<QFileDialog>(QStringLiteral("share_save_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("匯出筆記"));
        // Kept until the end so that a step that did not happen can report its own reason.
        QList<Test::Step> steps;
        if (answer == QLatin1String("cancel"))
            steps << Test::later(dialog, Test::click(QStringLiteral("Cancel")));
        else
            steps << Test::later(dialog, Test::chooseFiles({target}, answer == QLatin1String("click") ? Test::Accept::click : Test::Accept::enter));
        if (oldFile) // Qt's dialog asks before it replaces a file
            steps << Test::whenOpen(QStringLiteral("QMessageBox"), Test::click(QStringLiteral("Yes")));
        QString result;
        // Folds the three possible endings into one text: "true" for saved, "false" for cancelled,
        // or the message of the error. A data row can then describe any of them.
        try {
            result = Test::waitFor(sharing) ? QStringLiteral("true") : QStringLiteral("false");
        } catch (const AppError &error) {
            result = error.message();
        }
        // Checked before the result: if a click or a typed name went wrong, that explains more
        // than the wrong outcome it leads to.
        for (const Test::Step &step : steps)
            QVERIFY2(step->done(), qPrintable(step->failure()));
        QVERIFY2(result.startsWith(outcome), qPrintable(result));
        QVERIFY2(result.endsWith(reason), qPrintable(result));
        QFile copy(target);
        if (answer == QLatin1String("cancel")) {
            QVERIFY(!copy.exists());
        } else {
            QVERIFY(copy.open(QIODevice::ReadOnly));
            // Success must leave the complete notes; both failing rows start with an old file,
            // which must still read "old".
            QCOMPARE(copy.readAll(), failure.isEmpty() ? notes : QByteArray("old"));
        }
        // No temporary file may remain, whether the copy worked or not. Hidden is needed because
        // the name starts with a dot; asking for files only leaves out the folder made for the
        // "blocked" row.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")), QStringList());
    }

    // Nothing to share is an error, before any dialog opens.
    void shareSheetWithoutFile()
    {
        QTemporaryDir dir;
        SaveDialogShareSheet sheet;
        // The path lies in a new, empty folder, so the file cannot exist. The error thrown inside
        // the coroutine comes out of waitFor, as the catch in shareSheet also expects.
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(sheet.shareFile(m_window.get(), dir.filePath(QStringLiteral("gone.md")), {})));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its generated .moc included after the class;
// without it the slots have no meta-object and the program does not link.
SIMTRIAL_TEST_SUITE(AiSetupDialogTest);
#include "ai_setup_dialog_test.moc"
