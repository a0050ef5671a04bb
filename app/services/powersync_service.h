#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "models/app_user.h"
#include "models/auth_account.h"
#include "models/question.h"
#include "platform/sqlcipher/sql_value.h"
#include "platform/sync/sync_connector.h"
#include "platform/sync/sync_stream_client.h"
#include "services/powersync_watch.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class Clock;
class DeviceAuth;
class HttpClient;
class SecureStore;
class SqlCipherDatabase;
class TimerFactory;

// Where the service stands, as one stream for the screens; it outlives every sync
// client and database the service goes through.
struct PowerSyncStatus {
    enum class Phase {
        NotInitialized, // start, guest, after a wipe
        Initialized,    // open, with nothing configured to sync with
        Connecting,
        Connected,
        Offline, // open, the sync service out of reach
        Failed,  // every remaining instance failed
    };
    Phase phase = Phase::NotInitialized;
    int instanceIndex = 0;
    // Why it is offline or failed.
    QString error;

    bool isOpen() const { return phase == Phase::Initialized || phase == Phase::Connected || phase == Phase::Offline; }
    bool operator==(const PowerSyncStatus &) const = default;
};

QString powerSyncPhaseName(PowerSyncStatus::Phase phase);

using QuestionsWatch = SyncListWatch<Question>;
using CommentsWatch = SyncListWatch<Comment>;

// What the sync client asks for credentials: the instance it was made for and the
// signed-in user's ID token.
class PowerSyncConnector : public SyncConnector {
public:
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
    PowerSyncConnector(QString endpoint, TokenSource idToken);
    const QString &endpoint() const { return m_endpoint; }
    // none without a token; the endpoint is the client's to check.
    QCoro::Task<std::optional<SyncCredentials>> fetchCredentials() override;

private:
    QString m_endpoint;
    TokenSource m_idToken;
};

// Owner of the encrypted local question database: instance choice with forward-only
// failover over the sync-service instances, the sign-in and device-authentication
// gate, the database key, opening and connecting, the wipe, and the local reads.
// Every read is empty while there is no database (not opened yet, guest, wiped); SQL
// errors reach the caller unless a read says otherwise.
//
// One service exists for the run (instance()); the root may replace it with its own
// before handing it to the screens and the sync repository. Runs on the UI thread;
// callers start initialize() only while isInitialized() is false, one at a time.
// The local data is gone, but the choice of instance #0 could not be stored: the next
// start may connect to the instance used before. message() says so in full.
class InstanceIndexNotSavedError : public AppError {
public:
    explicit InstanceIndexNotSavedError(QString reason)
        : AppError(QStringLiteral("Local data wiped, but the choice of sync instance #0 could not be saved: ") + reason),
          m_reason(std::move(reason))
    {
    }
    // Why the store did not take it.
    const QString &reason() const noexcept { return m_reason; }

private:
    QString m_reason;
};

class PowerSyncService {
public:
    static constexpr const char *activeInstanceKey = "ps_active_instance_index";
    static constexpr const char *keyPartAKey = "ps_key_part_a";
    static constexpr const char *keyPartBCacheKey = "ps_key_part_b_cached";
    static constexpr const char *databaseFileName = "powersync.db";
    static constexpr std::chrono::milliseconds connectWait = std::chrono::seconds(30);
    static constexpr std::chrono::milliseconds profileWait = std::chrono::seconds(3);
    static constexpr std::chrono::milliseconds keyRequestDeadline = std::chrono::seconds(10);

    struct Config {
        // The sync-service instances: #0 primary, then the backups.
        QStringList instanceEndpoints;
        // The key service: the primary hosted-Postgres project's address and public key.
        QString keyServiceUrl;
        QString keyServiceApiKey;
        // Part B when nothing is cached: before any fetch, after an error status, after
        // a failed request. An empty one makes the attempt fail rather than weaken the key.
        QString firstStartKeyPart;
        QString errorKeyPart;
        QString exceptionKeyPart;
        // Folder of the database file; empty: the documents folder.
        QString documentsDirectory;

        static Config fromBuildSettings();
    };

    // Everything left empty is the process's own: the secure store, device
    // authentication, the HTTP client, the system clock and timers, and the accounts of
    // AuthService::instance().
    struct Dependencies {
        SecureStore *store = nullptr;
        DeviceAuth *deviceAuth = nullptr;
        HttpClient *http = nullptr;
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
        // The signed-in account (none: signed out).
        std::function<std::optional<AuthAccount>()> currentAccount;
        // The profile the account service holds (none: not loaded yet).
        std::function<std::optional<AppUser>()> currentProfile;
        // The first profile the user stream delivers; the service bounds the wait.
        std::function<QCoro::Task<std::optional<AppUser>>()> nextProfile;
        PowerSyncConnector::TokenSource idToken;
        SyncStreamClient::Options sync;
    };

    // Build settings and the process's defaults.
    PowerSyncService();
    PowerSyncService(Config config, Dependencies dependencies);
    ~PowerSyncService();
    PowerSyncService(const PowerSyncService &) = delete;
    PowerSyncService &operator=(const PowerSyncService &) = delete;

    // The run's service, made from the build settings on first use.
    static PowerSyncService &instance();
    // The same, for holders that must keep it alive across a setInstance.
    static std::shared_ptr<PowerSyncService> shared();
    // Replaces it (the root, tests); null brings a fresh default on next use. Returns the previous one.
    static std::shared_ptr<PowerSyncService> setInstance(std::shared_ptr<PowerSyncService> service);

    // Opens and connects the database, starting at the stored instance and failing
    // over forward. Returns at once when initialised; does nothing for guests; fails
    // with the last instance's error when every remaining instance failed.
    QCoro::Task<void> initialize();
    // Disconnects, closes and deletes the local database and its companions. A file
    // left behind is logged and fails the call (StateError) so that callers tell the
    // truth. With resetIndex this run goes back to #0 and so does the next start; when
    // the store cannot keep that, the wipe still happened and the call fails with
    // InstanceIndexNotSavedError.
    QCoro::Task<void> clearLocalData(bool resetIndex = true);
    // Wipes and initialises against instance index; an index out of range does nothing.
    // Initialisation errors are logged and passed on.
    QCoro::Task<void> switchInstance(int index);

    bool isInitialized() const { return _isInitialized; }
    int currentInstanceIndex() const { return _currentInstanceIndex; }
    const QStringList &instanceEndpoints() const { return _config.instanceEndpoints; }
    const QString &currentEndpoint() const { return _currentEndpoint; }
    QString databasePath() const;
    // No sync address configured at all: the local file alone serves reads.
    bool localOnly() const;
    // The sync client of the open database, else null.
    SyncStreamClient *syncClient() const { return _sync.get(); }
    // The service's state; a new subscriber hears the current one first.
    Watch<PowerSyncStatus> &status() { return _status; }

    // Opens the encrypted file and creates the missing tables of the schema. Errors as
    // SqlCipherDatabase::open.
    static std::unique_ptr<SqlCipherDatabase> openDatabase(const QString &path, const QByteArray &key);
    // Takes over an open database (without a sync client), or drops the current one (null).
    void setDatabase(std::unique_ptr<SqlCipherDatabase> database);
    SqlCipherDatabase *database() const { return _database.get(); }

    // This service's entries, "[yyyy-MM-dd HH:mm:ss] message", oldest first.
    const QStringList &logs() const { return _logs; }
    // Adds an entry to logs() and the application log ("[PowerSync] " + message).
    void _addLog(const QString &message);
    // Question id -> the row ids that map to it, as the row parser met them.
    const std::map<qint64, QStringList> &idAliases() const { return _idAliases; }

    // The exam's questions with their comments, in the order the table returns them.
    // When the exam id matches nothing but the table holds other exams, the id without
    // its "mongodb-powersync-" prefix is tried.
    // Parsing gives the event loop a turn every few milliseconds; a database closed
    // meanwhile gives an empty list.
    QCoro::Task<QList<Question>> getQuestions(QString examId);
    // The exam's question ids in table order, each with its approval, read from those
    // two columns alone, with the exam-id fallback of getQuestions; beside the window's
    // thread when the database has its own reader. Row ids join idAliases().
    struct QuestionIdRow {
        qint64 id = 0;
        bool approved = false;
    };
    QCoro::Task<QList<QuestionIdRow>> getQuestionIds(QString examId);
    // How many questions getQuestionIds would give, and how many of them are approved,
    // counted by the database.
    struct QuestionCount {
        int total = 0;
        int approved = 0;
    };
    QCoro::Task<QuestionCount> countQuestions(QString examId);
    // One question with its comments: the first row of the exam whose id maps to
    // questionId, with the same exam-id fallback as getQuestions; none when missing.
    QCoro::Task<std::optional<Question>> getQuestion(QString examId, qint64 questionId);
    QCoro::Task<QList<Comment>> getDiscussions(qint64 questionId);
    // Fresh lists after every change to "Questions" (resp. "Discussions"); without a
    // database, one empty list. A watch follows the database through initialisation,
    // wipes, failovers and instance switches; it must not outlive this service.
    std::unique_ptr<QuestionsWatch> watchQuestions(const QString &examId);
    std::unique_ptr<CommentsWatch> watchDiscussions(qint64 questionId);
    // At most 10 maps {"id", "question_number", "title", "similarity": 1.0} whose title or
    // explanation contains the keyword literally. Failures are logged and give none.
    QCoro::Task<QList<Json>> searchQuestionsLocal(QString examId, QString keyword);
    // Questions of the exam (or its bare id) matching every filter given; the keyword,
    // trimmed, is found literally in the title, question text or either explanation.
    QCoro::Task<QList<Question>> searchQuestions(QString examId, std::optional<bool> hasImage = {},
                                                 std::optional<qint64> questionNumber = {},
                                                 std::optional<QuestionType> type = {},
                                                 std::optional<QString> keyword = {}, std::optional<qint64> topic = {});

    // Steps of the readers. A question row never fails to parse: unreadable columns
    // give their empty or absent value. The parser records the row id in idAliases().
    Question _parseQuestionRow(const Json &row, const QString &examId);
    // The same without touching the service, for any thread: the log lines it would
    // write are appended to logLines, and the row id is not recorded.
    static Question parseQuestionRow(const Json &row, const QString &examId, QStringList &logLines);
    static Comment _parseCommentRow(const Json &row);
    static QuestionType _parseQuestionType(const std::optional<QString> &type);
    // A JSON array; anything else (absent, not JSON, not an array) is an empty one.
    static Json _decodeJsonList(const std::optional<QString> &text);
    // The elements' texts; none when absent, not JSON or not an array.
    static std::optional<QStringList> _parseJsonList(const std::optional<QString> &text);
    // An object whose values are all texts; null otherwise.
    static Json _parseExplanationTexts(const std::optional<QString> &text);

    // Key assembly: part A (base64url of 32 bytes) exclusive-or the UTF-8 bytes of part
    // B, repeated; the 32 bytes as base64url with padding (44 characters). Throws
    // FormatError for a part A that is not 32 bytes and StateError for an empty part B.
    static QString _combineKeyParts(const QString &partA, const QString &partB);

private:
    QCoro::Task<void> _runInitSequence();
    QCoro::Task<bool> _authenticateUser();
    QCoro::Task<QString> _getOrGenerateLocalKeyPart();
    QCoro::Task<QString> _fetchServerKeyPart();
    QCoro::Task<void> connectAndWait();
    void openLocalDatabase(const QByteArray &key);
    void dropDatabase();
    SecureStore &store() const;
    DeviceAuth &deviceAuth() const;
    QCoro::Task<std::optional<QString>> idToken() const;
    QList<Json> selectExamRows(const QString &examId);
    // Rows through the reader when there is one, else on the window's connection; none
    // without a database or when it closes meanwhile.
    QCoro::Task<QList<Json>> readRows(QString sql, SqlParams params);
    // Rows of the exam, or of its fallback id when the exam has none.
    QCoro::Task<QList<Json>> readExamRows(QString sql, QString examId);
    void rememberRowId(qint64 questionId, const QString &rowId);
    QList<Comment> loadDiscussions(qint64 questionId);
    QList<Question> withComments(const QList<Json> &rows, const QString &examId);
    // Comments of the given questions, by question id as decimal text, in table order.
    std::map<QString, QList<Comment>> commentsOf(const QList<qint64> &questionIds);
    static std::map<QString, QList<Comment>> commentsOf(SqlCipherDatabase &database, const QList<qint64> &questionIds);
    static void attachComments(QList<Question> &questions, const std::map<QString, QList<Comment>> &comments);
    // A live list's rows into questions with their comments, off the window's thread
    // when the database has a reader.
    QCoro::Task<QList<Question>> mapQuestionRows(QList<Json> rows, QString examId);
    void publishStatus(PowerSyncStatus::Phase phase, const QString &error = {});
    // Initialized, Connected or Offline, from the sync client's state.
    void publishOpenStatus();

    Config _config;
    Dependencies _deps;
    std::unique_ptr<SqlCipherDatabase> _database;
    // Declared after the database it works on, so it goes first.
    std::unique_ptr<SyncStreamClient> _sync;
    // The live lists' own connection to the open database file; none for a database
    // handed over by setDatabase.
    std::unique_ptr<SqlReader> _reader;
    SyncDatabaseBinding _binding;
    Watch<PowerSyncStatus> _status{PowerSyncStatus{}};
    Subscription _syncStatusSubscription;
    bool _isInitialized = false;
    int _currentInstanceIndex = 0;
    QString _currentEndpoint;
    QStringList _logs;
    std::map<qint64, QStringList> _idAliases;
};
