#pragma once

#include "platform/remote_settings.h"

#include <QDateTime>
#include <QMap>

// The part every remote settings source shares: in-app defaults, the fetched and
// the active values, activation, the minimum fetch interval, and keeping the values
// and the time of the last successful fetch across restarts in one JSON file written
// atomically. A source supplies only the raw fetch (fetchRemote).
//
// Throttling follows the usual remote-config rule: a fetch less than the minimum
// interval after the last successful one does not reach the network and keeps the
// cached values; fetchAndActivate then answers false unless values fetched earlier
// were never activated. A last fetch time in the future (the clock was set back)
// does not hold fetches back.
class CachedRemoteSettings : public RemoteSettings {
    Q_OBJECT
public:
    using Values = QMap<QString, QString>;
    using Clock = std::function<QDateTime()>;

    // storePath empty: nothing survives a restart.
    explicit CachedRemoteSettings(QString storePath = {});
    // "remote_settings.json" in the app data folder.
    static QString defaultStorePath();

    void setClock(Clock clock);

    void setSettings(std::chrono::seconds fetchTimeout, std::chrono::seconds minimumFetchInterval) override;
    void setDefaults(const Json &defaults) override;
    QCoro::Task<bool> fetchAndActivate() override;
    // True when the source was asked and answered; false when throttled or when the
    // source has nothing to fetch. Throws when the fetch fails.
    QCoro::Task<bool> fetch();
    bool activate() override;
    std::optional<QString> rawValue(const QString &key) const override;
    // Throws AppError: this layer has no push channel.
    std::unique_ptr<RemoteSettingsSubscription> subscribeToUpdates(UpdateCallback onUpdate,
                                                                   ErrorCallback onError) override;

    std::optional<QDateTime> lastFetchTime() const { return m_lastFetch; }
    std::chrono::seconds fetchTimeout() const { return m_fetchTimeout; }
    std::chrono::seconds minimumFetchInterval() const { return m_minimumFetchInterval; }

protected:
    // The whole remote template as key -> value text; nullopt when the source has
    // nothing to fetch. Throws on failure. Honouring fetchTimeout() is the source's job.
    virtual QCoro::Task<std::optional<Values>> fetchRemote() = 0;
    // Keeps values that arrived (by fetch or push) until the next activate().
    void acceptFetched(const Values &values);

private:
    void load();
    void save() const;

    QString m_storePath;
    Clock m_clock;
    std::chrono::seconds m_fetchTimeout{60};
    std::chrono::seconds m_minimumFetchInterval{12 * 3600};
    Values m_defaults;
    Values m_active;
    std::optional<Values> m_fetched; // fetched, not yet activated
    std::optional<QDateTime> m_lastFetch;
};
