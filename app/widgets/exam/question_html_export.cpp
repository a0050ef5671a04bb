/*
 * Exports one exam question as an HTML page in one of two formats: escaped text with embedded
 * pictures, or a stack of captured pictures. The run starts by choosing between the question on
 * screen and the worker's copy, then fixes the file name, gathers the images as Base64, builds the
 * page and uploads it. For the picture format, a capture plan lists the parts, the capturer draws
 * them one after another, and the page builder finds them again by the same part keys. A language
 * table supplies those keys, the labels and the page order to both the planning and the building
 * side.
 */
#include "widgets/exam/question_html_export.h"

#include "core/clock.h"
#include "core/errors.h"
#include "services/github_notes_service.h"
#include "services/log_service.h"
#include "services/mongodb_worker_service.h"
#include "utils/exam_title_helper.h"

#include <QBuffer>
#include <QDate>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

struct StyleRule {
    const char *selector;
    const char *declarations;
};

// The class selectors must match the class names buildPurePage writes. A right option carries both
// "option" and "correct", so ".option.correct" and ".correct .label" override the plain rules by
// being more specific.
constexpr StyleRule kPureStyles[] = {
    {"body", "font-family: -apple-system, system-ui, sans-serif; line-height: 1.6; color: #333; max-width: 800px; "
             "margin: 0 auto; padding: 20px; background: #f5f5f5;"},
    {".card", "background: white; padding: 30px; border-radius: 12px; box-shadow: 0 4px 20px rgba(0,0,0,0.1); "
              "margin-bottom: 20px;"},
    {"h1", "color: #1976d2; font-size: 24px; border-bottom: 2px solid #eee; padding-bottom: 10px;"},
    {".q-title", "font-size: 18px; font-weight: 600; margin: 20px 0; white-space: pre-wrap;"},
    {".option", "padding: 12px 15px; border: 1px solid #eee; border-radius: 8px; margin-bottom: 10px; display: flex; "
                "align-items: center;"},
    {".option.correct", "background: #e8f5e9; border-color: #81c784;"},
    {".label", "width: 25px; height: 25px; background: #eee; border-radius: 50%; display: flex; align-items: center; "
               "justify-content: center; margin-right: 15px; font-weight: bold; font-size: 12px;"},
    {".correct .label", "background: #4caf50; color: white;"},
    {".explanation-box", "background: #fff8e1; padding: 20px; border-radius: 8px; border-left: 5px solid #ffb300; "
                         "margin-top: 20px;"},
    {".exp-lang", "font-weight: bold; color: #f57c00; margin-bottom: 5px; font-size: 14px; text-transform: uppercase;"},
    {"img", "max-width: 100%; height: auto; border-radius: 8px; margin: 15px 0;"},
    {".footer", "text-align: center; font-size: 12px; color: #999; margin-top: 40px;"},
};

// Styles for buildImagePage, whose markup uses the "container" and "section-label" classes.
// Pictures fill the container's width, so parts captured at the same width line up.
constexpr StyleRule kImageStyles[] = {
    {"body", "background-color: #050505; margin: 0; padding: 20px 10px; display: flex; flex-direction: column; "
             "align-items: center; font-family: sans-serif;"},
    {".container", "max-width: 800px; width: 100%; display: flex; flex-direction: column; gap: 10px;"},
    {"img", "width: 100%; height: auto; display: block; border-radius: 4px; margin-bottom: 2px;"},
    {".section-label", "color: #ffa726; font-weight: bold; margin-bottom: 4px; margin-top: 15px; font-size: 13px; "
                       "text-transform: uppercase; border-left: 3px solid #ffa726; padding-left: 10px;"},
};

// Put before the data of each embedded picture, so the values in the image and part maps must be
// bare Base64 without a prefix of their own.
const QString kPngSource = QStringLiteral("data:image/png;base64,");

// The rule count is deduced from the array, so a rule can be added to a table without changing
// anything here. Each rule becomes one line of selector, braces and declarations.
template <size_t N>
QString styleSheet(const StyleRule (&rules)[N])
{
    QString out;
    for (const StyleRule &rule : rules)
        out += QLatin1String(rule.selector) + QStringLiteral(" { ") + QLatin1String(rule.declarations) + QStringLiteral(" }\n");
    return out;
}

// Ends after the closing head tag; the page builders add the body and close the html element. The
// styles go in with the last arg call, so nothing inside them is scanned for place markers.
QString head(qint64 number, const QString &styles)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"UTF-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                          "<title>Question #%1</title>\n<style>\n%2</style>\n</head>\n")
        .arg(number)
        .arg(styles);
}

QString image(const QString &base64) { return QStringLiteral("<img src=\"") + kPngSource + base64 + QStringLiteral("\">\n"); }

// Zero and negative years mean the current one by the local date. A positive year passes through
// unchanged, so applying this twice does no harm.
int yearOr(int year) { return year > 0 ? year : QDate::currentDate().year(); }

// Requires a host as well as the scheme, which turns down relative paths and other schemes such as
// file before the worker is asked for them.
bool isWebAddress(const QString &source)
{
    const QUrl url(source);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The Base64 a "data:...;base64," source carries, without blanks; empty otherwise.
QString dataSourceBase64(const QString &source)
{
    // The first comma separates the media type from the data. Without a ";base64" marker right
    // before it, for example in a percent-encoded source, the result is empty and the picture is
    // skipped by the isBase64 check.
    const qsizetype comma = source.indexOf(QLatin1Char(','));
    if (comma < 0 || !source.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return QString();
    QString data = source.mid(comma + 1);
    // Base64 in a data address may be wrapped over lines, and isBase64 refuses blanks inside the
    // text: "AAAA BBBB" becomes "AAAABBBB".
    data.remove(QRegularExpression(QStringLiteral("\\s")));
    return data;
}

// The explanation languages in page order, without text.
const QList<ExportExplanation> &languages()
{
    // Built once and shared. The key prefixes link capturePlan to buildImagePage, and the order of
    // the rows is the order of the explanations on both pages.
    static const QList<ExportExplanation> table = {
        {QStringLiteral("en"), QStringLiteral("exp_en"), QStringLiteral("English"), QStringLiteral("English Explanation / 英文解析"),
         ExportPart::explanationEn, {}},
        {QStringLiteral("ja"), QStringLiteral("exp_ja"), QStringLiteral("日本語"), QStringLiteral("日本語解析"),
         ExportPart::explanationJa, {}},
        {QStringLiteral("zh-TW"), QStringLiteral("exp_zhtw"), QStringLiteral("繁體中文"), QStringLiteral("繁體中文解析"),
         ExportPart::explanationZhTw, {}},
        {QStringLiteral("zh-CN"), QStringLiteral("exp_zhcn"), QStringLiteral("简体中文"), QStringLiteral("简体中文解析"),
         ExportPart::explanationZhCn, {}},
    };
    return table;
}

} // namespace

ViewPartCapturer::ViewPartCapturer(QSize bound, Sleeper *sleeper) : m_bound(bound), m_sleeper(sleeper) {}

// The bound is in logical pixels while the image is in device pixels, so the bound is scaled
// first: a bound of 600 allows 720 rows at ratio 1.2. Anything below that is cut off; a shorter
// picture keeps its height. A null picture, or a bound without a positive height, returns the
// picture as it came.
QImage ViewPartCapturer::render(QuestionExportView &view, QSize bound)
{
    QImage full = view.toImage(kPixelRatio);
    if (full.isNull() || bound.height() <= 0)
        return full;
    const int height = std::min(full.height(), int(std::lround(bound.height() * kPixelRatio)));
    QImage cut = full.copy(0, 0, full.width(), height);
    // Keeps the cut picture's logical size in line with the uncut one, which was drawn at the same
    // ratio.
    cut.setDevicePixelRatio(kPixelRatio);
    return cut;
}

QCoro::Task<QString> ViewPartCapturer::capture(Question question, QString notice, QMap<QString, QString> imageData,
                                               ExportPartRequest request)
{
    // The view lives in the coroutine's frame, so it survives the wait below and is destroyed when
    // the capture ends or throws.
    QuestionExportView view(std::move(question), std::move(notice), std::move(imageData), request.part,
                            request.firstLine, request.endLine);
    // Drawing waits until the view has had time to settle; the sleeper given to the constructor
    // can replace real time here.
    auto settling = Sleeper::orSystem(m_sleeper).sleep(kSettle);
    co_await settling;
    const QImage picture = render(view, m_bound);
    QByteArray png;
    QBuffer buffer(&png);
    // A null picture, a buffer that does not open and a failed PNG encoding all end in the same
    // error, which names the part by its key.
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        throw StateError(QStringLiteral("Could not capture the part \"%1\"").arg(request.key));
    co_return QString::fromLatin1(png.toBase64());
}

// Goes through the text once and writes to a new string, so the ampersand of a reference just
// written is not escaped again: a&b gives a&amp;b. The reserve leaves an eighth of slack for the
// longer references, and the string still grows if that is too little.
QString QuestionHtmlExport::escape(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// Empty text fails because at least one character is needed, so a missing map entry is refused as
// well. The accepted alphabet has no quotes or angle brackets, which lets image() place the text
// in an attribute without escaping. The length is not checked to be a multiple of four.
bool QuestionHtmlExport::isBase64(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
    return pattern.match(text).hasMatch();
}

// Only the configured account is trimmed; the user's e-mail must then equal it exactly. The blank
// check keeps a user with an empty e-mail from matching an unset account.
bool QuestionHtmlExport::isExportAccount(const std::optional<AppUser> &user, const QString &exportAccount)
{
    const QString account = exportAccount.trimmed();
    return user && !account.isEmpty() && user->role == UserRole::admin && user->email() == account;
}

bool QuestionHtmlExport::usesFetched(const QString &shownExamId, const std::optional<Question> &fetched)
{
    return fetched && ExamTitleHelper::isCcna200301(shownExamId) && ExamTitleHelper::isCcna200301(fetched->examId);
}

// The exam id goes into the name unchanged, so separators and ".." are refused rather than
// replaced. The number is the question's id, not the number shown on the page: exam "X" with id 12
// gives "Q_PURE_X_12.html".
QString QuestionHtmlExport::fileName(HtmlExportFormat format, const QString &examId, qint64 id)
{
    if (examId.contains(QLatin1Char('/')) || examId.contains(QLatin1Char('\\')) || examId.contains(QLatin1String("..")))
        throw FormatError(QStringLiteral("The exam id \"%1\" cannot name a file").arg(examId));
    const QString prefix = format == HtmlExportFormat::pure ? QStringLiteral("Q_PURE_") : QStringLiteral("Q_IMG_");
    return prefix + examId + QLatin1Char('_') + QString::number(id) + QStringLiteral(".html");
}

qint64 QuestionHtmlExport::shownNumber(const Question &question) { return question.questionNumber.value_or(question.id); }

QList<ExportExplanation> QuestionHtmlExport::explanations(const Question &question)
{
    const Json &texts = question.explanationTexts;
    QList<ExportExplanation> shown;
    // Each row is copied, so filling in the text leaves the shared table untouched.
    for (ExportExplanation explanation : languages()) {
        const std::string code = toStd(explanation.code);
        // A text in the map wins, even a blank one: an "en" entry of spaces does not fall back to
        // the plain explanation, and English is then dropped below. The fallback applies when "en"
        // is absent or not a string. Other languages without a string stay empty and are dropped
        // too.
        if (texts.is_object() && texts.contains(code) && texts[code].is_string())
            explanation.text = toQString(texts[code].get<std::string>());
        else if (explanation.part == ExportPart::explanationEn)
            explanation.text = question.explanation;
        if (!explanation.text.trimmed().isEmpty())
            shown.append(explanation);
    }
    return shown;
}

int QuestionHtmlExport::chunkCount(const QString &text) { return QuestionExportView::sliceCount(text); }

// The keys made here are the ones buildImagePage looks up, so both must change together. The
// images part is planned only if the question lists images.
QList<ExportPartRequest> QuestionHtmlExport::capturePlan(const Question &question)
{
    QList<ExportPartRequest> plan{{QStringLiteral("header"), ExportPart::header, {}, {}},
                                  {QStringLiteral("title"), ExportPart::title, {}, {}}};
    if (question.images && !question.images->isEmpty())
        plan.append({QStringLiteral("images"), ExportPart::images, {}, {}});
    plan.append({QStringLiteral("options"), ExportPart::options, {}, {}});
    constexpr int lines = QuestionExportView::kSliceLines;
    for (const ExportExplanation &explanation : explanations(question)) {
        const int chunks = chunkCount(explanation.text);
        // Three English chunks give "exp_en_0" for lines [0, 25), "exp_en_1" for [25, 50) and
        // "exp_en_2" for [50, 75). The last end is not clamped to the text's length here.
        for (int i = 0; i < chunks; ++i)
            plan.append({explanation.keyPrefix + QLatin1Char('_') + QString::number(i), explanation.part, lines * i,
                         lines * i + lines});
    }
    return plan;
}

QString QuestionHtmlExport::rightsNotice(int year)
{
    return QStringLiteral("© %1 %2").arg(yearOr(year)).arg(productName);
}

// Question text is escaped and then joined by concatenation, never passed through arg, so a "%1"
// inside a title or an option stays as written.
QString QuestionHtmlExport::buildPurePage(const Question &question, const QMap<QString, QString> &imageData, int year)
{
    const qint64 number = shownNumber(question);
    QString out = head(number, styleSheet(kPureStyles));
    out += QStringLiteral("<body>\n<div class=\"card\">\n");
    out += QStringLiteral("<h1>Question #%1</h1>\n").arg(number);
    out += QStringLiteral("<div class=\"q-title\">") + escape(question.title) + QStringLiteral("</div>\n");
    for (const QString &source : question.images.value_or(QStringList())) {
        // An address without data yields an empty string, which isBase64 refuses, so the picture
        // is left out and the rest of the page is still built.
        const QString data = imageData.value(source);
        if (isBase64(data))
            out += image(data);
    }
    const QStringList options = question.options.value_or(QStringList());
    for (int i = 0; i < options.size(); ++i) {
        // Uses the view's own reading of the stored answer, so both formats mark the same options.
        // Letters follow the index: 0 is A, 2 is C.
        const bool correct = QuestionExportView::isOptionCorrect(question, i);
        out += QStringLiteral("<div class=\"%1\"><div class=\"label\">%2</div><div>")
                   .arg(correct ? QStringLiteral("option correct") : QStringLiteral("option"))
                   .arg(QChar(u'A' + i));
        out += escape(options[i]) + QStringLiteral("</div></div>\n");
    }
    for (const ExportExplanation &explanation : explanations(question)) {
        out += QStringLiteral("<div class=\"explanation-box\"><div class=\"exp-lang\">") + explanation.label
               + QStringLiteral("</div><div style=\"white-space: pre-wrap;\">") + escape(explanation.text)
               + QStringLiteral("</div></div>\n");
    }
    out += QStringLiteral("<div class=\"footer\">&copy; %1 %2. All rights reserved. This content is protected and may not be "
                          "copied.</div>\n")
               .arg(yearOr(year))
               .arg(productName);
    out += QStringLiteral("</div>\n</body>\n</html>\n");
    return out;
}

QString QuestionHtmlExport::buildImagePage(qint64 number, const QMap<QString, QString> &parts)
{
    QString out = head(number, styleSheet(kImageStyles));
    out += QStringLiteral("<body>\n<div class=\"container\">\n");
    // The order is fixed here because the map is sorted by key, not by page position. A part that
    // is absent is skipped.
    for (const char *key : {"header", "title", "images", "options"}) {
        const auto found = parts.constFind(QLatin1String(key));
        if (found != parts.constEnd())
            out += image(*found);
    }
    for (const ExportExplanation &language : languages()) {
        QString chunks;
        // Chunks are read from 0 up to the first missing number, so their keys must be
        // consecutive: with 0 and 2 present but not 1, chunk 2 would not appear. A language
        // without chunk 0 gets no label either.
        for (int i = 0;; ++i) {
            const auto found = parts.constFind(language.keyPrefix + QLatin1Char('_') + QString::number(i));
            if (found == parts.constEnd())
                break;
            chunks += image(*found);
        }
        if (!chunks.isEmpty())
            out += QStringLiteral("<div class=\"section-label\">") + language.sectionLabel + QStringLiteral("</div>\n") + chunks;
    }
    out += QStringLiteral("<div style=\"text-align: center; color: #222; font-size: 9px; margin-top: 30px;\">PROTECTED BY "
                          "SIMTRIAL</div>\n");
    out += QStringLiteral("</div>\n</body>\n</html>\n");
    return out;
}

// Images are fetched one after another. The trimmed address is used for testing and fetching, but
// the result is stored under the source exactly as given, since the pages look it up by that
// string. Without a worker, "data:" sources still work and web addresses are skipped.
QCoro::Task<QMap<QString, QString>> QuestionHtmlExport::fetchImages(QStringList sources,
                                                                    std::shared_ptr<MongoDBWorkerService> worker)
{
    QMap<QString, QString> images;
    for (const QString &source : sources) {
        const QString address = source.trimmed();
        if (address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
            const QString data = dataSourceBase64(address);
            if (isBase64(data))
                images.insert(source, data);
            continue;
        }
        if (!worker || !isWebAddress(address))
            continue;
        // The try block sits inside the loop, so one failed fetch costs one picture and the
        // remaining sources are still tried.
        try {
            auto fetching = worker->proxyFetch(address);
            const Json reply = co_await fetching;
            const QString data = reply.is_object() && reply.contains("base64") && reply["base64"].is_string()
                                     ? toQString(reply["base64"].get<std::string>())
                                     : QString();
            if (isBase64(data))
                images.insert(source, data);
        } catch (const std::exception &) {
            // A picture that cannot be had is left out.
        }
    }
    co_return images;
}

// Parameters are taken by value so that they stay alive in the coroutine across the waits. Upload
// comes last, so an error while fetching the question, naming, capturing or building leaves
// nothing uploaded.
QCoro::Task<QString> QuestionHtmlExport::run(HtmlExportFormat format, Question question, QString shownExamId,
                                             Services services)
{
    const std::shared_ptr<MongoDBWorkerService> worker = services.worker ? services.worker : MongoDBWorkerService::shared();
    const bool pictures = format == HtmlExportFormat::image;
    if (pictures)
        LogService::log(QStringLiteral("🔄 [Export] Pre-fetching full question data for highest quality..."));
    // The question's own exam id comes first; the id passed in serves only when that is empty.
    const QString examOnScreen = question.examId.isEmpty() ? shownExamId : question.examId;
    std::optional<Question> fetched;
    if (ExamTitleHelper::isCcna200301(examOnScreen)) {
        auto fetching = worker->getQuestionById(Json(question.id));
        fetched = co_await fetching;
    }
    const Question exported = usesFetched(examOnScreen, fetched) ? *fetched : question;
    // Naming comes before the image fetches and captures, so an exam id that cannot name a file
    // stops the export before that work.
    const QString name = fileName(format, exported.examId.isEmpty() ? examOnScreen : exported.examId, exported.id);

    auto fetchingImages = fetchImages(exported.images.value_or(QStringList()), worker);
    const QMap<QString, QString> images = co_await fetchingImages;
    // Settled once, so the notice on the pictures and the footer of the text page cannot get
    // different years within one export.
    const int year = yearOr(services.year);
    QString page;
    if (!pictures) {
        page = buildPurePage(exported, images, year);
    } else {
        if (!services.capturer)
            throw StateError(QStringLiteral("No capturer for the picture export"));
        LogService::log(QStringLiteral("📸 [Export] Capturing individual parts (Optimized Chunking)..."));
        const QString notice = rightsNotice(year);
        const QList<ExportPartRequest> plan = capturePlan(exported);
        QMap<QString, QString> parts;
        // Parts are captured strictly one at a time, each with its own settling wait in
        // ViewPartCapturer, so the time needed grows with the number of explanation chunks.
        for (const ExportPartRequest &request : plan) {
            auto capturing = services.capturer->capture(exported, notice, images, request);
            const QString png = co_await capturing;
            parts.insert(request.key, png);
        }
        // The page title takes its number from the question on screen, while the pictures are
        // drawn from the exported copy.
        page = buildImagePage(shownNumber(question), parts);
    }

    if (services.upload) {
        auto uploading = services.upload(page, name);
        co_await uploading;
    } else {
        // The notes service is a local of this coroutine and stays alive until the awaited upload
        // has finished.
        GitHubNotesService notes(worker->config());
        auto uploading = notes.uploadNote(page, name);
        co_await uploading;
    }
    co_return name;
}
