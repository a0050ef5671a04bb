#pragma once

#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "platform/accounts/auth_client.h"
#include "platform/accounts/google_sign_in.h"
#include "platform/accounts/local_identity_provider.h"
#include "platform/accounts/rest_identity_provider.h"
#include "platform/network_time.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "platform/url_launcher.h"
#include "repositories/repository_factory.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/database_user_record_store.h"
#include "services/provided_user.h"
#include "services/time_service.h"
#include "shell_test_util.h"
#include "support/wait_for.h"

#include <QTemporaryDir>

namespace ShellTest {

// Records the links it is asked to open; fails or declines when told to.
class RecordingUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl url) override
    {
        launched << url;
        if (!failure.isEmpty())
            throw AppError(failure);
        co_return opens;
    }
    QList<QUrl> launched;
    QString failure;
    bool opens = true;
};

// A secure store whose next read or write waits until the test releases it, so a
// test can hold a clock check or a sign-in half way.
class HoldingSecureStore : public MemorySecureStore {
public:
    void holdNextRead() { m_holdRead = true; }
    void holdNextWrite() { m_holdWrite = true; }
    bool isHolding() const { return m_gate && !m_gate->value(); }
    void release()
    {
        if (auto gate = std::exchange(m_gate, nullptr))
            gate->set(true);
    }
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (std::exchange(m_holdRead, false))
            co_await hold();
        co_return co_await MemorySecureStore::read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        if (std::exchange(m_holdWrite, false))
            co_await hold();
        if (!writeFailure.isEmpty())
            throw AppError(writeFailure);
        co_await MemorySecureStore::write(key, value);
    }
    // Not empty: every write fails with this text.
    QString writeFailure;

private:
    QCoro::Task<void> hold()
    {
        const auto gate = std::make_shared<Watch<bool>>();
        m_gate = gate;
        co_await gate->next();
    }
    bool m_holdRead = false;
    bool m_holdWrite = false;
    std::shared_ptr<Watch<bool>> m_gate;
};

// The account side of the app on its local stand-ins, in a temporary folder: the
// realtime database file, local accounts, the account service, the trusted clock
// (device time, no network time) and a context with a navigator, the provided user,
// English texts and a recording link launcher. Restores the process-wide state.
class AccountsWorld {
public:
    struct Options {
        bool localAccounts = true;
        std::shared_ptr<GoogleSignIn> google; // null: not configured
        QString localAdminEmail;              // a new local account with it is an administrator
    };

    AccountsWorld() : AccountsWorld(Options{}) {}
    explicit AccountsWorld(Options options)
    {
        l10n.load();
        l10n.setLocale(QStringLiteral("en"));
        m_previousL10n = Localization::setInstance(&l10n);

        LocalRealtimeDatabase::Options db;
        db.filePath = dir.filePath(QStringLiteral("realtime_database.json"));
        db.seed = QByteArray("{}");
        database = std::make_shared<LocalRealtimeDatabase>(db);
        DatabaseService::setDefaultDatabase(database);
        factory = std::make_shared<RepositoryFactory>();
        RepositoryFactory::setShared(factory);

        LocalIdentityProvider::Options ids;
        ids.filePath = dir.filePath(QStringLiteral("local_accounts.json"));
        ids.iterations = 1000;
        localIdentity = std::make_shared<LocalIdentityProvider>(ids);
        std::shared_ptr<IdentityProvider> identity = localIdentity;
        if (!options.localAccounts)
            identity = std::make_shared<RestIdentityProvider>(
                RestIdentityProvider::Config{QStringLiteral("test-key"), QUrl(QStringLiteral("http://127.0.0.1:9")),
                                             QUrl(QStringLiteral("http://127.0.0.1:9"))});
        m_google = options.google;
        m_localAdminEmail = options.localAdminEmail;
        m_identity = identity;
        accounts = makeAccounts();
        AuthService::setInstance(accounts);

        time = std::make_shared<TimeService>(TimeService::Dependencies{
            nullptr, &timeStore, std::make_shared<NetworkTime>(QString(), NetworkTime::kDefaultPort)});
        TimeService::setInstance(time);

        navigator = new PageNavigator;
        navigator->resize(1280, 800);
        context.setNavigator(navigator);
        context.setSnackBarHost(navigator);
        context.set<ProvidedUser>(provided);
        context.set<UrlLauncher>(launcher);
    }
    ~AccountsWorld()
    {
        m_userFeed.cancel();
        delete navigator.data();
        TimeService::setInstance(nullptr);
        AuthService::setInstance(nullptr);
        RepositoryFactory::setShared(nullptr);
        DatabaseService::setDefaultDatabase(nullptr);
        Localization::setInstance(m_previousL10n);
    }
    AccountsWorld(const AccountsWorld &) = delete;
    AccountsWorld &operator=(const AccountsWorld &) = delete;

    // Another run of the account service on the same files and store (a restart).
    std::shared_ptr<AuthService> makeAccounts()
    {
        AuthService::Dependencies d;
        d.auth = std::make_shared<AuthClient>(m_identity, &authStore);
        d.google = m_google;
        d.records = std::make_shared<DatabaseUserRecordStore>(DatabaseService(database));
        d.store = &authStore;
        d.guestEmailSuffix = QStringLiteral("@guest.test");
        d.localAdminEmail = m_localAdminEmail;
        return std::make_shared<AuthService>(std::move(d));
    }

    // The provided user follows the account service's stream, as the root does it.
    void feedFromAccounts()
    {
        m_userFeed = accounts->user()->watch().subscribe(
            nullptr, [this](const std::optional<AppUser> &user) { provided->set(user); },
            [this](std::exception_ptr error) { provided->setError(error); });
    }

    QTemporaryDir dir;
    ShellState shell;
    Localization l10n;
    HoldingSecureStore authStore;
    HoldingSecureStore timeStore;
    std::shared_ptr<LocalRealtimeDatabase> database;
    std::shared_ptr<RepositoryFactory> factory;
    std::shared_ptr<LocalIdentityProvider> localIdentity;
    std::shared_ptr<AuthService> accounts;
    std::shared_ptr<TimeService> time;
    std::shared_ptr<ProvidedUser> provided = std::make_shared<ProvidedUser>();
    std::shared_ptr<RecordingUrlLauncher> launcher = std::make_shared<RecordingUrlLauncher>();
    QPointer<PageNavigator> navigator;
    AppContext context;

private:
    std::shared_ptr<IdentityProvider> m_identity;
    std::shared_ptr<GoogleSignIn> m_google;
    QString m_localAdminEmail;
    Subscription m_userFeed;
    Localization *m_previousL10n = nullptr;
};

} // namespace ShellTest
