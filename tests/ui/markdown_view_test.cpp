#include "core/ui/markdown_fixes.h"
#include "core/ui/markdown_view.h"
#include "core/ui/safe_text_document.h"
#include "support/hostile_text.h"
#include "support/model_markdown.h"
#include "support/test_main.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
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

// Markdown examples with the HTML they should give, as the Debian package
// golang-github-yuin-goldmark-dev ships them (scripts/deps installs it): CommonMark's
// own examples, and GitHub's tables.
const QString kExamples = QStringLiteral("/usr/share/gocode/src/github.com/yuin/goldmark");
const auto kViewFeatures = QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);

struct Example {
    QString name;
    QString markdown;
    QString html;
};

// The examples of one of the library's test files: a title, the Markdown and the HTML,
// each between dashed lines; examples with options of that library are left out.
QList<Example> libraryExamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Example> examples;
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString &chunk : text.split(QStringLiteral("//= = = = = = = = = = = = = = = = = = = = = = = =//"))) {
        const QStringList parts = chunk.split(QStringLiteral("//- - - - - - - - -//\n"));
        if (parts.size() != 3 || parts.first().contains(QStringLiteral("OPTIONS")))
            continue;
        examples.append({parts.first().trimmed(), parts.at(1), parts.at(2)});
    }
    return examples;
}

// The text of an HTML fragment as a reader sees it.
QString htmlText(QString html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    html.remove(tag);
    return html.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// Qt marks each character of code, in a span or a block; a block's format alone is no
// proof (the reader leaves a code block's format on the list items after it).
bool isCode(const QTextFragment &fragment)
{
    return fragment.charFormat().fontFixedPitch()
        || fragment.charFormat().fontFamilies().toStringList().contains(QStringLiteral("monospace"));
}

bool isCodeBlock(const QTextBlock &block)
{
    return block.blockFormat().hasProperty(QTextFormat::BlockCodeLanguage)
        || block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
}

QStringList codeTexts(const QTextDocument *doc)
{
    QStringList texts;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().isValid() && isCode(it.fragment()))
                texts << it.fragment().text();
        }
    }
    return texts;
}

// Whether the source has a "**" or "__" with punctuation on one side and a letter on the
// other, where the flanking rule may leave it or pair it against its sense.
bool hasDoubtfulMarker(const QString &source)
{
    static const QRegularExpression run(QStringLiteral("(?<![*_\\\\])(\\*\\*|__)(?![*_])"));
    const auto punctuation = [](QChar c) { return c.isPunct() || c.isSymbol(); };
    for (auto match = run.globalMatch(source); match.hasNext();) {
        const auto found = match.next();
        const qsizetype at = found.capturedStart();
        if (at == 0 || found.capturedEnd() >= source.size())
            continue;
        const QChar before = source.at(at - 1);
        const QChar after = source.at(found.capturedEnd());
        if (!before.isSpace() && !after.isSpace() && punctuation(before) != punctuation(after))
            return true;
    }
    return false;
}

// Whether Qt's reading left text a fix is for: markers or a comment outside code, in a
// table a <br> or a "\|" in code, and text in a block formatted as code.
bool leavesFixes(const QTextDocument *doc)
{
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const bool table = QTextCursor(block).currentTable() != nullptr;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString text = it.fragment().text();
            if (isCodeBlock(block) && !isCode(it.fragment()))
                return true;
            if (isCode(it.fragment())) {
                if (table && text.contains(QStringLiteral("\\|")))
                    return true;
                continue;
            }
            for (const char *mark : {"**", "__", "<!--"}) {
                if (text.contains(QLatin1String(mark)))
                    return true;
            }
            if (table && text.contains(QStringLiteral("<br"), Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

// Whether `after` is `before` without some emphasis markers, white space and comments.
bool onlyMarkersAndCommentsGone(const QString &before, const QString &after)
{
    qsizetype j = 0;
    for (qsizetype i = 0; i < before.size();) {
        if (j < after.size() && before.at(i) == after.at(j)) {
            ++i;
            ++j;
        } else if (QStringView(before).sliced(i).startsWith(u"<!--")) {
            const qsizetype end = before.indexOf(QStringLiteral("-->"), i + 2);
            if (end < 0)
                return false;
            i = end + 3;
        } else if (before.at(i) == u'*' || before.at(i) == u'_' || before.at(i).isSpace()) {
            ++i;
        } else {
            return false;
        }
    }
    return j == after.size();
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

    // Answers as models write them: the text a reader sees and what of it is bold.
    void modelMarkdown_data() { ModelMarkdown::addRows(); }
    void modelMarkdown()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, plain);
        QFETCH(QStringList, bold);
        MarkdownView view;
        view.setMarkdown(markdown);
        QCOMPARE(view.toPlainText(), plain);
        QCOMPARE(ModelMarkdown::boldRuns(view.document()), bold);
        // Only code keeps its lines unbroken: text wraps.
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY2(!block.blockFormat().nonBreakableLines() || isCode(it.fragment()), qPrintable(block.text()));
        }
        // A break in a cell stays in its cell.
        if (markdown.contains(QStringLiteral("<br>")) && markdown.startsWith(u'|')) {
            const QList<QTextFrame *> frames = view.document()->rootFrame()->childFrames();
            const QTextTable *table = frames.isEmpty() ? nullptr : qobject_cast<QTextTable *>(frames.first());
            QVERIFY(table);
            QCOMPARE(table->columns(), 2);
            QVERIFY(table->cellAt(1, 1).firstCursorPosition().block().text().contains(QChar::LineSeparator));
        }
    }

    // CommonMark's own examples: where Qt's reading leaves nothing to fix and no marker
    // stands between punctuation and a letter, the document is exactly Qt's; elsewhere only
    // markers and comments go, and code stays as read. Comments go where the reference has
    // them (an HTML block over blank lines, one inline over a line break) and nowhere else
    // ("--" inside, "<!-->", an indented one that is code).
    void commonMarkExamples()
    {
        QFile file(kExamples + QStringLiteral("/_test/spec.json"));
        QVERIFY2(file.open(QIODevice::ReadOnly), "install golang-github-yuin-goldmark-dev (scripts/deps)");
        const QJsonArray examples = QJsonDocument::fromJson(file.readAll()).array();
        QVERIFY(!examples.isEmpty());
        for (const QJsonValue &value : examples) {
            const QString markdown = value.toObject().value(QStringLiteral("markdown")).toString();
            const QByteArray example = "example " + QByteArray::number(value.toObject().value(QStringLiteral("example")).toInt());
            QTextDocument read;
            read.setMarkdown(markdown, kViewFeatures);
            QTextDocument fixed;
            fixed.setMarkdown(markdown, kViewFeatures);
            MarkdownFixes::apply(fixed, markdown, kViewFeatures);
            // Comments as CommonMark has them: the reference shows each "<!--" and "-->"
            // that opens or closes none as text, and the view shows no other.
            const QString html = value.toObject().value(QStringLiteral("html")).toString();
            const QString shown = fixed.toPlainText();
            QVERIFY2(shown.count(QStringLiteral("<!--")) == html.count(QStringLiteral("&lt;!--"))
                         && shown.count(QStringLiteral("-->")) == html.count(QStringLiteral("--&gt;")),
                     qPrintable(example + ": " + shown));
            if (!leavesFixes(&read) && !hasDoubtfulMarker(markdown)) {
                QVERIFY2(fixed.toHtml() == read.toHtml(), example.constData());
                continue;
            }
            QVERIFY2(codeTexts(&fixed) == codeTexts(&read), example.constData());
            QVERIFY2(onlyMarkersAndCommentsGone(read.toPlainText(), fixed.toPlainText()),
                     qPrintable(example + ": " + fixed.toPlainText()));
        }
    }

    // GitHub's table examples: code in the view's cells reads as in the reference HTML,
    // a pipe escaped inside it included.
    void tableExamples()
    {
        const QList<Example> examples = libraryExamples(kExamples + QStringLiteral("/extension/_test/table.txt"));
        QVERIFY2(!examples.isEmpty(), "install golang-github-yuin-goldmark-dev (scripts/deps)");
        static const QRegularExpression code(QStringLiteral("<code>(.*?)</code>"));
        for (const Example &example : examples) {
            QStringList expected;
            for (auto match = code.globalMatch(example.html); match.hasNext();)
                expected << htmlText(match.next().captured(1));
            MarkdownView view;
            view.setMarkdown(example.markdown);
            QVERIFY2(codeTexts(view.document()) == expected,
                     qPrintable(example.name + QStringLiteral(": ") + codeTexts(view.document()).join(u' ')));
        }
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
