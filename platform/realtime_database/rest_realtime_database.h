#pragma once

#include "core/clock.h"
#include "platform/realtime_database/realtime_database.h"

#include <QUrl>
#include <chrono>
#include <memory>
#include <vector>

class HttpClient;
struct HttpResponse;
struct HttpRequest;

// The realtime database service over its REST interface: <base>/<path>.json with the
// ID token as auth=, PUT/PATCH/POST/DELETE for writes (PATCH at the root is the
// multi-path update) and server-sent events for listeners. Tokens travel only in URLs,
// which the HTTP facade redacts wherever they could be logged.
//
// Failures: 401/403 are PermissionDenied (httpStatus() tells which), 400 is
// InvalidArgument, 429/5xx and transport failures are Unavailable, anything else
// OperationFailed; responseBody() holds the start of the answer.
//
// A listener keeps the location's data as the service sends it (put replaces a path,
// patch merges children), applies the query itself (the service's JSON carries no
// order) and delivers only changes. It reconnects after a dropped or failed stream
// with growing pauses, at once with a fresh token after auth_revoked, and ends with an
// error on cancel or a refused (401/403/4xx) stream. A cancelled subscription closes
// its stream at the next event (the service sends keep-alives every half minute).
class RestRealtimeDatabase : public RealtimeDatabase {
    Q_OBJECT
public:
    struct Options {
        HttpClient *http = nullptr;       // null: HttpClient::shared()
        Sleeper *sleeper = nullptr;       // pauses between reconnects; null: real time
        Clock *clock = nullptr;           // how long a stream stayed up; null: real time
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds maxRetry{60000};
        // A stream that delivered and stayed up this long counts as healthy: the next
        // pause starts again from firstRetry.
        std::chrono::milliseconds healthyAfter{30000};
    };

    // baseUrl: scheme and host of the database, e.g. https://project.firebaseio.com
    explicit RestRealtimeDatabase(QUrl baseUrl);
    RestRealtimeDatabase(QUrl baseUrl, Options options, QObject *parent = nullptr);
    ~RestRealtimeDatabase() override;

    QCoro::Task<Json> get(QString path, RealtimeQuery query = {}) override;
    QCoro::Task<void> set(QString path, Json value) override;
    QCoro::Task<void> update(QString path, Json changes) override;
    QCoro::Task<QString> push(QString path, Json value) override;
    QCoro::Task<void> remove(QString path) override;
    Subscription listen(QString path, RealtimeQuery query, QObject *context, ValueCallback onValue,
                        ErrorCallback onError = {}) override;

    // Listeners whose streams are still being kept (open or waiting to reconnect).
    int activeListenerCount() const;

    // The error a refused answer maps to.
    static RealtimeDatabaseError failureFor(const HttpResponse &response);

private:
    struct Listener;

    QCoro::Task<std::optional<QString>> token(bool forceRefresh);
    QUrl urlFor(const RealtimeSegments &path, QList<std::pair<QString, QString>> parameters,
                const std::optional<QString> &token) const;
    QCoro::Task<HttpResponse> exchange(HttpRequest request);
    QCoro::Task<> runListener(std::shared_ptr<Listener> listener);

    QUrl m_base;
    Options m_options;
    HttpClient &m_http;
    std::vector<std::weak_ptr<Listener>> m_listeners;
};
