#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The signed-in account as the identity service reports it.
struct AuthAccount {
    QString uid;
    std::optional<QString> email; // none for anonymous accounts
    std::optional<QString> displayName;
    std::optional<QString> photoUrl;
    bool isAnonymous = false;
    QStringList providerIds; // linked sign-in providers, e.g. "google.com", "password"

    bool operator==(const AuthAccount &) const = default;
};
