/*
 * Declares the widget that edits per-role defaults, while the rules and the edited values live in
 * a controller instead of in the widget. The public getters forward to m_defaults, so the screen
 * keeps no second copy of the role, the values or the load and save state. Loading, saving,
 * picking an expiry date and registering a device are coroutines, so their work can span several
 * turns of the event loop. m_defaults starts null and the getters dereference it unchecked, so it
 * has to be set before any of them is called.
 */
#pragma once

#include "controllers/restricted_defaults_controller.h"
#include "core/json.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class AdminGuard;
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
    using Values = RestrictedDefaultsController::Values;
    // Taken from the controller so that both classes use one key string.
    static constexpr const char *shakeKey = RestrictedDefaultsController::shakeKey;

    explicit RestrictedDefaultsScreen(AppContext &context, QWidget *parent = nullptr);
    ~RestrictedDefaultsScreen() override;

    static QString _getRoleDisplayName(UserRole role);
    static bool _setEquals(const QStringList &a, const QStringList &b);
    // (expiry - now) in whole days, truncated toward zero, as text; empty without expiry.
    static QString remainingDaysText(const std::optional<QDateTime> &expiry, const QDateTime &now);

    UserRole selectedRole() const { return m_defaults->selectedRole(); }
    const Values &values() const { return m_defaults->values(); }
    bool isLoading() const { return m_defaults->isLoading(); }
    bool isSaving() const { return m_defaults->isSaving(); }
    bool hasChanges() const { return m_defaults->hasChanges(); }
    const std::optional<QString> &loadError() const { return m_defaults->loadError(); }

    void selectRole(UserRole role);
    // A QCoro task starts running on the call, not on the await, so calling this has an effect
    // even if the returned task is dropped.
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
    // The member pointer picks which double in Values the slider stands for, so one builder can
    // serve several settings.
    QWidget *_buildWatermarkSlider(QWidget *parent, const QString &name, const QString &label, double Values::*field);
    QWidget *_buildSourceDropdown(QWidget *parent, const QString &name, const QString &label, const QString &description,
                                  const QList<std::pair<QString, QString>> &options, QString Values::*field);
    void startLoad();
    void startSave();
    void placeFloatingSave();

    // Held by reference, so the context must outlive the screen.
    AppContext &m_context;
    AdminGuard *m_guard;
    // The rules: what is loaded, edited and saved.
    RestrictedDefaultsController *m_defaults = nullptr;
    // The values being edited; a change goes through m_defaults->edit, so the save offer follows.
    const Values &edited() const { return m_defaults->values(); }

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
