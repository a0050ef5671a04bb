/*
 * Checks the functions that turn stored role defaults into Values, compare two sets of them, and
 * turn them back into a record. read combines three sources, the role's record, the system config
 * and the stored shake flag, and falls back to defaults for missing or mistyped parts. differs and
 * configDiffers compare edited values with loaded ones, and roleRecord builds the JSON to store.
 * The last test joins the ends by reading a written record back and comparing it with its source.
 * No controller object is made, so no load or save runs.
 */
#include "controllers/restricted_defaults_controller.h"
#include "support/test_main.h"

#include <QTest>
#include <cmath>

using Values = RestrictedDefaultsController::Values;

// Reading, comparing and writing the role defaults, without the screen or a database.
class RestrictedDefaultsControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Record and config are held as JSON text and parsed in reading(), which lets a row tell an
    // absent record from one of the wrong shape.
    void reading_data()
    {
        QTest::addColumn<QString>("record"); // empty: none
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("shake");  // "-": nothing stored
        QTest::addColumn<QStringList>("databases");
        QTest::addColumn<bool>("bio");
        QTest::addColumn<bool>("discussion");
        QTest::addColumn<qint64>("expiry"); // -1: none
        QTest::addColumn<QString>("questionProvider");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<bool>("shakeOn");
        QTest::addColumn<QList<double>>("opacities"); // android, ios, web, desktop
        const QList<double> defaults{0.25, 0.25, 0.15, 0.2};
        // The defaults are mostly true: biometrics required, discussion allowed, test mode and
        // shake on. Databases and expiry start out empty.
        QTest::newRow("nothing stored") << QString() << "{}" << "-" << QStringList() << true << true << qint64(-1) << "firebase" << true
                                        << true << defaults;
        // The map's keys are dropped and its values collected without repeats, so x and y give one
        // mongodb. The text "false" is no boolean and leaves bio at true, while a real false turns
        // discussion off. Opacities are read more leniently: "0.3" counts as 0.3, "abc" falls back
        // to 0.25 and the missing desktop value to 0.2.
        QTest::newRow("legacy map and lenient values")
            << R"({"allowedDatabases": {"x": "mongodb", "y": "mongodb"}, "requireBioAuth": "false", "allowDiscussion": false,
                  "watermarkOpacities": {"android": "0.3", "ios": "abc", "web": 0.29}})"
            << "{}" << "-" << QStringList{"mongodb"} << true << false << qint64(-1) << "firebase" << true << true
            << QList<double>{0.3, 0.25, 0.29, 0.2};
        // A number in the list becomes text, 7 turning into "7". The expiry is in milliseconds
        // since the epoch, here 2025-12-31 23:59:59 UTC, the same instant that the next row gives
        // as ISO text.
        QTest::newRow("list, integer expiry, bio off") << R"({"allowedDatabases": ["supabase", 7], "requireBioAuth": false, "expiryDate": 1767225599000})"
                                                     << "{}" << "true" << QStringList{"supabase", "7"} << false << true
                                                     << qint64(1767225599000) << "firebase" << true << true << defaults;
        QTest::newRow("ISO expiry text") << R"({"expiryDate": "2025-12-31T23:59:59.000Z"})" << "{}" << "-" << QStringList() << true << true
                                         << qint64(1767225599000) << "firebase" << true << true << defaults;
        // Text that is no date counts as no expiry and raises no error.
        QTest::newRow("unreadable expiry") << R"({"expiryDate": "soon"})" << "{}" << "-" << QStringList() << true << true << qint64(-1)
                                           << "firebase" << true << true << defaults;
        // The settings provider 3 is no string, so it stays firebase, which reading() expects of
        // every row. The other two config values are well formed and are taken over.
        QTest::newRow("config and shake off") << QString()
                                              << R"({"activeQuestionProvider": "supabase", "isTestModeGlobal": false, "activeSettingsProvider": 3})"
                                              << "false" << QStringList() << true << true << qint64(-1) << "supabase" << false << false
                                              << defaults;
        // Valid JSON of the wrong shape, an array for the record and null for the config, reads
        // like nothing stored. The shake text "yes" leaves the flag on; among these rows just
        // "false" turns it off.
        QTest::newRow("a record that is no map") << "[1, 2]" << "null" << "yes" << QStringList() << true << true << qint64(-1) << "firebase"
                                                 << true << true << defaults;
    }
    void reading()
    {
        QFETCH(QString, record);
        QFETCH(QString, config);
        QFETCH(QString, shake);
        QFETCH(QStringList, databases);
        QFETCH(bool, bio);
        QFETCH(bool, discussion);
        QFETCH(qint64, expiry);
        QFETCH(QString, questionProvider);
        QFETCH(bool, testMode);
        QFETCH(bool, shakeOn);
        QFETCH(QList<double>, opacities);
        // The test for an empty text comes first because Json::parse throws on one. read receives
        // absence as an empty optional, apart from a value that is present but odd.
        const Values v = RestrictedDefaultsController::read(record.isEmpty() ? std::nullopt : std::optional<Json>(Json::parse(record.toStdString())),
                                                            Json::parse(config.toStdString()),
                                                            shake == QLatin1String("-") ? std::nullopt : std::optional<QString>(shake));
        QCOMPARE(v.selectedDatabases, databases);
        QCOMPARE(v.requireBioAuth, bio);
        QCOMPARE(v.allowDiscussion, discussion);
        // -1 can mark a missing expiry because no row uses an instant before 1970.
        QCOMPARE(v.expiryDate ? v.expiryDate->toMSecsSinceEpoch() : qint64(-1), expiry);
        QCOMPARE(v.activeSettingsProvider, QStringLiteral("firebase"));
        QCOMPARE(v.activeQuestionProvider, questionProvider);
        QCOMPARE(v.isTestModeGlobal, testMode);
        QCOMPARE(v.shakeEnabled, shakeOn);
        QCOMPARE((QList<double>{v.androidOpacity, v.iosOpacity, v.webOpacity, v.desktopOpacity}), opacities);
    }

    // The number in change picks the edit that comparing() makes. The two results are separate
    // because a change can need saving without touching the system config.
    void comparing_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("differs");
        QTest::addColumn<bool>("configDiffers");
        QTest::newRow("nothing") << 0 << false << false;
        QTest::newRow("same set, other order") << 1 << false << false;
        QTest::newRow("a database more") << 2 << true << false;
        QTest::newRow("same expiry instant, other zone") << 3 << false << false;
        // NaN is unequal to itself, so it counts as a change even when both sides hold it.
        QTest::newRow("an opacity that is no number") << 4 << true << false;
        QTest::newRow("the question provider") << 5 << true << true;
        // The shake flag is not part of the system config, so changing it counts as a change but
        // not as a config change.
        QTest::newRow("the device flag alone") << 6 << true << false;
        QTest::newRow("expiry cleared") << 7 << true << false;
    }
    void comparing()
    {
        QFETCH(int, change);
        QFETCH(bool, differs);
        QFETCH(bool, configDiffers);
        Values loaded;
        loaded.selectedDatabases = {QStringLiteral("firebase"), QStringLiteral("mongodb")};
        loaded.expiryDate = QDateTime::fromMSecsSinceEpoch(1767225599000, Qt::UTC);
        // Copied after loaded is filled, so the two differ only by what the chosen case sets.
        Values edited = loaded;
        switch (change) {
        case 1: edited.selectedDatabases = {QStringLiteral("mongodb"), QStringLiteral("firebase")}; break;
        case 2: edited.selectedDatabases << QStringLiteral("supabase"); break;
        // The same instant at UTC+8 reads 2026-01-01 07:59:59 instead of 2025-12-31 23:59:59.
        // QDateTime compares instants, so this is no change.
        case 3: edited.expiryDate = loaded.expiryDate->toOffsetFromUtc(8 * 3600); break;
        // Set on both sides, so that the reported difference comes from NaN alone.
        case 4: edited.webOpacity = loaded.webOpacity = std::nan(""); break;
        case 5: edited.activeQuestionProvider = QStringLiteral("supabase"); break;
        case 6: edited.shakeEnabled = false; break;
        case 7: edited.expiryDate.reset(); break;
        default: break;
        }
        QCOMPARE(RestrictedDefaultsController::differs(edited, loaded), differs);
        QCOMPARE(RestrictedDefaultsController::configDiffers(edited, loaded), configDiffers);
    }

    // Fields left alone here must still appear in the record: allowDiscussion is expected as true
    // and three of the four opacities at their defaults. The 42 goes straight to updatedAt, so no
    // clock is involved.
    void roleRecordWritesEveryField()
    {
        Values v;
        v.selectedDatabases = {QStringLiteral("supabase")};
        v.selectedPlatforms = {QStringLiteral("web"), QStringLiteral("linux")};
        v.requireBioAuth = false;
        v.webOpacity = 0.3;
        Json record = RestrictedDefaultsController::roleRecord(v, 42);
        QCOMPARE(record["allowedDatabases"], Json::parse(R"(["supabase"])"));
        QCOMPARE(record["allowedPlatforms"], Json::parse(R"(["web", "linux"])"));
        QCOMPARE(record["requireBioAuth"], Json(false));
        QCOMPARE(record["allowDiscussion"], Json(true));
        QCOMPARE(record["watermarkOpacities"], Json::parse(R"({"android": 0.25, "ios": 0.25, "web": 0.3, "desktop": 0.2})"));
        QCOMPARE(record["updatedAt"], Json(42));
        // No expiry is written as null, which removes the stored one.
        QVERIFY(record["expiryDate"].is_null());
        // Built in local time, but the record holds milliseconds since the epoch, so the machine's
        // zone does not alter the number. The round trip further down passes an empty config and
        // no shake value; providers, test mode and shake then come back as defaults, which match
        // because v never changed them.
        v.expiryDate = QDateTime::fromMSecsSinceEpoch(1767225599000);
        QCOMPARE(RestrictedDefaultsController::roleRecord(v, 42)["expiryDate"], Json(1767225599000LL));
        // What is written reads back as the same values.
        QVERIFY(!RestrictedDefaultsController::differs(RestrictedDefaultsController::read(RestrictedDefaultsController::roleRecord(v, 42),
                                                                                          Json::object(), std::nullopt),
                                                       v));
    }
};

SIMTRIAL_TEST_SUITE(RestrictedDefaultsControllerTest);
#include "restricted_defaults_controller_test.moc"
