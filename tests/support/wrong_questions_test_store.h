#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "core/secure_store.h"
#include "services/wrong_questions_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <chrono>

// A secure store that can answer from the event loop (as the keyring-backed one
// does), fail its reads or writes, and counts its writes. text() and json() show the
// wrong-question record.
class TestStore : public MemorySecureStore {
public:
    using MemorySecureStore::MemorySecureStore;

    bool deferred = false;
    bool failReads = false;
    bool failWrites = false;
    // When set, a write waits for this timer to fire (a keyring that is slow to answer).
    QPointer<QTimer> writeGate;
    int writes = 0;

    QCoro::Task<std::optional<QString>> read(QString k) override
    {
        if (deferred)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (failReads)
            throw StateError(QStringLiteral("keyring locked"));
        co_return co_await MemorySecureStore::read(k);
    }
    QCoro::Task<void> write(QString k, QString value) override
    {
        if (deferred)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (QPointer<QTimer> gate = writeGate)
            co_await qCoro(gate.data(), &QTimer::timeout);
        if (failWrites)
            throw StateError(QStringLiteral("disk full"));
        ++writes;
        co_await MemorySecureStore::write(k, value);
    }

    QString text() const { return values().value(QString::fromLatin1(WrongQuestionsService::storageKey)); }
    Json json() const { return parseJson(text()); }
};
