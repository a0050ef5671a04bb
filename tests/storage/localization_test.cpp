#include "core/errors.h"
#include "core/localization.h"
#include "support/test_main.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The assets live in the App library, which this program otherwise has no reason to load.
static void initAssets()
{
    Q_INIT_RESOURCE(simtrial_assets);
}

namespace {
void writeLocaleFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

class LocalizationTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    Localization m_loc;

private Q_SLOTS:
    void initTestCase()
    {
        initAssets();
        writeLocaleFile(m_dir.filePath(QStringLiteral("en.json")),
                  R"({"greet": "Hello, {0}!", "only_en": "English only", "pair": "{0} of {1}", "ok": "OK"})");
        writeLocaleFile(m_dir.filePath(QStringLiteral("ja.json")),
                  R"({"greet": "こんにちは、{0}さん", "pair": "{1}中{0}", "ok": "OK"})");
        writeLocaleFile(m_dir.filePath(QStringLiteral("zh_TW.json")), R"({"greet": "你好，{0}", "ok": "確定"})");
        writeLocaleFile(m_dir.filePath(QStringLiteral("zh_CN.json")), R"({"greet": "你好，{0}", "ok": "确定"})");
        m_loc.load(m_dir.path());
    }
    void init()
    {
        m_loc.setEnglishFallback(true);
        m_loc.setLocale(QStringLiteral("en"));
    }

    void bundledTranslationsAgree()
    {
        Localization bundled;
        bundled.load();
        const QStringList english = bundled.keys(QStringLiteral("en"));
        QVERIFY(english.contains(QStringLiteral("app_title")));
        for (const QString &locale : Localization::supportedLocales())
            QCOMPARE(bundled.keys(locale), english);
        bundled.setLocale(QStringLiteral("ja"));
        QCOMPARE(bundled.tr(QStringLiteral("cancel")), QStringLiteral("キャンセル"));
        bundled.setLocale(QStringLiteral("zh_TW"));
        QCOMPARE(bundled.tr(QStringLiteral("ok")), QStringLiteral("確定"));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("current locale") << "ja" << "greet" << "こんにちは、Mia さん";
        QTest::newRow("english") << "en" << "greet" << "Hello, Mia !";
        QTest::newRow("falls back to en") << "zh_TW" << "only_en" << "English only";
        QTest::newRow("missing everywhere gives key") << "ja" << "no_such_key" << "no_such_key";
        QTest::newRow("reordered arguments") << "ja" << "pair" << "3中Mia ";
        QTest::newRow("traditional vs simplified") << "zh_CN" << "ok" << "确定";
    }
    void lookup()
    {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        m_loc.setLocale(locale);
        QCOMPARE(m_loc.tr(key, "Mia ", 3), expected);
    }

    void builtInText_data()
    {
        QTest::addColumn<bool>("englishFallback");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("translation wins") << true << "greet" << "你好，Ann";
        QTest::newRow("english before built-in") << true << "only_en" << "English only";
        QTest::newRow("built-in when key comes back") << true << "missing_key" << "內建 Ann";
        QTest::newRow("no english fallback") << false << "only_en" << "內建 Ann";
    }
    void builtInText()
    {
        QFETCH(bool, englishFallback);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        m_loc.setLocale(QStringLiteral("zh_TW"));
        m_loc.setEnglishFallback(englishFallback);
        QCOMPARE(m_loc.trOr(key, QStringLiteral("內建 {0}"), QStringLiteral("Ann")), expected);
        const QString looked = m_loc.lookup(key);
        QCOMPARE(Localization::isKeyReturned(key, looked), expected.startsWith(QStringLiteral("內建")));
        QCOMPARE(m_loc.contains(key), !expected.startsWith(QStringLiteral("內建")));
    }

    void format_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
        QTest::newRow("positional") << "{0} and {1}" << ab << "A and B";
        QTest::newRow("reordered, repeated") << "{1}{0}{1}" << ab << "BAB";
        QTest::newRow("qt style") << "%1 then %2" << ab << "A then B";
        QTest::newRow("missing argument kept") << "{0} {2} %3" << ab << "A {2} %3";
        QTest::newRow("no arguments, text as is") << "{0} 100%" << QStringList() << "{0} 100%";
        QTest::newRow("percent sign") << "100% {0}" << ab << "100% A";
        QTest::newRow("not a marker") << "{x} {} {-1} %0 {0" << ab << "{x} {} {-1} %0 {0";
        QTest::newRow("argument not expanded again") << "{0}-{1}" << QStringList{"{1}", "%2"} << "{1}-%2";
        QTest::newRow("full-width digits are text") << "{０}" << ab << "{０}";
        QStringList eleven;
        for (int i = 0; i < 11; ++i)
            eleven << QString::number(i);
        QTest::newRow("two digits") << "{10}%11{1}" << eleven << "10101";
    }
    void format()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QCOMPARE(Localization::format(text, args), expected);
    }

    void argumentKinds()
    {
        QCOMPARE(m_loc.tr(QStringLiteral("pair"), 7, 2.5), QStringLiteral("7 of 2.5"));
        QCOMPARE(m_loc.tr(QStringLiteral("pair"), true, QLatin1String("x")), QStringLiteral("true of x"));
        QCOMPARE(m_loc.tr(QStringLiteral("pair"), "日本", QStringView(u"v")), QStringLiteral("日本 of v"));
        QCOMPARE(m_loc.tr(QStringLiteral("pair"), qint64(20030100001), QChar(u'c')), QStringLiteral("20030100001 of c"));
    }

    void localeFor_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh_TW") << "zh_TW" << "zh_TW";
        QTest::newRow("zh_Hant") << "zh_Hant" << "zh_TW";
        QTest::newRow("zh_HK") << "zh_HK" << "zh_TW";
        QTest::newRow("zh_Hant_MO") << "zh_Hant_MO" << "zh_TW";
        QTest::newRow("zh_CN") << "zh_CN" << "zh_CN";
        QTest::newRow("zh") << "zh" << "zh_CN";
        QTest::newRow("zh_Hans_SG") << "zh_Hans_SG" << "zh_CN";
        QTest::newRow("ja_JP") << "ja_JP" << "ja";
        QTest::newRow("en_GB") << "en_GB" << "en";
        QTest::newRow("fr_FR") << "fr_FR" << "en";
        QTest::newRow("C") << "C" << "en";
    }
    void localeFor()
    {
        QFETCH(QString, system);
        QFETCH(QString, expected);
        QCOMPARE(Localization::localeFor(QLocale(system)), expected);
    }

    void localeChangedSignal()
    {
        QSignalSpy spy(&m_loc, &Localization::localeChanged);
        m_loc.setLocale(QStringLiteral("ja"));
        m_loc.setLocale(QStringLiteral("ja"));
        m_loc.setLocale(QStringLiteral("zh-Hant-TW"));
        m_loc.setLocale(QStringLiteral("de_DE"));
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("ja"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("zh_TW"));
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("en"));
        QCOMPARE(m_loc.locale(), QStringLiteral("en"));
        QCOMPARE(Localization::supportedLocales(),
                 QStringList({QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("zh_TW"), QStringLiteral("zh_CN")}));
    }

    void badFilesAreReportedOthersLoad()
    {
        QTemporaryDir dir;
        writeLocaleFile(dir.filePath(QStringLiteral("en.json")), R"({"ok": "OK"})");
        writeLocaleFile(dir.filePath(QStringLiteral("ja.json")), R"({"ok": )");
        writeLocaleFile(dir.filePath(QStringLiteral("zh_TW.json")), R"({"ok": 1})");
        writeLocaleFile(dir.filePath(QStringLiteral("zh_CN.json")), R"(["ok"])");
        Localization loc;
        try {
            loc.load(dir.path());
            QFAIL("no error");
        } catch (const AppError &e) {
            for (const char *name : {"ja.json", "zh_TW.json", "zh_CN.json"})
                QVERIFY2(e.message().contains(QLatin1String(name)), qPrintable(e.message()));
            QVERIFY(!e.message().contains(QLatin1String("en.json")));
        }
        loc.setLocale(QStringLiteral("ja"));
        QCOMPARE(loc.tr(QStringLiteral("ok")), QStringLiteral("OK"));

        Localization empty;
        QVERIFY_THROWS_EXCEPTION(AppError, empty.load(dir.filePath(QStringLiteral("absent"))));
        QCOMPARE(empty.trOr(QStringLiteral("ok"), QStringLiteral("Fine")), QStringLiteral("Fine"));
    }
};

SIMTRIAL_TEST_SUITE(LocalizationTest);
#include "localization_test.moc"
