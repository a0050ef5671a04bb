#include "screens/auth_wrapper.h"

#include "core/async.h"
#include "core/console.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "repositories/repository_factory.h"
#include "screens/dashboard_screen.h"
#include "screens/login_screen.h"
#include "screens/unauthorized_screen.h"
#include "services/admin_guard.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/provided_user.h"
#include "services/secure_screen_service.h"
#include "services/time_service.h"
#include "services/user_windows.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace {

QWidget *progressPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("auth_progress"));
    auto *layout = new QVBoxLayout(page);
    auto *bar = new QProgressBar(page);
    bar->setObjectName(QStringLiteral("auth_progress_indicator"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    layout->addStretch();
    layout->addWidget(bar, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

// The session test: not for anonymous accounts or administrators; only when both ids are known.
bool displaced(const AppUser &user, const std::optional<QString> &currentDeviceId)
{
    if (user.isAnonymous || user.role == UserRole::admin)
        return false;
    return user.activeDeviceId && currentDeviceId && *user.activeDeviceId != *currentDeviceId;
}

} // namespace

QString AuthWrapper::sessionDisplacedMessage()
{
    return QStringLiteral("You have been logged out because your account is active on another device.");
}

QString AuthWrapper::clockSetBackMessage()
{
    return QStringLiteral("Security Alert: Device time manipulation detected. Please set your date/time to automatic.");
}

QString AuthWrapper::accessExpiredMessage()
{
    return QStringLiteral("Your temporary access has expired. Please contact an administrator to renew.");
}

QString AuthWrapper::userRecordErrorMessage(const QString &details)
{
    return QStringLiteral("Your account record could not be read: %1\nSign out and sign in again, or contact an administrator.")
        .arg(details);
}

QString AuthWrapper::platformNotAllowedMessage()
{
    return QStringLiteral("Access Denied: Your account is not authorized to use this device platform (%1). "
                          "Please contact an administrator.")
        .arg(platformName);
}

AuthWrapper::AuthWrapper(AppContext &context, PageFactory dashboard, QWidget *parent)
    : QWidget(parent), m_context(context), m_dashboard(std::move(dashboard)), m_accounts(AuthService::instance())
{
    setObjectName(QStringLiteral("auth_wrapper"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _followConfiguration();

    if (m_accounts) {
        // A sign-in that ends without a fresh record still needs a decision.
        connect(m_accounts, &AuthService::profileUpkeepChanged, this, [this](bool running) {
            if (!running && m_user)
                _route();
        });
    }

    const std::shared_ptr<ProvidedUser> provided = context.get<ProvidedUser>();
    if (!provided) {
        // Without accounts there is nobody to wait for.
        _onUser(std::nullopt);
        return;
    }
    // A user already known is routed to at once: no progress page built only to be replaced.
    m_userSubscription = provided->subscribe(
        this, [this](const std::optional<AppUser> &user) { _onUser(user); },
        [this](std::exception_ptr error) { _onUserError(error); });
    // Progress until the account service has told who is signed in.
    if (!m_page)
        _show(Route::progress);
}

AuthWrapper::~AuthWrapper() = default;

void AuthWrapper::_followConfiguration()
{
    try {
        m_configStream = DatabaseService().getSystemConfigStream();
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("⚠️ [AuthWrapper] SystemConfig stream error: ") + QString::fromUtf8(error.what()));
        return;
    }
    m_configSubscription = m_configStream->subscribe(
        this,
        [](const Json &config) {
            if (!config.is_object() || !config.contains("activeQuestionProvider") || config["activeQuestionProvider"].is_null())
                return;
            const Json &value = config["activeQuestionProvider"];
            const QString provider = value.is_string() ? toQString(value.get<std::string>()) : textOf(value);
            Console::print(QStringLiteral("🚀 [SystemConfig] 設定變更，題目來源切換至: ") + provider);
            try {
                RepositoryFactory::shared().setQuestionProvider(provider);
            } catch (const StateError &) {
                // No factory: the question data failed to start and said so.
            }
        },
        [](std::exception_ptr error) {
            Console::print(QStringLiteral("⚠️ [AuthWrapper] SystemConfig stream error: ") + SilentReport::describe(error));
        });
}

void AuthWrapper::_onUser(const std::optional<AppUser> &user)
{
    const bool sessionChanged = m_user && (!user || user->account.uid != m_user->account.uid);
    m_user = user;
    _applyRole(user);
    if (sessionChanged) {
        // Nothing of the previous account stays open: its pages, dialogs and players.
        _popPagesAbove();
        UserWindows::closeAll();
    } else if (!AdminGuard::isAdmin(user)) {
        _popPagesAbove(true);
    }
    _route();
}

void AuthWrapper::_onUserError(std::exception_ptr error)
{
    const QString details = SilentReport::describe(error);
    Console::print(QStringLiteral("⚠️ [AuthWrapper] User stream error: ") + details);
    // Rights are unknown: nothing an administrator opened stays, and no older check routes.
    m_user.reset();
    ++m_generation;
    UserWindows::closeAll();
    _show(Route::unauthorized, userRecordErrorMessage(details));
}

void AuthWrapper::_applyRole(const std::optional<AppUser> &user)
{
    if (user && (!m_lastSeenRole || *m_lastSeenRole != user->role)) {
        const UserRole role = user->role;
        m_lastSeenRole = role;
        SecureScreenService::currentUserRole().set(role);
        _followDefaults(role);
        if (role == UserRole::admin)
            spawn(SecureScreenService::allowScreenshots(), QStringLiteral("AuthWrapper.allowScreenshots"));
        else
            spawn(SecureScreenService::preventScreenshots(), QStringLiteral("AuthWrapper.preventScreenshots"));
    } else if (!user && m_lastSeenRole) {
        m_lastSeenRole.reset();
        SecureScreenService::currentUserRole().set(UserRole::guest);
        m_defaultsSubscription.cancel();
        m_defaultsStream.reset();
        spawn(SecureScreenService::allowScreenshots(), QStringLiteral("AuthWrapper.allowScreenshots"));
    }
}

void AuthWrapper::_followDefaults(UserRole role)
{
    // Replaced, never added to: one subscription for the role in force.
    m_defaultsSubscription.cancel();
    m_defaultsStream.reset();
    try {
        m_defaultsStream = DatabaseService().getRestrictedDefaultsStream(role);
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("⚠️ [AuthWrapper] Role defaults stream error: ") + QString::fromUtf8(error.what()));
        return;
    }
    m_defaultsSubscription = m_defaultsStream->subscribe(
        this,
        [role](const std::optional<Json> &defaults) {
            if (defaults && defaults->is_object() && defaults->contains("watermarkOpacities"))
                SecureScreenService::updateRoleWatermarkOpacities(role, (*defaults)["watermarkOpacities"]);
        },
        [](std::exception_ptr error) {
            Console::print(QStringLiteral("⚠️ [AuthWrapper] Role defaults stream error: ") + SilentReport::describe(error));
        });
}

void AuthWrapper::_route()
{
    const quint64 generation = ++m_generation;
    if (!m_user) {
        _show(Route::login);
        return;
    }
    const AppUser user = *m_user;
    if (displaced(user, m_accounts ? m_accounts->currentDeviceId() : std::nullopt)) {
        // A sign-in's first records may still carry the previous session's id.
        if (m_accounts && m_accounts->profileUpkeepRunning())
            _show(Route::progress);
        else
            _show(Route::unauthorized, sessionDisplacedMessage());
        return;
    }
    if (m_route != Route::dashboard)
        _show(Route::progress);
    spawn(_checkAndRoute(generation, user), QStringLiteral("AuthWrapper.checkAndRoute"));
}

QCoro::Task<void> AuthWrapper::_checkAndRoute(quint64 generation, AppUser user)
{
    QPointer self(this);
    const TimeValidationStatus status = co_await TimeService::instance().validateTime();
    SIMTRIAL_GUARD(self);
    if (generation != m_generation)
        co_return; // a newer user value decides
    if (status == TimeValidationStatus::rollbackDetected) {
        _show(Route::unauthorized, clockSetBackMessage());
        co_return;
    }
    if (isAccessExpired(user, TimeService::instance().now())) {
        _show(Route::unauthorized, accessExpiredMessage());
        co_return;
    }
    if (user.role != UserRole::admin && !user.allowedPlatforms.contains(platformName)) {
        _show(Route::unauthorized, platformNotAllowedMessage());
        co_return;
    }
    _show(Route::dashboard);
}

void AuthWrapper::rebuild()
{
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
        m_page = nullptr;
    }
    _show(m_route, m_message, false);
}

void AuthWrapper::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The dashboard and the refusal are built again in the new language, the pages over
    // them kept; the login screen keeps what was typed and follows by its keys.
    if (event->type() == QEvent::LanguageChange && m_page && (m_route == Route::dashboard || m_route == Route::unauthorized))
        rebuild();
}

void AuthWrapper::_popPagesAbove(bool adminOnly)
{
    PageNavigator *navigator = m_context.navigator();
    if (!navigator)
        return;
    int index = -1;
    for (int i = 0; i < navigator->depth(); ++i) {
        if (navigator->pageAt(i) == this) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    // With adminOnly: from the first administrators' page up, what was pushed over it included.
    if (adminOnly) {
        int first = -1;
        for (int i = index + 1; i < navigator->depth() && first < 0; ++i)
            if (AdminGuard::isAdminOnly(navigator->pageAt(i)))
                first = i;
        if (first < 0)
            return;
        index = first - 1;
    }
    while (navigator->depth() > index + 1)
        navigator->pop();
}

void AuthWrapper::_show(Route route, const QString &message, bool popAbove)
{
    if (m_page && route == m_route && (route != Route::unauthorized || message == m_message))
        return;
    if (popAbove)
        _popPagesAbove();
    // A session that ends or may not enter takes its windows along.
    if (route == Route::login || route == Route::unauthorized)
        UserWindows::closeAll();
    // Made in place: a page moved under its parent once built would be restyled whole.
    QWidget *page = PageNavigator::build([&]() -> QWidget * {
        switch (route) {
        case Route::progress:
            return progressPage(this);
        case Route::login:
            return new LoginScreen(m_context, this);
        case Route::unauthorized:
            return new UnauthorizedScreen(m_context, message, this);
        case Route::dashboard:
            return m_dashboard ? m_dashboard(m_context) : new DashboardScreen(m_context, this);
        }
        return progressPage(this);
    });
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = page;
    m_route = route;
    m_message = route == Route::unauthorized ? message : QString();
    layout()->addWidget(page);
    // A gate not shown yet shows the page with itself; showing it now would lay it out
    // and style it before it reaches its window.
    if (isVisible())
        page->show();
    // Where the gate led, for the log (the progress page passes too often to matter).
    static const char *const names[] = {"progress", "login", "unauthorized", "dashboard"};
    if (route != Route::progress)
        Console::print(QStringLiteral("🚪 [AuthWrapper] Showing the %1 page").arg(QLatin1String(names[int(route)])));
    Q_EMIT routeChanged(route);
}
