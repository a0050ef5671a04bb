#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppContext;
class AuthService;

// The access gate, the navigator's first page. It routes on the provided user (the
// context's ProvidedUser): nobody signed in -> the login screen; a displaced session,
// a clock set back, an expired access or a platform the user may not use -> the
// unauthorized screen with the reason; everyone else -> the dashboard the root gives.
// Each new user value runs a clock check; progress shows until a route is decided,
// and a user already on the dashboard keeps that page (and what is pushed over it)
// while the outcome stays, except pages for administrators once the user is none. When
// the route changes the pages pushed above are popped.
//
// On each change of role it sets the screen protection and the watermark opacities
// (following the role's defaults record), and while it lives it follows the system
// configuration's question provider.
class AuthWrapper : public QWidget {
    Q_OBJECT
public:
    enum class Route { progress, login, unauthorized, dashboard };
    using PageFactory = std::function<QWidget *(AppContext &)>;

    // The platform this build checks in the user's allowed platforms (exact).
    static inline const QString platformName = QStringLiteral("linux");
    static QString sessionDisplacedMessage();
    static QString clockSetBackMessage();
    static QString accessExpiredMessage();
    static QString platformNotAllowedMessage();
    // A user stream that fails (an unreadable record) ends on the unauthorized screen
    // with this text and its sign-out, never on the progress page.
    static QString userRecordErrorMessage(const QString &details);

    // dashboard: the page of a signed-in user who may enter (empty: DashboardScreen).
    explicit AuthWrapper(AppContext &context, PageFactory dashboard = {}, QWidget *parent = nullptr);
    ~AuthWrapper() override;

    Route route() const { return m_route; }
    // The page shown for the route (the progress page included).
    QWidget *currentPage() const { return m_page; }
    // The reason on the unauthorized screen; empty on other routes.
    QString unauthorizedMessage() const { return m_route == Route::unauthorized ? m_message : QString(); }
    std::optional<UserRole> lastSeenRole() const { return m_lastSeenRole; }
    // Builds the page of the present route again (the error view's way back).
    Q_INVOKABLE void rebuild();

Q_SIGNALS:
    void routeChanged(AuthWrapper::Route route);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _onUser(const std::optional<AppUser> &user);
    void _onUserError(std::exception_ptr error);
    void _applyRole(const std::optional<AppUser> &user);
    void _followDefaults(UserRole role);
    // Decides the route for the current user; the clock check may finish later.
    void _route();
    QCoro::Task<void> _checkAndRoute(quint64 generation, AppUser user);
    void _show(Route route, const QString &message = {}, bool popAbove = true);
    // Pops the pages pushed over the gate; with adminOnly, only from the first page for
    // administrators up.
    void _popPagesAbove(bool adminOnly = false);
    void _followConfiguration();

    AppContext &m_context;
    PageFactory m_dashboard;
    QPointer<AuthService> m_accounts;
    QPointer<QWidget> m_page;
    Route m_route = Route::progress;
    QString m_message;
    std::optional<AppUser> m_user;
    std::optional<UserRole> m_lastSeenRole;
    // Bumped by every routing decision: only the newest clock check may route.
    quint64 m_generation = 0;

    Subscription m_userSubscription;
    std::shared_ptr<Watch<Json>> m_configStream;
    Subscription m_configSubscription;
    std::shared_ptr<Watch<std::optional<Json>>> m_defaultsStream;
    Subscription m_defaultsSubscription;
};
Q_DECLARE_METATYPE(AuthWrapper::Route)
