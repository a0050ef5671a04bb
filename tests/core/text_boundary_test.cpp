/*
 * Checks cut positions against a table: each row gives a text, a wished position and the position
 * expected back, all in UTF-16 units. In these rows a position inside a character moves back to
 * its start, and one on a boundary stays.
 */
#include "core/text_boundary.h"
#include "support/test_main.h"

#include <QTest>

// Where texts are cut (chunk windows, labels, long words): never inside a character.
class TextBoundaryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cutBefore_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("cut");
        QTest::newRow("on a boundary") << "abcd" << 2 << 2;
        QTest::newRow("inside a surrogate pair") << "ab😀cd" << 3 << 2;
        QTest::newRow("before a skin tone") << "ab👍🏽cd" << 4 << 2;
        // The person at 2 and 3, a joiner at 4 and the next person at 5 and 6 are one character,
        // so 6 goes back to 2.
        QTest::newRow("inside a joined family") << "ab👨‍👩‍👧cd" << 6 << 2;
        QTest::newRow("before an accent") << "cafe\u0301s" << 4 << 3;
        QTest::newRow("inside a flag") << "ab🇹🇼cd" << 4 << 2;
        // Flags pair their indicators from the start of the run, however far back.
        const QString flags = QStringLiteral("🇹🇼🇯🇵🇺🇸🇩🇪🇫🇷🇬🇧🇰🇷🇨🇳🇮🇳🇧🇷🇨🇦🇦🇺");
        QTest::newRow("flags from the start, cut 42 units in") << flags << 42 << 40;
        const QString words = QStringLiteral("國旗 ") + flags + QStringLiteral(" 等");
        // A flag takes four units and the words before take three: 3 + 36 + 2 = 41 lies between
        // the tenth flag's two indicators, so the cut is 39.
        QTest::newRow("flags after words, inside the tenth") << words << 3 + 4 * 9 + 2 << 3 + 4 * 9;
        QTest::newRow("flags after words, inside an indicator") << words << 3 + 4 * 9 + 1 << 3 + 4 * 9;
        QTest::newRow("flags after words, between two") << words << 3 + 4 * 9 << 3 + 4 * 9;
        QTest::newRow("flags after words, inside the last") << words << 3 + 4 * 11 + 2 << 3 + 4 * 11;
    }
    void cutBefore()
    {
        QFETCH(QString, text);
        QFETCH(int, at);
        QFETCH(int, cut);
        QCOMPARE(TextBoundary::cutBefore(text, at), cut);
    }
};

SIMTRIAL_TEST_SUITE(TextBoundaryTest);
#include "text_boundary_test.moc"
