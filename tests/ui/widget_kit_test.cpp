#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/widget_kit.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// The shared builders: texts shown as written, one line cut to its room but named in full.
class WidgetKitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void elidedLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("cut");
        QTest::newRow("fits") << QStringLiteral("Short") << 300 << false;
        QTest::newRow("too long") << QStringLiteral("A rather long title that cannot fit the room") << 80 << true;
        QTest::newRow("CJK too long") << QStringLiteral("考題智慧搜尋與篩選條件的完整標題文字") << 60 << true;
        QTest::newRow("empty") << QString() << 80 << false;
    }
    void elidedLabel()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(bool, cut);
        QWidget host;
        auto *label = new ElidedLabel(text, &host);
        label->setGeometry(0, 0, width, 24);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // What a test or a screen reader reads is the whole text; only the drawing is cut.
        QCOMPARE(label->text(), text);
        QCOMPARE(label->fullText(), text);
        QCOMPARE(label->toolTip(), text);
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), text);
        QCOMPARE(label->shownText() != text, cut);
        if (cut)
            QVERIFY(label->shownText().endsWith(QChar(0x2026)));
        QVERIFY(label->minimumSizeHint().width() <= 40);
    }

    void textsShownAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ampersand before a letter") << QStringLiteral("Check answer &explanation");
        QTest::newRow("spaced ampersand") << QStringLiteral("Feedback & Support");
        QTest::newRow("doubled already") << QStringLiteral("A && B");
        QTest::newRow("none") << QStringLiteral("Save");
    }
    void textsShownAsWritten()
    {
        QFETCH(QString, text);
        QDialog dialog;
        auto *box = new QDialogButtonBox(&dialog);
        QPushButton *button = dialogButton(box, QStringLiteral("b"), text, QDialogButtonBox::AcceptRole);
        // A lone "&" made a shortcut and vanished from the label.
        QVERIFY(button->shortcut().isEmpty());
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), text);
        QCOMPARE(button->objectName(), QStringLiteral("b"));
        QVERIFY(!button->autoDefault());
    }

    // A wrapped label measured at some widths, then changed, gives the height of what it
    // shows now, as a label made afresh with it does.
    void wrappedLabelFollowsChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("text") << QStringLiteral("text");
        QTest::newRow("font") << QStringLiteral("font");
        QTest::newRow("margin") << QStringLiteral("margin");
        QTest::newRow("indent") << QStringLiteral("indent");
        QTest::newRow("contents margins") << QStringLiteral("contents");
        QTest::newRow("style sheet") << QStringLiteral("style");
        QTest::newRow("no wrap") << QStringLiteral("wrap");
    }
    void wrappedLabelFollowsChanges()
    {
        QFETCH(QString, change);
        const QString before = QStringLiteral("📚 短");
        const QString after = QStringLiteral("📚 載入資料來源可啟用精準引文模式，AI 將以全能專家模式回答任何問題 ") + QString(40, QLatin1Char('x'));
        QWidget host;
        QLabel *label = plainLabel(before, &host);
        auto *fresh = new QLabel(&host);
        fresh->setTextFormat(Qt::PlainText);
        fresh->setWordWrap(true);
        fresh->setText(before);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QList<int> widths = {60, 120, 240, 60};
        for (const int width : widths)
            QCOMPARE(label->heightForWidth(width), fresh->heightForWidth(width));
        for (QLabel *each : {label, fresh}) {
            if (change == u"text")
                each->setText(after);
            if (change == u"font") {
                QFont font = each->font();
                font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() * 2 : 30);
                each->setFont(font);
            }
            if (change == u"margin")
                each->setMargin(20);
            if (change == u"indent")
                each->setIndent(40);
            if (change == u"contents")
                each->setContentsMargins(30, 0, 30, 0);
            if (change == u"style")
                each->setStyleSheet(QStringLiteral("font-size: 30px; padding: 0 25px;"));
            if (change == u"wrap")
                each->setWordWrap(false);
        }
        for (const int width : widths)
            QCOMPARE(label->heightForWidth(width), fresh->heightForWidth(width));
    }

    void iconButtonIsNamed()
    {
        QWidget host;
        QToolButton *button = iconButton(QStringLiteral("menu_button"), QStringLiteral("menu"), Qt::black,
                                         QStringLiteral("Menu & more"), &host);
        QCOMPARE(button->objectName(), QStringLiteral("menu_button"));
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("Menu & more"));
        QCOMPARE(access->role(), QAccessible::Button);
    }

    void monospaceIsFixed_data()
    {
        QTest::addColumn<bool>("courier");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("monospace") << false << 1.0;
        QTest::newRow("monospace, small") << false << 0.85;
        QTest::newRow("monospace, large") << false << 1.3;
        QTest::newRow("courier") << true << 1.0;
    }
    void monospaceIsFixed()
    {
        QFETCH(bool, courier);
        QFETCH(qreal, scale);
        const QFont font = courier ? WidgetText::courier(scale) : WidgetText::monospace(scale);
        const QFontMetricsF metrics(font);
        // Columns of code and terminal text line up only where every glyph is as wide.
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("i")), metrics.horizontalAdvance(QStringLiteral("W")));
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
        QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(QFontInfo(font).family()));
    }

    // The verdicts end in U+2705; without a colour emoji font it is an empty box.
    void checkMarkEmojiDraws()
    {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            QFont font = QApplication::font();
            font.setPixelSize(40);
            painter.setFont(font);
            painter.drawText(image.rect(), Qt::AlignCenter, QString(QChar(0x2705)));
        }
        // A missing glyph draws a grey box; the emoji is in colour.
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                coloured += image.pixelColor(x, y).hslSaturation() > 80;
        QVERIFY2(coloured > 50, "U+2705 drew no coloured check box: is fonts-noto-color-emoji installed?");
    }
};

SIMTRIAL_TEST_SUITE(WidgetKitTest);
#include "widget_kit_test.moc"
