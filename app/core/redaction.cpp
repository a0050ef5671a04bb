#include "core/redaction.h"

#include <QRegularExpression>
#include <array>

namespace {

constexpr auto kCase = QRegularExpression::CaseInsensitiveOption;

// Member names whose values are secrets, in JSON and in "{name: value}" map text.
#define SECRET_MEMBERS                                                                            \
    "password|passwd|secret|client_secret|id_?token|access_?token|refresh_?token|api_?key|"      \
    "private_?key|oob_?code|code_verifier"

const QRegularExpression &queryValues()
{
    // A name is matched whole ("monkey=" is left alone); the value runs to the next
    // separator, so "<redacted>" itself is never matched again.
    static const QRegularExpression re(
        QStringLiteral(R"x((?<![A-Za-z0-9_.-])((?:auth|key|token|access_token|refresh_token|id_token|)x"
                       R"x(password|passwd|apikey|api_key|client_secret|code|code_verifier|oobCode|)x"
                       R"x(sig|signature|x-goog-signature|x-amz-signature)=)[^&#\s"'<>,;]+)x"),
        kCase);
    return re;
}

const QRegularExpression &bearerValues()
{
    static const QRegularExpression re(QStringLiteral(R"x(\b(Bearer\s+)[A-Za-z0-9._~+/=-]+)x"), kCase);
    return re;
}

const QRegularExpression &headerValues()
{
    static const QRegularExpression re(
        QStringLiteral(R"x((?<![A-Za-z0-9_-])((?:apikey|x-api-key|x-goog-api-key|authorization|)x"
                       R"x(proxy-authorization|cookie|set-cookie)[ \t]*+:[ \t]*+)(?!<redacted>)[^\r\n"]+)x"),
        kCase);
    return re;
}

const QRegularExpression &jsonValues()
{
    static const QRegularExpression re(
        QStringLiteral(R"x(("(?:)x" SECRET_MEMBERS R"x(|token|auth|authorization|x-api-key|x-goog-api-key)")x"
                       R"x(\s*:\s*)"(?:[^"\\]|\\.)*")x"),
        kCase);
    return re;
}

// The same inside JSON that was itself put in a JSON string: {\"password\":\"x\"}.
const QRegularExpression &escapedJsonValues()
{
    static const QRegularExpression re(
        QStringLiteral(R"x((\\"(?:)x" SECRET_MEMBERS R"x(|token|auth|authorization)\\"\s*:\s*\\")[^"\\]*(\\"))x"),
        kCase);
    return re;
}

// Map text as the app renders it: {email: a@b.c, password: hunter2}.
const QRegularExpression &mapValues()
{
    static const QRegularExpression re(
        QStringLiteral(R"x((?<![A-Za-z0-9_"-])((?:)x" SECRET_MEMBERS R"x()[ \t]*[:=][ \t]*)(?![ \t"]|<redacted>)[^,;}\]\s&#]+)x"),
        kCase);
    return re;
}

// scheme://user:password@host
const QRegularExpression &userInfo()
{
    static const QRegularExpression re(QStringLiteral(R"x((\b[A-Za-z][A-Za-z0-9+.-]*://[^/\s:@]*:)(?!<redacted>@)[^@/\s]+@)x"));
    return re;
}

#undef SECRET_MEMBERS

} // namespace

QString redactSecrets(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString out = text;
    out.replace(jsonValues(), QStringLiteral("\\1\"<redacted>\""));
    out.replace(escapedJsonValues(), QStringLiteral("\\1<redacted>\\2"));
    out.replace(headerValues(), QStringLiteral("\\1<redacted>"));
    out.replace(bearerValues(), QStringLiteral("\\1<redacted>"));
    out.replace(queryValues(), QStringLiteral("\\1<redacted>"));
    out.replace(mapValues(), QStringLiteral("\\1<redacted>"));
    out.replace(userInfo(), QStringLiteral("\\1<redacted>@"));
    return out;
}

bool isSensitiveHeader(QByteArrayView name)
{
    static constexpr std::array<const char *, 7> names{
        "authorization", "proxy-authorization", "cookie", "set-cookie", "apikey", "x-api-key", "x-goog-api-key"};
    for (const char *n : names) {
        if (name.compare(QByteArrayView(n), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
