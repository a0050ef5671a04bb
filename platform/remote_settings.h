#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A live subscription to pushed configuration updates; cancelled by cancel() or
// on destruction.
class RemoteSettingsSubscription {
public:
    virtual ~RemoteSettingsSubscription() = default;
    virtual void cancel() = 0;
};

// What the app asks of the remote settings service: in-app defaults, a throttled
// fetch, activation of fetched values and reads of the active ones. Values are texts
// as the service delivers them; the typed reads convert them.
class RemoteSettings : public QObject {
    Q_OBJECT
public:
    using UpdateCallback = std::function<void(const QStringList &updatedKeys)>;
    using ErrorCallback = std::function<void(const QString &error)>;

    virtual void setSettings(std::chrono::seconds fetchTimeout, std::chrono::seconds minimumFetchInterval) = 0;
    // A JSON object of key -> value; each value is kept as its text ("0.4", "8192").
    virtual void setDefaults(const Json &defaults) = 0;

    // Fetches (unless the minimum interval holds it back) and activates: true when
    // newly fetched values were activated. Throws when the fetch fails.
    virtual QCoro::Task<bool> fetchAndActivate() = 0;
    // Makes the last fetched values active: false when they already were.
    virtual bool activate() = 0;

    // The active value of key, falling back to its default; nullopt when neither exists.
    virtual std::optional<QString> rawValue(const QString &key) const = 0;

    // The empty text when missing.
    QString stringValue(const QString &key) const;
    // nullopt when missing or not a number / not an integer.
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<qint64> intValue(const QString &key) const;

    // Pushed updates: onUpdate gets the keys whose values changed; the new values are
    // fetched but not active until activate(). Throws when the source cannot push.
    virtual std::unique_ptr<RemoteSettingsSubscription> subscribeToUpdates(UpdateCallback onUpdate,
                                                                           ErrorCallback onError) = 0;
};
