#include "core/ui/markdown_view.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
    QTemporaryDir m_dir;
    QString m_png;
    QByteArray m_pngBytes;

private Q_SLOTS:
    void initTestCase()
    {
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

    void imagesLoadNothing_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("file url") << QUrl::fromLocalFile(m_png).toString();
        QTest::newRow("absolute path") << m_png;
        QTest::newRow("relative path") << QStringLiteral("secret.png");
        QTest::newRow("data url") << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_pngBytes.toBase64());
        QTest::newRow("web") << QStringLiteral("http://127.0.0.1:9/x.png");
    }
    void imagesLoadNothing()
    {
        QFETCH(QString, source);
        const QString oldCurrent = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        MarkdownView view;
        view.document()->setBaseUrl(QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/')));
        view.setSearchPaths({m_dir.path()});
        view.resize(400, 300);
        view.setMarkdown(QStringLiteral("before ![x](%1) after").arg(source));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int painted = magentaPixels(view.viewport());
        const QVariant resource = view.document()->resource(QTextDocument::ImageResource, QUrl(source));
        QDir::setCurrent(oldCurrent);

        QCOMPARE(painted, 0);
        QVERIFY(!resource.isValid() || resource.toByteArray().isEmpty());
        QVERIFY(!view.loadResource(QTextDocument::ImageResource, QUrl(source)).isValid());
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
