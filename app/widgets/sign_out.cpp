/*
 * Awaits the account sign-out and turns an exception into a message, which is shown once the try
 * block is left.
 */
#include "widgets/sign_out.h"

#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "services/auth_service.h"

QCoro::Task<void> signOutShowingFailure(AppContext &context, QPointer<QWidget> owner)
{
    AuthService *accounts = AuthService::instance();
    if (!accounts)
        co_return;
    QString failure;
    try {
        co_await accounts->signOut();
    } catch (const AppError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The owner may have been destroyed during the await.
    if (!failure.isEmpty() && owner)
        context.showSnackBar(failure, SnackBar::Kind::Error);
}
