#include "services/log_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"

#include <QRegularExpression>
#include <QTest>
#include <thread>

class LogServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineFormat_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("leading zeros") << QTime(9, 5, 3) << "x" << "[09:05:03] x";
        QTest::newRow("last second of the day") << QTime(23, 59, 59) << "y" << "[23:59:59] y";
        QTest::newRow("midnight") << QTime(0, 0, 0) << "z" << "[00:00:00] z";
        QTest::newRow("afternoon, 24-hour") << QTime(13, 7, 0) << "pm" << "[13:07:00] pm";
        QTest::newRow("emoji and tag") << QTime(10, 0, 1) << "🔄 [UpdateService] Current: "
                                       << "[10:00:01] 🔄 [UpdateService] Current: ";
        QTest::newRow("empty message") << QTime(1, 2, 3) << "" << "[01:02:03] ";
        QTest::newRow("percent signs kept") << QTime(1, 2, 3) << "%1 done 100%" << "[01:02:03] %1 done 100%";
    }
    void lineFormat()
    {
        QFETCH(QTime, time);
        QFETCH(QString, message);
        QFETCH(QString, line);
        LogCapture capture;
        capture.setTime(time);
        LogService::log(message);
        QCOMPARE(LogService::getLogs(), line);
        // Echoed to the console as the same line.
        QCOMPARE(capture.console(), QStringList{line});
    }

    void realClockStamp()
    {
        LogCapture capture;
        LogService::log(QStringLiteral("now"));
        static const QRegularExpression stamp(QStringLiteral(R"(^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] now$)"));
        QVERIFY2(stamp.match(LogService::getLogs()).hasMatch(), qPrintable(LogService::getLogs()));
    }

    void getLogsJoinsOldestFirst()
    {
        LogCapture capture;
        QCOMPARE(LogService::getLogs(), QString());
        QVERIFY(LogService::getLogs().isEmpty());
        capture.setTime(QTime(8, 0, 0));
        LogService::log(QStringLiteral("first"));
        capture.setTime(QTime(8, 0, 1));
        LogService::log(QStringLiteral("second\nwith a break"));
        LogService::log(QStringLiteral("third"));
        QCOMPARE(LogService::getLogs(),
                 QStringLiteral("[08:00:00] first\n[08:00:01] second\nwith a break\n[08:00:01] third"));
    }

    void clearLeavesOnlyLaterLines()
    {
        LogCapture capture;
        capture.setTime(QTime(12, 0, 0));
        LogService::log(QStringLiteral("a"));
        LogService::log(QStringLiteral("b"));
        LogService::clear();
        QCOMPARE(LogService::getLogs(), QString());
        LogService::log(QStringLiteral("c"));
        QCOMPARE(LogService::getLogs(), QStringLiteral("[12:00:00] c"));
        // The console saw everything, clear or not.
        QCOMPARE(capture.console().size(), 3);
    }

    void noLimit()
    {
        LogCapture capture;
        for (int i = 0; i < 20000; ++i)
            LogService::log(QString::number(i));
        const QStringList lines = LogService::lines();
        QCOMPARE(lines.size(), 20000);
        QVERIFY(lines.first().endsWith(QStringLiteral("] 0")));
    }

    // Sync work logs from its own threads: nothing is lost and each thread's lines
    // keep their order, in the list and on the console alike.
    void concurrentLogging()
    {
        LogCapture capture;
        constexpr int threads = 4, perThread = 500;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([t] {
                for (int i = 0; i < perThread; ++i)
                    LogService::log(QStringLiteral("t%1 %2").arg(t).arg(i));
            });
        for (auto &w : workers)
            w.join();
        const QStringList lines = LogService::lines();
        QCOMPARE(lines.size(), threads * perThread);
        QCOMPARE(capture.console(), lines);
        std::vector<int> next(threads, 0);
        for (const QString &line : lines) {
            const QStringList parts = line.section(QLatin1Char(' '), 1).split(QLatin1Char(' '));
            const int t = parts[0].mid(1).toInt();
            QCOMPARE(parts[1].toInt(), next[size_t(t)]++);
        }
    }
};

SIMTRIAL_TEST_SUITE(LogServiceTest);
#include "log_service_test.moc"
