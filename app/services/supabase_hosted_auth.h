#pragma once

#include "services/hosted_auth.h"

// The account service's hosted auth on SupabaseService (project A). Without a
// configured project there is no session and the sign-ins do nothing, so that a
// build without hosted Postgres still signs users in.
class SupabaseHostedAuth : public HostedAuth {
public:
    bool hasSession() const override;
    std::optional<QString> currentUserId() const override;
    QCoro::Task<void> signInAnonymously() override;
    QCoro::Task<void> signInWithIdToken(QString idToken, std::optional<QString> accessToken) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> upsertProfile(QString uid, QString role, std::optional<QString> email, bool manualApproved) override;
};
