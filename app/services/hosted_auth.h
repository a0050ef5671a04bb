#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// The hosted-Postgres auth and its "profiles" table, as the account service mirrors
// the account there. SupabaseService offers these calls.
class HostedAuth {
public:
    virtual ~HostedAuth() = default;

    virtual bool hasSession() const = 0;
    virtual std::optional<QString> currentUserId() const = 0;
    virtual QCoro::Task<void> signInAnonymously() = 0;
    virtual QCoro::Task<void> signInWithIdToken(QString idToken, std::optional<QString> accessToken) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    virtual QCoro::Task<void> upsertProfile(QString uid, QString role, std::optional<QString> email, bool manualApproved) = 0;
};

// No hosted Postgres configured: no session, and every call does nothing.
class UnconfiguredHostedAuth : public HostedAuth {
public:
    bool hasSession() const override { return false; }
    std::optional<QString> currentUserId() const override { return std::nullopt; }
    QCoro::Task<void> signInAnonymously() override { co_return; }
    QCoro::Task<void> signInWithIdToken(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<void> upsertProfile(QString, QString, std::optional<QString>, bool) override { co_return; }
};
