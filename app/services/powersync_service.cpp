/*
 * Keeps an encrypted local copy of questions and their comments in step with a sync endpoint and
 * serves reads from it. initialize checks the account and the user, builds the file key from two
 * parts, opens the file and connects, moving on to the next endpoint when a step throws.
 * openLocalDatabase fills _database, _reader and _sync together and dropDatabase empties them, so
 * getQuestions and readRows compare pointers after a suspension to notice a wipe or switch. Rows
 * become Question and Comment objects through parsers that need no service state and can therefore
 * run on the reader's thread.
 */
#include "services/powersync_service.h"

#include "services/log_service.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "platform/device_auth.h"
#include "services/auth_service.h"
#include "platform/sqlcipher/sql_error.h"
#include "platform/sqlcipher/sql_watch.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "services/powersync_schema.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <utility>

namespace {

// The application log's entry point for this service's lines; until the application
// log exists they go to the console.
const QString kSelectQuestions = QStringLiteral("SELECT * FROM Questions WHERE examId = ?");
// The same id is bound twice, first as text and then as an integer, because SQLite does not treat
// '42' and 42 as equal unless the column's affinity converts one of them.
const QString kSelectDiscussions = QStringLiteral("SELECT * FROM Discussions WHERE questionId = ? OR questionId = ?");

// A missing key and a JSON null both give nullptr, so callers have one test for "no value". The
// pointer leads into row and holds only while row lives unchanged.
const Json *present(const Json &row, std::string_view key)
{
    const auto it = row.find(key);
    return it == row.end() || it->is_null() ? nullptr : &*it;
}

// A column as text: strings as they are, other values in their text form.
std::optional<QString> textColumn(const Json &row, std::string_view key)
{
    const Json *v = present(row, key);
    if (!v)
        return std::nullopt;
    return textOf(*v);
}

// Goes through the text form, so the number 7 and the text "7" both give 7. Anything with a
// fraction or other characters, such as "7a", gives nothing, as does a value beyond 64 bits.
std::optional<qint64> decimalColumn(const Json &row, std::string_view key)
{
    const auto text = textColumn(row, key);
    return text ? RowIds::parseDecimal(*text) : std::nullopt;
}

// Compares as double so that 1 and 1.0 both count. The boolean true and the text "1" do not;
// callers that accept those test for them separately.
bool isOne(const Json &v) { return v.is_number() && v.get<double>() == 1.0; }

// Keyword as a LIKE pattern matching itself literally ("\" escapes).
QString containsPattern(const QString &keyword)
{
    QString escaped = keyword;
    // The backslash has to be doubled first: done later, it would also double the backslashes put
    // in front of % and _. The keyword 50%_a becomes %50\%\_a%, and an empty keyword becomes %%,
    // which matches any text that is not NULL. The query must name the backslash in its ESCAPE
    // clause.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// Takes the first value of each row, so it suits queries that select a single column. A row
// without columns becomes null, which keeps the result as long as the input.
Json columnList(const QList<Json> &rows)
{
    Json out = Json::array();
    for (const Json &row : rows)
        out.push_back(row.empty() ? Json() : row.front());
    return out;
}

} // namespace

namespace {

QString errorText(const std::exception_ptr &error) { return SilentReport::describe(error); }

// A zero-length timer fires once control is back in the event loop, so input and painting get a
// turn before the caller goes on. Members may have changed by then; callers have to check what
// they rely on again.
QCoro::Task<> yieldToEventLoop()
{
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
}

// A one-shot signal that a coroutine can wait for; completing it twice does nothing.
class Completion : public std::enable_shared_from_this<Completion> {
public:
    bool done() const { return m_done; }
    void complete(std::exception_ptr error = nullptr)
    {
        // Only the call that settles the signal resumes the waiter. A later call neither replaces
        // the stored error nor resumes anything.
        if (settle(std::move(error)))
            resumeWaiter();
    }
    // For callers inside the sync client's own status delivery: the waiter may go on to
    // drop the client, so it resumes from the event loop once the delivery is over.
    void completeLater(std::exception_ptr error = nullptr)
    {
        // The lambda holds a shared_ptr to this object, so it outlives the wait for the event loop
        // even if all other owners let go; the object must therefore be owned by a shared_ptr.
        // done() is true at once, although the waiter runs later. A wait that begins in between
        // does not suspend, and the queued call then finds no waiter.
        if (settle(std::move(error)))
            QTimer::singleShot(0, QCoreApplication::instance(), [self = shared_from_this()] { self->resumeWaiter(); });
    }
    // Static and taking the pointer by value, so that the coroutine frame itself keeps the signal
    // alive while suspended. An error given on completion is thrown here, in the waiting
    // coroutine.
    static QCoro::Task<> wait(std::shared_ptr<Completion> self)
    {
        Awaiter awaiter{self.get()};
        co_await awaiter;
        if (self->m_error)
            std::rethrow_exception(self->m_error);
    }

private:
    bool settle(std::exception_ptr error)
    {
        if (m_done)
            return false;
        m_done = true;
        m_error = std::move(error);
        return true;
    }
    void resumeWaiter()
    {
        // The handle is cleared before the coroutine resumes, since resuming may run it to its end
        // and free its frame. With no waiter registered this does nothing.
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }
    struct Awaiter {
        Completion *completion;
        bool await_ready() const noexcept { return completion->m_done; }
        // There is room for one handle: a second coroutine waiting at the same time would
        // overwrite the first, which would then never resume.
        void await_suspend(std::coroutine_handle<> handle) { completion->m_waiter = handle; }
        void await_resume() const noexcept {}
    };
    bool m_done = false;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

// 32 bytes from the secure random source as base64url with padding.
QString randomKeyText()
{
    // 32 bytes make 44 characters of base64, the last one padding. _combineKeyParts insists on
    // exactly 32 bytes after decoding, so the two lengths must change together.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

// The one slot behind shared() and setInstance(), handed out by reference so that both work on the
// same pointer.
std::shared_ptr<PowerSyncService> &sharedService()
{
    static std::shared_ptr<PowerSyncService> service;
    return service;
}

} // namespace

// --- connector ---

PowerSyncConnector::PowerSyncConnector(QString endpoint, TokenSource idToken)
    : m_endpoint(std::move(endpoint)), m_idToken(std::move(idToken))
{
}

QCoro::Task<std::optional<SyncCredentials>> PowerSyncConnector::fetchCredentials()
{
    // Both members are copied into the coroutine frame before the first suspension, so the code
    // after it no longer touches the connector.
    auto source = m_idToken;
    const QString endpoint = m_endpoint;
    // Named locals, never co_await inside ?: (GCC 12 destroys that temporary twice).
    std::optional<QString> token;
    if (source) {
        auto fetching = source();
        token = co_await fetching;
    }
    // No token means no credentials, returned as an empty value rather than thrown. An empty token
    // source ends up here as well.
    if (!token) {
        Console::print(QStringLiteral("PowerSyncConnector: No Firebase token available. User might not be logged in."));
        co_return std::nullopt;
    }
    co_return SyncCredentials{endpoint, *token};
}

// --- construction ---

PowerSyncService::Config PowerSyncService::Config::fromBuildSettings()
{
    Config c;
    // The position in this list is the instance number that initialize stores and reads back, so
    // reordering the entries changes what an already stored number points to. Entries may be
    // empty; initialize passes over them by way of an error as long as another one is set.
    c.instanceEndpoints = {QString::fromUtf8(BuildSettings::powerSyncUrl0), QString::fromUtf8(BuildSettings::powerSyncUrl1),
                           QString::fromUtf8(BuildSettings::powerSyncUrl2), QString::fromUtf8(BuildSettings::powerSyncUrl3)};
    c.keyServiceUrl = QString::fromUtf8(BuildSettings::supabaseAUrl);
    c.keyServiceApiKey = QString::fromUtf8(BuildSettings::supabaseAAnonKey);
    c.firstStartKeyPart = QString::fromUtf8(BuildSettings::powerSyncKeyPartFirstStart);
    c.errorKeyPart = QString::fromUtf8(BuildSettings::powerSyncKeyPartError);
    c.exceptionKeyPart = QString::fromUtf8(BuildSettings::powerSyncKeyPartException);
    return c;
}

PowerSyncService::PowerSyncService() : PowerSyncService(Config::fromBuildSettings(), Dependencies{}) {}

PowerSyncService::PowerSyncService(Config config, Dependencies dependencies)
    : _config(std::move(config)), _deps(std::move(dependencies))
{
    // Gaps in the dependencies are filled with defaults that look up AuthService when called, not
    // now. The service can thus be built before AuthService exists; until then the defaults answer
    // with an empty value.
    if (!_deps.currentAccount)
        _deps.currentAccount = []() -> std::optional<AuthAccount> {
            AuthService *auth = AuthService::instance();
            return auth ? auth->currentUser() : std::nullopt;
        };
    if (!_deps.currentProfile)
        _deps.currentProfile = []() -> std::optional<AppUser> {
            AuthService *auth = AuthService::instance();
            return auth ? auth->currentAppUser() : std::nullopt;
        };
    if (!_deps.nextProfile)
        _deps.nextProfile = []() -> QCoro::Task<std::optional<AppUser>> {
            AuthService *auth = AuthService::instance();
            if (!auth)
                co_return std::nullopt;
            auto stream = auth->user();
            // A profile that is already there is returned at once. Waiting for the next one in
            // that case could last until the time limit in _authenticateUser, as the stream may
            // have nothing new to say.
            if (stream->watch().value())
                co_return std::optional<AppUser>(*stream->watch().value());
            co_return co_await stream->watch().next();
        };
    if (!_deps.idToken)
        _deps.idToken = []() -> QCoro::Task<std::optional<QString>> {
            AuthService *auth = AuthService::instance();
            if (!auth)
                co_return std::nullopt;
            co_return co_await auth->getIdToken();
        };
    // The sync client shares the service's HTTP client, clock and timers unless it was given its
    // own. Replacing just the outer ones therefore reaches both.
    if (!_deps.sync.http)
        _deps.sync.http = _deps.http;
    if (!_deps.sync.clock)
        _deps.sync.clock = _deps.clock;
    if (!_deps.sync.timers)
        _deps.sync.timers = _deps.timers;
    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    _currentEndpoint = _config.instanceEndpoints.value(0);
}

PowerSyncService::~PowerSyncService() = default;

PowerSyncService &PowerSyncService::instance()
{
    return *shared();
}

// Creates the service on first use. After setInstance(nullptr) the next call builds a new one with
// the build's own settings. Keeping the returned pointer keeps that service alive even if the slot
// is filled with another.
std::shared_ptr<PowerSyncService> PowerSyncService::shared()
{
    auto &service = sharedService();
    if (!service)
        service = std::make_shared<PowerSyncService>();
    return service;
}

// Returns the service that was in place, so a caller can put it back later; dropping the result
// releases the slot's hold on it.
std::shared_ptr<PowerSyncService> PowerSyncService::setInstance(std::shared_ptr<PowerSyncService> service)
{
    return std::exchange(sharedService(), std::move(service));
}

SecureStore &PowerSyncService::store() const { return _deps.store ? *_deps.store : SecureStore::instance(); }
DeviceAuth &PowerSyncService::deviceAuth() const { return _deps.deviceAuth ? *_deps.deviceAuth : DeviceAuth::instance(); }

QCoro::Task<std::optional<QString>> PowerSyncService::idToken() const
{
    // The function object is copied into this frame because a lambda coroutine reaches its
    // captures through the object it was called on, which must still exist when it resumes.
    auto source = _deps.idToken;
    co_return co_await source();
}

// True when every endpoint is empty, and also for an empty list, as all_of holds for no elements.
// A single address among four makes it false, and an instance without an address is then an error
// in _runInitSequence instead of local operation.
bool PowerSyncService::localOnly() const
{
    return std::all_of(_config.instanceEndpoints.begin(), _config.instanceEndpoints.end(),
                       [](const QString &endpoint) { return endpoint.isEmpty(); });
}

QString PowerSyncService::databasePath() const
{
    QString folder = _config.documentsDirectory;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(folder).filePath(QString::fromLatin1(databaseFileName));
}

// --- initialisation ---

QCoro::Task<void> PowerSyncService::initialize()
{
    LogService::log(QStringLiteral("🚀 PowerSyncService.initialize() invoked"));
    _addLog(QStringLiteral("--- Starting Initialization ---"));
    // Both conditions count: a guest run ends without an error but leaves _isInitialized false, so
    // calling again after a login goes through the whole sequence.
    if (_isInitialized && _database) {
        _addLog(QStringLiteral("Already initialized."));
        co_return;
    }
    const int count = int(_config.instanceEndpoints.size());
    const std::optional<QString> stored = co_await store().read(QString::fromLatin1(activeInstanceKey));
    // Anything unusable in the store falls back to instance 0. With four endpoints "2" gives 2,
    // while "4", "-1" and "abc" give 0.
    int index = 0;
    if (stored) {
        const auto parsed = RowIds::parseDecimal(*stored);
        if (parsed && *parsed >= 0 && *parsed < count)
            index = int(*parsed);
    }
    _currentInstanceIndex = index;
    _currentEndpoint = _config.instanceEndpoints.value(index);
    _addLog(QStringLiteral("Initial targeting: Instance #%1 (%2)")
                .arg(index)
                .arg(index == 0 ? QStringLiteral("PRIMARY") : QStringLiteral("BACKUP")));

    // Goes upwards from the starting instance and does not wrap round: with four endpoints and a
    // stored 2 it tries #2, then #3. Each pass ends in a return, a step to the next index or,
    // after the last index, a rethrow of that instance's error.
    while (_currentInstanceIndex < count) {
        std::exception_ptr failure;
        try {
            co_await _runInitSequence();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // A run without an exception is not always an open database: for a guest the sequence
            // returns early with _isInitialized false, which is published as NotInitialized.
            if (_isInitialized)
                publishOpenStatus();
            else
                publishStatus(PowerSyncStatus::Phase::NotInitialized);
            // Saves the instance this run ended on, so that the next start begins there and not
            // with one that has already failed.
            co_await store().write(QString::fromLatin1(activeInstanceKey), QString::number(_currentInstanceIndex));
            co_return;
        }
        _addLog(QStringLiteral("Instance #%1 failed: %2").arg(_currentInstanceIndex).arg(errorText(failure)));
        ++_currentInstanceIndex;
        if (_currentInstanceIndex >= count) {
            _addLog(QStringLiteral("CRITICAL: All %1 instances failed.").arg(count));
            publishStatus(PowerSyncStatus::Phase::Failed, errorText(failure));
            std::rethrow_exception(failure);
        }
        _addLog(QStringLiteral("AUTOMATIC FAILOVER: Switching to Instance #%1...").arg(_currentInstanceIndex));
        _currentEndpoint = _config.instanceEndpoints.value(_currentInstanceIndex);
        // _runInitSequence opens a database only when there is none. Dropping it here makes the
        // next attempt open the file again and build a new sync client and reader.
        _isInitialized = false;
        dropDatabase();
    }
    // No endpoints at all.
    throw NotConfiguredError(QStringLiteral("No sync instances are configured."));
}

// One attempt at the current instance. An exception means the instance failed and sends initialize
// to the next one; a plain return means the attempt is settled, whether open or refused to a
// guest. The user is checked before any key part is read, and the key exists before the file is
// opened.
QCoro::Task<void> PowerSyncService::_runInitSequence()
{
    const std::optional<AuthAccount> account = _deps.currentAccount();
    if (!account || account->isAnonymous) {
        _addLog(QStringLiteral("Guest detected: PowerSync restricted access. Initialization aborted."));
        _isInitialized = false;
        co_return;
    }
    // With some addresses set and this one empty, the attempt fails before the user is prompted.
    // If only #0 and #2 have addresses, a failure of #0 passes through #1 to #2.
    if (_currentEndpoint.isEmpty() && !localOnly())
        throw NotConfiguredError(QStringLiteral("No address configured for Instance #%1").arg(_currentInstanceIndex));
    _addLog(QStringLiteral("Checking biometric support..."));
    const bool authenticated = co_await _authenticateUser();
    if (!authenticated) {
        _addLog(QStringLiteral("Authentication failed."));
        throw StateError(QStringLiteral("Authentication failed. Database access denied."));
    }
    _addLog(QStringLiteral("Authentication successful."));

    _addLog(QStringLiteral("Retrieving local key part..."));
    const QString partA = co_await _getOrGenerateLocalKeyPart();
    _addLog(QStringLiteral("Retrieving server key part placeholder..."));
    const QString partB = co_await _fetchServerKeyPart();
    _addLog(QStringLiteral("Combining keys..."));
    const QString key = _combineKeyParts(partA, partB);

    // The key is used here only. A database that is already open is kept as it is, whatever key
    // was just built.
    if (!_database)
        openLocalDatabase(key.toUtf8());

    if (localOnly()) {
        // A build without sync addresses: the local file alone serves reads.
        _addLog(QStringLiteral("No address configured for Instance #%1: serving the local database only.")
                    .arg(_currentInstanceIndex));
        _isInitialized = true;
        co_return;
    }
    co_await connectAndWait();
    // Set only after connectAndWait has returned. Until then the status listener from
    // openLocalDatabase publishes nothing, so the Connecting phase is not overwritten while the
    // attempt is running.
    _isInitialized = true;
}

// Opens the file, then builds the sync client and the reader on the same path and key. Another
// error than NotADatabaseError passes to the caller with the files left untouched, and _database
// is assigned only once an open has succeeded.
void PowerSyncService::openLocalDatabase(const QByteArray &key)
{
    _addLog(QStringLiteral("Creating PowerSyncDatabase instance..."));
    const QString path = databasePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    _addLog(QStringLiteral("DB Path: ") + path);
    std::unique_ptr<SqlCipherDatabase> db;
    try {
        db = openDatabase(path, key);
    } catch (const NotADatabaseError &) {
        // A changed key part B leaves a file no key we can build opens. It is only a
        // copy of the synced data: start it again rather than fail every instance.
        _addLog(QStringLiteral("Local database does not open with the current key: wiping the local copy and "
                               "creating it anew."));
        // The empty suffix stands for the main file, which goes first. The side files belong to
        // its old content and must not be left beside a new database. A file that exists but
        // cannot be removed stops the sequence, so the second open does not run over remains.
        for (const QString &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal"), QStringLiteral("-journal")})
            if (QFile::exists(path + suffix) && !QFile::remove(path + suffix))
                throw StateError(QStringLiteral("Could not delete ") + path + suffix);
        db = openDatabase(path, key);
    }
    _database = std::move(db);
    // A copy, so that the openWriter set below stays out of _deps. Path and key are captured by
    // value, as the function is called after this method has returned.
    SyncStreamClient::Options syncOptions = _deps.sync;
    // Checkpoints are written through a second connection on their own thread, so a
    // large first download does not freeze the window.
    syncOptions.openWriter = [path, key] { return SqlCipherDatabase::open(path, key); };
    // Live lists re-read whole exams after a checkpoint: on a thread of their own too.
    _reader = std::make_unique<SqlReader>(syncOptions.openWriter);
    _sync = std::make_unique<SyncStreamClient>(*_database, syncedColumns(), syncOptions);
    // Passed on from the event loop: a screen hearing it may drop this very client.
    _syncStatusSubscription = _sync->statusStream().subscribe(
        &_binding,
        [this](const SyncStatus &) {
            // _binding is the timer's context object, so the queued call is dropped if it is
            // destroyed first. _isInitialized is tested when the call runs, not when it is queued,
            // since a wipe may come in between.
            QTimer::singleShot(0, &_binding, [this] {
                if (_isInitialized)
                    publishOpenStatus();
            });
        },
        WatchReplay::NewOnly);
    _addLog(QStringLiteral("Local Database initialized."));
    // Comes last because the watches' factories read _reader.get() when they are handed a
    // database. Rebinding earlier would give them a database without its reader.
    _binding.rebind(_database.get());
}

// Takes things down against the order of building: the listener first, so that disconnecting
// publishes nothing through it, then the sync client, which was built on a reference to
// *_database, then the reader and last the database. Calling it with nothing open is harmless, and
// the watches are rebound only if there was a database.
void PowerSyncService::dropDatabase()
{
    _syncStatusSubscription.cancel();
    if (_sync)
        _sync->disconnectSync();
    _sync.reset();
    _reader.reset();
    const bool had = bool(_database);
    _database.reset();
    if (had)
        _binding.rebind(nullptr);
}

void PowerSyncService::publishStatus(PowerSyncStatus::Phase phase, const QString &error)
{
    PowerSyncStatus status;
    status.phase = phase;
    status.instanceIndex = _currentInstanceIndex;
    status.error = error;
    // An equal status is not set again, so listeners are not woken by repeated sync messages.
    // Instance number and error text are part of the comparison: the same phase on another
    // instance is news.
    if (_status.value() != status)
        _status.set(std::move(status));
}

// Derives the phase from the sync client's present state instead of the event that led here, so
// delayed calls still publish what is true when they run. Offline carries the client's error text
// along.
void PowerSyncService::publishOpenStatus()
{
    if (localOnly() || !_sync)
        publishStatus(PowerSyncStatus::Phase::Initialized);
    else if (_sync->currentStatus().connected)
        publishStatus(PowerSyncStatus::Phase::Connected);
    else
        publishStatus(PowerSyncStatus::Phase::Offline, _sync->currentStatus().error);
}

QString powerSyncPhaseName(PowerSyncStatus::Phase phase)
{
    // There is no default branch, which lets the compiler warn when a new phase is missing here.
    // The return at the end serves values outside the enumeration.
    switch (phase) {
    case PowerSyncStatus::Phase::NotInitialized: return QStringLiteral("not initialised");
    case PowerSyncStatus::Phase::Initialized: return QStringLiteral("initialised");
    case PowerSyncStatus::Phase::Connecting: return QStringLiteral("connecting");
    case PowerSyncStatus::Phase::Connected: return QStringLiteral("connected");
    case PowerSyncStatus::Phase::Offline: return QStringLiteral("offline");
    case PowerSyncStatus::Phase::Failed: return QStringLiteral("failed");
    }
    return QStringLiteral("unknown");
}

// Returns normally in two cases: the connection was reported, or it failed but the local copy has
// synced before. Otherwise it throws, and initialize takes the next instance. Needs _sync, so
// openLocalDatabase must have run.
QCoro::Task<void> PowerSyncService::connectAndWait()
{
    _addLog(QStringLiteral("Connecting to PowerSync Cloud: ") + _currentEndpoint);
    publishStatus(PowerSyncStatus::Phase::Connecting);
    auto connector = std::make_shared<PowerSyncConnector>(_currentEndpoint, _deps.idToken);
    auto completion = std::make_shared<Completion>();
    // Subscribed before connectWith, so that a status sent during the call is not missed; NewOnly
    // leaves out the state from before the attempt. The callback shares ownership of the
    // completion and may outlast the wait.
    Subscription subscription = _sync->statusStream().subscribe(
        nullptr,
        [this, completion](const SyncStatus &status) {
            const QString text = status.toString();
            _addLog(QStringLiteral("Sync Status Update: ") + text);
            // The first decisive status wins. A status that is neither connected nor unreachable
            // is only logged, and the wait goes on until the time limit.
            if (status.connected && !completion->done()) {
                _addLog(QStringLiteral("Connection established successfully."));
                completion->completeLater();
            } else if (!status.connected && status.isUnreachable() && !completion->done()) {
                _addLog(QStringLiteral("Detected fatal connection error via status string: ") + text);
                completion->completeLater(std::make_exception_ptr(NetworkError(QStringLiteral("Connection unreachable"))));
            }
        },
        WatchReplay::NewOnly);

    std::exception_ptr failure;
    try {
        _sync->connectWith(connector);
        _addLog(QStringLiteral("Cloud Sync command sent. Waiting for heartbeat (30s timeout for slow network)..."));
        co_await withTimeout(Completion::wait(completion), connectWait, _deps.timers);
        _addLog(QStringLiteral("Initialize sequence complete using Instance #%1 (Online)").arg(_currentInstanceIndex));
    } catch (...) {
        failure = std::current_exception();
    }
    // Let a waiter left behind by the time-out finish.
    completion->complete();
    if (failure) {
        _addLog(QStringLiteral("Cloud connection failed or timed out: ") + errorText(failure));
        // Only a copy that has synced before is worth serving offline.
        const bool cacheExists = QFile::exists(databasePath()) && _sync && _sync->hasSynced();
        if (!cacheExists) {
            _addLog(QStringLiteral("First-time setup: Local database cache not found. Re-throwing connection error."));
            subscription.cancel();
            std::rethrow_exception(failure);
        }
        // The failure ends here without a throw: the caller marks the service initialised and
        // publishes Offline if there is still no connection. The sync client is not disconnected,
        // so a later connection reaches the listener from openLocalDatabase and changes the
        // status.
        _addLog(QStringLiteral("Offline Mode: Local database cache exists. Bypassing cloud sync timeout."));
    }
    subscription.cancel();
}

// True lets the sequence go on to the keys. Admins, guests and users without the biometric
// requirement pass unprompted; a user who has the requirement, or whose profile did not arrive in
// time, goes on to the device check. A std::exception on the way counts as a refusal.
QCoro::Task<bool> PowerSyncService::_authenticateUser()
{
    QString failure;
    try {
        std::optional<AppUser> profile = _deps.currentProfile();
        if (!profile) {
            _addLog(QStringLiteral("Auth: Profile not in cache, waiting for stream..."));
            try {
                profile = co_await withTimeout(_deps.nextProfile(), profileWait, _deps.timers);
            } catch (const TimeoutError &) {
                profile.reset();
            }
        }
        if (!profile) {
            _addLog(QStringLiteral("Auth: No user profile found after timeout, proceeding with caution..."));
        } else if (profile->role == UserRole::admin) {
            _addLog(QStringLiteral("Auth: Admin detected, skipping biometric requirement."));
            co_return true;
        } else if (profile->role == UserRole::guest || profile->isAnonymous) {
            _addLog(QStringLiteral("Auth: Guest/Anonymous role detected, skipping biometric requirement."));
            co_return true;
        } else if (!profile->requireBioAuth) {
            _addLog(QStringLiteral("Auth: Biometric requirement disabled for this user."));
            co_return true;
        }
        DeviceAuth &auth = deviceAuth();
        const bool biometrics = co_await auth.canCheckBiometrics();
        // The second question is asked only if the first was answered with no. If both say no,
        // nothing is prompted and result keeps its starting value Unsupported, which lets the user
        // through below.
        bool supported = biometrics;
        if (!supported)
            supported = co_await auth.isDeviceSupported();
        Console::print(QStringLiteral("Auth Check: canCheckBiometrics=%1, isDeviceSupported=%2")
                           .arg(biometrics ? QStringLiteral("true") : QStringLiteral("false"),
                                supported ? QStringLiteral("true") : QStringLiteral("false")));
        // Like the key vault: a device with nothing to prompt with proceeds; only a
        // refusal (or a failure) keeps the database closed.
        DeviceAuth::Result result = DeviceAuth::Result::Unsupported;
        if (supported)
            result = co_await auth.authenticate(QStringLiteral("Please authenticate to unlock the secure database"));
        if (result == DeviceAuth::Result::Unsupported) {
            _addLog(QStringLiteral("Auth: Device authentication is not supported here, proceeding."));
            co_return true;
        }
        const bool granted = result == DeviceAuth::Result::Granted;
        Console::print(QStringLiteral("Auth Result: ") + (granted ? QStringLiteral("true") : QStringLiteral("false")));
        co_return granted;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    Console::print(QStringLiteral("Biometric Auth Error: ") + failure);
    co_return false;
}

// --- key ---

QCoro::Task<QString> PowerSyncService::_getOrGenerateLocalKeyPart()
{
    const QString key = QString::fromLatin1(keyPartAKey);
    const std::optional<QString> stored = co_await store().read(key);
    if (stored)
        co_return QString(*stored);
    const QString part = randomKeyText();
    // Stored before it is returned, so if the write throws, no database is created with a key part
    // that would be lost at the next start.
    co_await store().write(key, part);
    co_return part;
}

// Tries the sources in order: the answer of the key service, the cached part, then a part from the
// configuration that depends on how the request ended. Only a fetched part, or the secret made for
// a device without a key service, is written to the cache; the configured ones are returned
// without being stored.
QCoro::Task<QString> PowerSyncService::_fetchServerKeyPart()
{
    const QString cacheKey = QString::fromLatin1(keyPartBCacheKey);
    const std::optional<QString> cached = co_await store().read(cacheKey);
    if (localOnly() && _config.keyServiceUrl.isEmpty()) {
        // Nothing to sync with and no key service: this device's own secret, made once.
        if (cached && !cached->isEmpty())
            co_return QString(*cached);
        const QString part = randomKeyText();
        co_await store().write(cacheKey, part);
        _addLog(QStringLiteral("Key Part B: no key service configured, created this device's own secret."));
        co_return part;
    }
    const std::optional<QString> token = co_await idToken();
    // Without a token no request is sent. The cached part keeps an existing file readable while
    // logged out; firstStartKeyPart is the answer when nothing was ever cached.
    if (!token) {
        _addLog(QStringLiteral("Fetch Key Part B: No Firebase token. Using cached version if available."));
        co_return cached.value_or(_config.firstStartKeyPart);
    }
    QString failure;
    try {
        if (_config.keyServiceUrl.isEmpty())
            throw NotConfiguredError(QStringLiteral("the key service is not configured"));
        QString base = _config.keyServiceUrl;
        // The path added next starts with a slash, so trailing ones are cut: a base ending in "/"
        // or "//" gives the same address as one without.
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        HttpRequest request = HttpRequest::get(QUrl(base + QStringLiteral("/functions/v1/get-db-secret")));
        request.withHeader("Authorization", "Bearer " + token->toUtf8())
            .withHeader("Content-Type", "application/json")
            .withHeader("apikey", _config.keyServiceApiKey.toUtf8())
            .withDeadline(keyRequestDeadline);
        HttpClient &http = _deps.http ? *_deps.http : HttpClient::shared();
        const HttpResponse response = co_await http.send(std::move(request));
        if (response.status == 200) {
            const Json body = response.json();
            // find is used only on an object; for anything else the iterator is end(). The check
            // below asks for the object first and dereferences last, so a list, a missing field or
            // a number as "secret" all end in the same FormatError.
            const auto secret = body.is_object() ? body.find("secret") : body.end();
            if (!body.is_object() || secret == body.end() || !secret->is_string())
                throw FormatError(QStringLiteral("the answer has no text \"secret\""));
            const QString part = toQString(secret->get_ref<const std::string &>());
            // An empty part would replace the cached one and build a key that opens nothing.
            if (part.isEmpty())
                throw FormatError(QStringLiteral("the answer's \"secret\" is empty"));
            // Written before it is returned. If the store throws a std::exception, the new part is
            // given up and the handler's path returns the old cached one, so the file's key does
            // not rest on a part that the next start could not find.
            co_await store().write(cacheKey, part);
            _addLog(QStringLiteral("Successfully fetched and cached Key Part B from server."));
            co_return part;
        }
        _addLog(QStringLiteral("Server returned error for Key Part B: %1").arg(response.status));
        co_return cached.value_or(_config.errorKeyPart);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    _addLog(QStringLiteral("Error fetching Server Key Part: ") + failure + QStringLiteral(". Using cached version."));
    // Stands after the handler because co_await is not allowed inside a catch block. The cache is
    // read afresh, so it also shows what a write within the try block may have left.
    const std::optional<QString> again = co_await store().read(cacheKey);
    co_return again.value_or(_config.exceptionKeyPart);
}

// XORs the 32 bytes of part A with the UTF-8 bytes of part B, repeated as needed. With part B
// "ab", key byte 0 is A[0] ^ 0x61, byte 1 is A[1] ^ 0x62 and byte 2 is A[2] ^ 0x61 again; an A[0]
// of 0x0F gives 0x6E. Bytes of part B beyond the 32nd have no effect. Any change to this
// calculation leaves existing files unreadable.
QString PowerSyncService::_combineKeyParts(const QString &partA, const QString &partB)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        partA.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        throw FormatError(QStringLiteral("Key part A is not 32 bytes of base64url"));
    const QByteArray b = partB.toUtf8();
    // Besides being no key, an empty part would make the modulo below divide by zero.
    if (b.isEmpty())
        throw StateError(QStringLiteral("Key part B is empty"));
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        key[i] = char(quint8(decoded.decoded[i]) ^ quint8(b[i % b.size()]));
    return QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding));
}

// --- wipe and switch ---

QCoro::Task<void> PowerSyncService::clearLocalData(bool resetIndex)
{
    _addLog(QStringLiteral("Security Wipe Initiated: Clearing local database and memory caches..."));
    QString failure;
    try {
        // The connections have to be closed before the files go: an open file cannot be deleted on
        // some platforms, and on others it would live on behind its open handle.
        dropDatabase();
        _idAliases.clear();
        const QString path = databasePath();
        if (QFile::exists(path)) {
            if (!QFile::remove(path))
                throw StateError(QStringLiteral("could not delete ") + path);
            _addLog(QStringLiteral("Local database file deleted."));
        }
        for (const char *suffix : {"-shm", "-wal", "-journal"}) {
            const QString companion = path + QString::fromLatin1(suffix);
            if (QFile::exists(companion) && !QFile::remove(companion))
                throw StateError(QStringLiteral("could not delete ") + companion);
        }
        // The state changes only after the files are gone. If a removal fails, the index and
        // endpoint stay as they were, though the database is already closed.
        _isInitialized = false;
        publishStatus(PowerSyncStatus::Phase::NotInitialized);
        if (resetIndex) {
            _currentInstanceIndex = 0;
            _currentEndpoint = _config.instanceEndpoints.value(0);
        }
        _addLog(QStringLiteral("Security Wipe Complete."));
    } catch (const AppError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        _addLog(QStringLiteral("Error wiping data: ") + failure);
        // The screens that asked say what happened: a wipe that did not happen is no wipe.
        throw StateError(QStringLiteral("Local data not wiped: ") + failure);
    }
    if (!resetIndex)
        co_return;
    // The wipe is done whatever follows: a store that cannot keep the index is its own news.
    try {
        co_await store().write(QString::fromLatin1(activeInstanceKey), QStringLiteral("0"));
    } catch (const AppError &e) {
        failure = e.message();
    }
    if (failure.isEmpty())
        co_return;
    _addLog(QStringLiteral("Instance #0 not saved after the wipe: ") + failure);
    throw InstanceIndexNotSavedError(failure);
}

// An index outside the list is ignored without an error. A failed wipe throws before the index
// changes. initialize may still move on from the chosen instance to a higher one if it fails, and
// it then stores the one it ended on.
QCoro::Task<void> PowerSyncService::switchInstance(int index)
{
    if (index < 0 || index >= _config.instanceEndpoints.size())
        co_return;
    _addLog(QStringLiteral("Manual Switch: Targeting Instance #%1").arg(index));
    co_await clearLocalData(false);
    _isInitialized = false;
    _currentInstanceIndex = index;
    _currentEndpoint = _config.instanceEndpoints.value(index);
    // Must come before initialize, which takes its target from the store and not from
    // _currentInstanceIndex. Without this write it would go back to the instance saved earlier.
    co_await store().write(QString::fromLatin1(activeInstanceKey), QString::number(index));
    std::exception_ptr failure;
    try {
        co_await initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _addLog(QStringLiteral("Switch failed to initialize: ") + errorText(failure));
        std::rethrow_exception(failure);
    }
}

// Makes sure that the tables exist on every open, not just for a new file, so a table added to the
// schema also appears in a database that already exists.
std::unique_ptr<SqlCipherDatabase> PowerSyncService::openDatabase(const QString &path, const QByteArray &key)
{
    auto db = SqlCipherDatabase::open(path, key);
    createSchemaTables(*db);
    return db;
}

// Takes over an open database without building a sync client or reader. readRows and
// mapQuestionRows then work on this connection in the calling thread. For nullptr, dropDatabase
// has already told the watches.
void PowerSyncService::setDatabase(std::unique_ptr<SqlCipherDatabase> database)
{
    dropDatabase();
    _database = std::move(database);
    if (_database)
        _binding.rebind(_database.get());
}

// Appends to _logs without a lock. Code running on the reader's thread therefore collects its
// lines and leaves them to be added afterwards, as mapQuestionRows does.
void PowerSyncService::_addLog(const QString &message)
{
    const QString entry = QLatin1Char('[') + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                          QStringLiteral("] ") + message;
    _logs.append(entry);
    Console::print(entry);
    LogService::log(QStringLiteral("[PowerSync] ") + message);
}

// --- row parsers ---

QuestionType PowerSyncService::_parseQuestionType(const std::optional<QString> &type)
{
    if (!type)
        return QuestionType::SINGLE_CHOICE;
    const QString t = type->toLower();
    if (t.contains(QLatin1String("single")))
        return QuestionType::SINGLE_CHOICE;
    if (t.contains(QLatin1String("multiple")))
        return QuestionType::MULTIPLE_CHOICE;
    if (t.contains(QLatin1String("drag")))
        return QuestionType::DRAG_AND_DROP;
    if (t.contains(QLatin1String("simulation")) || t.contains(QLatin1String("practical")))
        return QuestionType::SIMULATION;
    return QuestionType::SINGLE_CHOICE;
}

// The result is an array in every case, empty for a missing column, broken JSON or JSON of another
// kind, so the caller can loop over it without a test.
Json PowerSyncService::_decodeJsonList(const std::optional<QString> &text)
{
    try {
        Json v = parseJson(text.value_or(QStringLiteral("[]")));
        if (v.is_array())
            return v;
    } catch (const FormatError &) {
    }
    return Json::array();
}

// Unlike _decodeJsonList this keeps "no list" apart from "an empty list": NULL, broken JSON or an
// object give nullopt, while [] gives an empty list. Items that are not text are converted, so
// [1,"a"] becomes "1" and "a".
std::optional<QStringList> PowerSyncService::_parseJsonList(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    try {
        const Json v = parseJson(*text);
        if (!v.is_array())
            return std::nullopt;
        QStringList out;
        for (const Json &item : v)
            out << textOf(item);
        return out;
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

// All or nothing: a single value that is not text discards the whole map, so {"en":"x","de":3}
// gives null and not just the English text. Whoever receives an object can therefore read every
// value as a string.
Json PowerSyncService::_parseExplanationTexts(const std::optional<QString> &text)
{
    if (!text)
        return Json();
    try {
        Json v = parseJson(*text);
        if (!v.is_object())
            return Json();
        for (const auto &[language, explanation] : v.items())
            if (!explanation.is_string())
                return Json();
        return v;
    } catch (const FormatError &) {
        return Json();
    }
}

// The variant for the service's own thread: it parses, then records the row id and the log lines
// in the service. The parser below leaves both to its caller.
Question PowerSyncService::_parseQuestionRow(const Json &row, const QString &examId)
{
    QStringList logLines;
    Question q = parseQuestionRow(row, examId, logLines);
    rememberRowId(q.id, textColumn(row, "id").value_or(QString()));
    for (const QString &line : logLines)
        _addLog(line);
    return q;
}

// Builds a question from the row alone and puts messages into logLines, which is what allows it to
// run on the reader's thread. Keep it free of service members.
Question PowerSyncService::parseQuestionRow(const Json &row, const QString &examId, QStringList &logLines)
{
    Question q;
    const QString rowId = textColumn(row, "id").value_or(QString());
    q.id = RowIds::toQuestionId(rowId);

    // The row's own examId comes before the requested one. They differ after a fallback: asked for
    // "mongodb-powersync-abc", rows stored under "abc" give questions with examId "abc".
    q.examId = textColumn(row, "examId").value_or(examId);
    const auto typeText = textColumn(row, "type");
    q.type = _parseQuestionType(typeText);
    q.typeRaw = typeText;

    const auto title = textColumn(row, "title");
    // A missing or empty title and the marker text "EMPTY" are treated alike: the text then comes
    // from questionText, or is empty if that is missing too.
    if (title && !title->isEmpty() && *title != QLatin1String("EMPTY"))
        q.title = *title;
    else
        q.title = textColumn(row, "questionText").value_or(QString());

    // Options, and the answer marked on them.
    QStringList options;
    Json correct = Json::array();
    const Json decoded = _decodeJsonList(textColumn(row, "options"));
    // Collects the zero-based positions of the marked options.
    // [{"text":"A"},{"text":"B","isCorrect":true}] gives the options A and B and the position 1.
    // An item without text still adds an empty option, because skipping it would shift the
    // positions after it. Items that are not objects become options without a mark.
    for (size_t i = 0; i < decoded.size(); ++i) {
        const Json &item = decoded[i];
        if (item.is_object()) {
            const Json *text = present(item, "text");
            options << (text ? textOf(*text) : QString());
            const Json *mark = present(item, "isCorrect");
            if (mark && ((mark->is_boolean() && mark->get<bool>()) || isOne(*mark)))
                correct.push_back(qint64(i));
        } else {
            options << textOf(item);
        }
    }
    if (!options.isEmpty())
        q.options = options;
    // One mark gives a plain number, several give an array such as [0,2]. Marks on the options
    // take precedence; the correctAnswer column is read only when there are none.
    if (correct.size() == 1) {
        q.correctAnswer = correct.front();
    } else if (correct.size() > 1) {
        q.correctAnswer = correct;
    } else {
        q.correctAnswer = AnswerColumn::read(textColumn(row, "correctAnswer").value_or(QString()));
    }

    // Drag items and targets: the combined column first, the separate ones as fallback.
    std::optional<Json> dragDrop;
    if (const auto text = textColumn(row, "dragDropData"); text && !text->isEmpty()) {
        try {
            Json v = parseJson(*text);
            if (v.is_object())
                dragDrop = std::move(v);
        } catch (const FormatError &e) {
            logLines.append(QStringLiteral("Error parsing dragDropData: ") + e.message());
        }
    }
    // Each part is taken over on its own, so items may come from here and targets from the
    // separate column. An empty array counts as present and keeps the fallback below from running.
    // A correctMapping replaces whatever answer was found above.
    if (dragDrop) {
        if (const Json *items = present(*dragDrop, "draggables"); items && items->is_array()) {
            QList<DragAndDropOption> list;
            for (const Json &item : *items)
                list.append(DragAndDropOption::fromJson(item));
            q.draggables = list;
        }
        if (const Json *targets = present(*dragDrop, "targets"); targets && targets->is_array()) {
            QList<DropTarget> list;
            for (const Json &item : *targets)
                list.append(DropTarget::fromJson(item));
            q.targets = list;
        }
        if (const Json *mapping = present(*dragDrop, "correctMapping"))
            q.correctAnswer = *mapping;
    }
    if (!q.draggables) {
        if (const auto text = textColumn(row, "dragOptions"); text && !text->isEmpty()) {
            try {
                if (const Json v = parseJson(*text); v.is_array()) {
                    QList<DragAndDropOption> list;
                    for (const Json &item : v)
                        list.append(DragAndDropOption::fromJson(item));
                    q.draggables = list;
                }
            } catch (const FormatError &e) {
                logLines.append(QStringLiteral("Error parsing dragOptions: ") + e.message());
            }
        }
    }
    if (!q.targets) {
        if (const auto text = textColumn(row, "dropTargets"); text && !text->isEmpty()) {
            try {
                if (const Json v = parseJson(*text); v.is_array()) {
                    QList<DropTarget> list;
                    for (const Json &item : v)
                        list.append(DropTarget::fromJson(item));
                    q.targets = list;
                }
            } catch (const FormatError &e) {
                logLines.append(QStringLiteral("Error parsing dropTargets: ") + e.message());
            }
        }
    }

    q.explanation = textColumn(row, "explanation").value_or(QString());
    // A missing or unreadable topic becomes 1, whereas an unreadable question number stays empty.
    q.topic = decimalColumn(row, "topic").value_or(1);
    q.questionNumber = decimalColumn(row, "questionNumber");
    q.images = _parseJsonList(textColumn(row, "images"));
    q.explanationText = textColumn(row, "explanationText");
    q.practicalSolution = textColumn(row, "practicalSolution");
    q.explanationTexts = _parseExplanationTexts(textColumn(row, "explanationTexts"));
    q.learnEnglish = textColumn(row, "learnEnglish");
    // Rows may carry this value under a camel-case or a snake-case name; the first is preferred,
    // and the second is consulted when the first is absent or null. The video address and the lab
    // follow the same rule.
    if (!q.learnEnglish)
        q.learnEnglish = textColumn(row, "learn_english");
    q.videoUrl = textColumn(row, "videoUrl");
    if (!q.videoUrl)
        q.videoUrl = textColumn(row, "video_url");

    const Json *lab = present(row, "cmlLab");
    if (!lab)
        lab = present(row, "cml_lab");
    if (lab) {
        try {
            // Stays null unless the column holds an object or text that is not blank. Blank text
            // is left out before parsing, and JSON that is not an object is ignored without an
            // error.
            Json map;
            if (lab->is_object())
                map = *lab;
            else if (lab->is_string() && !toQString(lab->get_ref<const std::string &>()).trimmed().isEmpty())
                map = parseJson(toQString(lab->get_ref<const std::string &>()));
            if (map.is_object())
                q.cmlLab = PracticalLabQuestion::fromMap(map);
        } catch (const AppError &) {
            // An unreadable lab leaves the question without one.
        }
    }

    // Accepts 1, 1.0, true and the text "1"; other values mean not approved. If the column is
    // missing or null, the question keeps its default.
    if (const Json *approved = present(row, "isApproved"))
        q.isApproved = isOne(*approved) || (approved->is_boolean() && approved->get<bool>()) ||
                       (approved->is_string() && approved->get_ref<const std::string &>() == "1");
    return q;
}

Comment PowerSyncService::_parseCommentRow(const Json &row)
{
    Comment c;
    c.id = textColumn(row, "id");
    c.authorName = textColumn(row, "username").value_or(QStringLiteral("Anonymous"));
    c.text = textColumn(row, "text").value_or(QString());
    c.timestamp = textColumn(row, "timestamp").value_or(QString());
    c.userId = textColumn(row, "userId");
    return c;
}

// --- reads ---

QList<Comment> PowerSyncService::loadDiscussions(qint64 questionId)
{
    if (!_database)
        return {};
    QList<Comment> out;
    for (const Json &row : _database->query(kSelectDiscussions, {QString::number(questionId), questionId}))
        out.append(_parseCommentRow(row));
    return out;
}

std::map<QString, QList<Comment>> PowerSyncService::commentsOf(const QList<qint64> &questionIds)
{
    if (!_database)
        return {};
    return commentsOf(*_database, questionIds);
}

// Reads through the connection it is given and uses nothing of the service, so mapQuestionRows can
// call it on the reader's thread. The result is keyed by the question id as text; questions
// without comments have no entry.
std::map<QString, QList<Comment>> PowerSyncService::commentsOf(SqlCipherDatabase &database, const QList<qint64> &questionIds)
{
    std::map<QString, QList<Comment>> out;
    if (questionIds.isEmpty())
        return out;
    // Both forms of each id, as the one-question query matches them; well below
    // SQLite's limit of bound values per statement.
    constexpr qsizetype batch = 200;
    // Each id adds two bound values, so a full batch binds 400. 450 ids are read in three queries
    // of 200, 200 and 50; mid stops at the end of the list by itself.
    for (qsizetype from = 0; from < questionIds.size(); from += batch) {
        const QList<qint64> ids = questionIds.mid(from, batch);
        SqlParams params;
        QStringList marks;
        for (const qint64 id : ids) {
            params.emplace_back(QString::number(id));
            params.emplace_back(id);
            marks << QStringLiteral("?, ?");
        }
        const QList<Json> rows = database.query(
            QStringLiteral("SELECT * FROM Discussions WHERE questionId IN (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')'),
            params);
        // Using the text form as key brings rows together whether questionId came back as 42 or
        // "42". attachComments looks up the same form.
        for (const Json &row : rows)
            out[textColumn(row, "questionId").value_or(QString())].append(_parseCommentRow(row));
    }
    return out;
}

QList<Question> PowerSyncService::withComments(const QList<Json> &rows, const QString &examId)
{
    QList<Question> out;
    out.reserve(rows.size());
    QList<qint64> ids;
    for (const Json &row : rows) {
        out.append(_parseQuestionRow(row, examId));
        ids.append(out.last().id);
    }
    // The comments are fetched once for all rows instead of once per question, which is why the
    // ids are gathered first.
    attachComments(out, commentsOf(ids));
    return out;
}

void PowerSyncService::attachComments(QList<Question> &questions, const std::map<QString, QList<Comment>> &comments)
{
    for (Question &q : questions) {
        const auto it = comments.find(QString::number(q.id));
        if (it != comments.end())
            q.discussion = it->second;
    }
}

// Reads on the service's own connection, in the calling thread. The list of exam ids is used for
// more than logging: if it is empty, the table has no rows and the second query is spared.
QList<Json> PowerSyncService::selectExamRows(const QString &examId)
{
    _addLog(QStringLiteral("getQuestions called for: ") + examId);
    if (!_database) {
        _addLog(QStringLiteral("Error: Database is null."));
        return {};
    }
    const Json tables = columnList(_database->query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'")));
    _addLog(QStringLiteral("Available Tables in SQLite: ") + textOf(tables));
    const Json examIds = columnList(_database->query(QStringLiteral("SELECT DISTINCT examId FROM Questions")));
    _addLog(QStringLiteral("Available examIds in DB: ") + textOf(examIds));

    QList<Json> rows = _database->query(kSelectQuestions, {examId});
    if (rows.isEmpty() && !examIds.empty()) {
        _addLog(QStringLiteral("No match for ") + examId + QStringLiteral(". Trying fallback..."));
        // Rows may be stored under the id without its prefix: "mongodb-powersync-abc" is looked up
        // again as "abc". The remove works anywhere in the text, not just at its start.
        const QString fallback = QString(examId).remove(QStringLiteral("mongodb-powersync-"));
        _addLog(QStringLiteral("Trying fallback ID: ") + fallback);
        rows = _database->query(kSelectQuestions, {fallback});
        if (rows.isEmpty())
            _addLog(QStringLiteral("No questions found for ") + examId + QStringLiteral(" or fallback."));
    }
    _addLog(QStringLiteral("Final Result Count: ") + QString::number(rows.size()));
    return rows;
}

QCoro::Task<QList<Question>> PowerSyncService::getQuestions(QString examId)
{
    const QList<Json> rows = selectExamRows(examId);
    // Kept for comparison only: a pointer that differs after a suspension shows that the database
    // was wiped or switched.
    const SqlCipherDatabase *database = _database.get();
    // Slices of rows, each parsed with one comment query; a turn of the event loop
    // after each slice that used up its time.
    constexpr qsizetype slice = 100;
    constexpr qint64 budgetMs = 8;
    QList<Question> out;
    out.reserve(rows.size());
    QElapsedTimer elapsed;
    elapsed.start();
    for (qsizetype from = 0; from < rows.size(); from += slice) {
        out.append(withComments(rows.mid(from, slice), examId));
        // The time adds up over slices until a turn is given: with three slices of 3 ms each, the
        // turn comes after the third, at 9 ms. After the last slice there is none, as nothing is
        // left to do.
        if (elapsed.elapsed() >= budgetMs && from + slice < rows.size()) {
            co_await yieldToEventLoop();
            // The remaining comments would be read from another database or from none, so the
            // result is given up and an empty list returned, without mixing two sources.
            if (_database.get() != database || !database)
                co_return QList<Question>{};
            elapsed.restart();
        }
    }
    co_return out;
}

void PowerSyncService::rememberRowId(qint64 questionId, const QString &rowId)
{
    if (questionId == 0 || rowId.isEmpty())
        return;
    // Several row ids can lead to the same number, for example "42" and "q42", so each number
    // keeps a list. The contains test stops repeated reads from adding the same id again.
    QStringList &aliases = _idAliases[questionId];
    if (!aliases.contains(rowId))
        aliases.append(rowId);
}

// Uses the reader's thread if there is one, else the service's connection directly, and gives an
// empty list without a database. The arguments are taken by value because they must survive the
// suspension.
QCoro::Task<QList<Json>> PowerSyncService::readRows(QString sql, SqlParams params)
{
    if (!_reader) {
        if (!_database)
            co_return QList<Json>{};
        co_return _database->query(sql, params);
    }
    const SqlReader *reader = _reader.get();
    try {
        auto reading = _reader->read(std::move(sql), std::move(params));
        co_return co_await reading;
    } catch (const SqlError &) {
        // An error from a reader that is still the current one is a real failure and is passed on.
        // If the reader has been replaced or removed, its going away explains the error. The old
        // pointer is compared, not dereferenced.
        if (_reader.get() == reader)
            throw;
    }
    // Wiped or switched meanwhile: what was there is gone.
    co_return QList<Json>{};
}

QCoro::Task<QList<Json>> PowerSyncService::readExamRows(QString sql, QString examId)
{
    auto reading = readRows(sql, {examId});
    QList<Json> rows = co_await reading;
    const QString fallback = QString(examId).remove(QStringLiteral("mongodb-powersync-"));
    // The second read runs only if the first found nothing and removing the prefix changed the id;
    // otherwise it would repeat the same query.
    if (rows.isEmpty() && fallback != examId) {
        auto again = readRows(sql, {fallback});
        rows = co_await again;
    }
    co_return rows;
}

QCoro::Task<QList<PowerSyncService::QuestionIdRow>> PowerSyncService::getQuestionIds(QString examId)
{
    auto reading = readExamRows(QStringLiteral("SELECT id, isApproved FROM Questions WHERE examId = ?"), examId);
    const QList<Json> rows = co_await reading;
    QList<QuestionIdRow> ids;
    ids.reserve(rows.size());
    for (const Json &row : rows) {
        const QString rowId = textColumn(row, "id").value_or(QString());
        const qint64 id = RowIds::toQuestionId(rowId);
        rememberRowId(id, rowId);
        const Json *approved = present(row, "isApproved");
        // The plain number test is enough here, as the column stores its values as integers. A row
        // without the value counts as not approved.
        ids.append({id, approved && isOne(*approved)});
    }
    co_return ids;
}

QCoro::Task<PowerSyncService::QuestionCount> PowerSyncService::countQuestions(QString examId)
{
    // isApproved has integer affinity: "1" and 1.0 are stored as 1.
    const QString sql = QStringLiteral("SELECT count(*) AS total, count(CASE WHEN isApproved = 1 THEN 1 END) AS approved "
                                       "FROM Questions WHERE examId = ?");
    // Both reads turn their single row into numbers in the same way. CASE without ELSE yields
    // NULL, which count leaves out: rows with 1, 0 and NULL give a total of 3 and 1 approved.
    const auto countOf = [](const QList<Json> &rows) {
        QuestionCount count;
        if (!rows.isEmpty()) {
            count.total = int(decimalColumn(rows.first(), "total").value_or(0));
            count.approved = int(decimalColumn(rows.first(), "approved").value_or(0));
        }
        return count;
    };
    auto reading = readRows(sql, {examId});
    QuestionCount count = countOf(co_await reading);
    const QString fallback = QString(examId).remove(QStringLiteral("mongodb-powersync-"));
    // An aggregate query returns a row even when nothing matches, so the total is tested and not
    // the number of rows. That is also why readExamRows cannot serve here.
    if (count.total == 0 && fallback != examId) {
        auto again = readRows(sql, {fallback});
        count = countOf(co_await again);
    }
    co_return count;
}

QCoro::Task<std::optional<Question>> PowerSyncService::getQuestion(QString examId, qint64 questionId)
{
    if (!_database)
        co_return std::nullopt;
    const QString number = QString::number(questionId);
    // Finds the row of one exam whose id maps to the number. The direct lookup comes first because
    // it spares mapping all of the exam's ids; the second query loads ids alone and fetches the
    // full row for the hit. With ORDER BY rowid, the lowest rowid wins if two ids map to the same
    // number.
    const auto find = [&](const QString &exam) -> std::optional<Json> {
        // The usual row ids ("42", "q42") straight from the key; anything else (hashed
        // or unusual ids) by mapping the exam's ids alone.
        for (const Json &row : _database->query(
                 QStringLiteral("SELECT * FROM Questions WHERE examId = ? AND id IN (?, ?) ORDER BY rowid"),
                 {exam, number, QLatin1Char('q') + number}))
            if (RowIds::toQuestionId(textColumn(row, "id").value_or(QString())) == questionId)
                return row;
        for (const Json &row : _database->query(QStringLiteral("SELECT id FROM Questions WHERE examId = ? ORDER BY rowid"), {exam})) {
            const QString rowId = textColumn(row, "id").value_or(QString());
            if (RowIds::toQuestionId(rowId) == questionId)
                return _database->queryFirst(QStringLiteral("SELECT * FROM Questions WHERE id = ?"), {rowId});
        }
        return std::nullopt;
    };
    std::optional<Json> row = find(examId);
    const QString fallback = QString(examId).remove(QStringLiteral("mongodb-powersync-"));
    // The bare id is tried only if the exam has no rows under the full one. An exam that is
    // present but lacks this question gives nothing, not a question from the other id.
    if (!row && fallback != examId &&
        !_database->queryFirst(QStringLiteral("SELECT 1 FROM Questions WHERE examId = ? LIMIT 1"), {examId}))
        row = find(fallback);
    if (!row)
        co_return std::nullopt;
    const QList<Question> found = withComments({*row}, examId);
    co_return found.first();
}

QCoro::Task<QList<Comment>> PowerSyncService::getDiscussions(qint64 questionId) { co_return loadDiscussions(questionId); }

// The factory receives each database the binding switches to and takes the reader of that moment,
// so the watch carries on after a wipe or switch. examId is captured by value, as the watch
// outlives this call. The exam is looked up under exactly this id, without the fallback used by
// getQuestions.
std::unique_ptr<QuestionsWatch> PowerSyncService::watchQuestions(const QString &examId)
{
    return std::make_unique<QuestionsWatch>(
        &_binding,
        [this, examId](SqlCipherDatabase *database) {
            return std::make_unique<SqlWatch>(database, _reader.get(), kSelectQuestions, SqlParams{examId},
                                              QStringList{QStringLiteral("Questions")});
        },
        QuestionsWatch::AsyncMapper([this, examId](QList<Json> rows) { return mapQuestionRows(std::move(rows), examId); }));
}

QCoro::Task<QList<Question>> PowerSyncService::mapQuestionRows(QList<Json> rows, QString examId)
{
    if (!_reader)
        co_return withComments(rows, examId);
    // A whole exam is thousands of rows: parsed, and its comments read, on the
    // reader's thread, so that a checkpoint never holds the window.
    struct Mapped {
        QList<Question> questions;
        QStringList rowIds;
        QStringList logLines;
    };
    // The work on the reader's thread uses what it captured and the connection passed in, not the
    // service. Row ids and log lines travel back in Mapped, because _idAliases and _logs are not
    // locked.
    auto mapping = _reader->run<Mapped>([rows = std::move(rows), examId](SqlCipherDatabase &database) {
        Mapped mapped;
        mapped.questions.reserve(rows.size());
        mapped.rowIds.reserve(rows.size());
        QList<qint64> ids;
        ids.reserve(rows.size());
        for (const Json &row : rows) {
            mapped.questions.append(parseQuestionRow(row, examId, mapped.logLines));
            mapped.rowIds.append(textColumn(row, "id").value_or(QString()));
            ids.append(mapped.questions.constLast().id);
        }
        attachComments(mapped.questions, commentsOf(database, ids));
        return mapped;
    });
    Mapped mapped = co_await mapping;
    // questions and rowIds were filled in the same loop, so equal positions belong together. The
    // aliases are recorded here, after the reader's work is over.
    for (qsizetype i = 0; i < mapped.questions.size(); ++i)
        rememberRowId(mapped.questions.at(i).id, mapped.rowIds.at(i));
    for (const QString &line : mapped.logLines)
        _addLog(line);
    co_return std::move(mapped.questions);
}

std::unique_ptr<CommentsWatch> PowerSyncService::watchDiscussions(qint64 questionId)
{
    return std::make_unique<CommentsWatch>(
        &_binding,
        [this, questionId](SqlCipherDatabase *database) {
            return std::make_unique<SqlWatch>(database, _reader.get(), kSelectDiscussions, SqlParams{QString::number(questionId), questionId},
                                              QStringList{QStringLiteral("Discussions")});
        },
        [](const QList<Json> &rows) {
            QList<Comment> out;
            for (const Json &row : rows)
                out.append(_parseCommentRow(row));
            return out;
        });
}

// Returns at most ten light hits instead of full questions. An AppError during the search is
// logged and gives an empty list, so the caller cannot tell it from a search without hits.
QCoro::Task<QList<Json>> PowerSyncService::searchQuestionsLocal(QString examId, QString keyword)
{
    if (!_database)
        co_return QList<Json>{};
    QList<Json> out;
    try {
        const QString pattern = containsPattern(keyword);
        const QList<Json> rows = _database->query(
            QStringLiteral("SELECT id, questionNumber, title FROM Questions WHERE examId = ? AND "
                           "(title LIKE ? ESCAPE '\\' OR explanation LIKE ? ESCAPE '\\') LIMIT 10"),
            {examId, pattern, pattern});
        for (const Json &row : rows) {
            const Json *number = present(row, "questionNumber");
            if (!number)
                number = present(row, "question_number");
            Json hit = Json::object();
            hit["id"] = row.value("id", Json());
            hit["question_number"] = number ? *number : Json();
            hit["title"] = row.value("title", Json());
            // The same value for every hit: LIKE either matches or does not, so there is no
            // ranking behind this number.
            hit["similarity"] = 1.0;
            out.append(std::move(hit));
        }
    } catch (const AppError &e) {
        LogService::log(QStringLiteral("⚠️ [PowerSync] Local search failed: ") + e.message());
        co_return QList<Json>{};
    }
    co_return out;
}

QCoro::Task<QList<Question>> PowerSyncService::searchQuestions(QString examId, std::optional<bool> hasImage,
                                                               std::optional<qint64> questionNumber,
                                                               std::optional<QuestionType> type,
                                                               std::optional<QString> keyword, std::optional<qint64> topic)
{
    _addLog(QStringLiteral("searchQuestions called for: ") + examId);
    if (!_database) {
        _addLog(QStringLiteral("Error: Database is null in searchQuestions."));
        co_return QList<Question>{};
    }
    // The longer prefix has to go first. Removing "mongodb-" before it would turn
    // "mongodb-powersync-abc" into "powersync-abc", and the longer text would no longer be found.
    const QString bareId = QString(examId)
                               .remove(QStringLiteral("mongodb-powersync-"))
                               .remove(QStringLiteral("mongodb-"))
                               .remove(QStringLiteral("supabase-"));

    // Conditions and parameters grow side by side, and the question marks are filled by position.
    // A new filter must add its values at the same point as its condition and in the same order.
    // Rows under the full id and the bare one are both included.
    QStringList conditions{QStringLiteral("(examId = ? OR examId = ?)")};
    SqlParams params{examId, bareId};
    if (questionNumber) {
        conditions << QStringLiteral("questionNumber = ?");
        params.emplace_back(*questionNumber);
    }
    if (keyword && !keyword->trimmed().isEmpty()) {
        conditions << QStringLiteral("(title LIKE ? ESCAPE '\\' OR questionText LIKE ? ESCAPE '\\' OR "
                                     "explanation LIKE ? ESCAPE '\\' OR explanationText LIKE ? ESCAPE '\\')");
        const QString pattern = containsPattern(keyword->trimmed());
        // One value for each of the four LIKE terms above; the number must follow if a column is
        // added or removed.
        params.insert(params.end(), 4, SqlValue(pattern));
    }
    if (type) {
        conditions << QStringLiteral("type = ?");
        params.emplace_back(questionTypeName(*type));
    }
    if (topic) {
        conditions << QStringLiteral("topic = ?");
        params.emplace_back(*topic);
    }
    const QList<Json> rows =
        _database->query(QStringLiteral("SELECT * FROM Questions WHERE ") + conditions.join(QStringLiteral(" AND ")), params);

    QList<Question> out;
    for (Question &q : withComments(rows, examId)) {
        // Applied after parsing because hasAnyImage works on the finished question, not on a
        // column. Without a value for hasImage every question passes; with false, only those
        // without an image do.
        if (hasImage) {
            const bool withImage = q.hasAnyImage();
            if (withImage != *hasImage)
                continue;
        }
        out.append(std::move(q));
    }
    _addLog(QStringLiteral("searchQuestions Result Count: ") + QString::number(out.size()));
    co_return out;
}
