#include "fake_remote_settings.h"

#include "core/errors.h"

#include <QCoro/QCoroSignal>

class FakeSubscription : public RemoteSettingsSubscription {
public:
    explicit FakeSubscription(FakeRemoteSettings *owner) : m_owner(owner) {}
    ~FakeSubscription() override { cancel(); }
    void cancel() override
    {
        if (m_owner) {
            m_owner->m_onUpdate = nullptr;
            m_owner->m_onError = nullptr;
        }
        m_owner = nullptr;
    }

private:
    QPointer<FakeRemoteSettings> m_owner;
};

FakeRemoteSettings::FakeRemoteSettings(QString storePath) : CachedRemoteSettings(std::move(storePath))
{
    setClock([this] { return now; });
}

void FakeRemoteSettings::setSettings(std::chrono::seconds fetchTimeout, std::chrono::seconds minimumFetchInterval)
{
    if (!settingsError.isEmpty())
        throw AppError(settingsError);
    appliedTimeout = fetchTimeout;
    appliedInterval = minimumFetchInterval;
    CachedRemoteSettings::setSettings(fetchTimeout, minimumFetchInterval);
}

bool FakeRemoteSettings::activate()
{
    if (!activateError.isEmpty())
        throw AppError(activateError);
    return CachedRemoteSettings::activate();
}

std::unique_ptr<RemoteSettingsSubscription> FakeRemoteSettings::subscribeToUpdates(UpdateCallback onUpdate,
                                                                                   ErrorCallback onError)
{
    if (!pushSupported)
        return CachedRemoteSettings::subscribeToUpdates(std::move(onUpdate), std::move(onError));
    m_onUpdate = std::move(onUpdate);
    m_onError = std::move(onError);
    return std::make_unique<FakeSubscription>(this);
}

void FakeRemoteSettings::push(const Values &values, const QStringList &keys)
{
    acceptFetched(values);
    if (m_onUpdate)
        m_onUpdate(keys);
}

void FakeRemoteSettings::pushError(const QString &error)
{
    if (m_onError)
        m_onError(error);
}

QCoro::Task<std::optional<CachedRemoteSettings::Values>> FakeRemoteSettings::fetchRemote()
{
    ++fetchCount;
    if (holdFetches)
        co_await qCoro(this, &FakeRemoteSettings::fetchesReleased);
    if (!fetchError.isEmpty())
        throw NetworkError(fetchError);
    co_return remoteValues;
}
