#pragma once

#include "platform/cached_remote_settings.h"

#include <QDateTime>

// A remote settings source whose "server" is a map in the test: fetches answer
// remoteValues (or fail with fetchError), pushes are driven by push()/pushError().
// Everything else (defaults, activation, interval, persistence) is the real layer.
class FakeRemoteSettings : public CachedRemoteSettings {
    Q_OBJECT
public:
    explicit FakeRemoteSettings(QString storePath = {});

    Values remoteValues;
    QString fetchError;    // non-empty: fetches throw it
    QString settingsError; // non-empty: setSettings throws it
    QString activateError; // non-empty: activate throws it
    bool pushSupported = true;
    bool holdFetches = false; // fetches wait for releaseFetches()
    int fetchCount = 0;
    std::chrono::seconds appliedTimeout{-1};
    std::chrono::seconds appliedInterval{-1};
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

    void setSettings(std::chrono::seconds fetchTimeout, std::chrono::seconds minimumFetchInterval) override;
    bool activate() override;
    std::unique_ptr<RemoteSettingsSubscription> subscribeToUpdates(UpdateCallback onUpdate,
                                                                   ErrorCallback onError) override;

    bool subscribed() const { return bool(m_onUpdate); }
    // The server pushes new values for keys.
    void push(const Values &values, const QStringList &keys);
    void pushError(const QString &error);
    void releaseFetches() { Q_EMIT fetchesReleased(); }

Q_SIGNALS:
    void fetchesReleased();

protected:
    QCoro::Task<std::optional<Values>> fetchRemote() override;

private:
    friend class FakeSubscription;
    UpdateCallback m_onUpdate;
    ErrorCallback m_onError;
};
