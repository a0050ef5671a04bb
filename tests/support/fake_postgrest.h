#pragma once

#include "support/fake_peer.h"

#include <QMap>
#include <QString>
#include <functional>
#include <map>
#include <optional>

// A hosted-Postgres project on loopback, over FakePeer: a PostgREST subset (tables with
// eq/in/ilike/gte/lte/or filters and quoted values, order, offset/limit, insert, upsert with
// merge-duplicates, update, delete), the RPCs get_exam_counts, get_exam_approval_stats
// and match_questions, the functions endpoint, storage signing, auth, and Gemini's
// embedding endpoint. Requests without the right apikey get 401.
class FakePostgrest {
public:
    explicit FakePostgrest(QString anonKey = QStringLiteral("anon-key"));

    FakePeer &peer() { return m_peer; }
    QString url() const { return m_peer.origin(); }
    const QString &anonKey() const { return m_anonKey; }

    // Rows by table; "id" is the primary key (assigned when missing).
    std::map<QString, Json> tables;
    // Replaces the named RPC's answer; a thrown status answer simulates failure.
    std::map<QString, std::function<FakeResponse(const Json &params)>> rpcOverrides;
    // What generate-ccna-video answers.
    std::function<FakeResponse(const FakeRequest &)> videoFunction;
    // Embedding answers by key; a key not listed gets 400.
    std::map<QString, FakeResponse> embeddingByKey;
    // Sessions: expires_in given out by the auth endpoints.
    int tokenLifetimeSeconds = 3600;
    int issuedTokens = 0;

    // Rows of a table matching a request's filters (also used by the route handlers).
    Json select(const QString &table, const FakeRequest &request) const;
    // The GET requests to a table, oldest first.
    QList<FakeRequest> reads(const QString &table) const;

    // Parses "(a.eq.\"x\",b.ilike.\"%y%\")" into its conditions: column, op, unquoted value.
    struct Condition {
        QString column;
        QString op;
        QString value;
    };
    static std::vector<Condition> parseList(const QString &inner);
    static bool likeMatches(const QString &pattern, const QString &text);

private:
    FakeResponse handleTable(const FakeRequest &request, const QString &table);
    FakeResponse handleRpc(const QString &name, const Json &params) const;
    FakeResponse handleAuth(const FakeRequest &request);
    bool rowMatches(const Json &row, const FakeRequest &request) const;
    bool authorized(const FakeRequest &request) const;

    FakePeer m_peer;
    QString m_anonKey;
    qint64 m_nextId = 1;
};
