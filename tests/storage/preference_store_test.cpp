#include "core/errors.h"
#include "core/preference_store.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

class PreferenceStoreTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("config/preferences.ini")); }

private Q_SLOTS:
    void init() { PreferenceStore(path()).clear(); }

    void stringsRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "10.0.0.5";
        QTest::newRow("empty") << "";
        QTest::newRow("comma list look") << "a, b, c";
        QTest::newRow("leading at") << "@Variant(abc)";
        QTest::newRow("spaces kept") << "  padded  ";
        QTest::newRow("quotes and escapes") << "say \"hi\" \\ ; # = [x]";
        QTest::newRow("unicode") << "檢索 ネットワーク ✅";
        QTest::newRow("newline") << "line1\nline2";
        QTest::newRow("json") << R"(["model.litertlm",{"k":1}])";
        QTest::newRow("bool look") << "true";
    }
    void stringsRoundTrip()
    {
        QFETCH(QString, value);
        const QString key = QStringLiteral("saved_search_query");
        PreferenceStore(path()).setString(key, value);
        QCOMPARE(PreferenceStore(path()).getString(key), std::optional(value));
    }

    void typedValuesRoundTrip()
    {
        {
            PreferenceStore prefs(path());
            prefs.setBool(QStringLiteral("saved_search_only_wrong"), true);
            prefs.setBool(QStringLiteral("flag_off"), false);
            prefs.setInt(QStringLiteral("saved_search_limit"), -42);
            prefs.setInt(QStringLiteral("big"), 2147483647);
            prefs.setString(QStringLiteral("model_gemma-4-E2B-it.litertlm"), QStringLiteral("{}"));
        }
        PreferenceStore prefs(path());
        QCOMPARE(prefs.getBool(QStringLiteral("saved_search_only_wrong")), std::optional(true));
        QCOMPARE(prefs.getBool(QStringLiteral("flag_off")), std::optional(false));
        QCOMPARE(prefs.getInt(QStringLiteral("saved_search_limit")), std::optional(-42));
        QCOMPARE(prefs.getInt(QStringLiteral("big")), std::optional(2147483647));
        QCOMPARE(prefs.getString(QStringLiteral("model_gemma-4-E2B-it.litertlm")), std::optional(QStringLiteral("{}")));
        QCOMPARE(prefs.keys().size(), 5);
    }

    void missingAndRemoved()
    {
        PreferenceStore prefs(path());
        QVERIFY(!prefs.getString(QStringLiteral("lab_server")));
        QVERIFY(!prefs.getBool(QStringLiteral("lab_server")));
        QVERIFY(!prefs.getInt(QStringLiteral("lab_server")));
        prefs.setString(QStringLiteral("lab_server"), QStringLiteral("x"));
        QVERIFY(prefs.contains(QStringLiteral("lab_server")));
        prefs.remove(QStringLiteral("lab_server"));
        prefs.remove(QStringLiteral("never_set"));
        QVERIFY(!prefs.contains(QStringLiteral("lab_server")));
        QVERIFY(!PreferenceStore(path()).getString(QStringLiteral("lab_server")));
    }

    void wrongKindIsTypeFailure_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("word") << "abc";
        QTest::newRow("real") << "1.5";
        QTest::newRow("too big") << "99999999999";
        QTest::newRow("empty") << "";
    }
    void wrongKindIsTypeFailure()
    {
        QFETCH(QString, stored);
        PreferenceStore prefs(path());
        prefs.setString(QStringLiteral("k"), stored);
        QVERIFY_THROWS_EXCEPTION(TypeFailure, prefs.getInt(QStringLiteral("k")));
        QVERIFY_THROWS_EXCEPTION(TypeFailure, prefs.getBool(QStringLiteral("k")));
        // The stored text is untouched.
        QCOMPARE(prefs.getString(QStringLiteral("k")), std::optional(stored));
    }
};

SIMTRIAL_TEST_SUITE(PreferenceStoreTest);
#include "preference_store_test.moc"
