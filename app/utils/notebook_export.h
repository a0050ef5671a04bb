#pragma once

#include "models/notebook_models.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

// The notebook workspace as a file to keep: Markdown of its studio outputs and chat,
// and the same as an A4 PDF.
namespace NotebookExport {

inline const QString pdfTitle = QStringLiteral("Cisco CCNA 200-301 NotebookLM Study Notes");
// Latin fonts have no Chinese glyphs: the PDF would show empty boxes.
inline const QString pdfFontFamily = QStringLiteral("Noto Sans CJK TC");

// "CCNA_NotebookLM_Notes_" + the milliseconds since the epoch.
QString baseName(const QDateTime &time);
// The title, the time, the outputs (session order), then the chat with its citations.
QString markdown(const NotebookSession &session, const QDateTime &time);
// The Markdown without emphasis, heading signs, backquotes, rules, the 【】 brackets
// and links (label and target).
QString pdfBody(const QString &markdown);
// The PDF bytes: the title in bold 16 pt, then the body in 10 pt, paginated.
// Throws AppError when the document cannot be drawn.
QByteArray pdf(const QString &markdown);
// The same on a worker thread.
QCoro::Task<QByteArray> pdfInBackground(QString markdown);

} // namespace NotebookExport
