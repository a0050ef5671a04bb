#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class DatabaseService;

// Per-device AI setting overrides and locally kept AI texts in the secure store, and the
// one resolution of the effective AI settings: a local override, then the shared
// "app_config/ai_settings" record, then remote configuration. Reads never fail; nothing
// is cached between calls.
class LocalCacheService {
public:
    static inline const QString modelKey = QStringLiteral("selected_cloud_ai_model");
    static inline const QString fallbackModelKey = QStringLiteral("selected_cloud_fallback_model");
    static inline const QString temperatureKey = QStringLiteral("selected_ai_temperature");
    static inline const QString maxTokensKey = QStringLiteral("selected_ai_max_tokens");

    static LocalCacheService &instance();

    QCoro::Task<QString> getSelectedModel();
    QCoro::Task<QString> getSelectedFallbackModel();
    QCoro::Task<double> getAiTemperature();
    QCoro::Task<qint64> getAiMaxTokens();

    QCoro::Task<void> saveSelectedModel(QString model);
    QCoro::Task<void> saveSelectedFallbackModel(QString model);
    QCoro::Task<void> saveAiTemperature(double value);
    QCoro::Task<void> saveAiMaxTokens(qint64 value);
    QCoro::Task<void> clearLocalAiOverrides();
    QCoro::Task<bool> hasLocalAiOverrides();

    // Saving a blank text deletes the stored one; the writes pass store failures on.
    QCoro::Task<void> saveLocalLangExplanation(QString examId, qint64 questionId, QString language, QString text);
    QCoro::Task<std::optional<QString>> getLocalLangExplanation(QString examId, qint64 questionId, QString language);
    QCoro::Task<void> saveLocalLearnEnglish(QString examId, qint64 questionId, QString text);
    QCoro::Task<void> deleteLocalLearnEnglish(QString examId, qint64 questionId);
    QCoro::Task<std::optional<QString>> getLocalLearnEnglish(QString examId, qint64 questionId);

    // The exam id without the backend prefixes, so one question's texts are shared
    // whichever backend prefix its exam id carries.
    static QString _normalizeExamId(const QString &examId);
    static QString _getLangExplanationKey(const QString &examId, qint64 questionId, const QString &language);
    static QString _getKey(const QString &examId, qint64 questionId);

private:
    LocalCacheService() = default;

    QCoro::Task<QString> _resolveModel(QString overrideKey, const char *recordField, QString readErrorMessage,
                                       std::function<QString()> remote);
};
