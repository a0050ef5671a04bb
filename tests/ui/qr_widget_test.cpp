#include "core/ui/qr_widget.h"
#include "support/test_main.h"

#include <QTest>

namespace {
int darkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    }
    return count;
}
} // namespace

class QrWidgetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void symbolSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modules");
        QTest::newRow("short") << "hello" << 21;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("longer") << QString(100, QLatin1Char('x')) << 41;
        QTest::newRow("too long") << QString(5000, QLatin1Char('x')) << 0;
    }
    void symbolSize()
    {
        QFETCH(QString, text);
        QFETCH(int, modules);
        QrWidget qr(text);
        QCOMPARE(qr.moduleCount(), modules);
        const QImage image = qr.toImage(300);
        QCOMPARE(image.size(), QSize(300, 300));
        QCOMPARE(darkPixels(image) > 0, modules > 0);
    }

    void imageHasQuietZoneAndFinder()
    {
        QrWidget qr(QStringLiteral("https://example.com/join?code=AB12"));
        const int modules = qr.moduleCount();
        const int scale = 4;
        const int size = (modules + 8) * scale;
        const QImage image = qr.toImage(size);
        // Quiet zone: four white modules all round.
        for (int i = 0; i < size; ++i) {
            QCOMPARE(qGray(image.pixel(i, 2)), 255);
            QCOMPARE(qGray(image.pixel(2, i)), 255);
            QCOMPARE(qGray(image.pixel(i, size - 3)), 255);
            QCOMPARE(qGray(image.pixel(size - 3, i)), 255);
        }
        // Top-left finder: dark ring, light ring, dark centre.
        auto module = [&](int x, int y) { return qGray(image.pixel((4 + x) * scale + 1, (4 + y) * scale + 1)); };
        QCOMPARE(module(0, 0), 0);
        QCOMPARE(module(6, 0), 0);
        QCOMPARE(module(1, 1), 255);
        QCOMPARE(module(3, 3), 0);
        QCOMPARE(module(7, 7), 255);
    }

    void imageFollowsText()
    {
        QrWidget qr(QStringLiteral("ABC-123"));
        const QImage first = qr.toImage(200);
        QCOMPARE(qr.toImage(200), first);
        qr.setText(QStringLiteral("ABC-124"));
        QVERIFY(qr.toImage(200) != first);
        qr.setText(QStringLiteral("日本語"));
        QVERIFY(qr.moduleCount() > 0);
        // Smaller than one pixel per module still gives a picture of the asked size.
        const QImage tiny = qr.toImage(20);
        QCOMPARE(tiny.size(), QSize(20, 20));
        QVERIFY(darkPixels(tiny) > 0);
    }

    // The eyes take their colour; every other dark module stays black.
    void eyesTakeTheirOwnColour()
    {
        QrWidget qr(QStringLiteral("https://line.example/ti/g2/abc"));
        const QColor green(0x06, 0xc7, 0x55);
        qr.setEyeColor(green);
        const int modules = qr.moduleCount();
        const int scale = 4;
        const QImage image = qr.toImage((modules + 8) * scale);
        auto module = [&](int x, int y) { return QColor(image.pixel((4 + x) * scale + 1, (4 + y) * scale + 1)); };
        for (const QPoint eye : {QPoint(0, 0), QPoint(modules - 7, 0), QPoint(0, modules - 7)}) {
            QCOMPARE(module(eye.x(), eye.y()), green);
            QCOMPARE(module(eye.x() + 3, eye.y() + 3), green);
            QCOMPARE(module(eye.x() + 1, eye.y() + 1), QColor(Qt::white));
        }
        // Timing pattern between the top eyes: black.
        QCOMPARE(module(8, 6), QColor(Qt::black));
        // No fourth eye bottom right.
        for (int y = modules - 7; y < modules; ++y)
            for (int x = modules - 7; x < modules; ++x)
                QVERIFY(module(x, y) != green);
    }

    void paintsScaledToWidget()
    {
        QrWidget qr(QStringLiteral("hello"));
        qr.resize(310, 200);
        const QImage shot = qr.grab().toImage();
        QVERIFY(darkPixels(shot) > 0);
        // Centred square: the side strips stay untouched by modules.
        QCOMPARE(darkPixels(shot.copy(0, 0, 50, 200)), 0);
    }
};

SIMTRIAL_TEST_SUITE(QrWidgetTest);
#include "qr_widget_test.moc"
