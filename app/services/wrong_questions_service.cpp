#include "services/wrong_questions_service.h"

#include "core/clock.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "services/log_service.h"

#include <algorithm>
#include <exception>

namespace {

const QString prefix = QStringLiteral("[WrongQuestionsService] ");

void logError(const QString &what)
{
    LogService::log(QStringLiteral("❌ ") + prefix + what + SilentReport::describe(std::current_exception()));
}

void logDone(const QString &what) { LogService::log(QStringLiteral("📌 ") + prefix + what); }

// An exam's entry for one question; anything but an object is a type failure.
const Json &entryObject(const Json &entry)
{
    if (!entry.is_object())
        JsonRead::fail(entry, "Map<String, dynamic>");
    return entry;
}

} // namespace

std::unique_ptr<WrongQuestionsService> WrongQuestionsService::_instance;

WrongQuestionsService::WrongQuestionsService(std::shared_ptr<SecureStore> store, Clock *clock)
    : m_store(std::move(store)), m_clock(clock)
{
}

WrongQuestionsService &WrongQuestionsService::instance()
{
    if (!_instance)
        _instance = std::make_unique<WrongQuestionsService>();
    return *_instance;
}

void WrongQuestionsService::setInstance(std::unique_ptr<WrongQuestionsService> service)
{
    _instance = std::move(service);
}

SecureStore &WrongQuestionsService::store() const
{
    return m_store ? *m_store : SecureStore::instance();
}

QCoro::Task<std::optional<Json>> WrongQuestionsService::_loadAllData()
{
    std::optional<QString> text;
    try {
        text = co_await store().read(QString::fromLatin1(storageKey));
    } catch (...) {
        logError(QStringLiteral("Error loading data: "));
        co_return std::nullopt;
    }
    Json result = Json::object();
    if (!text || text->isEmpty())
        co_return result;
    try {
        const Json decoded = parseJson(*text);
        if (!decoded.is_object())
            JsonRead::fail(decoded, "Map<String, dynamic>");
        for (const auto &[examId, questions] : decoded.items()) {
            if (questions.is_object())
                result[examId] = questions;
        }
    } catch (...) {
        logError(QStringLiteral("Error loading data: "));
        result = Json::object();
    }
    co_return result;
}

QCoro::Task<bool> WrongQuestionsService::_saveAllData(Json data)
{
    try {
        co_await store().write(QString::fromLatin1(storageKey), QString::fromUtf8(dumpJson(data)));
        co_return true;
    } catch (...) {
        logError(QStringLiteral("Error saving data: "));
        co_return false;
    }
}

QCoro::Task<bool> WrongQuestionsService::addWrongQuestion(QString examId, QString questionId, Json userAnswer)
{
    const auto turn = co_await m_queue.enter();
    std::optional<Json> data = co_await _loadAllData();
    // An unreadable store (say, a locked keyring) must not be replaced by this one entry.
    if (!data)
        co_return false;
    try {
        const std::string exam = toStd(examId);
        const std::string question = toStd(questionId);
        Json &questions = (*data)[exam];
        if (!questions.is_object())
            questions = Json::object();
        const qint64 now = Clock::orSystem(m_clock).msecsSinceEpoch();
        const auto it = questions.find(question);
        if (it != questions.end()) {
            Json entry = entryObject(*it);
            entry["wrongCount"] = JsonRead::optInteger(entry, "wrongCount").value_or(0) + 1;
            entry["lastAttemptTime"] = now;
            entry["userAnswer"] = std::move(userAnswer);
            *it = std::move(entry);
        } else {
            questions[question] = Json{{"wrongCount", 1}, {"lastAttemptTime", now}, {"userAnswer", std::move(userAnswer)}};
        }
    } catch (...) {
        logError(QStringLiteral("Failed to add wrong question: "));
        co_return false;
    }
    const bool saved = co_await _saveAllData(std::move(*data));
    if (!saved)
        co_return false;
    logDone(QStringLiteral("Added wrong question %1 for exam %2").arg(questionId, examId));
    co_return true;
}

QCoro::Task<bool> WrongQuestionsService::removeWrongQuestion(QString examId, QString questionId)
{
    const auto turn = co_await m_queue.enter();
    std::optional<Json> data = co_await _loadAllData();
    if (!data)
        co_return false;
    const std::string exam = toStd(examId);
    const auto examIt = data->find(exam);
    if (examIt == data->end() || !examIt->contains(toStd(questionId)))
        co_return true;
    examIt->erase(toStd(questionId));
    if (examIt->empty())
        data->erase(exam);
    const bool saved = co_await _saveAllData(std::move(*data));
    if (!saved)
        co_return false;
    logDone(QStringLiteral("Removed wrong question %1 for exam %2").arg(questionId, examId));
    co_return true;
}

QCoro::Task<bool> WrongQuestionsService::clearWrongQuestions(QString examId)
{
    const auto turn = co_await m_queue.enter();
    std::optional<Json> data = co_await _loadAllData();
    if (!data)
        co_return false;
    if (!data->contains(toStd(examId)))
        co_return true;
    data->erase(toStd(examId));
    const bool saved = co_await _saveAllData(std::move(*data));
    if (!saved)
        co_return false;
    logDone(QStringLiteral("Cleared all wrong questions for exam %1").arg(examId));
    co_return true;
}

QCoro::Task<QStringList> WrongQuestionsService::getWrongQuestionKeys(QString examId)
{
    const auto turn = co_await m_queue.enter();
    const Json data = (co_await _loadAllData()).value_or(Json::object());
    QStringList keys;
    try {
        const auto examIt = data.find(toStd(examId));
        if (examIt == data.end())
            co_return keys;
        std::vector<std::pair<qint64, QString>> timed;
        for (const auto &[questionId, entry] : examIt->items())
            timed.emplace_back(JsonRead::optInteger(entryObject(entry), "lastAttemptTime").value_or(0),
                               toQString(questionId));
        std::stable_sort(timed.begin(), timed.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        for (auto &[time, questionId] : timed)
            keys.append(std::move(questionId));
    } catch (...) {
        logError(QStringLiteral("Error getting wrong question keys: "));
        keys.clear();
    }
    co_return keys;
}

QCoro::Task<QStringList> WrongQuestionsService::getExamsWithWrongQuestions()
{
    const auto turn = co_await m_queue.enter();
    const Json data = (co_await _loadAllData()).value_or(Json::object());
    QStringList exams;
    for (const auto &[examId, questions] : data.items()) {
        if (!questions.empty())
            exams.append(toQString(examId));
    }
    co_return exams;
}

QCoro::Task<int> WrongQuestionsService::getGlobalWrongQuestionsCount()
{
    const auto turn = co_await m_queue.enter();
    const Json data = (co_await _loadAllData()).value_or(Json::object());
    int count = 0;
    for (const auto &[examId, questions] : data.items())
        count += int(questions.size());
    co_return count;
}
