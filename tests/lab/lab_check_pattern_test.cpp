#include "features/lab/models/practical_lab_question.h"
#include "support/log_capture.h"
#include "support/test_main.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

namespace {

// Set in the child run that repeats the table with the regular-expression JIT off.
const char *const kJitVariable = "QT_ENABLE_REGEXP_JIT";

// Device output of about size bytes ("show ip interface brief" rows), ending in tail.
QString deviceOutput(int size, const QString &tail)
{
    const QString row = QStringLiteral("GigabitEthernet0/%1     192.168.1.1     YES manual up                    up\r\n");
    QString out;
    out.reserve(size + row.size() + tail.size());
    for (int i = 0; out.size() + tail.size() < size; ++i)
        out += row.arg(i % 4);
    out.truncate(qMax(0, size - int(tail.size())));
    return out + tail;
}

} // namespace

// Check patterns come with question data and run on whole console outputs: the verdict
// must not depend on the output's length or on PCRE's JIT.
class LabCheckPatternTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verdicts_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("verdict");
        // Repeated groups run out of the JIT's stack past some 20 KB.
        const QStringList patterns{QStringLiteral("[\\s\\S]*end"), QStringLiteral("[^]*end"),
                                   QStringLiteral("[10\\S\\s]*end"), QStringLiteral("[^\\S]*end"),
                                   QStringLiteral("[\\S\\w]*end"), QStringLiteral("(?:.|\\s)*?end"),
                                   QStringLiteral("(.|\\n|\\r)*?end"), QStringLiteral("(?:.|\\s)*end")};
        for (const int size : {250, 24 * 1024, 100 * 1024}) {
            const QString ending = deviceOutput(size, QStringLiteral("\r\nend"));
            const QString prompt = deviceOutput(size, QStringLiteral("\r\nR1#"));
            for (const QString &pattern : patterns) {
                QTest::addRow("%s, %d B, ends in end", qPrintable(pattern), size) << pattern << ending << true;
                QTest::addRow("%s, %d B, ends in a prompt", qPrintable(pattern), size) << pattern << prompt << false;
            }
            QTest::addRow("anchored, %d B", size) << QStringLiteral("^[\\s\\S]*END$") << ending << true;
            QTest::addRow("dot stays on its line, %d B", size) << QStringLiteral("^.*end") << ending << false;
        }
    }
    void verdicts()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, output);
        QFETCH(bool, verdict);
        LogCapture log;
        QCOMPARE(LabCheckPattern(pattern).hasMatch(output), verdict);
        QVERIFY2(log.console().isEmpty(), qPrintable(log.console().join(u'\n')));
    }

    // A pattern that backtracks without end spends its budget and counts as no match,
    // with a console line, instead of holding the window.
    void budgetSpent()
    {
        LogCapture log;
        QVERIFY(!LabCheckPattern(QStringLiteral("(x+x+)+[yz]")).hasMatch(QString(40, u'x')));
        QCOMPARE(log.console().size(), 1);
        QVERIFY2(log.console().first().contains(QStringLiteral("counted as no match")), qPrintable(log.console().first()));
        QVERIFY(LabCheckPattern(QStringLiteral("(x+x+)+[yz]")).hasMatch(QString(40, u'x') + u'y'));
    }

    // Qt reads the JIT switch once per process, so the table runs again in a child.
    void verdictsWithoutJit()
    {
        if (qEnvironmentVariableIsSet(kJitVariable))
            QSKIP("this is the run without JIT");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kJitVariable), QStringLiteral("0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-suite"), QStringLiteral("LabCheckPatternTest"), QStringLiteral("verdicts")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray log = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, log.right(2000).constData());
        QVERIFY(log.contains("Totals:"));
    }
};

SIMTRIAL_TEST_SUITE(LabCheckPatternTest);
#include "lab_check_pattern_test.moc"
