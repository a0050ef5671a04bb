/*
 * Supplies the storage the record tests run on: a file-backed database in a temporary folder and a
 * secure store that can be made to fail. SlowSecureStore wraps an in-memory store; its single-key
 * read, write and remove first yield, then either throw according to the flags or pass the call to
 * inner.
 */
#pragma once

#include "core/clock.h"
#include "core/secure_store.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "services/database_service.h"
#include "support/fake_question_backend.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

// A database file of its own in a temporary folder, empty at the start.
inline std::shared_ptr<LocalRealtimeDatabase> makeLocalDatabase(const QTemporaryDir &dir, const QString &name,
                                                                ManualClock *clock = nullptr)
{
    LocalRealtimeDatabase::Options options;
    options.filePath = dir.filePath(name + QStringLiteral(".json"));
    options.seed = QByteArray("{}");
    // One clock serves as both time source and timer source; without one, both stay null.
    options.clock = clock;
    options.timers = clock;
    return std::make_shared<LocalRealtimeDatabase>(std::move(options));
}


// A secure store that suspends before each call (so overlapping read-modify-writes
// interleave) and can be told to fail.
class SlowSecureStore : public SecureStore {
public:
    MemorySecureStore inner;
    bool failReads = false;
    // Covers remove() as well as write().
    bool failWrites = false;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await yieldOnce();
        // Tested after the suspension, so a flag changed while the call is pending still decides
        // its outcome.
        if (failReads)
            throw AppError(QStringLiteral("PlatformException(read failed)"));
        co_return co_await inner.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        co_await yieldOnce();
        if (failWrites)
            throw AppError(QStringLiteral("PlatformException(write failed)"));
        co_await inner.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        co_await yieldOnce();
        if (failWrites)
            throw AppError(QStringLiteral("PlatformException(delete failed)"));
        co_await inner.remove(key);
    }
    // This call and the next two go straight to inner and ignore the failure flags.
    QCoro::Task<QMap<QString, QString>> readAll() override { return inner.readAll(); }
    QCoro::Task<bool> containsKey(QString key) override { return inner.containsKey(key); }
    QCoro::Task<void> deleteAll() override { return inner.deleteAll(); }
};
