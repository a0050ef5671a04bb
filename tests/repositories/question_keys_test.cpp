#include "core/errors.h"
#include "repositories/exam_paths.h"
#include "repositories/question_keys.h"
#include "support/test_main.h"

#include <QTest>
#include <algorithm>

class QuestionKeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dedupeAndOrder_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain form beats q form") << QStringList{"q7", "7", "q8"} << QStringList{"7", "q8"};
        QTest::newRow("plain form seen first stays") << QStringList{"7", "q7"} << QStringList{"7"};
        QTest::newRow("numbers by value, text after") << QStringList{"12", "q12", "abc", "3"}
                                                      << QStringList{"3", "12", "abc"};
        QTest::newRow("two q forms: first kept") << QStringList{"q5", "q05"} << QStringList{"q5"};
        QTest::newRow("leading zeros are one number") << QStringList{"007", "7"} << QStringList{"007"};
        QTest::newRow("texts without digits by text") << QStringList{"b", "B", "a"} << QStringList{"B", "a", "b"};
        QTest::newRow("numbers past 64 bits")
            << QStringList{"123456789012345678901234567890", "99999999999999999999", "2"}
            << QStringList{"2", "99999999999999999999", "123456789012345678901234567890"};
        QTest::newRow("zero") << QStringList{"q0", "x", "0"} << QStringList{"0", "x"};
        QTest::newRow("digits anywhere count") << QStringList{"a10b", "q9"} << QStringList{"q9", "a10b"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }
    void dedupeAndOrder()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, expected);
        QCOMPARE(QuestionKeys::dedupeAndOrder(keys), expected);
    }

    // Sorting must not depend on the input order: every permutation gives one result.
    void orderIsTotal()
    {
        QStringList keys{"q3", "abc", "10", "b2", "Z", "1a", "x"};
        std::sort(keys.begin(), keys.end());
        const QStringList first = QuestionKeys::dedupeAndOrder(keys);
        QCOMPARE(first, (QStringList{"1a", "b2", "q3", "10", "Z", "abc", "x"}));
        do {
            QCOMPARE(QuestionKeys::dedupeAndOrder(keys), first);
        } while (std::next_permutation(keys.begin(), keys.end()));
        for (const QString &a : keys) {
            QVERIFY(!QuestionKeys::less(a, a));
            for (const QString &b : keys)
                QVERIFY(a == b || QuestionKeys::less(a, b) != QuestionKeys::less(b, a));
        }
    }
};

class ExamPathsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void examIdRules_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("main bank") << "cisco-200-301" << true;
        QTest::newRow("unicode") << "examen-\u00e9t\u00e9 1" << true;
        QTest::newRow("reserved name in other case") << "Users" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("slash") << "cisco/200" << false;
        QTest::newRow("dot") << "cisco.200" << false;
        QTest::newRow("hash") << "a#b" << false;
        QTest::newRow("dollar") << "$exam" << false;
        QTest::newRow("open bracket") << "a[0" << false;
        QTest::newRow("close bracket") << "a]" << false;
        QTest::newRow("newline") << "a\nb" << false;
        QTest::newRow("delete char") << "a\x7f" << false;
        for (const QString &node : ExamPaths::reservedNodes())
            QTest::newRow(qPrintable(QStringLiteral("reserved ") + node)) << node << false;
    }
    void examIdRules()
    {
        QFETCH(QString, examId);
        QFETCH(bool, accepted);
        QCOMPARE(ExamPaths::examIdProblem(examId).isEmpty(), accepted);
        if (accepted) {
            ExamPaths::requireExamId(examId);
        } else {
            QVERIFY_THROWS_EXCEPTION(FormatError, ExamPaths::requireExamId(examId));
        }
    }

    void keysMayUseReservedNames()
    {
        ExamPaths::requireKey(QStringLiteral("users"), QStringLiteral("question key"));
        try {
            ExamPaths::requireKey(QStringLiteral("7/isApproved"), QStringLiteral("question key"));
            QFAIL("a key with a slash was accepted");
        } catch (const FormatError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Invalid question key \"7/isApproved\"")));
        }
    }

    void segmentsArePercentEncoded()
    {
        QCOMPARE(ExamPaths::urlSegment(QStringLiteral("my exam?&=%")), QStringLiteral("my%20exam%3F%26%3D%25"));
        QCOMPARE(ExamPaths::urlSegment(QStringLiteral("\u00e9")), QStringLiteral("%C3%A9"));
    }
};

SIMTRIAL_TEST_SUITE(QuestionKeysTest);
SIMTRIAL_TEST_SUITE(ExamPathsTest);

#include "question_keys_test.moc"
