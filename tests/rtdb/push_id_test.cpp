#include "core/clock.h"
#include "platform/realtime_database/push_id_generator.h"
#include "support/test_main.h"

#include <QTest>
#include <deque>

namespace {
// The service's time prefix: the time in base 64, most significant digit first.
QString timePrefix(qint64 t)
{
    QString out(8, QLatin1Char('-'));
    for (int i = 7; i >= 0; --i) {
        out[i] = QLatin1Char(PushIdGenerator::alphabet[t % 64]);
        t /= 64;
    }
    return out;
}
} // namespace

class PushIdTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shape()
    {
        ManualClock time(1700000000000);
        PushIdGenerator gen(&time);
        const QString id = gen.next();
        QCOMPARE(id.size(), 20);
        QCOMPARE(id.left(8), timePrefix(1700000000000));
        QCOMPARE(id.left(8), QStringLiteral("-NjEtLV-"));
        for (QChar c : id)
            QVERIFY(QByteArray(PushIdGenerator::alphabet).contains(char(c.unicode())));
    }

    void sameMillisecondCountsUp()
    {
        std::deque<quint32> randoms(12, 5);
        randoms[11] = 63;
        ManualClock time(42);
        PushIdGenerator gen(&time, [&] {
            const quint32 r = randoms.front();
            randoms.pop_front();
            return r;
        });
        const QString a = gen.next();
        const QString b = gen.next();
        QCOMPARE(a.mid(8), QStringLiteral("44444444444z"));
        QCOMPARE(b.mid(8), QStringLiteral("44444444445-")); // carry into the previous character
        QCOMPARE(a.left(8), b.left(8));
    }

    void keysSortInCreationOrder()
    {
        ManualClock time(1700000000000);
        PushIdGenerator gen(&time, [] { return quint32(62); });
        QStringList made;
        for (int i = 0; i < 500; ++i) {
            if (i % 7 == 6)
                time.advance(std::chrono::milliseconds(1));
            made << gen.next();
        }
        QStringList sorted = made;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, made);
        QCOMPARE(QSet<QString>(made.begin(), made.end()).size(), made.size());
    }

    void realRandomnessDiffers()
    {
        PushIdGenerator a, b;
        QVERIFY(a.next(1000).mid(8) != b.next(1000).mid(8));
    }
};

SIMTRIAL_TEST_SUITE(PushIdTest);
#include "push_id_test.moc"
