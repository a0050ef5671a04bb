#include "core/ui/markdown_view.h"
#include "core/ui/safe_text_document.h"
#include "support/hostile_text.h"
#include "support/test_main.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QToolTip>

namespace {
const QColor kMagenta(255, 0, 255);

bool anyFragment(const QTextDocument *doc, const std::function<bool(const QTextFragment &)> &test)
{
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().isValid() && test(it.fragment()))
                return true;
        }
    }
    return false;
}

int magentaPixels(QWidget *w)
{
    const QImage image = w->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == kMagenta ? 1 : 0;
    }
    return count;
}
} // namespace

class MarkdownViewTest : public QObject {
    Q_OBJECT
private:
    static QString table(int rows, int columns)
    {
        QString text = QStringLiteral("|") + QStringLiteral(" head |").repeated(columns) + QStringLiteral("\n|")
                       + QStringLiteral("---|").repeated(columns) + QStringLiteral("\n");
        for (int row = 0; row < rows; ++row)
            text += QStringLiteral("|") + QStringLiteral(" `show ip route %1` |").arg(row).repeated(columns) + QStringLiteral("\n");
        return text;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<HostileText> m_hostile;
    QString m_png;
    QByteArray m_pngBytes;

private Q_SLOTS:
    void initTestCase()
    {
        m_hostile = std::make_unique<HostileText>();
        QVERIFY(m_dir.isValid());
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(kMagenta);
        m_png = m_dir.filePath(QStringLiteral("secret.png"));
        QVERIFY(image.save(m_png));
        QBuffer buffer(&m_pngBytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }

    void rendersMarkdown()
    {
        MarkdownView view;
        view.setMarkdown(QStringLiteral("# Title\n\nSome **bold** and `code`.\n\n- one\n- two\n"));
        const QString plain = view.toPlainText();
        QVERIFY(plain.contains(QStringLiteral("Title")));
        QVERIFY(!plain.contains(QStringLiteral("**")));
        QVERIFY(anyFragment(view.document(), [](const QTextFragment &f) {
            return f.text() == QStringLiteral("bold") && f.charFormat().fontWeight() >= QFont::Bold;
        }));
        QVERIFY(view.textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void rawHtmlStaysText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("literal");
        QTest::newRow("span") << "a <b>x</b> b" << "<b>x</b>";
        QTest::newRow("block") << "<div style=\"color:red\">x</div>" << "<div style=\"color:red\">x</div>";
        QTest::newRow("image tag") << "see <img src=file:///etc/passwd>" << "<img src=file:///etc/passwd>";
        QTest::newRow("script") << "<script>alert(1)</script>" << "<script>alert(1)</script>";
    }
    void rawHtmlStaysText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, literal);
        MarkdownView view;
        view.setMarkdown(markdown);
        QVERIFY2(view.toPlainText().contains(literal), qPrintable(view.toPlainText()));
        QVERIFY(!anyFragment(view.document(), [](const QTextFragment &f) {
            return f.charFormat().fontWeight() >= QFont::Bold || f.charFormat().isImageFormat();
        }));
    }

    // Only a bounded data: PNG or JPEG is shown; any other picture is never read and
    // shows its alt text.
    void pictureRule_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("shown");
        QTest::newRow("file url") << QUrl::fromLocalFile(m_png).toString() << false;
        QTest::newRow("absolute path") << m_png << false;
        QTest::newRow("relative path") << QStringLiteral("secret.png") << false;
        QTest::newRow("bundled") << QStringLiteral("qrc:/assets/icon/app_icon.png") << false;
        QTest::newRow("data url") << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_pngBytes.toBase64()) << true;
        QTest::newRow("data url, GIF") << QStringLiteral("data:image/gif;base64,R0lGODlhAQABAAAAACw=") << false;
        QTest::newRow("web") << QStringLiteral("http://127.0.0.1:9/x.png") << false;
    }
    void pictureRule()
    {
        QFETCH(QString, source);
        QFETCH(bool, shown);
        const QString oldCurrent = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        MarkdownView view;
        view.setSearchPaths({m_dir.path()});
        view.resize(400, 300);
        view.setMarkdown(QStringLiteral("before ![secret](%1) after").arg(source));
        view.document()->setBaseUrl(QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/')));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int painted = magentaPixels(view.viewport());
        QDir::setCurrent(oldCurrent);

        QCOMPARE(painted > 0, shown);
        QCOMPARE(view.toPlainText().contains(QStringLiteral("secret")), !shown);
        QVERIFY(!view.loadResource(QTextDocument::ImageResource, QUrl(source)).isValid());
    }

    // Markdown Qt's own document copy crashed on, and more than one view lays out.
    void anyMarkdownShows_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("tableRows"); // -1: no table
        QTest::addColumn<bool>("cut");
        for (const char *list : {"1.", "-", "*", "+", "1)", "> -", "- [ ]"})
            QTest::newRow(list) << QString::fromLatin1(list) << -1 << false;
        QTest::newRow("500-row table") << table(500, 4) << 501 << false;
        QTest::newRow("1,500-row table") << table(1500, 4) << MarkdownView::maxTableBars / 5 - 1 << true;
        QTest::newRow("table 100 wide") << table(60, 100) << MarkdownView::maxTableBars / 101 - 1 << true;
        QString items;
        for (int i = 0; i < 5000; ++i)
            items += QStringLiteral("- item %1\n").arg(i);
        QTest::newRow("5,000 list items") << items << -1 << true;
        QTest::newRow("one long line") << QStringLiteral("word ").repeated(MarkdownView::maxCharacters / 5 + 2) << -1 << true;
        // The cut falls inside the pair.
        QTest::newRow("emoji at the cut") << QStringLiteral("ab ").repeated(MarkdownView::maxCharacters / 3) + QStringLiteral("😀 more")
                                           << -1 << true;
        QTest::newRow("one long word") << QString(SafeTextDocument::maxWordCharacters + 1, QLatin1Char('a')) << -1 << true;
    }
    void anyMarkdownShows()
    {
        QFETCH(QString, markdown);
        QFETCH(int, tableRows);
        QFETCH(bool, cut);
        MarkdownView view;
        view.setMeasuresNaturalWidth(true);
        view.resize(600, 400);
        view.setMarkdown(markdown);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.grab();
        QCOMPARE(view.markdownText(), markdown);
        QVERIFY(view.naturalWidth() >= 0);
        const QString shown = view.toPlainText();
        QCOMPARE(shown.endsWith(QStringLiteral("…")), cut);
        QVERIFY(shown.size() <= MarkdownView::maxCharacters + 3);
        QVERIFY(QStringView(shown).isValidUtf16());
        QList<QTextTable *> tables;
        for (QTextFrame *frame : view.document()->rootFrame()->childFrames()) {
            if (auto *found = qobject_cast<QTextTable *>(frame))
                tables << found;
        }
        QCOMPARE(tables.isEmpty() ? -1 : tables.first()->rows(), tableRows);
    }

    // Texts that try to make the view read a file or the network.
    void hostileTextLoadsNothing_data() { HostileText::addRows(); }
    void hostileTextLoadsNothing()
    {
        QFETCH(QString, text);
        MarkdownView view;
        view.resize(500, 300);
        view.setMarkdown(m_hostile->fill(text));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.grab();
        // Hovering a link shows its title as text.
        const QTextCursor link = view.document()->find(QStringLiteral("a"));
        if (!link.isNull() && !link.charFormat().toolTip().isEmpty()) {
            QTextCursor inside(view.document());
            inside.setPosition(link.selectionStart());
            const QPoint point = view.cursorRect(inside).center() + QPoint(2, 0);
            QHelpEvent hover(QEvent::ToolTip, point, view.viewport()->mapToGlobal(point));
            QApplication::sendEvent(view.viewport(), &hover);
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(HostileText::shownToolTip(QToolTip::text()), m_hostile->fill(QStringLiteral("<img src='{fifo}'>")));
            QToolTip::hideText();
        }
        if (text == QLatin1String("<b>x</b>"))
            QCOMPARE(view.toPlainText(), text);
        QTest::qWait(20);
        QCOMPARE(m_hostile->contacts(), 0);
    }

    void linkClickGoesToHandler()
    {
        MarkdownView view;
        QList<QUrl> opened;
        view.setLinkHandler([&opened](const QUrl &url) { opened.append(url); });
        view.resize(400, 200);
        view.setMarkdown(QStringLiteral("Read [the guide](https://example.com/guide?a=1) first."));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QTextCursor found = view.document()->find(QStringLiteral("the guide"));
        QVERIFY(!found.isNull());
        QTextCursor inside(view.document());
        inside.setPosition(found.selectionStart() + 3);
        const QPoint point = view.cursorRect(inside).center();
        QCOMPARE(view.anchorAt(point), QStringLiteral("https://example.com/guide?a=1"));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);

        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/guide?a=1"))});
        // The view itself went nowhere.
        QVERIFY(view.source().isEmpty());
        QVERIFY(view.toPlainText().contains(QStringLiteral("first.")));
    }
};

SIMTRIAL_TEST_SUITE(MarkdownViewTest);
#include "markdown_view_test.moc"
