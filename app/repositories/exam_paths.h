#pragma once

#include <QString>
#include <QStringList>

// Exam ids, question keys and comment ids become database paths and URL segments. An
// id that is empty, holds a path character, or names one of the app's own top-level
// nodes would read, list or delete something other than one exam's questions, so it
// is refused before any read or write.
namespace ExamPaths {

// The top-level nodes that are not exams.
const QStringList &reservedNodes();

// Why examId cannot name an exam node, or an empty text when it can.
QString examIdProblem(const QString &examId);
// Throws FormatError unless examId names an exam node.
void requireExamId(const QString &examId);
// Throws FormatError unless key is a single database key (not empty; none of
// / . # $ [ ] or control characters). what names it in the message ("question key").
void requireKey(const QString &key, const QString &what);

// The segment percent-encoded for a URL path.
QString urlSegment(const QString &segment);

} // namespace ExamPaths
