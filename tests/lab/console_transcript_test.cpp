#include "features/lab/screens/console_transcript.h"
#include "support/test_main.h"

#include <QTest>

// The console transcript as device output reaches it: chunks cut anywhere, lines of
// any length, and the prompt found without reading a line more than once.
class ConsoleTranscriptTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lastPrompt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("after output") << QStringLiteral("show vlan brief\nVLAN Name\n1    default\nSW-1#") << QStringLiteral("SW-1#");
        QTest::newRow("configuration mode") << QStringLiteral("\r\nR1(config-if)#") << QStringLiteral("R1(config-if)#");
        QTest::newRow("on an earlier line") << QStringLiteral("R2>\nsome output\n\n") << QStringLiteral("R2>");
        QTest::newRow("no device name") << QStringLiteral("Router#\nswitch>") << QString();
        QTest::newRow("no prompt sign") << QStringLiteral("R1 is up\nSW-3 is down") << QString();
        // The old search read such a line to its end once per device name on it.
        QTest::newRow("300 KB line of device names")
            << QStringLiteral("R1 ").repeated(100 * 1024) + QStringLiteral("#")
            << (QStringLiteral("R1 ").repeated(100 * 1024) + QStringLiteral("#"));
        QTest::newRow("300 KB of names without a sign, prompt above")
            << QStringLiteral("SW-2>\n") + QStringLiteral("SW-9 ").repeated(60 * 1024) << QStringLiteral("SW-2>");
    }
    void lastPrompt()
    {
        QFETCH(QString, text);
        QFETCH(QString, prompt);
        QCOMPARE(ConsoleTranscript::lastPrompt(text), prompt);
    }

    // Lines longer than the cap keep their newest characters; only the newest lines stay,
    // however the output was cut into chunks.
    void append_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("chunk");
        const QString longLine = QString(10000, u'a') + QString(5000, u'b') + u'\n';
        QTest::newRow("one long line, 3000 per chunk") << longLine << 3000;
        QTest::newRow("one long line at once") << longLine << int(longLine.size());
        QString many;
        for (int i = 0; i < 1200; ++i)
            many += QStringLiteral("line %1\n").arg(i);
        QTest::newRow("1200 lines, cut mid-line") << many << 7;
        QTest::newRow("1200 lines at once") << many << int(many.size());
        QTest::newRow("bare line breaks") << QString(3000, u'\n') + QStringLiteral("SW-1#") << 4096;
    }
    void append()
    {
        QFETCH(QString, output);
        QFETCH(int, chunk);
        constexpr qsizetype maxLines = 500;
        constexpr qsizetype maxLength = 4096;
        QStringList lines;
        bool ended = true;
        for (qsizetype at = 0; at < output.size(); at += chunk)
            ConsoleTranscript::append(lines, ended, QStringView(output).mid(at, chunk), maxLines, maxLength);

        QStringList expected = output.split(u'\n');
        if (output.endsWith(u'\n'))
            expected.removeLast();
        expected = expected.mid(std::max<qsizetype>(0, expected.size() - maxLines));
        for (QString &line : expected)
            line = line.right(maxLength);
        QCOMPARE(lines, expected);
        QCOMPARE(ended, output.endsWith(u'\n'));
    }

    // Line ends as a terminal moves on for them: carriage returns around a line feed
    // are no second line end, a line feed after a line feed is, wherever chunks are cut.
    void unifyLineEnds_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("unified");
        QTest::newRow("carriage returns before a line feed")
            << QStringLiteral("R1#show run\r\r\nhostname R1\r\r\r\n!") << QStringLiteral("R1#show run\nhostname R1\n!");
        QTest::newRow("a carriage return after a line feed")
            << QStringLiteral("R1#show run\n\rhostname R1\n\r!") << QStringLiteral("R1#show run\nhostname R1\n!");
        QTest::newRow("a blank line kept") << QStringLiteral("a\r\n\r\nb\n\n\rc\n\r\n\rd") << QStringLiteral("a\n\nb\n\nc\n\nd");
        QTest::newRow("lone carriage returns") << QStringLiteral("abc\rdef\r\rghi\r") << QStringLiteral("abc\ndef\nghi\n");
        QTest::newRow("no line end") << QStringLiteral("--More-- ") << QStringLiteral("--More-- ");
    }
    void unifyLineEnds()
    {
        QFETCH(QString, output);
        QFETCH(QString, unified);
        for (qsizetype cut = 0; cut <= output.size(); ++cut) {
            ConsoleTranscript::LineEnd state = ConsoleTranscript::LineEnd::None;
            const QString first = ConsoleTranscript::unifyLineEnds(QStringView(output).left(cut), state);
            const QString second = ConsoleTranscript::unifyLineEnds(QStringView(output).mid(cut), state);
            QCOMPARE(first + second, unified);
        }
    }
};

SIMTRIAL_TEST_SUITE(ConsoleTranscriptTest);
#include "console_transcript_test.moc"
