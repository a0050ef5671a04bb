#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "platform/realtime_database/realtime_path.h"
#include "platform/realtime_database/realtime_query.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

// The realtime JSON database as the app uses it: a tree of paths read, written and
// listened to. Paths are "/"-separated keys ("users/uid"); "" is the root. Failures are
// RealtimeDatabaseError; a bad path or value fails before anything is sent or changed.
class RealtimeDatabase : public QObject {
    Q_OBJECT
public:
    // The signed-in account's ID token, or nullopt without one. forceRefresh asks for a
    // new token after the service refused the old one.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>(bool forceRefresh)>;
    using ValueCallback = std::function<void(const Json &value)>;
    // The failure is a RealtimeDatabaseError.
    using ErrorCallback = std::function<void(std::exception_ptr error)>;

    explicit RealtimeDatabase(QObject *parent = nullptr);
    ~RealtimeDatabase() override;

    // The value at path (null when missing), shaped by query.
    virtual QCoro::Task<Json> get(QString path, RealtimeQuery query = {}) = 0;
    // Replaces the value at path; null removes it.
    virtual QCoro::Task<void> set(QString path, Json value) = 0;
    // changes maps child paths (relative to path, "a/b" allowed) to new values; null
    // removes. At the root this is the multi-path update; all or nothing.
    virtual QCoro::Task<void> update(QString path, Json changes) = 0;
    // Stores value under a new time-ordered child key of path and returns the key.
    virtual QCoro::Task<QString> push(QString path, Json value) = 0;
    // Removes the value at path. The root itself is never removed.
    virtual QCoro::Task<void> remove(QString path) = 0;
    // Delivers the current value at path (shaped by query), then the new value after
    // every change, always from the event loop (never inside listen()). onError
    // reports a listener the service ended; nothing is delivered after it. Callbacks
    // stop when the subscription ends or `context` (may be null) is destroyed.
    [[nodiscard]] virtual Subscription listen(QString path, RealtimeQuery query, QObject *context,
                                              ValueCallback onValue, ErrorCallback onError = {}) = 0;

    void setTokenProvider(TokenProvider provider) { m_tokenProvider = std::move(provider); }
    const TokenProvider &tokenProvider() const { return m_tokenProvider; }

    // The placeholder the service replaces with its own time in milliseconds on write.
    static Json serverTimestamp();
    // Throws RealtimeDatabaseError(InvalidArgument) unless key is a usable single key.
    static void validateKey(const QString &key);
    // parent + "/" + key with key validated.
    static QString child(const QString &parent, const QString &key);

protected:
    // Refuses the root for operations that need a child.
    static void requireChild(const RealtimeSegments &path, const char *operation);

private:
    TokenProvider m_tokenProvider;
};
