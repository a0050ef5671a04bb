#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QString>
#include <QWidget>

class AdminGuard;
class AppContext;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;

namespace AdminAiModel {
// The built-in catalogue: entries {"id", "name", "desc", "tag"}, "custom" last.
const Json &builtInCatalogue();
// The built-in catalogue with each live entry whose id it lacks inserted just before
// "custom", in the live list's order.
Json mergeLiveModels(const Json &live);
// The badge tone of a tag: purple, blue, teal, indigo, amber, deep_orange, cyan or grey.
QString tagTone(const QString &tag);
// The badge colour of a tag, by its tone.
QColor tagColour(const QString &tag);
// Shortest decimal form with at least one decimal: 0.4, 1.0, 0.55.
QString temperatureText(double value);
QString activeStatusText(const QString &primary, const QString &fallback, double temperature, qint64 maxTokens,
                         bool localOverride);
QString remoteConfigStatusText(const QString &model, const QString &fallback, double temperature, qint64 maxTokens);
} // namespace AdminAiModel

// Administrators choose the cloud models and generation settings for every user, or
// for this device only. Anybody else sees the not-allowed text and nothing is read.
//
// Object names: "admin_ai_model_screen", "admin_ai_model_bar", "reload_ai_settings",
// "ai_settings_loading", "clear_local_overrides", "active_status", "pull_remote_config",
// "remote_config_status", "scope_global", "scope_local", "fetch_live_models",
// "primary_model", "primary_model_tag", "primary_model_desc", "custom_primary_model",
// "fallback_model", "custom_fallback_model", "temperature_value", "temperature_slider",
// "max_tokens_value", "max_tokens_slider", "save_ai_settings".
class AdminAiModelScreen : public QWidget {
    Q_OBJECT
public:
    explicit AdminAiModelScreen(AppContext &context, QWidget *parent = nullptr);
    ~AdminAiModelScreen() override;

    const Json &availableModels() const { return _availableModels; }
    const QString &primaryModel() const { return _primaryModel; }
    const QString &fallbackModel() const { return _fallbackModel; }
    double temperature() const { return _temperature; }
    qint64 maxTokens() const { return _maxTokens; }
    bool isGlobalScope() const { return _isGlobalScope; }
    bool hasLocalOverrides() const { return _hasLocalOverrides; }
    bool isLoading() const { return _isLoading; }
    bool isSaving() const { return _isSaving; }
    bool isFetchingLiveModels() const { return _isFetchingLiveModels; }
    const QString &activeStatusText() const { return _activeStatusText; }
    const QString &remoteConfigStatusText() const { return _remoteConfigStatusText; }

    QCoro::Task<void> _loadCurrentSettings();
    QCoro::Task<void> _fetchLiveModelsFromGoogle(bool quiet);
    QCoro::Task<void> _fetchAndActivateRemoteConfig();
    QCoro::Task<void> _saveSettings();
    QCoro::Task<void> _clearLocalOverrides();

private:
    void buildForm(QWidget *content);
    void render();
    void fillModelLists();
    void _setPrimaryModelValue(const QString &id);
    void _setFallbackModelValue(const QString &id);
    void _updateActiveStatus(const QString &primary, const QString &fallback, qint64 maxTokens, double temperature);
    void _updateRemoteConfigStatus();
    void start(QCoro::Task<void> (AdminAiModelScreen::*action)(), const QString &name);

    AppContext &m_context;
    AdminGuard *m_guard;

    Json _availableModels;
    QString _primaryModel = QStringLiteral("gemini-3.6-flash");
    QString _fallbackModel = QStringLiteral("gemini-3.1-pro-preview");
    double _temperature = 0.4;
    qint64 _maxTokens = 8192;
    bool _isGlobalScope = true;
    bool _hasLocalOverrides = false;
    bool _isLoading = true;
    bool _isSaving = false;
    bool _isFetchingLiveModels = false;
    QString _activeStatusText;
    QString _remoteConfigStatusText;
    // Set while the controls are filled from the state, so that doing so changes nothing.
    bool m_filling = false;

    QPushButton *m_reload = nullptr;
    QStackedWidget *m_body = nullptr;
    QPushButton *m_clearOverrides = nullptr;
    QLabel *m_activeStatus = nullptr;
    QPushButton *m_pull = nullptr;
    QLabel *m_remoteStatus = nullptr;
    QRadioButton *m_global = nullptr;
    QRadioButton *m_local = nullptr;
    QPushButton *m_fetchLive = nullptr;
    QComboBox *m_primary = nullptr;
    QLabel *m_primaryTag = nullptr;
    QLabel *m_primaryDesc = nullptr;
    QLineEdit *_customPrimaryController = nullptr;
    QComboBox *m_fallback = nullptr;
    QLineEdit *_customFallbackController = nullptr;
    QLabel *m_temperatureValue = nullptr;
    QSlider *m_temperatureSlider = nullptr;
    QLabel *m_maxTokensValue = nullptr;
    QSlider *m_maxTokensSlider = nullptr;
    QPushButton *m_save = nullptr;
};
