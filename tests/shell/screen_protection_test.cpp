/*
 * Checks the screen protection state, the opacity table, the public IP lookup and the watermark
 * that draws on all three. The services keep their state process-wide, so a ShellState is built
 * before each test and destroyed after it. Tests then drive the static service calls and read back
 * values, console lines or the watermark's layout. The watermark gets a seeded random source, and
 * its rebuild counter shows which events make it draw new positions.
 */
#include "services/network_service.h"
#include "services/secure_screen_service.h"
#include "shell_test_util.h"
#include "support/console_capture.h"
#include "support/test_metatypes.h"
#include "support/fake_peer.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/enhanced_security_watermark.h"
#include "widgets/web_security_wrapper.h"

#include <QLabel>
#include <QTest>
#include <numbers>
#include <random>

using namespace std::chrono_literals;

namespace {
EnhancedSecurityWatermark::RandomSource seeded(unsigned seed)
{
    // The engine sits behind a shared pointer because the returned function can be copied: all
    // copies then advance one sequence instead of each replaying it from the start.
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

QList<QPointF> labelPositions(const EnhancedSecurityWatermark &watermark)
{
    // Only the top-left corners are compared. They carry the random offsets, so equal lists mean
    // the layout was not drawn anew.
    QList<QPointF> positions;
    for (const auto &label : watermark.layout().labels)
        positions << label.topLeft;
    return positions;
}
} // namespace

class ScreenProtectionTest : public QObject {
    Q_OBJECT
private:
    // Held by pointer so that init() and cleanup() can build and destroy it around a test, while
    // the test object itself lives for the whole suite.
    std::unique_ptr<ShellTest::ShellState> m_state;

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row too, so every row starts from the
    // reset state.
    void init() { m_state = std::make_unique<ShellTest::ShellState>(); }
    void cleanup() { m_state.reset(); }

    void protectionPrintsOncePerChange()
    {
        ConsoleCapture console;
        Test::waitFor(SecureScreenService::allowScreenshots());
        // Protection is off after the reset, so allowing screenshots changes nothing and must stay
        // silent.
        QVERIFY(console.lines().isEmpty());
        Test::waitFor(SecureScreenService::preventScreenshots());
        Test::waitFor(SecureScreenService::preventScreenshots());
        QVERIFY(SecureScreenService::isProtected());
        // Two calls, one line: the second preventScreenshots() finds protection already on.
        QCOMPARE(console.matching(QStringLiteral("Security Log:")).size(), 1);
        QVERIFY(console.matching(QStringLiteral("Security Log:")).first().contains(
            QStringLiteral("[Linux] Desktop protection enabled (detection mode)")));
        QCOMPARE(console.matching(QStringLiteral("✅ Screenshot protection enabled for Linux")).size(), 1);
        Test::waitFor(SecureScreenService::allowScreenshots());
        Test::waitFor(SecureScreenService::allowScreenshots());
        QVERIFY(!SecureScreenService::isProtected());
        QCOMPARE(console.matching(QStringLiteral("✅ Screenshot protection disabled for Linux")).size(), 1);
    }

    void channelMessages_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("obscured");
        QTest::addColumn<int>("printed");
        QTest::newRow("detected") << QStringList{QStringLiteral("overlayDetected")} << true << 1;
        // Expects 2 because the clearing message is printed with the same prefix as the alert, and
        // the prefix is what gets counted.
        QTest::newRow("cleared") << QStringList{QStringLiteral("overlayDetected"), QStringLiteral("overlayCleared")} << false << 2;
        // An unknown message neither prints nor resets the state: obscured stays true from the
        // first message.
        QTest::newRow("other") << QStringList{QStringLiteral("overlayDetected"), QStringLiteral("somethingElse")} << true << 1;
    }
    void channelMessages()
    {
        QFETCH(QStringList, messages);
        QFETCH(bool, obscured);
        QFETCH(int, printed);
        ConsoleCapture console;
        for (const QString &message : messages)
            SecureScreenService::handleChannelMessage(message);
        QCOMPARE(SecureScreenService::isScreenObscured().value(), std::optional<bool>(obscured));
        QCOMPARE(console.matching(QStringLiteral("🔒 Security Alert: Obscured screen overlay")).size(), printed);
    }

    void opacityUpdates_data()
    {
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<double>("desktop");
        QTest::addColumn<double>("ios");
        // Values are judged key by key. The text "0.3" is read as a number, while "x" is skipped
        // and leaves the built-in 0.25 for ios.
        QTest::newRow("text number, garbage skipped") << UserRole::guest << QByteArray(R"({"desktop": "0.3", "ios": "x"})") << 0.3 << 0.25;
        QTest::newRow("real number") << UserRole::guest << QByteArray(R"({"desktop": 0.5, "ios": null})") << 0.5 << 0.25;
        // The current role is still guest, so 0.9 goes into the viewer row and the guest's desktop
        // value stays 0.2.
        QTest::newRow("other role's row") << UserRole::viewer << QByteArray(R"({"desktop": "0.9"})") << 0.2 << 0.25;
        QTest::newRow("none") << UserRole::guest << QByteArray("null") << 0.2 << 0.25;
    }
    void opacityUpdates()
    {
        QFETCH(UserRole, role);
        QFETCH(QByteArray, values);
        QFETCH(double, desktop);
        QFETCH(double, ios);
        const Json parsed = parseJson(values);
        // The "null" row is turned into an absent value here, which must leave the table as it
        // was.
        SecureScreenService::updateRoleWatermarkOpacities(
            role, parsed.is_null() ? std::nullopt : std::optional<Json>(parsed));
        QCOMPARE(SecureScreenService::getWatermarkOpacity(), desktop);
        QCOMPARE(SecureScreenService::watermarkOpacities().value()->at("guest").at("ios").get<double>(), ios);
    }

    void opacityFallsBackToPointTwo()
    {
        // Admin is used because its built-in 0.05 differs from the fallback, so a result of 0.2
        // can't be the role's own value.
        SecureScreenService::currentUserRole().set(UserRole::admin);
        QCOMPARE(SecureScreenService::getWatermarkOpacity(), 0.05);
        Json table = SecureScreenService::builtInOpacities();
        table["admin"].erase("desktop");
        SecureScreenService::watermarkOpacities().set(table);
        QCOMPARE(SecureScreenService::getWatermarkOpacity(), 0.2);
        // First only the desktop key was missing, now the whole role is; both lookups must end at
        // 0.2.
        table.erase("admin");
        SecureScreenService::watermarkOpacities().set(table);
        QCOMPARE(SecureScreenService::getWatermarkOpacity(), 0.2);
    }

    void publicIpFromTheEchoService_data()
    {
        QTest::addColumn<int>("kind"); // 0: answer, 1: silence, 2: garbage
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        // The trailing newline of the body is expected in the result: the address is passed on as
        // received.
        QTest::newRow("200 body untrimmed") << 0 << 200 << QStringLiteral("203.0.113.7\n");
        QTest::newRow("500") << 0 << 500 << QStringLiteral("Unknown IP");
        // Status 0 is a filler here, since only kind 0 uses the column. Silence ends through the
        // short default deadline that ShellState gives the shared client.
        QTest::newRow("silence") << 1 << 0 << QStringLiteral("Unknown IP");
        QTest::newRow("garbage") << 2 << 0 << QStringLiteral("Unknown IP");
    }
    void publicIpFromTheEchoService()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, expected);
        FakePeer peer;
        const FakeResponse response = kind == 1   ? FakeResponse::silence()
                                      : kind == 2 ? FakeResponse::garbage()
                                                  : FakeResponse::text("203.0.113.7\n", status);
        peer.on("GET", QStringLiteral("/ip"), response);
        NetworkService::setPublicIpUrl(peer.url(QStringLiteral("/ip")).toString());
        QCOMPARE(Test::waitFor(NetworkService::getPublicIp()), expected);
        // The transport may retry an answer it could not read.
        QVERIFY(peer.requestCount() >= 1);
    }

    void noEchoAddressAsksNobody()
    {
        // ShellState set an empty address. The 100ms wait is shorter than the client's 500ms
        // deadline, so the answer can't come from a request that timed out.
        QCOMPARE(Test::waitFor(NetworkService::getPublicIp(), 100ms), QStringLiteral("Unknown IP"));
    }

    void gmtTimestamp()
    {
        // Single-digit month, day and time parts show that each is padded to two digits.
        ManualClock clock(QDateTime(QDate(2025, 3, 7), QTime(4, 5, 6), Qt::UTC));
        NetworkService::setClock(&clock);
        QCOMPARE(NetworkService::getGmtTimestamp(), QStringLiteral("2025-03-07 04:05:06 GMT"));
    }

    void watermarkLayout()
    {
        QWidget parent;
        parent.resize(800, 640);
        // The 8 and 4 are rows and columns, giving the 32 labels checked below. The parent owns
        // the watermark and deletes it.
        auto *watermark = new EnhancedSecurityWatermark(&parent, {QStringLiteral("ann@example.com"), std::nullopt, 9, 8, 4},
                                                        seeded(7));
        QCOMPARE(watermark->geometry(), parent.rect());
        QVERIFY(watermark->testAttribute(Qt::WA_TransparentForMouseEvents));
        const auto &layout = watermark->layout();
        QCOMPARE(int(layout.labels.size()), 32);
        QCOMPARE(int(layout.strokes.size()), 40);
        QCOMPARE(int(layout.marks.size()), 10);
        for (int i = 0; i < 32; ++i) {
            // Cells are 200 by 80 pixels and filled row by row: label 5 belongs at (200, 80) and
            // may sit up to 10 pixels away on either axis.
            const QPointF grid(800.0 / 4 * (i % 4), 640.0 / 8 * (i / 4));
            const QPointF offset = layout.labels[size_t(i)].topLeft - grid;
            QVERIFY2(std::abs(offset.x()) <= 10 && std::abs(offset.y()) <= 10, qPrintable(QString::number(i)));
            // Rotation is stored in radians. In degrees it must stay between -28.3 and -16.7, a
            // tilt of -22.5 with a small random part.
            const double degrees = layout.labels[size_t(i)].rotation * 180 / std::numbers::pi;
            QVERIFY(degrees > -22.5 - 5.8 && degrees < -22.5 + 5.8);
        }
        for (const QRectF &stroke : layout.strokes)
            QVERIFY(stroke.width() == 2 && stroke.height() < 50);
        // No IP echo configured: known at once, without a request.
        QCOMPARE(watermark->labelText().split(QLatin1Char('\n')).value(1), QStringLiteral("Unknown IP"));
        QVERIFY(watermark->labelText().endsWith(QStringLiteral(" GMT")));
    }

    void watermarkRebuildsOnlyWhenItsContentChanges()
    {
        QWidget parent;
        parent.resize(600, 400);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        auto *watermark = new EnhancedSecurityWatermark(&parent, {QStringLiteral("ann"), std::nullopt, 9, 8, 4}, seeded(3));
        watermark->show();
        auto *content = new QLabel(QStringLiteral("content"), &parent);
        content->show();
        QCoreApplication::processEvents();
        // Showing the widgets may already have caused rebuilds, so the count is taken after
        // pending events have run and later checks use only the difference.
        const int builds = watermark->rebuildCount();
        const QList<QPointF> before = labelPositions(*watermark);
        watermark->repaint();
        parent.repaint();
        // Painting must reuse the stored layout; drawing new random positions here would make the
        // labels jump at every repaint.
        QCOMPARE(watermark->rebuildCount(), builds);
        QCOMPARE(labelPositions(*watermark), before);
        // Added content does not cover the overlay.
        QCOMPARE(parent.children().last(), static_cast<QObject *>(watermark));

        SecureScreenService::currentUserRole().set(UserRole::pending);
        // A role change costs exactly one rebuild, which continues the random sequence and
        // therefore moves the labels.
        QCOMPARE(watermark->rebuildCount(), builds + 1);
        QVERIFY(labelPositions(*watermark) != before);
        QCOMPARE(watermark->labelOpacity(), 0.15);

        SecureScreenService::updateRoleWatermarkOpacities(UserRole::pending, Json{{"desktop", "7"}});
        QCOMPARE(watermark->rebuildCount(), builds + 2);
        // The text "7" is accepted as a number but limited to full opacity, 1.0.
        QCOMPARE(watermark->labelOpacity(), 1.0);

        parent.resize(900, 500);
        QCoreApplication::processEvents();
        QCOMPARE(watermark->geometry(), parent.rect());
        // Following the parent's new size also takes one rebuild, since the grid cells depend on
        // width and height.
        QCOMPARE(watermark->rebuildCount(), builds + 3);
    }

    void wrapperShowsOnlyItsChild()
    {
        auto *content = new QLabel(QStringLiteral("question"));
        // The wrapper becomes the label's parent and so deletes it when it leaves scope.
        WebSecurityWrapper wrapper(content);
        wrapper.resize(300, 200);
        wrapper.show();
        QCOMPARE(wrapper.child(), content);
        QCOMPARE(content->parentWidget(), &wrapper);
        // A count of 1 means the wrapper adds no overlay or other helper widget around its child.
        QCOMPARE(wrapper.findChildren<QWidget *>().size(), 1);
        QCOMPARE(content->geometry(), wrapper.rect());
    }
};

SIMTRIAL_TEST_SUITE(ScreenProtectionTest);
#include "screen_protection_test.moc"
