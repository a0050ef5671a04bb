/*
 * Checks the parts of the console code that need no server: reading the terminal server's console
 * list, turning typed commands into bytes, and the stream that hands console output to its
 * subscribers. List output is parsed into label and UUID pairs, which are then recorded in a table
 * where later pairs replace earlier ones. The stream tests feed chunks by hand and watch what
 * arrives before and after subscribing, closing and losing the context object.
 */
#include "features/lab/services/cisco_ssh_service.h"
#include "features/lab/services/console_stream.h"
#include "support/test_main.h"

#include <QTest>

namespace {
const QString kU1 = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kU2 = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
const QString kU3 = QStringLiteral("0f0f0f0f-1234-5678-9abc-def012345678");

// QHash has no fixed order, so the entries are sorted; two equal tables then give the same string.
QString tableText(const QHash<QString, QString> &table)
{
    QStringList entries;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        entries << it.key() + QLatin1Char('=') + it.value();
    entries.sort();
    return entries.join(QLatin1Char(';'));
}
} // namespace

class ConsoleListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseConsoleList_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("table");
        // A label with a hyphen is entered twice, as SW-1 and SW1, so a device can be looked up
        // under both spellings.
        QTest::newRow("label and UUID on one line: with and without hyphens")
            << QStringLiteral("consoles> list\r\nTitle   Node  UUID\r\n=====\r\nCCNA_Lab_808  SW-1  %1\r\n").arg(kU1)
            << QStringLiteral("SW-1=%1;SW1=%1").arg(kU1);
        QTest::newRow("UUID two lines after the label")
            << QStringLiteral("CCNA_Lab_808  R2\r\n   serial0\r\n   %1\r\n").arg(kU2) << QStringLiteral("R2=%1").arg(kU2);
        // The UUID may stand up to three lines below its label. Here it is the fourth line after
        // R2, so it is taken to belong to something else.
        QTest::newRow("UUID four lines after the label is not taken")
            << QStringLiteral("R2\na\nb\nc\n%1\n").arg(kU2) << QString();
        QTest::newRow("lower-case label kept as written")
            << QStringLiteral("lab  sw-3  %1\n").arg(kU3) << QStringLiteral("sw-3=%1;sw3=%1").arg(kU3);
        // Each of these lines holds a good label and UUID, so only the rule that skips such lines
        // keeps the table empty.
        QTest::newRow("prompt, title and rule lines are skipped")
            << QStringLiteral("consoles> SW-1 %1\nTitle R1 %1\n=== R2 %1\n").arg(kU1) << QString();
        // The first R5 is six lines above the UUID and finds nothing, the second is one line above
        // it. Finding the line again by its text would land on the first and miss the UUID.
        QTest::newRow("a repeated line looks after itself")
            << QStringLiteral("R5\nx\ny\nz\nw\nR5\n%1\n").arg(kU1) << QStringLiteral("R5=%1").arg(kU1);
        // The first line fills both SW-1 and SW1; the second has no hyphen and replaces SW1 only,
        // so the two spellings end up with different UUIDs.
        QTest::newRow("a later pair replaces an earlier one")
            << QStringLiteral("SW-1 %1\nSW1 %2\n").arg(kU1, kU2) << QStringLiteral("SW-1=%1;SW1=%2").arg(kU1, kU2);
        QTest::newRow("label must stand alone") << QStringLiteral("XSW-1 %1\nR2D2 %1\n").arg(kU1) << QString();
    }
    void parseConsoleList()
    {
        QFETCH(QString, output);
        QFETCH(QString, table);
        QHash<QString, QString> recorded;
        // The leading :: is needed because the test method has the same name and would hide the
        // free function. Recording is part of the test: the parser returns pairs, and the table is
        // built from them.
        recordConsoles(recorded, ::parseConsoleList(output));
        QCOMPARE(tableText(recorded), table);
    }

    // Each label line is paired with the UUID after it, also where lines repeat (a device
    // listed twice, an empty title column).
    void pairs_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::vector<DiscoveredConsole>>("expected");
        const QString r1 = QStringLiteral("R1");
        // The last member is true when the UUID stands on the label's own line and false when it
        // was found further down.
        QTest::newRow("same line and adjacent marked")
            << QStringLiteral("SW-1 %1\nR2\n\n%2\n").arg(kU1, kU2)
            << std::vector<DiscoveredConsole>{{QStringLiteral("SW-1"), kU1, true}, {QStringLiteral("R2"), kU2, false}};
        QTest::newRow("repeated R1 lines")
            << QStringLiteral("   R1\n%1\n   R1\n%2\n").arg(kU1, kU2)
            << std::vector<DiscoveredConsole>{{r1, kU1, false}, {r1, kU2, false}};
        // 300 KB of label lines, each different, the UUIDs at the end: a search for each
        // line from the top would take a quadratic time.
        QString list;
        int n = 0;
        while (list.size() < 300 * 1024)
            list += QStringLiteral("lab_%1  R1  serial%1\n").arg(n++);
        // Only the last three label lines are within three lines of a UUID, and each takes the
        // first one it meets, so kU1 appears three times and kU2 not at all.
        QTest::newRow("300 KB list")
            << list + QStringLiteral("%1\n%2\n").arg(kU1, kU2)
            << std::vector<DiscoveredConsole>{{r1, kU1, false}, {r1, kU1, false}, {r1, kU1, false}};
    }
    void pairs()
    {
        QFETCH(QString, output);
        QFETCH(std::vector<DiscoveredConsole>, expected);
        QCOMPARE(::parseConsoleList(output), expected);
    }

    void commandBytes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("bytes");
        // Four ways to write the same escape key; each sends byte 0x1e twice, without a line end.
        QTest::newRow("ctrl-shift-6") << QStringLiteral("ctrl-shift-6") << QByteArray("\x1e\x1e");
        QTest::newRow("^6") << QStringLiteral("^6") << QByteArray("\x1e\x1e");
        QTest::newRow("^^") << QStringLiteral("^^") << QByteArray("\x1e\x1e");
        QTest::newRow("character 30") << QString(QChar(30)) << QByteArray("\x1e\x1e");
        QTest::newRow("^C") << QStringLiteral("^C") << QByteArray("\x03");
        QTest::newRow("^Z") << QStringLiteral("^Z") << QByteArray("\x1a");
        // A single space goes out bare, since a pager would take a line end as a further key; an
        // empty command is just the line end.
        QTest::newRow("space pages on") << QStringLiteral(" ") << QByteArray(" ");
        QTest::newRow("Return alone") << QString() << QByteArray("\r\n");
        QTest::newRow("a command line") << QStringLiteral("show run") << QByteArray("show run\r\n");
        QTest::newRow("UTF-8 text") << QStringLiteral("description 中") << QByteArray("description \xe4\xb8\xad\r\n");
        QTest::newRow("caret forms of the editing keys are text") << QStringLiteral("^U") << QByteArray("^U\r\n");
    }
    void commandBytes()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, bytes);
        QCOMPARE(consoleCommandBytes(command), bytes);
    }

    void streamKeepsEarlyOutputForTheFirstSubscriber()
    {
        ConsoleStream stream;
        stream.add(QStringLiteral("consoles> "));
        stream.add(QStringLiteral("attached"));
        QObject context;
        QStringList first, second;
        bool ended = false;
        // The first subscriber receives the two waiting chunks at once, still separate, and uses
        // them up, so the second one starts with the next chunk.
        auto a = stream.subscribe(&context, [&](const QString &chunk) { first << chunk; }, {}, [&] { ended = true; });
        auto b = stream.subscribe(&context, [&](const QString &chunk) { second << chunk; });
        stream.add(QStringLiteral("R1>"));
        // An error does not end the stream and does not mix with the text: neither list shows it,
        // and the end comes only with close(). What is added after that is dropped.
        stream.addError(QStringLiteral("read failed"));
        stream.close();
        stream.add(QStringLiteral("after the end"));
        QCOMPARE(first, (QStringList{QStringLiteral("consoles> "), QStringLiteral("attached"), QStringLiteral("R1>")}));
        QCOMPARE(second, QStringList{QStringLiteral("R1>")});
        QVERIFY(ended);
    }

    void streamEarlyOutputIsBounded()
    {
        ConsoleStream stream;
        stream.add(QString(ConsoleStream::EarlyLimit, QLatin1Char('a')));
        // The buffer is already full, so these seven characters push out the seven oldest: the
        // size stays at EarlyLimit and the newest text is kept.
        stream.add(QStringLiteral("prompt>"));
        stream.close();
        QString received;
        bool ended = false;
        // The stream is closed before anyone listens, yet a late subscriber still gets the kept
        // text and then the end.
        auto sub = stream.subscribe(nullptr, [&](const QString &chunk) { received += chunk; }, {}, [&] { ended = true; });
        QCOMPARE(received.size(), ConsoleStream::EarlyLimit);
        QVERIFY(received.endsWith(QStringLiteral("aprompt>")));
        QVERIFY(ended);
    }

    void streamStopsAtTheContext()
    {
        ConsoleStream stream;
        QStringList received;
        auto context = std::make_unique<QObject>();
        auto sub = stream.subscribe(context.get(), [&](const QString &chunk) { received << chunk; });
        stream.add(QStringLiteral("one"));
        // The subscription handle is still held here, so it is the end of the context object alone
        // that stops delivery.
        context.reset();
        stream.add(QStringLiteral("two"));
        QCOMPARE(received, QStringList{QStringLiteral("one")});
    }
};

SIMTRIAL_TEST_SUITE(ConsoleListTest);
#include "console_list_test.moc"
