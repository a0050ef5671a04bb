#pragma once

#include "core/json.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// The per-role access defaults without the screen: reading a role's record, the global
// providers and this device's report flag; telling an edit from what was read; and the
// save, which writes the role's record always and the global config and the device flag
// only when they changed. Only the load of the role chosen last applies, and a save that
// ends after another role was chosen leaves that role's form alone.
class RestrictedDefaultsController : public QObject {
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

    explicit RestrictedDefaultsController(QObject *parent = nullptr);

    // The values of a role's record (null: none), the system config and the stored flag.
    static Values read(const std::optional<Json> &record, const Json &config, const std::optional<QString> &shake);
    // The role's record a save writes.
    static Json roleRecord(const Values &values, qint64 updatedAt);
    // Whether edited differs from loaded in anything a save writes.
    static bool differs(const Values &edited, const Values &loaded);
    // Whether the global config part differs.
    static bool configDiffers(const Values &edited, const Values &loaded);
    static bool setEquals(const QStringList &a, const QStringList &b);
    // Adds value to an ordered set once.
    static void addToSet(QStringList &set, const QString &value);

    UserRole selectedRole() const { return m_role; }
    const Values &values() const { return m_values; }
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    bool hasChanges() const { return m_hasChanges; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const std::optional<QString> &deviceAdvertisingId() const { return m_deviceAdvertisingId; }
    const Json &testDevices() const { return m_testDevices; }
    void setTestDevices(const Json &devices);

    // Chooses the role and loads it; unsaved edits of the previous role are dropped.
    void selectRole(UserRole role);
    // Changes the edited values; hasChanges follows.
    template <typename Edit>
    void edit(Edit change)
    {
        change(m_values);
        checkChanges();
    }
    void checkChanges();

    QCoro::Task<void> load();
    // Writes the edited values; the failure's text, or none when it was saved.
    // checkRights runs before each write and throws to refuse it.
    QCoro::Task<std::optional<QString>> save(std::function<void()> checkRights = {});
    // A load under way no longer applies.
    void abandonLoads() { ++m_generation; }

Q_SIGNALS:
    // Any state changed.
    void changed();
    // A load applied: the form shows new values.
    void loaded();

private:
    UserRole m_role = UserRole::pending;
    Values m_values;
    Values m_loaded;
    bool m_loading = true;
    bool m_saving = false;
    bool m_hasChanges = false;
    std::optional<QString> m_loadError;
    quint64 m_generation = 0;
    std::optional<QString> m_deviceAdvertisingId;
    Json m_testDevices = Json::object();
};
