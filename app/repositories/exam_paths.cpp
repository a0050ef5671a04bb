#include "repositories/exam_paths.h"

#include "core/errors.h"
#include "platform/realtime_database/realtime_path.h"

#include <QUrl>

namespace ExamPaths {

const QStringList &reservedNodes()
{
    static const QStringList nodes{
        QStringLiteral("users"),          QStringLiteral("systemConfig"),  QStringLiteral("approvedKeys"),
        QStringLiteral("discussions"),    QStringLiteral("restrictedDefaults"), QStringLiteral("app_config"),
        QStringLiteral("secure_rag_config"),
    };
    return nodes;
}

namespace {
QString keyProblem(const QString &key)
{
    const std::string utf8 = key.toStdString();
    return RealtimePath::keyProblem(utf8).value_or(QString());
}
} // namespace

QString examIdProblem(const QString &examId)
{
    if (QString problem = keyProblem(examId); !problem.isEmpty())
        return problem;
    if (reservedNodes().contains(examId))
        return QStringLiteral("it names a reserved database node");
    return {};
}

void requireExamId(const QString &examId)
{
    if (const QString problem = examIdProblem(examId); !problem.isEmpty())
        throw FormatError(QStringLiteral("Invalid exam id \"%1\": %2").arg(examId, problem));
}

void requireKey(const QString &key, const QString &what)
{
    if (const QString problem = keyProblem(key); !problem.isEmpty())
        throw FormatError(QStringLiteral("Invalid %1 \"%2\": %3").arg(what, key, problem));
}

QString urlSegment(const QString &segment) { return QString::fromLatin1(QUrl::toPercentEncoding(segment)); }

} // namespace ExamPaths
