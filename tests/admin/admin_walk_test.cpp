/*
 * Follows one administrator through real clicks: drawer, user management, a role change, then the
 * role defaults. The pages share one local database, so a change made in the interface is checked
 * in the snack bar and on the page, and for the defaults in the database too. Each step depends on
 * the page the previous one opened. With SIMTRIAL_PICTURES set, the walk also saves pictures of
 * its pages, and a second test does so for the approval report.
 */
#include "admin_fixture.h"
#include "core/localization.h"
#include "core/ui/page_navigator.h"
#include "records/records_fixture.h"
#include "screens/admin_screens.h"
#include "screens/approval_status_screen.h"
#include "screens/dashboard/dashboard_drawer.h"
#include "screens/dashboard/dashboard_services.h"
#include "screens/restricted_defaults_screen.h"
#include "screens/user_management_screen.h"
#include "support/test_main.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

// An administrator walks from the drawer through user management to the role defaults.
class AdminWalkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void adminChangesARoleAndADefault()
    {
        AdminFixture f;
        QTemporaryDir dir;
        auto db = makeLocalDatabase(dir, QStringLiteral("walk"));
        DatabaseService::setDefaultDatabase(db);
        // Keeps the store that was installed before, to put it back at the end.
        auto previousStore = SecureStore::setInstance(std::make_shared<MemorySecureStore>());
        // A single user, so the first "user_card" found below is hers, and it starts as pending.
        QCoro::waitFor(db->set(QStringLiteral("users"),
                               Json::parse(R"({"u1": {"email": "ann@example.com", "role": "pending"}})")));

        QWidget window;
        window.resize(1280, 800);
        auto *navigator = new PageNavigator(&window);
        navigator->resize(window.size());
        f.context.setNavigator(navigator);
        // Snack bars now appear on the navigator instead of the fixture's host, so f.snack() would
        // not see them; the lambda `snack` below looks in the right place.
        f.context.setSnackBarHost(navigator);
        auto *home = new QWidget;
        navigator->push(home);
        DashboardServices services;
        services.currentInstanceIndex = [] { return 0; };
        services.instanceCount = [] { return 1; };
        services.database = std::make_shared<DatabaseService>(db);
        f.context.set<DashboardServices>(std::make_shared<DashboardServices>(services));
        registerAdminScreens(f.context);
        window.show();
        auto snack = [navigator] {
            SnackBar *bar = SnackBar::current(navigator);
            return bar ? bar->text() : QString();
        };

        DashboardDrawer drawer(f.context, home);
        drawer.openDrawer();
        auto *entry = drawer.panel()->findChild<QPushButton *>(QStringLiteral("user_management"));
        QVERIFY(entry && entry->isEnabled());
        clickWidget(entry);
        // The cast gives null for any other kind of page, so the check covers both that a page was
        // opened and which one.
        auto *users = qobject_cast<UserManagementScreen *>(navigator->currentPage());
        QVERIFY(users);

        QWidget *card = nullptr;
        QTRY_VERIFY((card = users->findChild<QWidget *>(QStringLiteral("user_card"))));
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("role_badge"))->text(), QStringLiteral("PENDING"));
        clickWidget(card->findChild<QPushButton *>(QStringLiteral("change_role")));
        QDialog *roles = visibleDialog(QStringLiteral("role_dialog"));
        QVERIFY(roles);
        // Pending is the role she already has, and its option cannot be pressed.
        QVERIFY(!roles->findChild<QPushButton *>(QStringLiteral("role_option_pending"))->isEnabled());
        clickWidget(roles->findChild<QPushButton *>(QStringLiteral("role_option_viewer")));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("role_dialog")));
        QTRY_COMPARE(snack(), QStringLiteral("Updated role to viewer"));
        // The live list shows the new role.
        QTRY_VERIFY([&] {
            // Searched again at each poll, because an update may replace the card; the `card`
            // pointer from before is not used after the change.
            QWidget *now = users->findChild<QWidget *>(QStringLiteral("user_card"));
            auto *badge = now ? now->findChild<QLabel *>(QStringLiteral("role_badge")) : nullptr;
            return badge && badge->text() == QLatin1String("VIEWER");
        }());

        clickWidget(users->findChild<QPushButton *>(QStringLiteral("open_restricted_defaults")));
        auto *defaults = qobject_cast<RestrictedDefaultsScreen *>(navigator->currentPage());
        QVERIFY(defaults);
        QTRY_VERIFY_WITH_TIMEOUT(!defaults->isLoading(), 10000);
        auto *mongo = defaults->findChild<QCheckBox *>(QStringLiteral("database_mongodb"));
        // The click position below depends on the checkbox's size, so the layout must be done
        // first.
        QTRY_VERIFY(mongo->isVisible() && mongo->width() > 0);
        // Scrolls the checkbox into view, since the form can be taller than the window.
        defaults->findChild<QScrollArea *>(QStringLiteral("defaults_form"))->ensureWidgetVisible(mongo);
        // A QCheckBox takes clicks only on its indicator and label. In a wide row the middle could
        // miss both, so the click goes near the left edge.
        QTest::mouseClick(mongo, Qt::LeftButton, {}, QPoint(8, mongo->height() / 2));
        QVERIFY(mongo->isChecked());
        auto *save = defaults->findChild<QPushButton *>(QStringLiteral("save_defaults"));
        // The save button shows while there is an unsaved edit and is hidden again once the save
        // is done, as checked below.
        QVERIFY(save->isVisible());
        clickWidget(save);
        QTRY_COMPARE(snack(), AdminKitSavedText());
        // The edit was made without choosing a role first, and it is stored under pending. Only
        // the one box was ticked, so the list holds one name.
        QCOMPARE(QCoro::waitFor(db->get(QStringLiteral("restrictedDefaults/pending/allowedDatabases"))), Json::parse(R"(["mongodb"])"));
        QVERIFY(!save->isVisible());

        // Pictures of the pages when asked for: SIMTRIAL_PICTURES=<folder>.
        const QString pictures = qEnvironmentVariable("SIMTRIAL_PICTURES");
        if (!pictures.isEmpty()) {
            // Two languages, two sizes and two pages give eight files, such as
            // "users_en_1280.png".
            const QList<std::pair<QString, QWidget *>> pages{{QStringLiteral("users"), users}, {QStringLiteral("defaults"), defaults}};
            for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
                Localization::instance().setLocale(locale);
                for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
                    window.resize(size);
                    navigator->resize(size);
                    for (const auto &[name, page] : pages) {
                        // Sized directly, because the users page lies beneath the defaults page;
                        // grab() draws a widget even when it is not showing.
                        page->resize(size);
                        QTest::qWait(50);
                        page->grab().save(QStringLiteral("%1/%2_%3_%4.png").arg(pictures, name, locale).arg(size.width()));
                    }
                }
            }
            // The language is process-wide, and tests compare English texts, so it is set back.
            Localization::instance().setLocale(QStringLiteral("en"));
        }

        // Both settings are process-wide and are undone before the database and its folder go out
        // of scope.
        SecureStore::setInstance(previousStore);
        DatabaseService::setDefaultDatabase(nullptr);
    }

    // Compares nothing: it only makes pictures, and is skipped unless a folder is named.
    void reportPictures()
    {
        const QString pictures = qEnvironmentVariable("SIMTRIAL_PICTURES");
        if (pictures.isEmpty())
            QSKIP("pictures not asked for");
        AdminFixture f;
        // The sources disagree on purpose: question 2 is approved in the Mongo list but not here,
        // and question 3 exists only there, so the report has differences to show.
        f.b->tables["questions"] = Json::parse(R"([{"id": 1, "exam_id": "cisco-350-401", "is_approved": true},
            {"id": 2, "exam_id": "cisco-300-410", "is_approved": false}])");
        ApprovalStatusSources sources;
        sources.mongoAllIds = []() -> QCoro::Task<QStringList> { co_return QStringList{"1", "2", "3"}; };
        sources.mongoApprovedIds = []() -> QCoro::Task<QStringList> { co_return QStringList{"1", "2"}; };
        sources.powerSyncInitialized = [] { return false; };
        sources.powerSyncInitialize = []() -> QCoro::Task<void> { co_return; };
        f.context.set<ApprovalStatusSources>(std::make_shared<ApprovalStatusSources>(sources));
        ApprovalStatusScreen screen(f.context);
        screen.show();
        // Waits for the refresh to end, so the pictures show results and not the progress state.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isRefreshing(), 10000);
        for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
            screen.resize(size);
            QTest::qWait(50);
            screen.grab().save(QStringLiteral("%1/report_core_%2.png").arg(pictures).arg(size.width()));
        }
    }

private:
    // Looks the text up as a translation, so the comparison holds whether or not the key has one;
    // "Defaults saved" is the fallback.
    static QString AdminKitSavedText() { return Localization::instance().trOr(QStringLiteral("global_defaults_saved"), QStringLiteral("Defaults saved")); }
};

SIMTRIAL_TEST_SUITE(AdminWalkTest);
#include "admin_walk_test.moc"
