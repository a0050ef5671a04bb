#include "services/supabase_hosted_auth.h"

#include "services/supabase_service.h"

namespace {
bool configured() { return SupabaseService()._client().isConfigured(); }
} // namespace

bool SupabaseHostedAuth::hasSession() const { return SupabaseService()._client().auth().session().has_value(); }

std::optional<QString> SupabaseHostedAuth::currentUserId() const
{
    const std::optional<SupabaseUser> user = SupabaseService().currentUser();
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

// The gateway as a named local: GCC 12 mishandles temporaries inside co_await.
QCoro::Task<void> SupabaseHostedAuth::signInAnonymously()
{
    if (!configured())
        co_return;
    SupabaseService service;
    co_await service.signInAnonymously();
}

QCoro::Task<void> SupabaseHostedAuth::signInWithIdToken(QString idToken, std::optional<QString> accessToken)
{
    if (!configured())
        co_return;
    SupabaseService service;
    co_await service.signInWithIdToken(std::move(idToken), std::move(accessToken));
}

QCoro::Task<void> SupabaseHostedAuth::signOut()
{
    SupabaseService service;
    co_await service.signOut();
}

QCoro::Task<void> SupabaseHostedAuth::upsertProfile(QString uid, QString role, std::optional<QString> email, bool manualApproved)
{
    SupabaseService service;
    co_await service.upsertProfile(std::move(uid), std::move(role), std::move(email), manualApproved);
}
