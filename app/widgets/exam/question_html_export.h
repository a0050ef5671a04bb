#pragma once

#include "models/app_user.h"
#include "models/question.h"
#include "widgets/exam/question_export_view.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MongoDBWorkerService;
class Sleeper;

// The two pages a question is exported as: "pure" (light HTML text) and "image" (the
// question as pictures only, so its text cannot be copied out).
enum class HtmlExportFormat { pure, image };

// One picture of the image page: its part key ("header", "exp_en_0", ...), the part of
// the question drawn, and for explanation chunks the line range [firstLine, endLine).
struct ExportPartRequest {
    QString key;
    ExportPart part = ExportPart::all;
    std::optional<int> firstLine;
    std::optional<int> endLine;

    bool operator==(const ExportPartRequest &) const = default;
};

// One explanation as the pages show it.
struct ExportExplanation {
    QString code;         // "en", "ja", "zh-TW", "zh-CN"
    QString keyPrefix;    // "exp_en", "exp_ja", "exp_zhtw", "exp_zhcn"
    QString label;        // "English", "日本語", ...
    QString sectionLabel; // the image page's label above the chunks
    ExportPart part;
    QString text;
};

// Draws one part of a question as a PNG and gives its Base64 text.
class QuestionPartCapturer {
public:
    virtual ~QuestionPartCapturer() = default;
    virtual QCoro::Task<QString> capture(Question question, QString notice, QMap<QString, QString> imageData,
                                         ExportPartRequest request) = 0;
};

// The real capturer: QuestionExportView drawn off screen after it settled, at pixel
// ratio 1.2, its height bounded by the window's logical height.
class ViewPartCapturer : public QuestionPartCapturer {
public:
    static constexpr qreal kPixelRatio = 1.2;
    static constexpr std::chrono::milliseconds kSettle{800};

    // bound: the window's logical size; sleeper null: real time.
    explicit ViewPartCapturer(QSize bound, Sleeper *sleeper = nullptr);
    QCoro::Task<QString> capture(Question question, QString notice, QMap<QString, QString> imageData,
                                 ExportPartRequest request) override;

    // The view's picture, cut to the bound's height (in logical pixels).
    static QImage render(QuestionExportView &view, QSize bound);

private:
    QSize m_bound;
    Sleeper *m_sleeper;
};

// Building the pages, and the whole export: full question, images, page, upload.
class QuestionHtmlExport {
public:
    // What the export needs besides the question; unset members are the process's
    // (the worker client's instance, an upload through GitHubNotesService).
    struct Services {
        std::shared_ptr<MongoDBWorkerService> worker;
        std::function<QCoro::Task<void>(QString content, QString fileName)> upload;
        std::shared_ptr<QuestionPartCapturer> capturer; // image format only; required there
        int year = 0;                                   // 0: the current year
    };

    static inline const QString productName = QStringLiteral("SimTrial");

    // & < > " ' as character references; nothing else changes.
    static QString escape(const QString &text);
    // Plain Base64 (no data-URL prefix, no blanks), the only kind a page embeds.
    static bool isBase64(const QString &text);
    // An administrator whose e-mail is the configured export account (blank: no one).
    static bool isExportAccount(const std::optional<AppUser> &user, const QString &exportAccount);
    // The worker holds only the CCNA 200-301 bank: its copy replaces the question on
    // screen only when both belong to that bank.
    static bool usesFetched(const QString &shownExamId, const std::optional<Question> &fetched);
    // "Q_PURE_" / "Q_IMG_" + exam id + "_" + id + ".html". An exam id holding "/", "\"
    // or ".." throws FormatError.
    static QString fileName(HtmlExportFormat format, const QString &examId, qint64 id);
    // The number a page shows: the question number, else the id.
    static qint64 shownNumber(const Question &question);
    // The explanations with text, in page order (English: "en", else the explanation
    // when the map has no "en").
    static QList<ExportExplanation> explanations(const Question &question);
    // Chunks of 25 lines, at least one for a text that is not blank.
    static int chunkCount(const QString &text);
    // The pictures of the image page, in capture order.
    static QList<ExportPartRequest> capturePlan(const Question &question);
    // The rights notice drawn on the pictures.
    static QString rightsNotice(int year);

    // imageData: image address -> Base64 (addresses without data are left out).
    static QString buildPurePage(const Question &question, const QMap<QString, QString> &imageData, int year);
    // parts: part key -> Base64 PNG; number: the question on screen.
    static QString buildImagePage(qint64 number, const QMap<QString, QString> &parts);

    // Exports question (the one on screen of exam shownExamId) and returns the file
    // name it was uploaded under. Every failure throws.
    static QCoro::Task<QString> run(HtmlExportFormat format, Question question, QString shownExamId, Services services);

    // Image address -> Base64 for the question's image list: "data:" sources give their
    // own, http(s) addresses go through the worker's proxyFetch; failures are skipped.
    static QCoro::Task<QMap<QString, QString>> fetchImages(QStringList sources, std::shared_ptr<MongoDBWorkerService> worker);
};
