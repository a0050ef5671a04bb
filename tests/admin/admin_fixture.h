#pragma once

#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "models/app_user.h"
#include "platform/supabase_client.h"
#include "services/provided_user.h"
#include "services/supabase_service.h"
#include "support/fake_postgrest.h"

#include "core/localization.h"
#include "core/ui/app_style.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>

inline AppUser adminUser(UserRole role = UserRole::admin, const QString &email = QStringLiteral("boss@example.org"))
{
    AppUser user;
    user.role = role;
    user.account.uid = QStringLiteral("admin-uid");
    user.account.email = email;
    user.displayName = QStringLiteral("Boss");
    return user;
}

// A context with a signed-in user and a host for snack bars; the two hosted-Postgres
// projects on loopback.
struct AdminFixture {
    AppContext context;
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    QWidget host;
    std::unique_ptr<FakePostgrest> a = std::make_unique<FakePostgrest>(QStringLiteral("key-a"));
    std::unique_ptr<FakePostgrest> b = std::make_unique<FakePostgrest>(QStringLiteral("key-b"));
    MemorySecureStore store;

    explicit AdminFixture(std::optional<AppUser> signedIn = adminUser())
    {
        user->set(signedIn);
        context.set<ProvidedUser>(user);
        context.setSnackBarHost(&host);
        host.resize(1280, 800);
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), a->url(), a->anonKey()}, nullptr, &store),
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), b->url(), b->anonKey()}, nullptr, &store));
    }
    ~AdminFixture() { SupabaseService::setClients(nullptr, nullptr); }

    QString snack() const
    {
        SnackBar *bar = SnackBar::current(const_cast<QWidget *>(&host));
        return bar ? bar->text() : QString();
    }
};

inline void clickWidget(QWidget *widget)
{
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The visible top-level dialog with that object name, or null.
template <typename T = QDialog>
T *visibleDialog(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return qobject_cast<T *>(w);
    return nullptr;
}

// Pictures of a page for a person to look at, in English and Chinese, wide and narrow;
// only when SIMTRIAL_SCREENSHOTS names a folder. `show` builds the page into the
// fixture's host and may click it into the state to picture (after each it is grabbed as
// "<name>_<locale>_<width>_<step>.png").
template <typename Fixture = AdminFixture>
void adminScreenshots(const QString &name, int steps, const std::type_identity_t<std::function<QWidget *(Fixture &, int step)>> &show)
{
    const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("SIMTRIAL_SCREENSHOTS not set");
    QDir().mkpath(folder);
    applyAppStyle(*qApp);
    Localization::instance().load();
    for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
        Localization::instance().setLocale(locale);
        for (const int width : {1280, 420}) {
            for (int step = 0; step < steps; ++step) {
                Fixture f;
                f.host.resize(width, 800);
                auto *layout = new QVBoxLayout(&f.host);
                layout->setContentsMargins(0, 0, 0, 0);
                QWidget *page = show(f, step);
                if (!page)
                    continue;
                f.host.show();
                QVERIFY(QTest::qWaitForWindowExposed(&f.host));
                QTest::qWait(100);
                f.host.grab().save(QStringLiteral("%1/%2_%3_%4_%5.png").arg(folder, name, locale).arg(width).arg(step));
            }
        }
    }
    Localization::instance().setLocale(QStringLiteral("en"));
    qApp->setStyleSheet(QString());
}
