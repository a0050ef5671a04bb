#include "services/local_cache_service.h"

#include "core/json.h"
#include "core/json_integer.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "services/database_service.h"
#include "services/log_service.h"
#include "services/remote_config_service.h"

#include <cmath>
#include <limits>

namespace {

QString localCacheServiceCurrentError() { return SilentReport::describe(std::current_exception()); }

bool usableModelName(const QString &trimmed)
{
    return !trimmed.isEmpty() && trimmed != QLatin1String("auto") && trimmed != QLatin1String("default");
}

bool usableTemperature(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// The shared record, or none. Never fails: getGlobalAiConfig logs and gives none.
QCoro::Task<std::optional<Json>> sharedRecord()
{
    try {
        DatabaseService database;
        co_return co_await database.getGlobalAiConfig();
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<double> parseReal(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

LocalCacheService &LocalCacheService::instance()
{
    static LocalCacheService _instance;
    return _instance;
}

QCoro::Task<QString> LocalCacheService::_resolveModel(QString overrideKey, const char *recordField,
                                                      QString readErrorMessage, std::function<QString()> remote)
{
    try {
        const auto stored = co_await SecureStore::instance().read(overrideKey);
        const QString trimmed = stored.value_or(QString()).trimmed();
        if (usableModelName(trimmed))
            co_return trimmed;
    } catch (...) {
        LogService::log(readErrorMessage + localCacheServiceCurrentError());
    }
    try {
        const auto record = co_await sharedRecord();
        if (record && record->contains(recordField) && !(*record)[recordField].is_null()) {
            const QString trimmed = textOf((*record)[recordField]).trimmed();
            if (usableModelName(trimmed))
                co_return trimmed;
        }
    } catch (...) {
    }
    co_return remote();
}

QCoro::Task<QString> LocalCacheService::getSelectedModel()
{
    return _resolveModel(modelKey, "gemini_model_name", QStringLiteral("❌ [LocalCacheService] Error reading selected model: "),
                         [] { return RemoteConfigService::instance().geminiModelName(); });
}

QCoro::Task<QString> LocalCacheService::getSelectedFallbackModel()
{
    return _resolveModel(fallbackModelKey, "gemini_fallback_model",
                         QStringLiteral("❌ [LocalCacheService] Error reading fallback model: "),
                         [] { return RemoteConfigService::instance().fallbackModelName(); });
}

QCoro::Task<qint64> LocalCacheService::getAiMaxTokens()
{
    try {
        const auto stored = co_await SecureStore::instance().read(maxTokensKey);
        bool ok = false;
        const qint64 value = stored.value_or(QString()).trimmed().toLongLong(&ok, 10);
        if (ok && value >= 1)
            co_return value;
    } catch (...) {
    }
    try {
        const auto record = co_await sharedRecord();
        if (record && record->contains("ai_max_tokens")) {
            const Json &value = (*record)["ai_max_tokens"];
            if (const auto n = value.is_number_integer() ? integerOf(value) : std::nullopt; n && *n > 0)
                co_return *n;
            if (value.is_number_float()) {
                const double real = value.get<double>();
                // A real is cut to an integer; one too large for the limit moves on.
                if (std::isfinite(real) && real >= 1.0 && real < 9.2e18)
                    co_return qint64(real);
            }
        }
    } catch (...) {
    }
    co_return RemoteConfigService::instance().aiMaxTokens();
}

QCoro::Task<double> LocalCacheService::getAiTemperature()
{
    try {
        const auto stored = co_await SecureStore::instance().read(temperatureKey);
        if (stored) {
            const auto value = parseReal(*stored);
            if (value && usableTemperature(*value))
                co_return *value;
        }
    } catch (...) {
    }
    try {
        const auto record = co_await sharedRecord();
        if (record && record->contains("ai_temperature")) {
            const Json &value = (*record)["ai_temperature"];
            if (value.is_number() && usableTemperature(value.get<double>()))
                co_return value.get<double>();
        }
    } catch (...) {
    }
    co_return RemoteConfigService::instance().aiTemperature();
}

QCoro::Task<void> LocalCacheService::saveSelectedModel(QString model)
{
    try {
        co_await SecureStore::instance().write(modelKey, model.trimmed());
        LogService::log(QStringLiteral("✅ [LocalCacheService] Saved selected model: ") + model);
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error saving selected model: ") + localCacheServiceCurrentError());
    }
}

QCoro::Task<void> LocalCacheService::saveSelectedFallbackModel(QString model)
{
    try {
        co_await SecureStore::instance().write(fallbackModelKey, model.trimmed());
        LogService::log(QStringLiteral("✅ [LocalCacheService] Saved selected fallback model: ") + model);
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error saving selected fallback model: ") + localCacheServiceCurrentError());
    }
}

QCoro::Task<void> LocalCacheService::saveAiTemperature(double value)
{
    try {
        co_await SecureStore::instance().write(temperatureKey, textOfReal(value));
        LogService::log(QStringLiteral("✅ [LocalCacheService] Saved AI temperature: ") + textOfReal(value));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error saving AI temperature: ") + localCacheServiceCurrentError());
    }
}

QCoro::Task<void> LocalCacheService::saveAiMaxTokens(qint64 value)
{
    try {
        co_await SecureStore::instance().write(maxTokensKey, QString::number(value));
        LogService::log(QStringLiteral("✅ [LocalCacheService] Saved AI max tokens: ") + QString::number(value));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error saving AI max tokens: ") + localCacheServiceCurrentError());
    }
}

QCoro::Task<void> LocalCacheService::clearLocalAiOverrides()
{
    try {
        for (const QString &key : {modelKey, fallbackModelKey, temperatureKey, maxTokensKey})
            co_await SecureStore::instance().remove(key);
        LogService::log(QStringLiteral("🧹 [LocalCacheService] Cleared local AI model overrides"));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error clearing local AI overrides: ") + localCacheServiceCurrentError());
    }
}

QCoro::Task<bool> LocalCacheService::hasLocalAiOverrides()
{
    try {
        const auto stored = co_await SecureStore::instance().read(modelKey);
        co_return stored && !stored->trimmed().isEmpty();
    } catch (...) {
        co_return false;
    }
}

QString LocalCacheService::_normalizeExamId(const QString &examId)
{
    QString exam = examId;
    exam.remove(QStringLiteral("mongodb-powersync-"));
    exam.remove(QStringLiteral("mongodb-"));
    exam.remove(QStringLiteral("supabase-"));
    return exam;
}

QString LocalCacheService::_getLangExplanationKey(const QString &examId, qint64 questionId, const QString &language)
{
    // One arg() call: a "%2" inside the exam id stays text.
    return QStringLiteral("local_lang_explanation_%1_%2_%3").arg(_normalizeExamId(examId), QString::number(questionId), language);
}

QString LocalCacheService::_getKey(const QString &examId, qint64 questionId)
{
    return QStringLiteral("local_learn_english_%1_%2").arg(_normalizeExamId(examId), QString::number(questionId));
}

QCoro::Task<void> LocalCacheService::saveLocalLangExplanation(QString examId, qint64 questionId, QString language,
                                                              QString text)
{
    try {
        const QString key = _getLangExplanationKey(examId, questionId, language);
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            co_await SecureStore::instance().remove(key);
            co_return;
        }
        co_await SecureStore::instance().write(key, trimmed);
        LogService::log(QStringLiteral("✅ [LocalCacheService] Saved local language explanation (%1) for Q%2")
                            .arg(language, QString::number(questionId)));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error saving local language explanation: ") + localCacheServiceCurrentError());
        throw;
    }
}

QCoro::Task<std::optional<QString>> LocalCacheService::getLocalLangExplanation(QString examId, qint64 questionId,
                                                                               QString language)
{
    try {
        const auto stored = co_await SecureStore::instance().read(_getLangExplanationKey(examId, questionId, language));
        if (stored && !stored->isEmpty())
            co_return stored;
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error reading local language explanation: ") + localCacheServiceCurrentError());
    }
    co_return std::nullopt;
}

QCoro::Task<void> LocalCacheService::saveLocalLearnEnglish(QString examId, qint64 questionId, QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_await deleteLocalLearnEnglish(examId, questionId);
        co_return;
    }
    try {
        co_await SecureStore::instance().write(_getKey(examId, questionId), trimmed);
        LogService::log(QStringLiteral("✅ [LocalCacheService] Saved local English learning explanation for Q")
                        + QString::number(questionId));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error saving local English learning explanation: ")
                        + localCacheServiceCurrentError());
        throw;
    }
}

QCoro::Task<void> LocalCacheService::deleteLocalLearnEnglish(QString examId, qint64 questionId)
{
    try {
        co_await SecureStore::instance().remove(_getKey(examId, questionId));
        LogService::log(QStringLiteral("✅ [LocalCacheService] Deleted local English learning explanation for Q")
                        + QString::number(questionId));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error deleting local English learning explanation: ")
                        + localCacheServiceCurrentError());
        throw;
    }
}

QCoro::Task<std::optional<QString>> LocalCacheService::getLocalLearnEnglish(QString examId, qint64 questionId)
{
    try {
        const auto stored = co_await SecureStore::instance().read(_getKey(examId, questionId));
        if (stored && !stored->isEmpty())
            co_return stored;
    } catch (...) {
        LogService::log(QStringLiteral("❌ [LocalCacheService] Error reading local English learning explanation: ")
                        + localCacheServiceCurrentError());
    }
    co_return std::nullopt;
}
