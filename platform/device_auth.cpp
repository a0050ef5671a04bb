#include "platform/device_auth.h"

#include <mutex>

namespace {
std::mutex instanceMutex;
std::shared_ptr<DeviceAuth> &current()
{
    static std::shared_ptr<DeviceAuth> auth;
    return auth;
}
} // namespace

DeviceAuth &DeviceAuth::instance()
{
    std::lock_guard guard(instanceMutex);
    auto &auth = current();
    if (!auth)
        auth = std::make_shared<UnsupportedDeviceAuth>();
    return *auth;
}

std::shared_ptr<DeviceAuth> DeviceAuth::setInstance(std::shared_ptr<DeviceAuth> auth)
{
    std::lock_guard guard(instanceMutex);
    return std::exchange(current(), std::move(auth));
}

QString deviceAuthResultName(DeviceAuth::Result result)
{
    switch (result) {
    case DeviceAuth::Result::Granted:
        return QStringLiteral("granted");
    case DeviceAuth::Result::Refused:
        return QStringLiteral("refused");
    case DeviceAuth::Result::Unsupported:
        break;
    }
    return QStringLiteral("unsupported");
}

QCoro::Task<bool> UnsupportedDeviceAuth::canCheckBiometrics()
{
    co_return false;
}

QCoro::Task<bool> UnsupportedDeviceAuth::isDeviceSupported()
{
    co_return false;
}

QCoro::Task<DeviceAuth::Result> UnsupportedDeviceAuth::authenticate(QString)
{
    co_return Result::Unsupported;
}
