#pragma once

#include "core/json.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class AppContext;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// Per-role access defaults, the global providers and test-ads mode, this device's
// shake-to-report flag and the advertising test devices.
class RestrictedDefaultsScreen : public QWidget {
    Q_OBJECT
public:
    // The values a save writes; each is compared with its loaded copy.
    struct Values {
        QStringList selectedDatabases; // an ordered set
        QStringList selectedPlatforms;
        std::optional<QDateTime> expiryDate;
        bool requireBioAuth = true;
        bool allowDiscussion = true;
        QString activeSettingsProvider = QStringLiteral("firebase");
        QString activeQuestionProvider = QStringLiteral("firebase");
        bool isTestModeGlobal = true;
        bool shakeEnabled = true;
        double androidOpacity = 0.25;
        double iosOpacity = 0.25;
        double webOpacity = 0.15;
        double desktopOpacity = 0.2;
    };
    static constexpr const char *shakeKey = "admin_shake_enabled";

    explicit RestrictedDefaultsScreen(AppContext &context, QWidget *parent = nullptr);
    ~RestrictedDefaultsScreen() override;

    static QString _getRoleDisplayName(UserRole role);
    static bool _setEquals(const QStringList &a, const QStringList &b);
    // (expiry - now) in whole days, truncated toward zero, as text; empty without expiry.
    static QString remainingDaysText(const std::optional<QDateTime> &expiry, const QDateTime &now);

    UserRole selectedRole() const { return _selectedRole; }
    const Values &values() const { return m_values; }
    bool isLoading() const { return _isLoading; }
    bool isSaving() const { return _isSaving; }
    bool hasChanges() const { return _hasChanges; }
    const std::optional<QString> &loadError() const { return m_loadError; }

    void selectRole(UserRole role);
    QCoro::Task<void> _loadDefaults();
    QCoro::Task<void> _saveDefaults();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildPage();
    void buildForm();
    void _checkChanges();
    void refreshDynamic();
    bool _isExpired() const;
    QString _getRemainingDays() const;
    QCoro::Task<void> _pickExpiryDate();
    void _clearExpiryDate();
    QCoro::Task<void> registerThisDevice();
    QWidget *_buildSummaryCard(QWidget *parent);
    QWidget *_buildWatermarkSlider(QWidget *parent, const QString &name, const QString &label, double Values::*field);
    QWidget *_buildSourceDropdown(QWidget *parent, const QString &name, const QString &label, const QString &description,
                                  const QList<std::pair<QString, QString>> &options, QString Values::*field);
    void startLoad();
    void startSave();
    void placeFloatingSave();

    AppContext &m_context;
    bool m_allowed = false;
    UserRole _selectedRole = UserRole::pending;
    Values m_values;
    Values m_loaded;
    bool _isLoading = true;
    bool _isSaving = false;
    bool _hasChanges = false;
    std::optional<QString> m_loadError;
    quint64 m_loadGeneration = 0;
    std::optional<QString> _deviceAdvertisingId;
    Json _testDevices = Json::object();

    QComboBox *m_roleDropdown = nullptr;
    QPushButton *m_saveAction = nullptr;
    QPushButton *m_floatingSave = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_loadErrorLabel = nullptr;
    QScrollArea *m_formScroll = nullptr;
    QWidget *m_form = nullptr;
    QVBoxLayout *m_summaryHost = nullptr;
    QVBoxLayout *m_expiryHost = nullptr;
    QVBoxLayout *m_deviceHost = nullptr;
    void fillSummary();
    void fillExpiry();
    void fillDevices();
};
