#include "services/ai_text_extraction.h"
#include "support/test_main.h"

#include <QTest>

class AiTextExtractionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void extract_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("text"); // "<none>": no text at all
        const QString none = QStringLiteral("<none>");
        QTest::newRow("not a map") << "[1]" << none;
        QTest::newRow("no candidates") << R"({"promptFeedback":{}})" << none;
        QTest::newRow("empty candidates") << R"({"candidates":[]})" << none;
        QTest::newRow("candidate without content") << R"({"candidates":[{"finishReason":"SAFETY"}]})" << none;
        QTest::newRow("parts joined and trimmed")
            << R"({"candidates":[{"content":{"parts":[{"text":"  one"},{"text":"two  "}]}}]})" << "one\ntwo";
        QTest::newRow("reasoning and empty parts skipped")
            << R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":""},"x",{"text":"answer"}]}}]})"
            << "answer";
        QTest::newRow("only reasoning: last part")
            << R"({"candidates":[{"content":{"parts":[{"text":" a ","thought":true},{"text":" b ","thought":true}]}}]})" << "b";
        QTest::newRow("last part without text")
            << R"({"candidates":[{"content":{"parts":[{"text":"r","thought":true},{"inlineData":{}}]}}]})" << none;
        QTest::newRow("blank answer is an answer")
            << R"({"candidates":[{"content":{"parts":[{"text":"   "}]}}]})" << "";
        QTest::newRow("content map text") << R"({"candidates":[{"content":{"text":" m "}}]})" << "m";
        QTest::newRow("content map, empty parts") << R"({"candidates":[{"content":{"parts":[],"text":"t"}}]})" << "t";
        QTest::newRow("content list") << R"({"candidates":[{"content":[{"text":" l "},{"text":"z"}]}]})" << "l";
        QTest::newRow("first candidate only")
            << R"({"candidates":[{"content":{"parts":[{"text":"1"}]}},{"content":{"parts":[{"text":"2"}]}}]})" << "1";
    }
    void extract()
    {
        QFETCH(QString, response);
        QFETCH(QString, text);
        const QString got = extractTextFromCandidate(parseJson(response));
        if (text == QStringLiteral("<none>")) {
            QVERIFY2(got.isNull(), qPrintable(got));
        } else {
            QVERIFY(!got.isNull());
            QCOMPARE(got, text);
        }
    }
};

SIMTRIAL_TEST_SUITE(AiTextExtractionTest);
#include "ai_text_extraction_test.moc"
