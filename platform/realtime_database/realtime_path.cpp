#include "platform/realtime_database/realtime_path.h"

#include <QUrl>

namespace {
QString describe(RealtimeDatabaseError::Code code, const QString &reason)
{
    return QStringLiteral("[firebase_database/%1] %2").arg(RealtimeDatabaseError::codeName(code), reason);
}

[[noreturn]] void invalid(const QString &reason)
{
    throw RealtimeDatabaseError(RealtimeDatabaseError::Code::InvalidArgument, reason);
}
} // namespace

RealtimeDatabaseError::RealtimeDatabaseError(Code code, const QString &reason, int httpStatus, QString responseBody)
    : AppError(describe(code, reason)), m_code(code), m_httpStatus(httpStatus), m_reason(reason),
      m_responseBody(std::move(responseBody))
{
}

QString RealtimeDatabaseError::codeName(Code code)
{
    switch (code) {
    case Code::InvalidArgument: return QStringLiteral("invalid-argument");
    case Code::PermissionDenied: return QStringLiteral("permission-denied");
    case Code::Unavailable: return QStringLiteral("unavailable");
    case Code::OperationFailed: return QStringLiteral("operation-failed");
    }
    return QStringLiteral("unknown");
}

namespace RealtimePath {

std::optional<QString> keyProblem(std::string_view key)
{
    if (key.empty())
        return QStringLiteral("keys may not be empty");
    if (key.size() > 768)
        return QStringLiteral("keys may not be longer than 768 bytes");
    for (unsigned char c : key) {
        switch (c) {
        case '.': case '#': case '$': case '[': case ']': case '/':
            return QStringLiteral("keys may not hold \".\", \"#\", \"$\", \"[\", \"]\" or \"/\"");
        default:
            if (c < 0x20 || c == 0x7f)
                return QStringLiteral("keys may not hold control characters");
        }
    }
    return std::nullopt;
}

void validateKey(std::string_view key)
{
    if (auto problem = keyProblem(key))
        invalid(QStringLiteral("Invalid key \"%1\": %2")
                    .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), *problem));
}

void validateKey(const QString &key) { validateKey(std::string_view(key.toStdString())); }

RealtimeSegments parse(std::string_view path)
{
    RealtimeSegments out;
    if (path.empty())
        return out;
    size_t from = 0;
    while (true) {
        const size_t slash = path.find('/', from);
        const std::string_view segment = path.substr(from, slash == std::string_view::npos ? path.npos : slash - from);
        if (segment.empty())
            invalid(QStringLiteral("Invalid path \"%1\": empty segment")
                        .arg(QString::fromUtf8(path.data(), qsizetype(path.size()))));
        if (auto problem = keyProblem(segment))
            invalid(QStringLiteral("Invalid path \"%1\": %2")
                        .arg(QString::fromUtf8(path.data(), qsizetype(path.size())), *problem));
        out.emplace_back(segment);
        if (slash == std::string_view::npos)
            break;
        from = slash + 1;
    }
    return out;
}

RealtimeSegments parse(const QString &path)
{
    const std::string utf8 = path.toStdString();
    return parse(std::string_view(utf8));
}

QString child(const QString &parent, const QString &key)
{
    validateKey(key);
    parse(parent);
    return parent.isEmpty() ? key : parent + QLatin1Char('/') + key;
}

QString text(const RealtimeSegments &segments)
{
    QString out;
    for (const auto &s : segments) {
        if (!out.isEmpty())
            out += QLatin1Char('/');
        out += QString::fromStdString(s);
    }
    return out;
}

QString urlPath(const RealtimeSegments &segments)
{
    QString out;
    for (const auto &s : segments) {
        if (!out.isEmpty())
            out += QLatin1Char('/');
        out += QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(s)));
    }
    return out;
}

bool isPrefix(const RealtimeSegments &prefix, const RealtimeSegments &path)
{
    if (prefix.size() > path.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (prefix[i] != path[i])
            return false;
    return true;
}

bool related(const RealtimeSegments &a, const RealtimeSegments &b) { return isPrefix(a, b) || isPrefix(b, a); }

} // namespace RealtimePath
