#include "core/ui/material_icons.h"
#include "support/test_main.h"

#include <QTest>

// Names against the font package's own list; without the font installed every name is unknown.
class MaterialIconsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (MaterialIcons::family().isEmpty())
            QSKIP("the Material Icons font is not installed");
    }

    void glyphs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::newRow("first entry, starts with a digit") << "10k" << 0xe951;
        QTest::newRow("plain") << "person" << 0xe7fd;
        QTest::newRow("last entry") << "zoom_out_map" << 0xe56b;
        QTest::newRow("styled name draws its base") << "hub_outlined" << 0xe9f4;
        QTest::newRow("clipboard alias") << "copy" << 0xe14d;
        QTest::newRow("unknown") << "no_such_icon" << 0;
        QTest::newRow("not lower case") << "Person" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void glyphs()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        const QString glyph = MaterialIcons::glyph(name);
        QCOMPARE(MaterialIcons::has(name), code != 0);
        QCOMPARE(glyph, code ? QString(QChar(char16_t(code))) : QString());
    }
};

SIMTRIAL_TEST_SUITE(MaterialIconsTest);
#include "material_icons_test.moc"
