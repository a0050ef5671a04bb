/*
 * Emulates the account and token endpoints over a loopback peer, keeping its accounts in maps that
 * tests may read and change. A sign-up or sign-in writes an entry to users and calls tokens(),
 * which files a new id token and the account's refresh token. A lookup goes from id token to uid
 * to entry, while /v1/token goes from refresh token to uid and issues the next id token. To seed a
 * remembered session, call tokens() and add the users entry by hand. Setting nextTokenFailure
 * makes token requests fail first.
 */
#pragma once

#include "core/json.h"
#include "platform/accounts/rest_identity_provider.h"
#include "support/fake_peer.h"

#include <QMap>
#include <QUrlQuery>
#include <memory>
#include <optional>
#include <utility>

// The identity and token services on one loopback peer, with accounts in memory.
struct IdentityFake {
    FakePeer peer;
    // Shared by tokens() and the /v1/token handler, so id tokens never repeat: a sign-up that
    // gives id-1 is followed by a refresh that gives id-2.
    int issued = 0;
    QMap<QString, QString> refreshToUid;
    // Entries are not removed and carry no expiry, so an older id token still resolves here after
    // a refresh; expiry is left to the client's clock.
    QMap<QString, QString> idToUid;
    QMap<QString, Json> users; // uid -> lookup entry
    QString fixedAnonymousUid; // set: every sign-up gives this account again
    // Set: the next `tokenFailures` token requests get this status with this error
    // message (empty: no body).
    std::optional<std::pair<int, QString>> nextTokenFailure;
    // Counts down with each failed token request and returns to 1 when the failure is used up, so
    // a later failure set without a count covers one request.
    int tokenFailures = 1;

    // The handlers capture this, so the object must stay where it was built: they would go on
    // using the old address after a copy or move.
    IdentityFake()
    {
        peer.on("POST", QStringLiteral("/v1/accounts:signUp"), [this](const FakeRequest &r) {
            if (r.header("X-Goog-Api-Key") != "test-key")
                return FakeResponse::json({{"error", {{"code", 400}, {"message", "API_KEY_INVALID"}}}}, 400);
            // The number comes from the size of users, whatever kind of accounts they are: the
            // first sign-up gives anon1, and one after a password sign-in gives anon2.
            const QString uid = fixedAnonymousUid.isEmpty() ? QStringLiteral("anon%1").arg(users.size() + 1) : fixedAnonymousUid;
            users[uid] = Json{{"localId", toStd(uid)}};
            return FakeResponse::json(tokens(uid, true));
        });
        peer.on("POST", QStringLiteral("/v1/accounts:signInWithPassword"), [this](const FakeRequest &r) {
            const Json body = r.json();
            if (body["email"] != "rev@example.com" || body["password"] != "s3cret-pw")
                return FakeResponse::json({{"error", {{"code", 400}, {"message", "INVALID_LOGIN_CREDENTIALS"}}}}, 400);
            // A repeated sign-in overwrites the same key, so the number of accounts stays as it
            // was.
            users[QStringLiteral("rev1")] = Json{{"localId", "rev1"}, {"email", "rev@example.com"},
                                                 {"providerUserInfo", Json::array({{{"providerId", "password"}}})}};
            return FakeResponse::json(tokens(QStringLiteral("rev1"), false));
        });
        peer.on("POST", QStringLiteral("/v1/accounts:signInWithIdp"), [this](const FakeRequest &r) {
            // postBody is a form-encoded string inside the JSON body, hence the second parse.
            const QUrlQuery post(toQString(r.json()["postBody"].get<std::string>()));
            if (post.queryItemValue(QStringLiteral("providerId")) != QLatin1String("google.com")
                || post.queryItemValue(QStringLiteral("id_token")) != QLatin1String("g-id"))
                return FakeResponse::json({{"error", {{"code", 400}, {"message", "INVALID_IDP_RESPONSE"}}}}, 400);
            users[QStringLiteral("goog1")] = Json{{"localId", "goog1"}, {"email", "ann@example.com"}, {"displayName", "Ann"},
                                                  {"photoUrl", "https://example.com/ann.png"},
                                                  {"providerUserInfo", Json::array({{{"providerId", "google.com"}}})}};
            return FakeResponse::json(tokens(QStringLiteral("goog1"), true));
        });
        peer.on("POST", QStringLiteral("/v1/accounts:lookup"), [this](const FakeRequest &r) {
            // value() gives an empty uid for an unknown token, which becomes the 400 below.
            const QString uid = idToUid.value(toQString(r.json()["idToken"].get<std::string>()));
            if (uid.isEmpty())
                return FakeResponse::json({{"error", {{"code", 400}, {"message", "INVALID_ID_TOKEN"}}}}, 400);
            // A uid known only through tokens() would put a null entry in this array, which is why
            // seeding fills users too.
            return FakeResponse::json({{"users", Json::array({users[uid]})}});
        });
        peer.on("POST", QStringLiteral("/v1/token"), [this](const FakeRequest &r) {
            // Checked before the form is read, so even a good refresh token fails. The failure is
            // copied, as the reset below may clear the member before the answer is built.
            if (const auto failure = nextTokenFailure) {
                // With tokenFailures at 2, the first request leaves 1, the second reaches 0 and
                // clears the failure but still fails from the copy, and the third is served
                // normally.
                if (--tokenFailures <= 0) {
                    nextTokenFailure.reset();
                    tokenFailures = 1;
                }
                if (failure->second.isEmpty())
                    return FakeResponse::text(QByteArray(), failure->first);
                return FakeResponse::json({{"error", {{"code", failure->first}, {"message", toStd(failure->second)}}}},
                                          failure->first);
            }
            const QUrlQuery form(r.text());
            const QString uid = refreshToUid.value(form.queryItemValue(QStringLiteral("refresh_token")));
            if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token") || uid.isEmpty())
                return FakeResponse::json({{"error", {{"code", 400}, {"message", "INVALID_REFRESH_TOKEN"}}}}, 400);
            const QString id = QStringLiteral("id-%1").arg(++issued);
            idToUid[id] = uid;
            // The refresh token is echoed, not replaced, so a remembered session keeps its value.
            // This endpoint uses snake_case names where tokens() uses camelCase.
            return FakeResponse::json({{"id_token", toStd(id)}, {"refresh_token", toStd(form.queryItemValue(QStringLiteral("refresh_token")))},
                                       {"expires_in", "3600"}, {"user_id", toStd(uid)}});
        });
    }

    // The refresh token depends only on the uid, so signing in again gives the same one, while the
    // id token is new each time. It does not touch users.
    Json tokens(const QString &uid, bool isNew)
    {
        const QString id = QStringLiteral("id-%1").arg(++issued);
        const QString refresh = QStringLiteral("refresh-%1").arg(uid);
        idToUid[id] = uid;
        refreshToUid[refresh] = uid;
        Json body{{"localId", toStd(uid)}, {"idToken", toStd(id)}, {"refreshToken", toStd(refresh)}, {"expiresIn", "3600"}};
        // Left out rather than sent as false for existing accounts, so the client has to cope with
        // its absence.
        if (isNew)
            body["isNewUser"] = true;
        return body;
    }

    // Both service addresses point at the one peer. Each call makes a separate client over the
    // same accounts, which lets a test imitate a restart of the app.
    std::shared_ptr<RestIdentityProvider> client()
    {
        return std::make_shared<RestIdentityProvider>(RestIdentityProvider::Config{QStringLiteral("test-key"), peer.url(), peer.url()});
    }
};

