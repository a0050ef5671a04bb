#include "utils/notebook_export.h"

#include "core/errors.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFont>
#include <QFuture>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QtConcurrent/QtConcurrentRun>

namespace NotebookExport {

namespace {

struct PdfOutcome {
    QByteArray bytes;
    QString error;
};

PdfOutcome pdfOutcome(const QString &markdown)
{
    try {
        return {pdf(markdown), {}};
    } catch (const AppError &e) {
        return {{}, e.message()};
    } catch (const std::exception &e) {
        return {{}, QString::fromUtf8(e.what())};
    }
}

} // namespace

QString baseName(const QDateTime &time)
{
    return QStringLiteral("CCNA_NotebookLM_Notes_") + QString::number(time.toMSecsSinceEpoch());
}

QString markdown(const NotebookSession &session, const QDateTime &time)
{
    QString out;
    out += QStringLiteral("# 📘 CCNA NotebookLM 學習筆記與研讀成果\n");
    out += QStringLiteral("產生時間: ") + NotebookDates::write(time) + QStringLiteral("\n\n");
    if (!session.artifacts.isEmpty()) {
        out += QStringLiteral("## 🎨 Studio 產出與釘選筆記\n\n");
        for (const StudioArtifact &artifact : session.artifacts)
            out += QStringLiteral("### ") + artifact.title + QStringLiteral("\n\n") + artifact.content
                   + QStringLiteral("\n\n---\n\n");
    }
    if (!session.messages.isEmpty()) {
        out += QStringLiteral("## 💬 研讀問答對話紀錄\n\n");
        for (const NotebookChatMessage &message : session.messages) {
            const QString who = message.sender == QStringLiteral("ai") ? QStringLiteral("🤖 AI 備考導師")
                                                                       : QStringLiteral("👤 考生");
            out += QStringLiteral("**") + who + QStringLiteral("**: ") + message.text + QStringLiteral("\n\n");
            if (message.citations.isEmpty())
                continue;
            out += QStringLiteral("**引用出處**:\n");
            // Joined, not .arg()-chained: a title may hold "%1" of its own.
            for (const CitationReference &citation : message.citations)
                out += QStringLiteral("- [") + QString::number(citation.citationIndex) + QStringLiteral("] ")
                       + citation.sourceTitle + QStringLiteral(" (頁數: ") + QString::number(citation.pageNumber)
                       + QStringLiteral(")\n");
            out += QStringLiteral("\n");
        }
    }
    return out;
}

QString pdfBody(const QString &markdown)
{
    QString body = markdown;
    for (const QString &mark : {QStringLiteral("**"), QStringLiteral("#"), QStringLiteral("`"), QStringLiteral("---"),
                                QStringLiteral("【"), QStringLiteral("】")})
        body.remove(mark);
    static const QRegularExpression link(QStringLiteral("\\[.*?\\]\\(.*?\\)"));
    body.remove(link);
    return body;
}

QByteArray pdf(const QString &markdown)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("no buffer for the PDF"));
    QPdfWriter writer(&buffer);
    writer.setTitle(pdfTitle);
    writer.setCreator(QStringLiteral("CCNA NotebookLM"));
    // Points as device units: the layout's sizes are the page's.
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36),
                                     QPageLayout::Point));
    const QRectF page = writer.pageLayout().paintRectPoints();

    QTextDocument document;
    document.documentLayout()->setPaintDevice(&writer);
    document.setDocumentMargin(0);
    QFont base(pdfFontFamily);
    base.setPointSizeF(10);
    document.setDefaultFont(base);
    document.setPageSize(page.size());

    QTextCursor cursor(&document);
    QTextBlockFormat titleBlock;
    // The title takes the top 30 points; the body starts 40 points down.
    titleBlock.setLineHeight(30, QTextBlockFormat::FixedHeight);
    titleBlock.setBottomMargin(10);
    QTextCharFormat titleText;
    titleText.setFontFamilies({pdfFontFamily});
    titleText.setFontPointSize(16);
    titleText.setFontWeight(QFont::Bold);
    titleText.setForeground(Qt::black);
    cursor.setBlockFormat(titleBlock);
    cursor.insertText(pdfTitle, titleText);

    QTextCharFormat bodyText;
    bodyText.setFontFamilies({pdfFontFamily});
    bodyText.setFontPointSize(10);
    bodyText.setForeground(QColor(30, 30, 30));
    cursor.insertBlock(QTextBlockFormat(), bodyText);
    cursor.insertText(pdfBody(markdown), bodyText);

    QPainter painter;
    if (!painter.begin(&writer))
        throw AppError(QStringLiteral("the PDF could not be started"));
    const int pages = document.pageCount();
    for (int index = 0; index < pages; ++index) {
        if (index > 0 && !writer.newPage())
            throw AppError(QStringLiteral("no room for page %1").arg(index + 1));
        painter.save();
        const QRectF shown(0, index * page.height(), page.width(), page.height());
        painter.translate(0, -shown.top());
        document.drawContents(&painter, shown);
        painter.restore();
    }
    if (!painter.end())
        throw AppError(QStringLiteral("the PDF could not be finished"));
    buffer.close();
    if (bytes.isEmpty())
        throw AppError(QStringLiteral("the PDF is empty"));
    return bytes;
}

QCoro::Task<QByteArray> pdfInBackground(QString markdown)
{
    QFuture<PdfOutcome> work = QtConcurrent::run(&pdfOutcome, std::move(markdown));
    const PdfOutcome outcome = co_await work;
    if (!outcome.error.isEmpty())
        throw AppError(outcome.error);
    co_return outcome.bytes;
}

} // namespace NotebookExport
