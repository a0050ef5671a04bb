/*
 * Checks the building blocks of the export without any screen: page text, escaping, the choice of
 * explanations, the capture plan, file names and who may export. Nearly all are plain calls whose
 * result is compared at once, many of them fed by rows from a matching _data method. Only the
 * image gathering is asynchronous; it runs against a loopback peer through a service passed in
 * directly, so the shared service instance is left alone. The questions come from the common
 * fixture or start out empty with just the fields a test needs.
 */
#include "export_test_util.h"

#include "core/errors.h"
#include "services/mongodb_worker_service.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/exam/question_html_export.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The letters of the options a pure page marks correct.
QString markedLetters(const QString &page)
{
    // Relies on the label following directly after the opening tag of a correct option. If the
    // page's markup changes here, no letters are found, and only the rows that expect some will
    // notice.
    static const QRegularExpression marked(QStringLiteral("<div class=\"option correct\"><div class=\"label\">(.)</div>"));
    QString letters;
    for (auto it = marked.globalMatch(page); it.hasNext();)
        letters += it.next().captured(1);
    return letters;
}

// Reduces a plan to its keys in plan order, so a failed comparison prints readable names.
QStringList keysOf(const QList<ExportPartRequest> &plan)
{
    QStringList keys;
    for (const ExportPartRequest &request : plan)
        keys.append(request.key);
    return keys;
}

} // namespace

// The pages as text, the choices the export makes, and its image gathering through a
// loopback worker.
class HtmlExportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void purePageMatchesGolden()
    {
        // Only the first of the fixture's two images gets data, so the golden page covers an image
        // that is written and one that is not.
        const QMap<QString, QString> images{{QStringLiteral("https://img.example/a.png"), QStringLiteral("iVBORw0KGgo=")}};
        // The last argument is a constant and has to stay the one the golden page was made with,
        // since the comparison allows no difference at all.
        const QString page = QuestionHtmlExport::buildPurePage(ExportTest::fixtureQuestion(), images, 2026);
        QFile golden(QStringLiteral(":/golden/pure_page.html"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(page, QString::fromUtf8(golden.readAll()));
    }

    void escapesOutsideText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("ampersand") << "R1 & R2" << "R1 &amp; R2";
        QTest::newRow("tag") << "<script>x</script>" << "&lt;script&gt;x&lt;/script&gt;";
        QTest::newRow("apostrophe") << "it's" << "it&#39;s";
        QTest::newRow("quote") << "say \"hi\"" << "say &quot;hi&quot;";
        // Text that looks escaped already is escaped again, so the reader sees exactly what the
        // question holds: "&amp;" is shown as those five characters.
        QTest::newRow("already a reference") << "&amp;" << "&amp;amp;";
        // Neither kind of line break is changed or turned into a tag.
        QTest::newRow("line breaks stay") << "a\nb\r\nc" << "a\nb\r\nc";
        QTest::newRow("cjk") << "日本語" << "日本語";
        QTest::newRow("empty") << "" << "";
    }
    void escapesOutsideText()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(QuestionHtmlExport::escape(text), escaped);
    }

    // Every text from the question lands escaped: no markup of its own in the page.
    void questionTextNeverBecomesMarkup()
    {
        Question question = ExportTest::fixtureQuestion();
        // Tries to close the surrounding element, open a tag with a handler and end an attribute,
        // all in one text.
        const QString hostile = QStringLiteral("</div><img src=x onerror='alert(1)'>\"");
        question.title = hostile;
        question.options = QStringList{hostile};
        question.explanationTexts = Json{{"en", toStd(hostile)}, {"ja", toStd(hostile)}};
        // The image map is empty, so the page writes no pictures of its own although the fixture
        // lists two. Only then does finding an image tag point to the question's text.
        const QString page = QuestionHtmlExport::buildPurePage(question, {}, 2026);
        QVERIFY(!page.contains(QLatin1String("<img")));
        QVERIFY(!page.contains(QLatin1String("onerror='")));
        // One copy each from the title, the single option, the English and the Japanese
        // explanation makes 4. The count also shows that none of them was dropped instead of
        // escaped.
        QCOMPARE(page.count(QLatin1String("&lt;/div&gt;&lt;img src=x onerror=&#39;alert(1)&#39;&gt;&quot;")), 4);
    }

    void marksCorrectOptions_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("letters");
        // Answers are written as JSON text. A number is an index from 0, so 2 is the third option,
        // C.
        QTest::newRow("integer") << "2" << "C";
        QTest::newRow("list of integers") << "[0, 3]" << "AD";
        QTest::newRow("list of texts") << R"(["0", "2"])" << "AC";
        // A text holding digits is read as an index as well, so "1" is B; a letter names the
        // option itself, in either case.
        QTest::newRow("number as text") << R"("1")" << "B";
        QTest::newRow("letter, lower case") << R"("b")" << "B";
        // A map marks nothing, just like a missing answer, and the page is still built.
        QTest::newRow("map") << R"({"0": "A"})" << "";
        QTest::newRow("none") << "null" << "";
    }
    void marksCorrectOptions()
    {
        QFETCH(QString, answer);
        QFETCH(QString, letters);
        Question question = ExportTest::fixtureQuestion();
        // Four options are needed for the row that expects D, the option at index 3.
        question.options = QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        question.correctAnswer = parseJson(answer);
        QCOMPARE(markedLetters(QuestionHtmlExport::buildPurePage(question, {}, 2026)), letters);
    }

    void imagesNeedData()
    {
        Question question = ExportTest::fixtureQuestion();
        question.images = QStringList{QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3")};
        // u2 has no data, u3 has data that is no Base64: neither is written.
        const QMap<QString, QString> data{{QStringLiteral("u1"), QStringLiteral("QUJD")},
                                          {QStringLiteral("u3"), QStringLiteral("\"><script>")}};
        const QString page = QuestionHtmlExport::buildPurePage(question, data, 2026);
        // Three images are listed but only u1 has usable data, so there is a single tag.
        QCOMPARE(page.count(QLatin1String("<img ")), 1);
        QVERIFY(page.contains(QLatin1String("<img src=\"data:image/png;base64,QUJD\">")));

        // The data alone must not bring pictures in: with no image list on the question the map is
        // ignored.
        question.images.reset();
        QVERIFY(!QuestionHtmlExport::buildPurePage(question, data, 2026).contains(QLatin1String("<img")));
    }

    void englishExplanationChoice_data()
    {
        QTest::addColumn<QString>("texts");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("en entry") << R"({"en": "E"})" << "plain" << QStringList{"en"};
        // A missing English entry falls back to the plain explanation, which is then shown under
        // the code en.
        QTest::newRow("no en entry: the explanation") << R"({"ja": "J"})" << "plain" << QStringList{"en", "ja"};
        // An entry that is present but empty wins over the plain explanation, so no English is
        // shown. This is the difference from the row above.
        QTest::newRow("empty en entry: none") << R"({"en": "", "ja": "J"})" << "plain" << QStringList{"ja"};
        // Texts made only of blanks and line breaks count as empty.
        QTest::newRow("blank texts") << R"({"en": " \n ", "zh-TW": "  "})" << "" << QStringList{};
        QTest::newRow("no map") << "null" << "" << QStringList{};
        // The expected order is fixed: it is neither the order written in this row nor the
        // alphabetical one, which would put zh-CN before zh-TW.
        QTest::newRow("all, in order") << R"({"zh-CN": "C", "zh-TW": "T", "ja": "J", "en": "E"})" << ""
                                       << QStringList{"en", "ja", "zh-TW", "zh-CN"};
    }
    void englishExplanationChoice()
    {
        QFETCH(QString, texts);
        QFETCH(QString, plain);
        QFETCH(QStringList, codes);
        Question question;
        question.explanation = plain;
        question.explanationTexts = parseJson(texts);
        QStringList shown;
        for (const ExportExplanation &explanation : QuestionHtmlExport::explanations(question))
            shown.append(explanation.code);
        QCOMPARE(shown, codes);
        // The page must show as many boxes as there are explanations, so that explanations() and
        // the page builder cannot drift apart.
        const QString page = QuestionHtmlExport::buildPurePage(question, {}, 2026);
        QCOMPARE(int(page.count(QLatin1String("class=\"explanation-box\""))), int(codes.size()));
    }

    void chunking_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("chunks");
        QTest::newRow("1 line") << 1 << 1;
        QTest::newRow("25 lines") << 25 << 1;
        // The limit is 25 lines: one line more starts a second chunk, and 60 lines need three.
        QTest::newRow("26 lines") << 26 << 2;
        QTest::newRow("50 lines") << 50 << 2;
        QTest::newRow("60 lines") << 60 << 3;
    }
    void chunking()
    {
        QFETCH(int, lines);
        QFETCH(int, chunks);
        QCOMPARE(QuestionHtmlExport::chunkCount(ExportTest::lines(lines)), chunks);
        Question question;
        question.explanation = ExportTest::lines(lines);
        const QList<ExportPartRequest> plan = QuestionHtmlExport::capturePlan(question);
        // The 3 are header, title and options. This question has no images, which would add a
        // part.
        QCOMPARE(plan.size(), 3 + chunks);
        const ExportPartRequest &last = plan.last();
        QCOMPARE(last.key, QStringLiteral("exp_en_%1").arg(chunks - 1));
        QVERIFY(last.part == ExportPart::explanationEn);
        QCOMPARE(last.firstLine.value_or(-1), 25 * (chunks - 1));
        QCOMPARE(last.endLine.value_or(-1), 25 * chunks);
        // Blank text gives no chunk at all rather than one empty picture.
        QCOMPARE(QuestionHtmlExport::chunkCount(QStringLiteral(" \n\t")), 0);
    }

    void capturePlanOrder()
    {
        Question question;
        question.explanation = ExportTest::lines(26);
        // There is no English entry, so the 26 lines of the plain explanation are used and give
        // two parts ahead of the other languages.
        question.explanationTexts = Json{{"zh-CN", "简体"}, {"ja", "日本語"}};
        QCOMPARE(keysOf(QuestionHtmlExport::capturePlan(question)),
                 (QStringList{"header", "title", "options", "exp_en_0", "exp_en_1", "exp_ja_0", "exp_zhcn_0"}));
        // With an image the new part goes between title and options; the rest of the plan is not
        // compared again.
        question.images = QStringList{QStringLiteral("https://img.example/a.png")};
        QCOMPARE(keysOf(QuestionHtmlExport::capturePlan(question)).mid(0, 4),
                 (QStringList{"header", "title", "images", "options"}));
        // An empty list must act like no list, otherwise a part with nothing in it would be
        // captured.
        question.images = QStringList{};
        QVERIFY(!keysOf(QuestionHtmlExport::capturePlan(question)).contains(QStringLiteral("images")));
    }

    void imagePageLayout()
    {
        // A QMap hands out its keys alphabetically, which would put the explanations before the
        // header. The page therefore has to arrange the parts itself. Each value is different, so
        // that each picture can be told apart below.
        const QMap<QString, QString> parts{{"options", "T1BU"}, {"header", "SEVB"},  {"title", "VElU"},
                                           {"exp_en_1", "RU4x"}, {"exp_en_0", "RU4w"}, {"exp_zhcn_0", "Wkgw"}};
        const QString page = QuestionHtmlExport::buildImagePage(12, parts);
        QVERIFY(page.startsWith(QLatin1String("<!DOCTYPE html>\n<html lang=\"zh-Hant\">")));
        QVERIFY(page.contains(QLatin1String("<title>Question #12</title>")));
        QVERIFY(page.contains(QLatin1String(".section-label { color: #ffa726; font-weight: bold; margin-bottom: 4px; "
                                            "margin-top: 15px; font-size: 13px; text-transform: uppercase; border-left: "
                                            "3px solid #ffa726; padding-left: 10px; }")));
        QCOMPARE(page.count(QLatin1String("<img ")), 6);
        QStringList order;
        // Matches either a picture or a section heading, so both land in one list in page order.
        // Group 1 is filled for a picture and group 2 for a heading.
        static const QRegularExpression item(QStringLiteral("base64,([A-Za-z0-9]+)\"|section-label\">([^<]+)<"));
        for (auto it = item.globalMatch(page); it.hasNext();) {
            const auto match = it.next();
            order.append(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
        }
        // Each explanation's heading comes once, before its first chunk, and the chunks follow by
        // number.
        QCOMPARE(order, (QStringList{"SEVB", "VElU", "T1BU", "English Explanation / 英文解析", "RU4w", "RU4x",
                                     "简体中文解析", "Wkgw"}));
        // A language without any part gets no heading either.
        QVERIFY(!page.contains(QStringLiteral("日本語解析")));
        QVERIFY(page.contains(QLatin1String("<div style=\"text-align: center; color: #222; font-size: 9px; margin-top: 30px;\">"
                                            "PROTECTED BY SIMTRIAL</div>")));
    }

    void fetchedQuestionRule_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("fetched"); // "-" for no question
        QTest::addColumn<bool>("used");
        QTest::newRow("both main bank") << "cisco-200-301" << "cisco-200-301" << true;
        // The supabase- and mongodb- prefixes name the same bank, so a copy found under one may
        // replace a question shown under the other.
        QTest::newRow("other backends of the bank") << "supabase-cisco-200-301" << "mongodb-cisco-200-301" << true;
        QTest::newRow("nothing fetched") << "cisco-200-301" << "-" << false;
        // An empty exam id is a case of its own, which is why a missing question is written as "-"
        // in these rows.
        QTest::newRow("fetched without exam") << "cisco-200-301" << "" << false;
        QTest::newRow("fetched from another bank") << "cisco-200-301" << "cisco-350-401" << false;
        // The id resembles the bank's and ends in the same number, yet it does not belong to it,
        // so comparing only the end of the id would be wrong.
        QTest::newRow("secondary project") << "supabase-b-200-301" << "cisco-200-301" << false;
        QTest::newRow("another exam on screen") << "cisco-350-401" << "cisco-200-301" << false;
    }
    void fetchedQuestionRule()
    {
        QFETCH(QString, shown);
        QFETCH(QString, fetched);
        QFETCH(bool, used);
        std::optional<Question> question;
        if (fetched != QLatin1String("-")) {
            // Only the exam id is set, as the rule is tested on the ids alone.
            question.emplace();
            question->examId = fetched;
        }
        QCOMPARE(QuestionHtmlExport::usesFetched(shown, question), used);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("pictures");
        QTest::addColumn<QString>("name"); // empty: refused
        QTest::newRow("pure") << "cisco-200-301" << false << "Q_PURE_cisco-200-301_42.html";
        QTest::newRow("image") << "mongodb-cisco-200-301" << true << "Q_IMG_mongodb-cisco-200-301_42.html";
        QTest::newRow("slash") << "cisco/../../etc" << false << "";
        // A single slash is enough to be refused, even without dots.
        QTest::newRow("only slash") << "a/b" << true << "";
        QTest::newRow("backslash") << "a\\b" << false << "";
        QTest::newRow("dots") << ".." << false << "";
        // Two dots in a row are refused anywhere in the id, not just when they stand alone.
        QTest::newRow("dots inside") << "cisco..200" << false << "";
        // Single dots are allowed, so the check must not refuse every dot.
        QTest::newRow("one dot is fine") << "cisco.200" << false << "Q_PURE_cisco.200_42.html";
    }
    void fileNames()
    {
        QFETCH(QString, examId);
        QFETCH(bool, pictures);
        QFETCH(QString, name);
        const HtmlExportFormat format = pictures ? HtmlExportFormat::image : HtmlExportFormat::pure;
        // Refusal is an exception, not a cleaned-up name, so an export with such an id ends
        // instead of writing to a different file.
        if (name.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(FormatError, QuestionHtmlExport::fileName(format, examId, 42));
            return;
        }
        QCOMPARE(QuestionHtmlExport::fileName(format, examId, 42), name);
    }

    void offeredTo_data()
    {
        QTest::addColumn<QString>("role"); // "-" for nobody signed in
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("offered");
        QTest::newRow("admin, the account") << "admin" << "exporter@example.com" << "exporter@example.com" << true;
        // Blanks around the setting are ignored.
        QTest::newRow("setting with blanks") << "admin" << "exporter@example.com" << " exporter@example.com " << true;
        QTest::newRow("admin, no setting") << "admin" << "exporter@example.com" << "" << false;
        // An empty address and an empty setting are equal as texts but must not count as a match,
        // or an unset export account would admit administrators who have no e-mail.
        QTest::newRow("admin, no e-mail, no setting") << "admin" << "" << "" << false;
        QTest::newRow("admin, another account") << "admin" << "other@example.com" << "exporter@example.com" << false;
        // The address is compared with its case, so a different first letter is enough to be
        // turned away.
        QTest::newRow("admin, other case") << "admin" << "Exporter@example.com" << "exporter@example.com" << false;
        QTest::newRow("viewer, the account") << "viewer" << "exporter@example.com" << "exporter@example.com" << false;
        QTest::newRow("internal tester") << "internalTester" << "exporter@example.com" << "exporter@example.com" << false;
        QTest::newRow("guest") << "guest" << "exporter@example.com" << "exporter@example.com" << false;
        QTest::newRow("nobody") << "-" << "" << "exporter@example.com" << false;
    }
    void offeredTo()
    {
        QFETCH(QString, role);
        QFETCH(QString, email);
        QFETCH(QString, setting);
        QFETCH(bool, offered);
        std::optional<AppUser> user;
        // Any role text not listed here becomes internalTester, so a row with a new role needs its
        // own branch. For "-" the user stays empty.
        if (role != QLatin1String("-"))
            user = ExportTest::user(role == QLatin1String("admin") ? UserRole::admin
                                    : role == QLatin1String("viewer") ? UserRole::viewer
                                    : role == QLatin1String("guest") ? UserRole::guest
                                                                      : UserRole::internalTester,
                                    email);
        QCOMPARE(QuestionHtmlExport::isExportAccount(user, setting), offered);
    }

    // Data sources give their own Base64; web addresses go through the worker; the rest
    // and every failure are left out.
    void gathersImages()
    {
        LogCapture log;
        FakePeer worker;
        worker.on("POST", QStringLiteral("/worker"), [](const FakeRequest &request) {
            const Json body = request.json();
            const std::string url = body.value("url", "");
            if (url == "https://img.example/ok.png")
                return FakeResponse::json({{"contentType", "image/png"}, {"base64", "T0s="}});
            // The reply succeeds but its content is not Base64, so it must be dropped on the
            // receiving side.
            if (url == "https://img.example/hostile.png")
                return FakeResponse::json({{"base64", "\"><script>alert(1)</script>"}});
            if (url == "https://img.example/empty.png")
                return FakeResponse::json({{"base64", ""}});
            // Reached by missing.png, which stands for a lookup that fails outright.
            return FakeResponse::json({{"error", "nope"}}, 500);
        });
        auto service = std::make_shared<MongoDBWorkerService>(
            MongoDBWorkerService::Config{worker.url(QStringLiteral("/worker")).toString(), QStringLiteral("key")});
        // The first source has a line break inside its Base64, and the last is a data URL that is
        // not Base64 at all. In between come four web addresses, another scheme and a local path.
        const QStringList sources{QStringLiteral("data:image/png;base64,REFU\nQQ=="),
                                  QStringLiteral("https://img.example/ok.png"),
                                  QStringLiteral("https://img.example/missing.png"),
                                  QStringLiteral("https://img.example/hostile.png"),
                                  QStringLiteral("https://img.example/empty.png"),
                                  QStringLiteral("ftp://img.example/x.png"),
                                  QStringLiteral("assets/images/local.png"),
                                  QStringLiteral("data:image/svg+xml,<svg/>")};
        const QMap<QString, QString> images = Test::waitFor(QuestionHtmlExport::fetchImages(sources, service));
        // Only two of the eight sources survive, and none of the failures ends the gathering. The
        // keys are the sources exactly as given, line break included, so that a page can look up
        // its images by them.
        QCOMPARE(images.keys(), (QStringList{sources[0], sources[1]}));
        // The line break is taken out of the value, though not out of the key.
        QCOMPARE(images.value(sources[0]), QStringLiteral("REFUQQ=="));
        QCOMPARE(images.value(sources[1]), QStringLiteral("T0s="));
        QStringList fetched;
        for (const FakeRequest &request : worker.requests()) {
            QCOMPARE(request.json()["action"], "proxyFetch");
            fetched.append(toQString(request.json()["url"].get<std::string>()));
        }
        // The four web addresses are asked for once each and in order. The data URLs, the ftp
        // address and the local path never reach the worker.
        QCOMPARE(fetched, sources.mid(1, 4));
    }
};

// As the class is declared in this source file, its meta-object code is included after it.
SIMTRIAL_TEST_SUITE(HtmlExportTest);
#include "html_export_test.moc"
