#pragma once

#include "platform/device_auth.h"

#include <QStringList>
#include <exception>

// Device authentication with scripted answers; records the reasons it was asked with.
class FakeDeviceAuth : public DeviceAuth {
public:
    bool biometrics = false;
    bool supported = false;
    Result answer = Result::Granted;
    // Thrown by authenticate() instead of answering, when set.
    std::exception_ptr failure;
    QStringList prompts;

    QCoro::Task<bool> canCheckBiometrics() override { co_return biometrics; }
    QCoro::Task<bool> isDeviceSupported() override { co_return supported; }
    QCoro::Task<Result> authenticate(QString reason) override
    {
        prompts << reason;
        if (failure)
            std::rethrow_exception(failure);
        co_return answer;
    }
};
