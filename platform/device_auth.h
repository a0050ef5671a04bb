#pragma once

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>
#include <memory>

// Asking the person at the device to prove it is them (biometrics or the device
// credential) before secrets are shown or changed.
class DeviceAuth {
public:
    enum class Result { Granted, Refused, Unsupported };

    virtual ~DeviceAuth() = default;

    // Whether a biometric check is available and enrolled.
    virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    // Whether the device can authenticate its user at all (biometrics or credential).
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    // Prompts with `reason`. Unsupported when nothing can prompt here.
    virtual QCoro::Task<Result> authenticate(QString reason) = 0;

    // The process's facility, made on first use: on this desktop nothing suitable
    // exists, so it is UnsupportedDeviceAuth unless one was set.
    static DeviceAuth &instance();
    // Replaces it (tests, or the host); null restores the default. Returns the previous one.
    static std::shared_ptr<DeviceAuth> setInstance(std::shared_ptr<DeviceAuth> auth);
};
Q_DECLARE_METATYPE(DeviceAuth::Result)

QString deviceAuthResultName(DeviceAuth::Result result);

// A machine without any authentication service the app can drive: it says so honestly,
// and callers apply their own rule for that case.
class UnsupportedDeviceAuth : public DeviceAuth {
public:
    QCoro::Task<bool> canCheckBiometrics() override;
    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<Result> authenticate(QString reason) override;
};
