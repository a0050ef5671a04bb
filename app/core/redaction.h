#pragma once

#include <QByteArrayView>
#include <QString>

// Removes secrets from any text that leaves the HTTP facade (logs, reports, exceptions,
// the screen): query and form values of auth, key, token, access_token, refresh_token,
// id_token, password, apikey and the like; "Bearer <value>"; values of credential
// headers written "Name: value"; JSON members such as "password": "..." and
// "refreshToken": "...". Each value becomes "<redacted>"; running it twice changes nothing.
QString redactSecrets(const QString &text);

inline constexpr QLatin1StringView kRedacted{"<redacted>"};

// Headers whose values are credentials: never logged, and dropped when a redirect
// leaves the origin they were meant for.
bool isSensitiveHeader(QByteArrayView name);
