#include "core/http.h"
#include "support/test_main.h"

#include <QTest>

using Chunks = QList<QByteArray>;

namespace {

// All lines LineReader gives for these chunks, the finish() rest marked with "<end>".
QStringList readLines(const Chunks &chunks)
{
    LineReader reader;
    QStringList lines;
    for (const QByteArray &c : chunks)
        lines += reader.feed(c);
    if (auto rest = reader.finish())
        lines += QStringLiteral("<end>") + *rest;
    return lines;
}

// Every way of cutting text in two, and byte by byte.
QList<Chunks> cuts(const QByteArray &text)
{
    QList<Chunks> out;
    for (qsizetype i = 0; i <= text.size(); ++i)
        out.append({text.left(i), text.mid(i)});
    Chunks bytes;
    for (char c : text)
        bytes.append(QByteArray(1, c));
    out.append(bytes);
    return out;
}

QString describe(const std::vector<SseEvent> &events)
{
    QStringList parts;
    for (const SseEvent &e : events)
        parts.append(QStringLiteral("[%1|%2|%3]").arg(e.event, e.data, e.id));
    return parts.join(QString());
}

} // namespace

class StreamParsersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineReader_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("lf") << Chunks{"a\nb\n"} << QStringList{"a", "b"};
        QTest::newRow("crlf") << Chunks{"a\r\nb\r\n"} << QStringList{"a", "b"};
        QTest::newRow("crlf split between cr and lf") << Chunks{"a\r", "\nb\r\n"} << QStringList{"a", "b"};
        QTest::newRow("empty line after split crlf") << Chunks{"a\r\n\r", "\n"} << QStringList{"a", ""};
        QTest::newRow("lone cr") << Chunks{"a\rb\n"} << QStringList{"a", "b"};
        QTest::newRow("blank lines kept") << Chunks{"a\n\nb\n"} << QStringList{"a", "", "b"};
        QTest::newRow("split mid-line, rest at end") << Chunks{"hel", "lo\nwor", "ld"} << QStringList{"hello", "<end>world"};
        QTest::newRow("日 split into three chunks") << Chunks{"\xe6", "\x97", "\xa5\xe6\x9c\xac\n"}
                                                 << QStringList{QString::fromUtf8("日本")};
        QTest::newRow("日 split at the end") << Chunks{"x\n\xe6\x97", "\xa5"} << QStringList{"x", QString::fromUtf8("<end>日")};
        QTest::newRow("cr at chunk end then text") << Chunks{"a\r", "b"} << QStringList{"a", "<end>b"};
        QTest::newRow("nothing") << Chunks{"", ""} << QStringList{};
    }
    void lineReader()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, lines);
        QCOMPARE(readLines(chunks), lines);
    }

    void lineReaderIgnoresWhereChunksEnd()
    {
        const QByteArray text = "first\r\nsecond \xe6\x97\xa5\xe6\x9c\xac\n\r\nthird\rfourth \xf0\x9f\x98\x80\r\nlast";
        const QStringList expected = readLines({text});
        QCOMPARE(expected.size(), 6);
        QCOMPARE(expected[1], QString::fromUtf8("second 日本"));
        for (const Chunks &c : cuts(text))
            QCOMPARE(readLines(c), expected);
    }

    void sseEvents()
    {
        const QByteArray stream = "\xef\xbb\xbf: comment ignored\r\n"
                                  "event: put\r\n"
                                  "data: {\"path\":\"/\",\"data\":{\"a\":\"\xe6\x97\xa5\"}}\r\n"
                                  "\r\n"
                                  "id: 7\n"
                                  "data: line one\n"
                                  ": a comment between data lines\n"
                                  "data:  line two\n"
                                  "\n"
                                  "event: keep-alive\n"
                                  "data: null\n"
                                  "\n"
                                  "event: no-data-dropped\n"
                                  "\n"
                                  "retry: 1500\n"
                                  "unknown: field\n"
                                  "data\n"
                                  "\n"
                                  "event: unterminated\n"
                                  "data: never dispatched";
        const QString expected = QString::fromUtf8("[put|{\"path\":\"/\",\"data\":{\"a\":\"日\"}}|]"
                                                   "[message|line one\n line two|7]"
                                                   "[keep-alive|null|7]"
                                                   "[message||7]");
        for (const Chunks &c : cuts(stream)) {
            SseParser parser;
            std::vector<SseEvent> events;
            for (const QByteArray &chunk : c) {
                for (SseEvent &e : parser.feed(chunk))
                    events.push_back(std::move(e));
            }
            parser.finish();
            QCOMPARE(describe(events), expected);
            QCOMPARE(parser.retry(), std::optional<int>(1500));
            QCOMPARE(parser.lastEventId(), QStringLiteral("7"));
        }
    }

    void sseFromLines()
    {
        // Lines already cut by HttpStream::line feed the same parser.
        SseParser parser;
        QVERIFY(!parser.feedLine(u"data: a"));
        QVERIFY(!parser.feedLine(u"data: b"));
        const std::optional<SseEvent> event = parser.feedLine(u"");
        QVERIFY(event);
        QCOMPARE(event->data, QStringLiteral("a\nb"));
        QCOMPARE(event->event, QStringLiteral("message"));
    }

    void ndjson()
    {
        const QByteArray text = "{\"n\":1,\"s\":\"\xe6\x97\xa5\"}\r\n\n  \n[2.0]\n{\"last\":true}";
        for (const Chunks &c : cuts(text)) {
            NdjsonReader reader;
            std::vector<Json> values;
            for (const QByteArray &chunk : c) {
                for (Json &v : reader.feed(chunk))
                    values.push_back(std::move(v));
            }
            if (auto last = reader.finish())
                values.push_back(*last);
            QCOMPARE(values.size(), size_t(3));
            QCOMPARE(values[0]["s"].get<std::string>(), std::string("\xe6\x97\xa5"));
            QVERIFY(values[1][0].is_number_float());
            QCOMPARE(values[2]["last"], Json(true));
        }
    }

    void ndjsonBadLine()
    {
        NdjsonReader reader;
        QCOMPARE(reader.feed("{\"a\":1}\n\n").size(), size_t(1));
        try {
            reader.feed("{\"password\":\"pw1\" oops}\n");
            QFAIL("a bad line must throw");
        } catch (const FormatError &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("Invalid JSON on line 3 of the stream")), qPrintable(e.message()));
        }
    }
};

SIMTRIAL_TEST_SUITE(StreamParsersTest);
#include "stream_parsers_test.moc"
