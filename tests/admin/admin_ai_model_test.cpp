/*
 * Drives the model settings screen through its widgets, found by object name, and checks what
 * reaches the secure store, the global record in the database and the snack message. Before each
 * test or data row, init() installs an empty store and an empty database as the process-wide ones,
 * and cleanup() takes them out again. A test that needs stored settings writes them through
 * LocalCacheService before it opens the screen, because the screen picks its scope and values
 * while loading. Saving and loading are asynchronous, so tests wait for a state or message before
 * they read results. The merge, tone and text helpers of AdminAiModel are called directly, without
 * a screen.
 */
#include "admin_fixture.h"
#include "core/secure_store.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "screens/admin_ai_model_screen.h"
#include "services/database_service.h"
#include "services/local_cache_service.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QAbstractItemView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

namespace {

// Counts what is read, so a test can tell that nothing was.
class CountingStore : public MemorySecureStore {
public:
    int reads = 0;
    // The key is taken by value because a coroutine may outlive the caller's argument; a reference
    // could dangle after the first suspension.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // A QCoro task starts running at the call, so the read is counted even if nobody awaits
        // the result.
        ++reads;
        co_return co_await MemorySecureStore::read(key);
    }
};

// The default tag matters to liveMerge(): it differs from the built-in "FLASH", which shows whose
// entry survived a merge.
Json liveEntry(const char *id, const char *tag = "LATEST")
{
    return Json{{"id", id}, {"name", id}, {"desc", "live"}, {"tag", tag}};
}

QStringList idsOf(const Json &entries)
{
    QStringList ids;
    // Every entry must carry a string id: the lookup on a const object does not add a missing key,
    // and get throws on another type.
    for (const Json &entry : entries)
        ids << toQString(entry["id"].get<std::string>());
    return ids;
}

} // namespace

// The administrators' model screen on the local database file and an in-memory store.
class AdminAiModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Kept under its concrete type so that tests can look at reads and values(), which show what
    // was stored without going through the service.
    std::shared_ptr<CountingStore> m_store;
    // The instance that was in place before init(), held here so that cleanup() can put it back.
    std::shared_ptr<SecureStore> m_previousStore;
    std::shared_ptr<LocalRealtimeDatabase> m_db;

    // Gives back a loaded screen placed in the fixture's host, so it must not be used after the
    // fixture is gone. The host is shown as well because a child widget counts as visible only
    // when its ancestors are, and several tests check isVisible().
    AdminAiModelScreen *open(AdminFixture &f)
    {
        auto *screen = new AdminAiModelScreen(f.context, &f.host);
        screen->resize(1280, 800);
        f.host.show();
        screen->show();
        // QTRY_VERIFY leaves its function with a bare return when it fails, which does not compile
        // in a function that returns a pointer; the lambda gives it a void one. After a time-out
        // the failure is recorded and the screen is still returned.
        [&] { QTRY_VERIFY(!screen->isLoading()); }();
        return screen;
    }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_shared<CountingStore>();
        m_previousStore = SecureStore::setInstance(m_store);
        LocalRealtimeDatabase::Options options;
        // The directory lasts for the whole test object, so the time in the name separates one
        // test's database from the records saved by earlier ones.
        options.filePath = m_dir.filePath(QStringLiteral("db_%1.json").arg(QDateTime::currentMSecsSinceEpoch()));
        // An empty object means there is no global record at first, which the tests rely on when
        // they check that nothing was saved globally.
        options.seed = QByteArray("{}");
        m_db = std::make_shared<LocalRealtimeDatabase>(options);
        DatabaseService::setDefaultDatabase(m_db);
    }
    void cleanup()
    {
        DatabaseService::setDefaultDatabase(nullptr);
        SecureStore::setInstance(m_previousStore);
    }

    void othersSeeNotAllowedAndNothingIsRead()
    {
        AdminFixture f(adminUser(UserRole::viewer));
        auto *screen = new AdminAiModelScreen(f.context, &f.host);
        QVERIFY(screen->findChild<QLabel *>(QStringLiteral("admin_only_not_allowed")));
        QVERIFY(!screen->findChild<QPushButton *>(QStringLiteral("save_ai_settings")));
        // Gives a load queued on the event loop the time to run and be counted; without the wait a
        // read that comes late would go unnoticed.
        QTest::qWait(20);
        QCOMPARE(m_store->reads, 0);
    }

    void openingFollowsTheOverride_data()
    {
        QTest::addColumn<bool>("override");
        QTest::newRow("local override") << true;
        QTest::newRow("global") << false;
    }
    void openingFollowsTheOverride()
    {
        QFETCH(bool, override);
        // The model alone is enough to make the screen open in local scope. The other row leaves
        // the store empty.
        if (override)
            Test::waitFor(LocalCacheService::instance().saveSelectedModel(QStringLiteral("gemini-2.5-flash")));
        AdminFixture f;
        AdminAiModelScreen *screen = open(f);
        QCOMPARE(screen->isGlobalScope(), !override);
        QCOMPARE(screen->findChild<QRadioButton *>(QStringLiteral("scope_local"))->isChecked(), override);
        QCOMPARE(screen->findChild<QPushButton *>(QStringLiteral("clear_local_overrides"))->isVisible(), override);
        QCOMPARE(screen->activeStatusText().endsWith(override ? QStringLiteral("📱 本機測試覆寫 (Local Override)")
                                                              : QStringLiteral("🌐 全域同步 / 雲端預設 (Global / Remote Config)")),
                 true);
        // Neither row stores a temperature or a token limit, so both show the same fallback
        // values, even with the model overridden.
        QVERIFY(screen->activeStatusText().contains(QStringLiteral("Temp: 0.4, MaxTokens: 8192")));
    }

    // An id no entry has is "custom" with the id typed in.
    void unknownStoredIdIsCustom()
    {
        Test::waitFor(LocalCacheService::instance().saveSelectedModel(QStringLiteral("gemini-9-secret")));
        AdminFixture f;
        AdminAiModelScreen *screen = open(f);
        QCOMPARE(screen->primaryModel(), QStringLiteral("custom"));
        auto *field = screen->findChild<QLineEdit *>(QStringLiteral("custom_primary_model"));
        QVERIFY(field->isVisible());
        QCOMPARE(field->text(), QStringLiteral("gemini-9-secret"));
    }

    // Starts on a device with its own model, switches to global scope and saves with "custom"
    // chosen as fallback but no id typed. Unlike an empty primary model, an empty fallback does
    // not stop the save.
    void globalSaveWithEmptyCustomFallback()
    {
        Test::waitFor(LocalCacheService::instance().saveSelectedModel(QStringLiteral("gemini-2.5-flash")));
        AdminFixture f;
        PageNavigator navigator;
        f.context.setNavigator(&navigator);
        // An empty page lies underneath so that the navigator still has one to show when the
        // screen closes after saving.
        navigator.push(new QWidget);
        auto *screen = new AdminAiModelScreen(f.context);
        // Turns null when the screen is deleted, which is how the test sees that a successful save
        // closes the page. From then on the raw screen and fallback pointers must not be used.
        QPointer<AdminAiModelScreen> guard(screen);
        navigator.push(screen);
        navigator.show();
        QTRY_VERIFY(!screen->isLoading());
        screen->findChild<QRadioButton *>(QStringLiteral("scope_global"))->click();
        auto *fallback = screen->findChild<QComboBox *>(QStringLiteral("fallback_model"));
        fallback->setCurrentIndex(fallback->findData(QStringLiteral("custom")));
        clickWidget(screen->findChild<QPushButton *>(QStringLiteral("save_ai_settings")));
        QTRY_VERIFY(!guard);
        // The message repeats the fallback as entered, hence nothing after the slash, while the
        // record read back below holds gemini-2.5-pro.
        QCOMPARE(f.snack(), QStringLiteral("✅ 已成功更新全域 AI 模型 (gemini-2.5-flash / ) 與參數設定！"));
        const auto record = Test::waitFor(DatabaseService().getGlobalAiConfig());
        QVERIFY(record);
        QCOMPARE((*record)["gemini_fallback_model"], "gemini-2.5-pro");
        // This came from the device's override: switching the scope keeps the values already on
        // the screen, and the save carries them into the global record.
        QCOMPARE((*record)["gemini_model_name"], "gemini-2.5-flash");
        QCOMPARE((*record)["ai_max_tokens"], 8192);
        // The device's overrides went; the next load follows the global record.
        QVERIFY(!Test::waitFor(LocalCacheService::instance().hasLocalAiOverrides()));
        AdminAiModelScreen *again = open(f);
        QVERIFY(again->isGlobalScope());
        QVERIFY(again->activeStatusText().contains(QStringLiteral("備用模型 (Fallback): gemini-2.5-pro")));
    }

    void localSaveAndEmptyCustomPrimary()
    {
        AdminFixture f;
        AdminAiModelScreen *screen = open(f);
        auto *primary = screen->findChild<QComboBox *>(QStringLiteral("primary_model"));
        primary->setCurrentIndex(primary->findData(QStringLiteral("custom")));
        clickWidget(screen->findChild<QPushButton *>(QStringLiteral("save_ai_settings")));
        QTRY_COMPARE(f.snack(), QStringLiteral("請輸入有效的主要模型名稱"));
        // The screen opened in global scope, but both places are checked: a rejected save must
        // write to neither.
        QVERIFY(!m_store->values().contains(LocalCacheService::modelKey));
        QVERIFY(!Test::waitFor(DatabaseService().getGlobalAiConfig()));

        QTest::keyClicks(screen->findChild<QLineEdit *>(QStringLiteral("custom_primary_model")), QStringLiteral("gemini-3.7-flash"));
        screen->findChild<QRadioButton *>(QStringLiteral("scope_local"))->click();
        clickWidget(screen->findChild<QPushButton *>(QStringLiteral("save_ai_settings")));
        // The fallback was never touched, so the message names the one the screen loaded with.
        QTRY_COMPARE(f.snack(), QStringLiteral("✅ 已成功套用本機 AI 測試模型 (gemini-3.7-flash / gemini-3.1-pro-preview)！"));
        QCOMPARE(m_store->values().value(LocalCacheService::modelKey), QStringLiteral("gemini-3.7-flash"));
        QVERIFY(!Test::waitFor(DatabaseService().getGlobalAiConfig()));
    }

    // Clearing reloads on the global values; a pull without a remote client changes nothing.
    void clearAndPull()
    {
        Test::waitFor(LocalCacheService::instance().saveSelectedModel(QStringLiteral("gemini-2.5-flash")));
        AdminFixture f;
        AdminAiModelScreen *screen = open(f);
        clickWidget(screen->findChild<QPushButton *>(QStringLiteral("clear_local_overrides")));
        // Clearing is followed by a reload, so all three conditions are needed: the scope and the
        // button are settled only when both have ended.
        QTRY_VERIFY(!screen->hasLocalOverrides() && !screen->isSaving() && !screen->isLoading());
        QVERIFY(screen->isGlobalScope());
        QVERIFY(!screen->findChild<QPushButton *>(QStringLiteral("clear_local_overrides"))->isVisible());
        QVERIFY(!m_store->values().contains(LocalCacheService::modelKey));
        clickWidget(screen->findChild<QPushButton *>(QStringLiteral("pull_remote_config")));
        QTRY_COMPARE(f.snack(), QStringLiteral("ℹ️ 目前已是最新 Remote Config 設定 (無變更)。"));
        QVERIFY(screen->remoteConfigStatusText().startsWith(QStringLiteral("RC 主要基準: ")));
    }

    // Without a key the live list fails: the message, and the built-in catalogue stays.
    void liveListFailure()
    {
        AdminFixture f;
        AdminAiModelScreen *screen = open(f);
        // A fetch may still be running when loading has ended; it has to finish first so that the
        // click starts one of its own.
        QTRY_VERIFY(!screen->isFetchingLiveModels());
        clickWidget(screen->findChild<QPushButton *>(QStringLiteral("fetch_live_models")));
        // Only the start and the end of the message are fixed; the error text between them varies.
        QTRY_VERIFY(f.snack().startsWith(QStringLiteral("⚠️ 無法自動從 Google 取得即時模型: ")));
        QVERIFY(f.snack().endsWith(QStringLiteral("\n(仍可使用手動輸入自訂模型)")));
        QCOMPARE(screen->availableModels(), AdminAiModel::builtInCatalogue());
        QTRY_VERIFY(!screen->isFetchingLiveModels());
    }

    // 20 steps of 0.05 and 15 of 512; a loaded value out of range stays until a slider moves.
    // A step is stored as the decimal it names, in either scope, and shown so after a reload.
    void sliders_data()
    {
        QTest::addColumn<bool>("global");
        QTest::newRow("this device") << false;
        QTest::newRow("global record") << true;
    }
    void sliders()
    {
        QFETCH(bool, global);
        // Above the slider's top, which is 512 + 15 * 512 = 8192, so the loaded value cannot be a
        // slider position.
        Test::waitFor(LocalCacheService::instance().saveAiMaxTokens(20000));
        AdminFixture f;
        AdminAiModelScreen *screen = open(f);
        auto *temperature = screen->findChild<QSlider *>(QStringLiteral("temperature_slider"));
        auto *tokens = screen->findChild<QSlider *>(QStringLiteral("max_tokens_slider"));
        QCOMPARE(temperature->maximum() - temperature->minimum(), 20);
        QCOMPARE(tokens->maximum() - tokens->minimum(), 15);
        QCOMPARE(screen->maxTokens(), 20000);
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("max_tokens_value"))->text(), QStringLiteral("20000"));
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("temperature_value"))->text(), QStringLiteral("0.40"));
        // Step 7: 7 * 0.05 is 0.35000000000000003, no short decimal.
        QTest::keyClick(temperature, Qt::Key_Home);
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(temperature, Qt::Key_Right);
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("temperature_value"))->text(), QStringLiteral("0.35"));
        // Moving one slider leaves the other's value alone, so 20000 is still there until the
        // token slider itself moves.
        QCOMPARE(screen->maxTokens(), 20000);
        QTest::keyClick(tokens, Qt::Key_Home);
        QCOMPARE(screen->maxTokens(), 512);

        // Picked explicitly in both rows, so the result does not depend on the scope the screen
        // opened in.
        screen->findChild<QRadioButton *>(global ? QStringLiteral("scope_global") : QStringLiteral("scope_local"))->click();
        clickWidget(screen->findChild<QPushButton *>(QStringLiteral("save_ai_settings")));
        QTRY_VERIFY(f.snack().startsWith(QStringLiteral("✅ ")));
        if (global) {
            const auto record = Test::waitFor(DatabaseService().getGlobalAiConfig());
            QVERIFY(record);
            // Compared as text because QCOMPARE on doubles is approximate and would also accept
            // 0.35000000000000003.
            QCOMPARE(textOf((*record)["ai_temperature"]), QStringLiteral("0.35"));
        } else {
            QCOMPARE(m_store->values().value(LocalCacheService::temperatureKey), QStringLiteral("0.35"));
        }
        AdminAiModelScreen *again = open(f);
        // In the global row the 512 also shows that the 20000 stored on the device no longer takes
        // precedence.
        QVERIFY2(again->activeStatusText().contains(QStringLiteral("Temp: 0.35, MaxTokens: 512")), qPrintable(again->activeStatusText()));
    }

    void liveMerge()
    {
        const Json first = AdminAiModel::mergeLiveModels(Json::array({liveEntry("gemini-2.5-flash"), liveEntry("gemini-4.0-ultra")}));
        QStringList ids = idsOf(first);
        QCOMPARE(ids.count(QStringLiteral("gemini-2.5-flash")), 1);
        QCOMPARE(ids.size(), int(AdminAiModel::builtInCatalogue().size()) + 1);
        // A new live entry goes in just before "custom", which stays last: with n built-in entries
        // the merged list has n + 1, the new one at index n - 1 and "custom" at n.
        QCOMPARE(ids.at(ids.size() - 2), QStringLiteral("gemini-4.0-ultra"));
        QCOMPARE(ids.last(), QStringLiteral("custom"));
        // A built-in entry wins over a live one with its id.
        QCOMPARE(first[6]["tag"], "FLASH");
        // The same input gives the same list, so no entries pile up from one call to the next.
        QCOMPARE(AdminAiModel::mergeLiveModels(Json::array({liveEntry("gemini-2.5-flash"), liveEntry("gemini-4.0-ultra")})), first);
        QCOMPARE(AdminAiModel::mergeLiveModels(Json::array()), AdminAiModel::builtInCatalogue());
    }

    void screenshots()
    {
        adminScreenshots("admin_ai_model", 2, [](AdminFixture &f, int step) -> QWidget * {
            auto *screen = new AdminAiModelScreen(f.context, &f.host);
            f.host.layout()->addWidget(screen);
            if (step == 1) {
                // The drop-down's rows, pictured on their own.
                QTimer::singleShot(20, screen, [screen, width = f.host.width()] {
                    auto *combo = screen->findChild<QComboBox *>(QStringLiteral("primary_model"));
                    combo->showPopup();
                    QTest::qWait(30);
                    // The popup is a window of its own and would be missing from a picture of the
                    // host, so its window is grabbed instead. The host's width in the name keeps
                    // pictures taken at different widths apart.
                    combo->view()->window()->grab().save(
                        qEnvironmentVariable("SIMTRIAL_SCREENSHOTS") + QStringLiteral("/admin_ai_model_rows_%1.png").arg(width));
                    combo->hidePopup();
                });
            }
            return screen;
        });
    }

    void textsAndTones_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("tone");
        QTest::newRow("latest") << "LATEST" << "purple";
        QTest::newRow("new") << "NEW" << "blue";
        QTest::newRow("recommended") << "RECOMMENDED" << "teal";
        QTest::newRow("pro") << "PRO" << "indigo";
        QTest::newRow("fast") << "FAST" << "amber";
        QTest::newRow("gemma") << "GEMMA" << "deep_orange";
        QTest::newRow("google") << "GOOGLE" << "cyan";
        // A tag is matched as a whole: this one contains "NEW" but gets grey, not blue.
        QTest::newRow("other") << "NEW / 3.8 FLASH" << "grey";
    }
    void textsAndTones()
    {
        QFETCH(QString, tag);
        QFETCH(QString, tone);
        QCOMPARE(AdminAiModel::tagTone(tag), tone);
        // A whole number keeps one decimal, so 1.0 does not shrink to "1".
        QCOMPARE(AdminAiModel::temperatureText(1.0), QStringLiteral("1.0"));
        QCOMPARE(AdminAiModel::remoteConfigStatusText(QStringLiteral("m"), QStringLiteral("f"), 0.4, 8192),
                 QStringLiteral("RC 主要基準: m\nRC 備用基準: f\nRC 參數基準: Temp: 0.4, MaxTokens: 8192"));
    }
};

SIMTRIAL_TEST_SUITE(AdminAiModelTest);
#include "admin_ai_model_test.moc"
