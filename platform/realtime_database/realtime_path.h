#pragma once

#include "core/errors.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A failure of the realtime database. The message reads like the service client's
// own ("[firebase_database/permission-denied] ..."), so logs look the same whichever
// backend answered; code() is what callers branch on.
class RealtimeDatabaseError : public AppError {
public:
    enum class Code {
        InvalidArgument,  // bad path, key, value or query: nothing was sent or changed
        PermissionDenied, // rules or a bad/expired token (HTTP 401/403)
        Unavailable,      // the service could not be reached or answered 5xx
        OperationFailed,  // anything else the service refused, or the local file failed
    };

    // responseBody: the start of the service's answer (redacted), for logs.
    RealtimeDatabaseError(Code code, const QString &reason, int httpStatus = 0, QString responseBody = {});
    Code code() const noexcept { return m_code; }
    // The HTTP status behind the failure; 0 when no HTTP exchange was involved.
    int httpStatus() const noexcept { return m_httpStatus; }
    const QString &reason() const noexcept { return m_reason; }
    const QString &responseBody() const noexcept { return m_responseBody; }
    static QString codeName(Code code);

private:
    Code m_code;
    int m_httpStatus;
    QString m_reason;
    QString m_responseBody;
};

// Paths are "/"-separated keys; "" is the root. Every segment must be a valid key, and
// empty segments are refused rather than skipped, so "" + "/" + key can never quietly
// address the root.
using RealtimeSegments = std::vector<std::string>;

namespace RealtimePath {
// Why the service would refuse key, or nullopt when it is fine: empty, longer than 768
// bytes, or holding . # $ [ ] / or a control character.
std::optional<QString> keyProblem(std::string_view key);
// Throws RealtimeDatabaseError(InvalidArgument) naming the key and the rule.
void validateKey(const QString &key);
void validateKey(std::string_view key);

// Splits and validates; throws on an empty segment or a bad key.
RealtimeSegments parse(const QString &path);
RealtimeSegments parse(std::string_view path);
// parent + "/" + key, with key validated (a child is required: an empty key fails).
QString child(const QString &parent, const QString &key);
QString text(const RealtimeSegments &segments);
// Segments percent-encoded for a URL path, joined by "/".
QString urlPath(const RealtimeSegments &segments);
// One is a prefix of the other (a write at either changes what a reader of the other sees).
bool related(const RealtimeSegments &a, const RealtimeSegments &b);
bool isPrefix(const RealtimeSegments &prefix, const RealtimeSegments &path);
} // namespace RealtimePath
