/*
 * Keeps local tables in step with a sync service by reading one HTTP stream and applying its
 * completed checkpoints to the database. An attempt runs from restartNow through attempt and open;
 * received bytes become lines, then messages, and handleMessage gathers a target and pending
 * operations until a completion hands them to applyTo. Large lines and, with openWriter set,
 * checkpoints are worked on by other threads, which post their results back to this object's
 * thread. Closing a stream raises m_generation, which is how late results are told from current
 * ones. Failures meet in fail, which closes the stream and schedules a retry.
 */
#include "platform/sync/sync_stream_client.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/redaction.h"
#include "platform/sqlcipher/sql_transaction.h"
#include "platform/sqlcipher/sqlcipher_database.h"

#include <QUrl>
#include <QUuid>
#include <set>

namespace {

// Op ids travel as decimal text (older peers send numbers).
std::optional<qint64> opId(const Json &v)
{
    // The number 12 and the text "12" both give 12; text such as "12a" gives nothing, which
    // applyTo treats as a protocol error.
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = toQString(v.get_ref<const std::string &>()).toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// Checksums are 32-bit and add with wrap-around; peers send them signed or unsigned.
quint32 checksumOf(const Json &v)
{
    // Going through 64 bits makes both spellings of a checksum equal: -1 and 4294967295 each
    // become 0xFFFFFFFF. The same detour for floats avoids converting a negative double straight
    // to an unsigned type, which C++ leaves undefined. Anything that is not a number counts as 0.
    if (v.is_number_integer())
        return quint32(v.get<qint64>());
    if (v.is_number_float())
        return quint32(qint64(v.get<double>()));
    return 0;
}

// A missing key and an explicit null both give an empty string, so callers cannot tell them apart.
QString text(const Json &v, std::string_view key)
{
    const auto it = v.find(key);
    if (it == v.end() || it->is_null())
        return {};
    return it->is_string() ? toQString(it->get_ref<const std::string &>()) : textOf(*it);
}

// Table and column names cannot be bound as SQL parameters, so they are put into the statement as
// quoted identifiers. An inner quote is doubled: a"b becomes "a""b".
QString quoted(const QString &identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

using RowKey = std::pair<QString, QString>; // (table, row id)

} // namespace

SyncStreamClient::SyncStreamClient(SqlCipherDatabase &db, QMap<QString, QStringList> tables, Options options,
                                   QObject *parent)
    : QObject(parent),
      m_db(db),
      m_tables(std::move(tables)),
      m_options(options),
      m_http(options.http ? options.http : &HttpClient::shared()),
      m_clock(Clock::orSystem(options.clock)),
      m_retryTimer(TimerFactory::orSystem(options.timers).create()),
      m_retryDelay(options.firstRetryDelay),
      m_statusWatch(SyncStatus{})
{
    // The tables must exist before the next query reads ps_kv. The time found there lets the
    // status show the last sync of an earlier run before any connection is made.
    createTables(m_db);
    const auto synced = m_db.queryFirst(QStringLiteral("SELECT value FROM ps_kv WHERE key = 'last_synced_at'"));
    if (synced)
        m_status.lastSyncedAt = QDateTime::fromMSecsSinceEpoch(text(*synced, "value").toLongLong());
    m_statusWatch.set(m_status);
    m_retryTimer->setSingleShot(true);
    QObject::connect(m_retryTimer.get(), &Timer::timeout, this, [this] { restartNow(); });
}

SyncStreamClient::~SyncStreamClient()
{
    // Work that compares generations sees itself as outdated from here on.
    ++m_generation;
    m_stream.reset();
    // A checkpoint being written finishes first: its connection is its own, but it
    // calls back into this object.
    if (m_applyThread.joinable())
        m_applyThread.join();
    // A std::thread that is still joinable when destroyed ends the program. The join waits until
    // the line being parsed is done.
    if (m_parseThread.joinable())
        m_parseThread.join();
}

// Can be run again on an existing database, since each statement does nothing when its table or
// index is there. The key of ps_oplog lets one row be held by several buckets, and within a bucket
// under several subkeys; a repeated PUT replaces its own entry.
void SyncStreamClient::createTables(SqlCipherDatabase &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS ps_buckets (name TEXT PRIMARY KEY NOT NULL, "
                              "last_op_id INTEGER NOT NULL, checksum INTEGER NOT NULL, count INTEGER NOT NULL)"));
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS ps_oplog (bucket TEXT NOT NULL, row_type TEXT NOT NULL, "
                              "row_id TEXT NOT NULL, subkey TEXT NOT NULL, op_id INTEGER NOT NULL, data TEXT, "
                              "PRIMARY KEY (bucket, row_type, row_id, subkey))"));
    // A row's newest state is looked up by table and id, across buckets.
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ps_oplog_row ON ps_oplog (row_type, row_id, op_id)"));
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS ps_kv (key TEXT PRIMARY KEY NOT NULL, value TEXT)"));
}

bool SyncStreamClient::hasSynced() const
{
    // applyTo writes this key in the same transaction as the rows, so its presence means a
    // checkpoint was committed.
    return m_db.queryFirst(QStringLiteral("SELECT 1 FROM ps_kv WHERE key = 'last_synced_at'")).has_value();
}

// Calling this while a stream is open replaces that stream, and the retry delay starts again from
// its first value.
void SyncStreamClient::connectWith(std::shared_ptr<SyncConnector> connector)
{
    m_connector = std::move(connector);
    m_active = true;
    m_retryDelay = m_options.firstRetryDelay;
    restartNow();
}

// Clearing m_active keeps scheduleRetry and restartNow from connecting again, and the raised
// generation makes an attempt still waiting for credentials give up. The status keeps its last
// error and sync time. A checkpoint already being written by the writer thread is not interrupted.
void SyncStreamClient::disconnectSync()
{
    m_active = false;
    ++m_generation;
    m_retryTimer->stop();
    closeStream();
    SyncStatus s = m_status;
    s.connected = s.connecting = s.downloading = false;
    publish(s);
}

void SyncStreamClient::restartNow()
{
    if (!m_active)
        return;
    // A retry still pending would otherwise start a second attempt beside this one. The number
    // taken after closeStream belongs to the new attempt alone; whatever was started before
    // carries a smaller one.
    m_retryTimer->stop();
    closeStream();
    const quint64 generation = ++m_generation;
    SyncStatus s = m_status;
    s.connecting = true;
    s.connected = s.downloading = false;
    s.errorKind = SyncStatus::ErrorKind::None;
    s.error.clear();
    publish(s);
    spawn([this, generation]() -> QCoro::Task<> { co_await attempt(generation); }, QStringLiteral("sync stream"));
}

QCoro::Task<> SyncStreamClient::attempt(quint64 generation)
{
    // The object can be destroyed, disconnected or restarted while the credentials are awaited, so
    // both the pointer and the generation are checked before any member is used. The generation
    // check also precedes error reporting, so an outdated attempt cannot disturb its successor.
    QPointer<SyncStreamClient> self(this);
    std::optional<SyncCredentials> credentials;
    QString failure;
    try {
        // The local copy keeps the connector alive during the wait, even if connectWith replaces
        // m_connector.
        auto connector = m_connector;
        credentials = co_await connector->fetchCredentials();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || generation != m_generation)
        co_return;
    if (!credentials) {
        fail(SyncStatus::ErrorKind::Credentials,
             failure.isEmpty() ? QStringLiteral("no credentials") : redactSecrets(failure));
        co_return;
    }
    open(*credentials);
}

// Lists the stored position of each bucket, as text: one applied up to operation 42 sends "after":
// "42". A new database sends an empty list. Although const, this writes to the database the first
// time, when it creates the client id and stores it so that later requests send the same one.
Json SyncStreamClient::requestBody() const
{
    Json buckets = Json::array();
    for (const Json &row : m_db.query(QStringLiteral("SELECT name, last_op_id FROM ps_buckets ORDER BY name")))
        buckets.push_back(Json{{"name", row.at("name")}, {"after", toStd(text(row, "last_op_id"))}});
    auto id = m_db.queryFirst(QStringLiteral("SELECT value FROM ps_kv WHERE key = 'client_id'"));
    QString clientId = id ? text(*id, "value") : QString();
    if (clientId.isEmpty()) {
        clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_db.execute(QStringLiteral("INSERT OR REPLACE INTO ps_kv (key, value) VALUES ('client_id', ?)"), {clientId});
    }
    Json body = Json::object();
    body["buckets"] = buckets;
    body["include_checksum"] = true;
    body["raw_data"] = true;
    body["client_id"] = toStd(clientId);
    return body;
}

void SyncStreamClient::open(const SyncCredentials &credentials)
{
    // The endpoint is checked before a request is built, so an empty or relative address is
    // reported as a credentials error and not as a transport failure.
    const QUrl endpoint(credentials.endpoint);
    const QString scheme = endpoint.scheme().toLower();
    if (!endpoint.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || endpoint.host().isEmpty()) {
        fail(SyncStatus::ErrorKind::Credentials, QStringLiteral("the endpoint is not an http(s) address with a host"));
        return;
    }
    QString base = credentials.endpoint;
    // Trailing slashes are cut so that the path added below follows exactly one slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_target.reset();
    m_pending.clear();
    HttpRequest request = HttpRequest::postJson(QUrl(base + QStringLiteral("/sync/stream")), requestBody());
    request.withHeader("Authorization", "Token " + credentials.token.toUtf8())
        .withHeader("Accept", "application/x-ndjson")
        .withInactivity(m_options.inactivity)
        .withRedirects(RedirectPolicy::SameOrigin);
    m_stream = m_http->openStream(std::move(request));
    HttpStream *stream = m_stream.get();
    QObject::connect(stream, &HttpStream::headersReceived, this, &SyncStreamClient::onHeaders);
    // Lines are cut here, as bytes: a first checkpoint's data line runs to megabytes.
    QObject::connect(stream, &HttpStream::received, this, &SyncStreamClient::onReceived);
    // The queued connection brings the end through the event loop, after the handler that was
    // running has returned. onStreamEnd therefore has to allow for a stream that was closed or
    // replaced in between.
    QObject::connect(stream, &HttpStream::ended, this, &SyncStreamClient::onStreamEnd, Qt::QueuedConnection);
}

void SyncStreamClient::onHeaders(int status)
{
    if (status < 200 || status >= 300)
        return; // reported when the stream ends
    // An accepted connection ends the backoff: a stream that drops later is retried after the
    // first delay, not the one earlier failures had built up.
    m_retryDelay = m_options.firstRetryDelay;
    SyncStatus s = m_status;
    s.connected = true;
    s.connecting = false;
    s.errorKind = SyncStatus::ErrorKind::None;
    s.error.clear();
    publish(s);
}

void SyncStreamClient::onReceived(const QByteArray &bytes)
{
    // Handling a line can reach fail or restartNow, and both call closeStream, which raises
    // m_generation. The lines left in this batch would then be mixed into the state of the next
    // stream.
    const quint64 generation = m_generation;
    for (const QByteArray &line : m_lines.feedBytes(bytes)) {
        onLine(line);
        if (generation != m_generation)
            return; // the stream was closed by one of its lines
    }
}

void SyncStreamClient::onLine(const QByteArray &line)
{
    // A line may not overtake one that is still being parsed: a completion handled before its data
    // would be checked against missing operations. New lines also go behind those already waiting.
    if (m_parsing || !m_waitingLines.empty()) {
        m_waitingLines.push_back(line);
        return;
    }
    processLine(line);
}

void SyncStreamClient::processLine(const QByteArray &line)
{
    // Parsing a first checkpoint's data line takes long enough to freeze the window.
    constexpr qsizetype backgroundParseFrom = 256 * 1024;
    if (line.trimmed().isEmpty())
        return;
    // At 262144 bytes or more a line goes to the parse thread; shorter ones are parsed here and
    // handled before this returns.
    if (line.size() >= backgroundParseFrom) {
        // Assigning to a std::thread that is still joinable ends the program, so the previous one
        // is joined first.
        if (m_parseThread.joinable())
            m_parseThread.join();
        m_parsing = true;
        m_parseThread = std::thread([this, line, generation = m_generation] {
            auto message = std::make_shared<Json>();
            QString error;
            try {
                *message = parseJson(line);
            } catch (const FormatError &) {
                error = QStringLiteral("a stream line is not JSON");
            }
            // The destructor joins this thread, so this object is still there.
            QMetaObject::invokeMethod(
                this, [this, generation, message, error] { onParsed(generation, message, error); },
                Qt::QueuedConnection);
        });
        return;
    }
    Json message;
    try {
        message = parseJson(line);
    } catch (const FormatError &) {
        fail(SyncStatus::ErrorKind::Protocol, QStringLiteral("a stream line is not JSON"));
        return;
    }
    dispatch(message);
}

void SyncStreamClient::onParsed(quint64 generation, const std::shared_ptr<Json> &message, const QString &error)
{
    // Cleared before drainLines, whose loop does not run while a parse is marked as under way. The
    // join is short, because posting this call was the thread's last step.
    m_parsing = false;
    if (m_parseThread.joinable())
        m_parseThread.join();
    // A stream closed meanwhile drops its line; lines of the next one may be waiting.
    if (generation == m_generation) {
        if (!error.isEmpty())
            fail(SyncStatus::ErrorKind::Protocol, error);
        else
            dispatch(*message);
    }
    drainLines();
}

void SyncStreamClient::drainLines()
{
    // The loop stops when a waiting line is itself large enough for the parse thread; onParsed
    // then calls this again. The line is taken out of the queue before it is handled, because
    // handling it can close the stream and clear the queue.
    while (!m_parsing && !m_waitingLines.empty()) {
        const QByteArray line = std::move(m_waitingLines.front());
        m_waitingLines.pop_front();
        processLine(line);
    }
    // The flag is taken only when no parse is running, so an end that arrived early stays noted
    // until the lines before it are done.
    if (!m_parsing && std::exchange(m_endWaiting, false))
        onStreamEnd();
}

// Turns exceptions into a failed status, so none of these types leaves through a signal handler.
// Without openWriter the checkpoint is applied inside this call, which is how database errors get
// here and are reported as Storage.
void SyncStreamClient::dispatch(Json &message)
{
    try {
        handleMessage(message);
    } catch (const FormatError &e) {
        fail(SyncStatus::ErrorKind::Protocol, e.message());
    } catch (const AppError &e) {
        fail(SyncStatus::ErrorKind::Storage, e.message());
    } catch (const std::exception &e) {
        fail(SyncStatus::ErrorKind::Protocol, QString::fromUtf8(e.what()));
    }
}

void SyncStreamClient::onStreamEnd()
{
    HttpStream *stream = m_stream.get();
    // A queued end may belong to a stream closed since. Then there is no stream, or a newer one is
    // still running, and the call is ignored.
    if (!stream || stream->isRunning())
        return;
    // A complete stream's last line may lack its newline.
    if (stream->state() == HttpStream::State::Finished) {
        if (auto last = m_lines.finishBytes()) {
            // The last line can close the stream through fail or restartNow; the end has then been
            // dealt with, and the local pointer no longer refers to m_stream.
            const quint64 generation = m_generation;
            onLine(*last);
            if (generation != m_generation)
                return;
        }
    }
    // The stream's last lines are handled before its end.
    if (m_parsing || !m_waitingLines.empty()) {
        m_endWaiting = true;
        return;
    }
    using Kind = SyncStatus::ErrorKind;
    // A transport failure is looked at before the HTTP status, so a stream that breaks after a 200
    // still counts as failed. Of the statuses, 401 and 403 become Unauthorized, others outside 200
    // to 299 become Http, 503 for example.
    if (stream->state() == HttpStream::State::Failed) {
        Kind kind = Kind::Network;
        switch (stream->transportError()) {
        case QNetworkReply::HostNotFoundError: kind = Kind::HostNotFound; break;
        case QNetworkReply::ConnectionRefusedError: kind = Kind::ConnectionRefused; break;
        default:
            // A timeout is known by the type of the stored exception, so it is rethrown here to be
            // caught by type. Whatever else it holds leaves the kind at Network.
            try {
                if (stream->error())
                    std::rethrow_exception(stream->error());
            } catch (const TimeoutError &) {
                kind = Kind::Timeout;
            } catch (...) {
            }
        }
        fail(kind, stream->errorText());
    } else if (stream->status() == 401 || stream->status() == 403) {
        fail(Kind::Unauthorized, QStringLiteral("the service refused the credentials (HTTP %1)").arg(stream->status()));
    } else if (stream->status() < 200 || stream->status() >= 300) {
        fail(Kind::Http, QStringLiteral("HTTP %1").arg(stream->status()));
    } else if (stream->state() == HttpStream::State::Finished) {
        // The service closed the stream: connect again after the shortest pause.
        closeStream();
        SyncStatus s = m_status;
        s.connected = s.downloading = false;
        publish(s);
        m_retryDelay = m_options.firstRetryDelay;
        scheduleRetry();
    }
}

void SyncStreamClient::handleMessage(Json &message)
{
    if (!message.is_object())
        throw FormatError(QStringLiteral("a stream line is not an object"));
    // The first key found decides what the message is. A checkpoint replaces the whole target,
    // while a diff edits the one in place: removed buckets go first, then updated ones are added
    // or overwritten.
    if (const auto it = message.find("checkpoint"); it != message.end()) {
        Checkpoint checkpoint;
        checkpoint.lastOpId = text(*it, "last_op_id");
        for (const Json &b : it->value("buckets", Json::array()))
            checkpoint.buckets[text(b, "bucket")] = {checksumOf(b.value("checksum", Json(0))), b.value("count", qint64(0))};
        m_target = std::move(checkpoint);
        SyncStatus s = m_status;
        s.downloading = true;
        publish(s);
    } else if (const auto diff = message.find("checkpoint_diff"); diff != message.end()) {
        if (!m_target)
            throw FormatError(QStringLiteral("a checkpoint diff without a checkpoint"));
        m_target->lastOpId = text(*diff, "last_op_id");
        for (const Json &name : diff->value("removed_buckets", Json::array()))
            m_target->buckets.erase(name.is_string() ? toQString(name.get_ref<const std::string &>()) : textOf(name));
        for (const Json &b : diff->value("updated_buckets", Json::array()))
            m_target->buckets[text(b, "bucket")] = {checksumOf(b.value("checksum", Json(0))), b.value("count", qint64(0))};
        SyncStatus s = m_status;
        s.downloading = true;
        publish(s);
    } else if (const auto data = message.find("data"); data != message.end()) {
        // Operations are kept per bucket in the order they arrive. Nothing reaches the database
        // until a completion does.
        auto &ops = m_pending[text(*data, "bucket")];
        // Moved, not copied: a first checkpoint brings thousands of rows.
        if (const auto list = data->find("data"); list != data->end())
            for (Json &op : *list)
                ops.push_back(std::move(op));
    } else if (const auto complete = message.find("checkpoint_complete"); complete != message.end()) {
        // A completion counts only for the target held now. With a target at "120", a completion
        // for "110" is ignored.
        if (m_target && text(*complete, "last_op_id") == m_target->lastOpId)
            applyCheckpoint();
    } else if (const auto expires = message.find("token_expires_in"); expires != message.end()) {
        // Zero or less means the token has run out, so the stream is replaced at once; a positive
        // value needs no action.
        if (expires->is_number() && expires->get<double>() <= 0)
            restartNow(); // fresh credentials, no pause
    }
    // Other messages belong to newer protocol versions; a download-only client skips them.
}

void SyncStreamClient::applyCheckpoint()
{
    if (m_applying) {
        // Its lines are in m_pending; it goes once the one being written is done.
        m_applyAgain = true;
        return;
    }
    // The target is copied and stays in m_target, because a later diff is relative to it. The
    // pending operations are taken away, so data arriving during the write collects for the next
    // checkpoint. Callers make sure that m_target is set.
    const Checkpoint target = *m_target;
    PendingOps pending = std::exchange(m_pending, {});
    const qint64 now = m_clock.msecsSinceEpoch();
    const quint64 generation = m_generation;
    if (!m_options.openWriter) {
        finishApply(generation, applyTo(m_db, target, pending, m_tables, now));
        return;
    }
    m_applying = true;
    if (m_applyThread.joinable())
        m_applyThread.join();
    // The thread gets copies of all it needs and uses this object only to post the result. The
    // writer connection is opened on the thread and closed at the end of the try block, before
    // finishApply can run.
    m_applyThread = std::thread([this, open = m_options.openWriter, target, pending = std::move(pending),
                                 tables = m_tables, now, generation] {
        Applied applied;
        try {
            const std::unique_ptr<SqlCipherDatabase> writer = open();
            applied = applyTo(*writer, target, pending, tables, now);
        } catch (const FormatError &e) {
            applied.protocolError = e.message();
        } catch (const AppError &e) {
            applied.storageError = e.message();
        } catch (const std::exception &e) {
            applied.storageError = QString::fromUtf8(e.what());
        }
        // The destructor joins this thread, so this object is still there.
        QMetaObject::invokeMethod(this, [this, generation, applied] { finishApply(generation, applied); },
                                  Qt::QueuedConnection);
    });
}

void SyncStreamClient::finishApply(quint64 generation, const Applied &applied)
{
    m_applying = false;
    // Rows written through the other connection have to be announced on m_db; without openWriter
    // they were written through m_db itself. This comes before any generation check, since the
    // rows are committed whichever stream they came from.
    if (!applied.changedTables.isEmpty() && m_options.openWriter)
        m_db.announceChanges(applied.changedTables);
    if (!applied.protocolError.isEmpty() || !applied.storageError.isEmpty()) {
        // A failure from an earlier stream is not reported, because fail would close the stream
        // that replaced it.
        if (generation == m_generation)
            fail(applied.protocolError.isEmpty() ? SyncStatus::ErrorKind::Storage : SyncStatus::ErrorKind::Protocol,
                 applied.protocolError.isEmpty() ? applied.storageError : applied.protocolError);
        return;
    }
    if (!applied.mismatched.isEmpty()) {
        // The buckets are reset even when the stream has changed, as their stored state is what
        // did not add up. Only the report depends on the generation.
        resetBuckets(applied.mismatched);
        if (generation == m_generation)
            fail(SyncStatus::ErrorKind::Protocol,
                 QStringLiteral("checksums did not match for buckets: ") + applied.mismatched.join(QStringLiteral(", ")));
        return;
    }
    SyncStatus s = m_status;
    s.downloading = false;
    s.lastSyncedAt = QDateTime::fromMSecsSinceEpoch(applied.syncedAt);
    s.errorKind = SyncStatus::ErrorKind::None;
    s.error.clear();
    publish(s);
    if (std::exchange(m_applyAgain, false) && generation == m_generation && m_target)
        applyCheckpoint();
}

// Works in two passes: the first computes the new position and checksum of each bucket in memory,
// the second writes. It is static and takes all its input as arguments because it may run on the
// writer thread, where members must not be touched.
SyncStreamClient::Applied SyncStreamClient::applyTo(SqlCipherDatabase &db, const Checkpoint &target,
                                                    const PendingOps &pendingOps, const QMap<QString, QStringList> &tables,
                                                    qint64 now)
{
    Applied applied;
    // A bucket without new operations gets an empty list, so its stored checksum alone has to
    // match the checkpoint.
    const auto opsOf = [&pendingOps](const QString &bucket) -> const std::vector<Json> & {
        static const std::vector<Json> none;
        const auto it = pendingOps.find(bucket);
        return it == pendingOps.end() ? none : it->second;
    };
    struct Stored {
        qint64 lastOpId = 0;
        quint32 checksum = 0;
    };
    std::map<QString, Stored> stored;
    for (const Json &row : db.query(QStringLiteral("SELECT name, last_op_id, checksum FROM ps_buckets")))
        stored[text(row, "name")] = {row.at("last_op_id").get<qint64>(), quint32(row.at("checksum").get<qint64>())};

    // Verify every bucket of the checkpoint before touching anything.
    QStringList mismatched;
    std::map<QString, Stored> next;
    for (const auto &[name, expected] : target.buckets) {
        const auto known = stored.find(name);
        // A bucket not stored yet starts at position 0 with checksum 0.
        Stored state = known == stored.end() ? Stored{} : known->second;
        for (const Json &op : opsOf(name)) {
            const auto id = opId(op.value("op_id", Json()));
            if (!id)
                throw FormatError(QStringLiteral("an operation without op_id"));
            // Operations up to the stored position are already part of the checksum. With 20
            // stored, operation 18 is skipped and 21 is counted; this happens when a stream was
            // requested before an earlier checkpoint had finished writing.
            if (*id <= state.lastOpId)
                continue;
            state.lastOpId = *id;
            // CLEAR discards what came before it: a sum of 100, then a CLEAR with 30 and a PUT
            // with 5, gives 35. Other kinds are added with wrap-around, so 4294967290 plus 10
            // gives 4.
            if (text(op, "op") == QLatin1String("CLEAR"))
                state.checksum = checksumOf(op.value("checksum", Json(0)));
            else
                state.checksum += checksumOf(op.value("checksum", Json(0)));
        }
        if (state.checksum != expected.checksum)
            mismatched << name;
        next[name] = state;
    }
    // Returning here leaves the database as it was; finishApply then resets the listed buckets.
    if (!mismatched.isEmpty()) {
        applied.mismatched = mismatched;
        return applied;
    }

    // A set, so a row named by many operations is rebuilt once, after all buckets have been dealt
    // with.
    std::set<RowKey> touched;
    // The row keys are noted before the delete, because these log entries are what tells which
    // table rows must be looked at again.
    const auto dropBucketRows = [&](const QString &bucket) {
        for (const Json &row : db.query(QStringLiteral("SELECT row_type, row_id FROM ps_oplog WHERE bucket = ?"), {bucket}))
            touched.insert({text(row, "row_type"), text(row, "row_id")});
        db.execute(QStringLiteral("DELETE FROM ps_oplog WHERE bucket = ?"), {bucket});
    };

    // Log entries, bucket positions, table rows and the sync time are committed together. A
    // position saved without its rows would make the next request skip them for good.
    SqlTransaction transaction(db);
    // A stored bucket that the checkpoint no longer names is given up, with its log entries and
    // its position.
    for (const auto &[name, state] : stored)
        if (!target.buckets.contains(name)) {
            dropBucketRows(name);
            db.execute(QStringLiteral("DELETE FROM ps_buckets WHERE name = ?"), {name});
        }
    for (const auto &[name, expected] : target.buckets) {
        const auto known = stored.find(name);
        // A bucket downloaded from its start replaces whatever was kept of it.
        if (known == stored.end())
            dropBucketRows(name);
        const qint64 after = known == stored.end() ? 0 : known->second.lastOpId;
        for (const Json &op : opsOf(name)) {
            // The id can be used unchecked, since the first pass threw for any operation without
            // one.
            const qint64 id = *opId(op.at("op_id"));
            if (id <= after)
                continue;
            const QString kind = text(op, "op");
            const QString type = text(op, "object_type");
            const QString rowId = text(op, "object_id");
            const QString subkey = text(op, "subkey");
            if (kind == QLatin1String("PUT")) {
                // Row data sent as text is stored as it came; any other JSON is written out as
                // text. Missing data is stored as the text null, which later gives a row with just
                // its id.
                const Json data = op.value("data", Json());
                const QString dataText = data.is_string() ? toQString(data.get_ref<const std::string &>())
                                                          : QString::fromUtf8(dumpJson(data));
                db.execute(QStringLiteral("INSERT OR REPLACE INTO ps_oplog (bucket, row_type, row_id, subkey, op_id, data) "
                                            "VALUES (?, ?, ?, ?, ?, ?)"),
                             {name, type, rowId, subkey, id, dataText});
                touched.insert({type, rowId});
            } else if (kind == QLatin1String("REMOVE")) {
                // Only this entry goes. The table row is not deleted here, because another bucket
                // or subkey may still hold it.
                db.execute(QStringLiteral("DELETE FROM ps_oplog WHERE bucket = ? AND row_type = ? AND row_id = ? AND subkey = ?"),
                             {name, type, rowId, subkey});
                touched.insert({type, rowId});
            } else if (kind == QLatin1String("CLEAR")) {
                dropBucketRows(name);
            }
            // MOVE only counts towards the checksum.
        }
        // Written for buckets without new operations too. The checksum is widened to 64 bits so
        // that values above 2147483647 stay positive in the column.
        db.execute(QStringLiteral("INSERT OR REPLACE INTO ps_buckets (name, last_op_id, checksum, count) VALUES (?, ?, ?, ?)"),
                     {name, next[name].lastOpId, qint64(next[name].checksum), expected.count});
    }

    // Each touched row takes the newest state any bucket holds of it, or goes.
    for (const auto &[type, rowId] : touched) {
        // Rows of a table this client was not given stay in ps_oplog and are written nowhere else.
        if (!tables.contains(type))
            continue;
        applied.changedTables.insert(type.toLower());
        const QString table = quoted(type);
        // The highest operation id wins across buckets. If one bucket holds the row from operation
        // 12 and another from 15, the data of 15 is used; once that entry is removed, the data of
        // 12 comes back.
        const auto latest = db.queryFirst(
            QStringLiteral("SELECT data FROM ps_oplog WHERE row_type = ? AND row_id = ? ORDER BY op_id DESC LIMIT 1"),
            {type, rowId});
        if (!latest) {
            db.execute(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE id = ?"), {rowId});
            continue;
        }
        // Data that is not a JSON object still produces a row, with its id and no values from the
        // data.
        Json values = Json::object();
        try {
            values = parseJson(text(*latest, "data"));
        } catch (const FormatError &) {
        }
        if (!values.is_object())
            values = Json::object();
        QStringList columns{QStringLiteral("id")};
        SqlParams params{rowId};
        // The configured columns decide what is written: keys in the data that are not listed are
        // ignored, and a listed column without a key gets a default SqlValue. Names and parameters
        // grow together, so two columns besides id give three marks.
        for (const QString &column : tables.value(type)) {
            columns << quoted(column);
            const auto it = values.find(toStd(column));
            params.push_back(it == values.end() ? SqlValue() : SqlValue::fromJson(*it));
        }
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        db.execute(QStringLiteral("INSERT OR REPLACE INTO ") + table + QStringLiteral(" (") + columns.join(QLatin1Char(','))
                         + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                     params);
    }
    db.execute(QStringLiteral("INSERT OR REPLACE INTO ps_kv (key, value) VALUES ('last_synced_at', ?)"),
               {QString::number(now)});
    transaction.commit();
    applied.syncedAt = now;
    return applied;
}


// Removes just the positions. The log entries and table rows stay in place until applyTo meets a
// bucket without a position, and it replaces them in one transaction.
void SyncStreamClient::resetBuckets(const QStringList &buckets)
{
    // Their next download starts from the beginning and replaces what is kept.
    SqlTransaction transaction(m_db);
    for (const QString &name : buckets)
        m_db.execute(QStringLiteral("DELETE FROM ps_buckets WHERE name = ?"), {name});
    transaction.commit();
}

// Closing first raises the generation, which tells loops further up the call chain to stop. The
// last sync time is kept, and the message is redacted because the status is meant for logs.
void SyncStreamClient::fail(SyncStatus::ErrorKind kind, const QString &message)
{
    closeStream();
    SyncStatus s = m_status;
    s.connected = s.connecting = s.downloading = false;
    s.errorKind = kind;
    s.error = redactSecrets(message);
    publish(s);
    scheduleRetry();
}

void SyncStreamClient::scheduleRetry()
{
    if (!m_active)
        return;
    // The timer gets the current delay, and the doubled one is kept for next time. With the
    // default options the pauses are 1, 2, 4, 8, 16, 32 and then 60 seconds.
    m_retryTimer->start(m_retryDelay);
    m_retryDelay = std::min(m_retryDelay * 2, m_options.maxRetryDelay);
}

void SyncStreamClient::closeStream()
{
    // Operations not yet applied can be dropped, as the stored positions have not moved past them
    // and the next request asks for them again. m_parsing and m_applying are left alone: their
    // threads may still be running, and onParsed and finishApply clear them.
    ++m_generation;
    m_target.reset();
    m_pending.clear();
    m_waitingLines.clear();
    m_endWaiting = false;
    m_lines.reset();
    if (m_stream) {
        // May be called from one of the stream's own signals.
        HttpStream *stream = m_stream.release();
        // Disconnecting before the cancel keeps signals raised by it from coming back here.
        // Deletion waits for the event loop, so a stream that is still emitting is not destroyed
        // under its own call.
        stream->disconnect(this);
        stream->cancel();
        stream->deleteLater();
    }
}

void SyncStreamClient::publish(SyncStatus status)
{
    // An unchanged status is not announced again, unless the watch holds no value yet. m_status is
    // set before the watch, so a subscriber that reads currentStatus sees the status it was told
    // about.
    if (status == m_status && m_statusWatch.value())
        return;
    m_status = status;
    m_statusWatch.set(std::move(status));
}
