/*
 * Builds QuestionExportView from a sample question and checks what it draws, either for one
 * ExportPart or for the whole page. Each test starts from the same question, changes just the
 * fields it cares about, and then looks up child widgets by object name, so those names are part
 * of what is tested. Table-driven tests write "absent" as -1 and turn it into an empty optional
 * before the view is built. The last test renders the page to an image and needs the Noto CJK
 * fonts installed.
 */
#include "core/ui/markdown_view.h"
#include "services/network_service.h"
#include "support/test_main.h"
#include "widgets/exam/image_canvas.h"
#include "widgets/exam/question_export_view.h"
#include "widgets/exam/safe_image_widget.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QTest>

namespace {

// The answer holds zero-based option indexes, so [0, 2] means OSPF and IS-IS. English text sits
// only in `explanation`, while Japanese and Traditional Chinese sit in `explanationTexts`;
// pieces() relies on that split and on there being no zh-CN entry.
Question exportQuestion()
{
    Question question;
    question.id = 812;
    question.examId = QStringLiteral("cisco-200-301");
    question.type = QuestionType::MULTIPLE_CHOICE;
    question.title = QStringLiteral("Which **two** protocols are link-state? 哪兩個？");
    question.options = QStringList{QStringLiteral("OSPF"), QStringLiteral("RIP"), QStringLiteral("IS-IS"), QStringLiteral("EIGRP")};
    question.correctAnswer = Json::array({0, 2});
    question.explanation = QStringLiteral("Both flood link-state adverts.");
    question.explanationTexts = Json{{"ja", "両方ともリンクステートです。"}, {"zh-TW", "兩者皆為鏈路狀態協定。"}};
    return question;
}

QString lines(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << QStringLiteral("line %1").arg(i);
    return out.join(QLatin1Char('\n'));
}

// QBuffer writes straight into `bytes`, so the PNG is complete there once save() returns. The
// result is bare base64 without a "data:" prefix.
QString pngBase64()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

class QuestionExportViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { NetworkService::setPublicIpUrl(QString()); }

    // Each row gives a stored answer as JSON text and the letters of the options that must count
    // as correct, in A to D order. An answer of an unusable shape marks nothing.
    void correctOptions_data()
    {
        QTest::addColumn<QString>("answer"); // JSON
        QTest::addColumn<QString>("marked");
        QTest::newRow("integer") << "2" << "C";
        QTest::newRow("list") << "[0, 3]" << "AD";
        QTest::newRow("list of decimal texts") << R"(["0", "2"])" << "AC";
        QTest::newRow("decimal text") << R"("1")" << "B";
        QTest::newRow("letter") << R"("b")" << "B";
        // The JSON value here is a string whose content is itself a list, so it has to be read a
        // second time: "[1, 3]" gives indexes 1 and 3, which are B and D.
        QTest::newRow("list held as text") << R"("[1, 3]")" << "BD";
        QTest::newRow("unknown letter") << R"("z")" << "";
        QTest::newRow("drag-and-drop map") << R"({"a": "t1"})" << "";
        QTest::newRow("no answer") << "null" << "";
        // A whole-valued real is not taken as an index: 2 marks C, but 2.0 marks nothing.
        QTest::newRow("real") << "2.0" << "";
    }
    void correctOptions()
    {
        QFETCH(QString, answer);
        QFETCH(QString, marked);
        Question question = exportQuestion();
        question.correctAnswer = Json::parse(answer.toStdString());
        // The letters are collected from the static isOptionCorrect(); the second half collects
        // them again from the drawn widgets. Both must agree with the row, so the rule and the
        // drawing cannot drift apart.
        QString got;
        for (int i = 0; i < 4; ++i)
            if (QuestionExportView::isOptionCorrect(question, i))
                got += QChar(u'A' + i);
        QCOMPARE(got, marked);

        QuestionExportView view(question, QStringLiteral("No redistribution"), {}, ExportPart::options);
        QString drawn;
        for (int i = 0; i < 4; ++i) {
            QWidget *option = view.findChild<QWidget *>(QStringLiteral("export_option_%1").arg(i));
            QVERIFY(option);
            if (option->property("correct").toBool())
                drawn += QChar(u'A' + i);
        }
        QCOMPARE(drawn, marked);
    }

    void slices_data()
    {
        QTest::addColumn<int>("first"); // -1: none
        QTest::addColumn<int>("end");   // -1: none
        QTest::addColumn<int>("lineCount"); // -1: nothing drawn
        QTest::addColumn<QString>("firstShown");
        QTest::newRow("slice 0") << 0 << 25 << 25 << "line 1";
        QTest::newRow("slice 1") << 25 << 50 << 25 << "line 26";
        // The end is cut to the text: 75 lies beyond 60 lines, so indexes 50 to 59 remain, ten
        // lines.
        QTest::newRow("slice 2") << 50 << 75 << 10 << "line 51";
        QTest::newRow("past the end") << 75 << 100 << -1 << "";
        QTest::newRow("end before first") << 30 << 10 << -1 << "";
        // A negative first counts as 0, so -5 to 2 draws indexes 0 and 1. The row uses -5 because
        // -1 is already the table's mark for "none".
        QTest::newRow("negative first") << -5 << 2 << 2 << "line 1";
        // A first line without an end does not slice at all; the full 60 lines are drawn from the
        // top.
        QTest::newRow("first line alone") << 50 << -1 << 60 << "line 1";
    }
    void slices()
    {
        QFETCH(int, first);
        QFETCH(int, end);
        QFETCH(int, lineCount);
        QFETCH(QString, firstShown);
        const std::optional<int> firstLine = first == -1 ? std::nullopt : std::optional(first);
        const std::optional<int> endLine = end == -1 ? std::nullopt : std::optional(end);
        Question question = exportQuestion();
        // The sample question still has its `explanation`, so seeing these lines also shows that
        // an "en" entry takes precedence over it.
        question.explanationTexts = Json{{"en", toStd(lines(60))}};
        // Slices of 25 lines split 60 lines into 25, 25 and 10, hence three.
        QCOMPARE(QuestionExportView::sliceCount(lines(60)), 3);
        QuestionExportView view(question, QString(), {}, ExportPart::explanationEn, firstLine, endLine);
        auto *text = view.findChild<MarkdownView *>(QStringLiteral("export_explanation_text"));
        // With nothing to draw, the named block still exists but measures 0 by 0 and has no text
        // child. The early return keeps the checks below from using a null `text`.
        if (lineCount < 0) {
            QVERIFY(!text);
            QCOMPARE(view.findChild<QWidget *>(QStringLiteral("export_explanation_en"))->size(), QSize(0, 0));
            return;
        }
        QVERIFY(text);
        const QStringList shown = text->markdownText().split(QLatin1Char('\n'));
        QCOMPARE(shown.size(), lineCount);
        QCOMPARE(shown.first(), firstShown);
    }

    // The pieces of one question; the English explanation falls back to `explanation`.
    void pieces()
    {
        Question question = exportQuestion();
        QuestionExportView header(question, QString(), {}, ExportPart::header);
        QCOMPARE(header.findChild<QLabel *>(QStringLiteral("export_question_number"))->text(), QStringLiteral("Question #812"));
        QCOMPARE(header.findChild<QLabel *>(QStringLiteral("export_type_badge"))->text(), QStringLiteral("MULTIPLE CHOICE"));
        QVERIFY(!header.findChild<QWidget *>(QStringLiteral("export_title")));
        // Until now the header showed the id, 812, because no question number was set; once there
        // is one, it is shown instead.
        question.questionNumber = 12;
        QuestionExportView numbered(question, QString(), {}, ExportPart::header);
        QCOMPARE(numbered.findChild<QLabel *>(QStringLiteral("export_question_number"))->text(), QStringLiteral("Question #12"));

        QuestionExportView english(question, QString(), {}, ExportPart::explanationEn);
        QCOMPARE(english.findChild<MarkdownView *>(QStringLiteral("export_explanation_text"))->markdownText(),
                 QStringLiteral("Both flood link-state adverts."));
        QuestionExportView japanese(question, QString(), {}, ExportPart::explanationJa);
        QVERIFY(japanese.findChild<MarkdownView *>(QStringLiteral("export_explanation_text")));
        // Only English falls back to `explanation`. The sample has no zh-CN entry, so this piece
        // stays without text.
        QuestionExportView simplified(question, QString(), {}, ExportPart::explanationZhCn);
        QVERIFY(!simplified.findChild<MarkdownView *>(QStringLiteral("export_explanation_text")));
        question.explanation.clear();
        QuestionExportView none(question, QString(), {}, ExportPart::explanationEn);
        QVERIFY(!none.findChild<MarkdownView *>(QStringLiteral("export_explanation_text")));
        // No images: the piece draws nothing.
        QuestionExportView noImages(question, QString(), {}, ExportPart::images);
        QVERIFY(!noImages.findChild<QWidget *>(QStringLiteral("export_images")));
    }

    // Prefetched data replaces the source; empty data draws from the source; data that
    // does not decode gets the placeholder.
    void images()
    {
        Question question = exportQuestion();
        question.images = QStringList{QStringLiteral("https://img.example/a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")};
        // The keys must equal the entries in `question.images`. The three cases are a decodable
        // PNG, an empty value, and data that is not an image.
        const QMap<QString, QString> data{{QStringLiteral("https://img.example/a.png"), pngBase64()},
                                          {QStringLiteral("b.png"), QString()},
                                          {QStringLiteral("c.png"), QStringLiteral("data:image/png;base64,AAAAAAAA")}};
        QuestionExportView view(question, QString(), data, ExportPart::images);
        const QList<SafeImageWidget *> shown = view.findChildren<SafeImageWidget *>();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[0]->source(), pngBase64());
        // An ImageCanvas as the raw image is the sign that the data decoded; the third picture
        // must lack one.
        QVERIFY(qobject_cast<ImageCanvas *>(shown[0]->rawImage()));
        QCOMPARE(shown[1]->source(), QStringLiteral("b.png"));
        QCOMPARE(shown[2]->source(), QStringLiteral("data:image/png;base64,AAAAAAAA"));
        QVERIFY(!qobject_cast<ImageCanvas *>(shown[2]->rawImage()));
        QVERIFY(shown[0]->isZoomable());
    }

    // The whole page renders off-screen at 800 pixels wide with CJK fonts.
    void allRendersOffscreen()
    {
        QVERIFY2(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK TC")), "fonts-noto-cjk is missing");
        QCOMPARE(QuestionExportView::fontFamilies(),
                 (QStringList{"Noto Sans CJK TC", "Noto Sans CJK JP", "sans-serif"}));
        // Leaving out the ExportPart argument asks for the whole page.
        QuestionExportView view(exportQuestion(), QStringLiteral("Redistribution without authorisation is prohibited"), {});
        const QImage image = view.toImage();
        QCOMPARE(image.width(), QuestionExportView::kWidth);
        QVERIFY(image.height() > 400);
        QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
        // QFontInfo reports the font that Qt really resolved, whereas QFont would only repeat the
        // requested family.
        const auto *option = view.findChild<QLabel *>(QStringLiteral("option_text"));
        QVERIFY(QFontInfo(option->font()).family().startsWith(QStringLiteral("Noto Sans CJK")));
        // There is no zh-CN block in this list because the sample question has no such text. On
        // failure the message names the missing piece.
        for (const char *piece : {"export_header", "export_title", "export_options", "export_explanation_en",
                                  "export_explanation_ja", "export_explanation_zh-TW"})
            QVERIFY2(view.findChild<QWidget *>(QLatin1String(piece)), piece);
        if (const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS"); !folder.isEmpty())
            image.save(folder + QStringLiteral("/export_all.png"));
    }
};

// The .moc include below supplies the meta-object code for the Q_OBJECT class in this .cpp;
// without it the slots could not be found or linked.
SIMTRIAL_TEST_SUITE(QuestionExportViewTest);
#include "question_export_view_test.moc"
