#pragma once

#include "platform/realtime_database/push_id_generator.h"
#include "platform/realtime_database/realtime_database.h"
#include "platform/realtime_database/realtime_tree.h"

#include "core/clock.h"
#include "core/whole_file.h"

#include <QFuture>

#include <QByteArray>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// The database kept on this machine, used when no service address is configured: the
// same tree as the service, stored as one JSON file in the app data folder. Writes are
// coalesced and saved atomically, off the window's thread; pending changes are saved on
// destruction. A missing file starts from the bundled seed; a corrupt one is moved
// aside, never overwritten.
class LocalRealtimeDatabase : public RealtimeDatabase {
    Q_OBJECT
public:
    static constexpr const char *defaultSeedPath = ":/assets/seed/realtime_database_seed.json";
    static constexpr const char *fileName = "realtime_database.json";

    struct Options {
        QString filePath;                           // empty: <app data>/realtime_database.json
        QString seedPath = QString::fromLatin1(defaultSeedPath);
        std::optional<QByteArray> seed;             // used instead of seedPath when given
        Clock *clock = nullptr;                     // server time; null: the system clock
        TimerFactory *timers = nullptr;             // the save timer; null: real timers
        PushIdGenerator::Random random;             // push key randomness
        std::chrono::milliseconds saveDelay{200};   // coalescing window for file writes
    };

    LocalRealtimeDatabase();
    explicit LocalRealtimeDatabase(Options options, QObject *parent = nullptr);
    ~LocalRealtimeDatabase() override;

    QCoro::Task<Json> get(QString path, RealtimeQuery query = {}) override;
    QCoro::Task<void> set(QString path, Json value) override;
    QCoro::Task<void> update(QString path, Json changes) override;
    QCoro::Task<QString> push(QString path, Json value) override;
    QCoro::Task<void> remove(QString path) override;
    Subscription listen(QString path, RealtimeQuery query, QObject *context, ValueCallback onValue,
                        ErrorCallback onError = {}) override;

    // Writes pending changes now, off the window's thread, and waits for the writes of
    // the store in flight: false (with a console line) when the last one failed, whose
    // changes then stay pending.
    QCoro::Task<bool> flush();
    const QString &filePath() const { return m_filePath; }
    // Where a corrupt store was moved at start-up; empty when none was.
    const QString &setAsidePath() const { return m_setAsidePath; }

private:
    struct Listener;

    void open(const Options &options);
    void loadSeed(const Options &options);
    void changed(const std::vector<RealtimeSegments> &paths);
    void deliver(const std::shared_ptr<Listener> &listener, Json value);
    void scheduleSave();
    // Starts writing the pending changes; whether there were any to write.
    bool startWrite();
    qint64 now() const { return m_clock.msecsSinceEpoch(); }

    Options m_options;
    Clock &m_clock;
    QString m_filePath;
    QString m_setAsidePath;
    RealtimeTree m_tree;
    PushIdGenerator m_pushIds;
    std::vector<std::shared_ptr<Listener>> m_listeners;
    Timer *m_saveTimer;
    bool m_dirty = false;
    bool m_canSave = true;
    QFuture<WholeFile::Outcome> m_writing; // the last write started
};
