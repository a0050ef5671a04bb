#pragma once

#include "core/json.h"
#include "models/question.h"
#include "models/question_search_filter.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class HttpClient;

// The one client of the worker proxy: every document-database action and remote file
// fetch goes through it as a JSON POST carrying the API key in "X-Api-Key".
// Without a configured address and key, reads give empty results, writes and fetches
// fail with NotConfiguredError, and the log says so once.
class MongoDBWorkerService {
public:
    struct Config {
        QString workerUrl;
        QString apiKey;
        // A remote file can be large or slow; the fetch still ends some time.
        std::chrono::milliseconds proxyFetchDeadline = std::chrono::seconds(60);
        bool isConfigured() const { return !workerUrl.isEmpty() && !apiKey.isEmpty(); }
    };

    // The optional envelope members of a question action; those left unset are not sent.
    struct Members {
        std::optional<Json> filter;
        std::optional<Json> update;
        std::optional<Json> document;
        std::optional<Json> sort;
        std::optional<Json> projection;
        std::optional<qint64> limit;
    };

    static inline const QString dbName = QStringLiteral("VERI_Rezo_Rodazi");
    static inline const QString collection = QStringLiteral("Questions");

    // From the build settings.
    static Config buildConfig();
    // The process's client, made from the build settings on first use.
    static MongoDBWorkerService &instance();
    // The same, for holders that must keep it alive across a setInstance.
    static std::shared_ptr<MongoDBWorkerService> shared();
    // Replaces the process's client (tests); null brings back the built-in one.
    // Returns the previous one.
    static std::shared_ptr<MongoDBWorkerService> setInstance(std::shared_ptr<MongoDBWorkerService> service);

    explicit MongoDBWorkerService(Config config, HttpClient *http = nullptr);

    bool isConfigured() const { return m_config.isConfigured(); }
    // The address and key; the published-notes actions go to the same worker.
    const Config &config() const { return m_config; }

    // The decoded reply of a 200; any other outcome throws (logged first).
    QCoro::Task<Json> _sendRequest(QString action, Members members = {});

    QCoro::Task<QStringList> getAllQuestionIds();
    // The largest numeric id of the collection (one document asked for, sorted down),
    // nullopt when it holds none; a failed request or an answer that is not a list
    // throws (NotConfiguredError included).
    QCoro::Task<std::optional<qint64>> largestQuestionId();
    // Whether a document holds the id; a failed request, or an answer that is not a
    // list, throws.
    QCoro::Task<bool> hasQuestionId(Json id);
    QCoro::Task<QStringList> getApprovedQuestionIds(qint64 limit = 10000);
    // id is the integer id, or the key text when it is not numeric.
    QCoro::Task<std::optional<Question>> getQuestionById(Json id);
    QCoro::Task<std::optional<QStringList>> getQuestionImages(Json id);
    QCoro::Task<void> saveQuestion(Question question);
    QCoro::Task<void> updateApprovalStatus(QList<qint64> ids, bool approved);
    QCoro::Task<void> updateAllApprovalStatus(bool approved);
    // Only the documents whose "examId" or "exam_id" is one of examIds.
    QCoro::Task<void> updateAllApprovalStatus(bool approved, QStringList examIds);
    QCoro::Task<void> deleteQuestion(qint64 id);
    QCoro::Task<QList<Question>> searchQuestions(QString examId, QuestionSearchFilter filter = {});
    // {"contentType": text, "base64": text} of the remote file.
    QCoro::Task<Json> proxyFetch(QString url);

    // A question from a stored document, accepting its camel- and snake-case forms.
    // Throws TypeFailure on a value of the wrong kind.
    static Question _parseQuestion(const Json &document);
    // The filter searchQuestions sends.
    static Json searchFilter(const QString &examId, std::optional<qint64> questionNumber,
                             std::optional<QuestionType> type, const std::optional<QString> &keyword,
                             std::optional<qint64> topic);

private:
    HttpClient &http() const;
    // Logs the missing configuration once per client.
    void noteNotConfigured();
    [[noreturn]] void failNotConfigured();
    QStringList idTexts(const Json &reply) const;
    // A read that comes back empty: without a worker (said once), or when the request or
    // the reading of its answer fails (logged after `failed`), it gives `empty`.
    template <typename T>
    QCoro::Task<T> _readOr(T empty, QString action, Members members, QString failed,
                           std::function<T(const Json &reply)> read);
    // The ids of the documents that match filter (all without one), in order, at most limit.
    QCoro::Task<QStringList> _questionIds(std::optional<Json> filter, qint64 limit, QString failed);
    // A change the worker makes: `done` logged once made; a failure logged after `failed`
    // and thrown on (NotConfiguredError without a worker).
    QCoro::Task<void> _change(QString action, Members members, QString done, QString failed);

    Config m_config;
    HttpClient *m_http;
    bool m_notConfiguredLogged = false;
};

// The direct database client, kept disabled: the worker is the only way in.
class MongoService {
public:
    static inline const QString disabledMessage =
        QStringLiteral("Direct MongoDB connection is disabled for security. Use WorkerService instead.");

    static MongoService &_instance();

    // Always throws StateError.
    QCoro::Task<void> connect();
    QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment);

private:
    MongoService() = default;
};
