#pragma once

#include "core/clock.h"
#include "core/errors.h"
#include "core/key_provider.h"

#include <QCoroTimer>
#include <QHash>
#include <chrono>

namespace Test {

// How the OS keyring answers. The failures carry the texts qtkeychain gives.
enum class KeyringState {
    Unavailable,   // no secret service on the bus
    Empty,
    HoldsKey,
    HoldsShortKey,
    RefusesWrites, // reads answer, writes are denied
    TimesOut,      // the wait for it ran out
    Refuses,       // unlock cancelled
    UnknownError,  // qtkeychain's "Unknown error"
    AccessDenied,
};

// The OS keyring as the key provider sees it, answering after a turn of the event
// loop, or after `answerAfter` on `sleeper` when one is given (a slow keyring).
class FakeKeyring : public Keyring {
public:
    explicit FakeKeyring(KeyringState state) : state(state) {}
    QCoro::Task<std::optional<QByteArray>> read(QString entry) override
    {
        co_await pause();
        ++reads;
        switch (state) {
        case KeyringState::Unavailable:
            throw KeyringUnavailableError(QStringLiteral("OS keyring: no secret service"));
        case KeyringState::TimesOut:
            throw TimeoutError(QStringLiteral("OS keyring: no answer within 3000 ms"));
        case KeyringState::Refuses:
            throw AppError(QStringLiteral("OS keyring: unlock cancelled"));
        case KeyringState::UnknownError:
            throw AppError(QStringLiteral("OS keyring: Unknown error"));
        case KeyringState::AccessDenied:
            throw AppError(QStringLiteral("OS keyring: Access to keychain denied"));
        default:
            break;
        }
        const auto it = entries.constFind(entry);
        if (it == entries.cend())
            co_return std::nullopt;
        co_return QByteArray(*it);
    }
    QCoro::Task<void> write(QString entry, QByteArray secret) override
    {
        co_await pause();
        if (state == KeyringState::Unavailable)
            throw KeyringUnavailableError(QStringLiteral("OS keyring: no secret service"));
        if (state != KeyringState::Empty && state != KeyringState::HoldsKey && state != KeyringState::HoldsShortKey)
            throw AppError(QStringLiteral("OS keyring: access denied"));
        entries.insert(entry, secret);
    }

    KeyringState state;
    int reads = 0;
    QHash<QString, QByteArray> entries;
    Sleeper *sleeper = nullptr;
    std::chrono::milliseconds answerAfter{0};

private:
    QCoro::Task<void> pause()
    {
        if (sleeper)
            co_await sleeper->sleep(answerAfter);
        else
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
};

} // namespace Test

Q_DECLARE_METATYPE(Test::KeyringState)
