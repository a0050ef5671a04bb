#include "core/errors.h"
#include "core/watch.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

namespace {
std::exception_ptr failure(const char *message)
{
    return std::make_exception_ptr(NetworkError(QString::fromLatin1(message)));
}
} // namespace

class WatchTest : public QObject {
    Q_OBJECT
    QStringList m_reports;

private Q_SLOTS:
    void init()
    {
        m_reports.clear();
        SilentReport::setHook([this](const QString &error, const QString &context) {
            m_reports << context + QStringLiteral(": ") + error;
        });
    }
    void cleanup() { SilentReport::setHook({}); }

    void replaysLatestByDefault()
    {
        Watch<int> watch;
        QList<int> early, late, fresh;
        auto earlySub = watch.subscribe(nullptr, [&](int v) { early << v; });
        QVERIFY(early.isEmpty()); // nothing to replay yet
        watch.set(1);
        auto lateSub = watch.subscribe(nullptr, [&](int v) { late << v; });
        auto freshSub = watch.subscribe(nullptr, [&](int v) { fresh << v; }, WatchReplay::NewOnly);
        QCOMPARE(late, QList<int>({1}));
        QVERIFY(fresh.isEmpty());
        watch.set(2);
        QCOMPARE(early, QList<int>({1, 2}));
        QCOMPARE(late, QList<int>({1, 2}));
        QCOMPARE(fresh, QList<int>({2}));
        QCOMPARE(watch.value(), std::optional<int>(2));

        Watch<QString> seeded(QStringLiteral("start"));
        QStringList seen;
        auto seededSub = seeded.subscribe(nullptr, [&](const QString &v) { seen << v; });
        QCOMPARE(seen, QStringList({"start"}));
    }

    void subscriptionsEnd()
    {
        Watch<int> watch;
        QList<int> cancelled, destroyed, replaced, kept;
        auto cancelledSub = watch.subscribe(nullptr, [&](int v) { cancelled << v; });
        auto keptSub = watch.subscribe(nullptr, [&](int v) { kept << v; });
        auto replacedSub = watch.subscribe(nullptr, [&](int v) { replaced << v; });
        {
            auto scoped = watch.subscribe(nullptr, [&](int v) { destroyed << v; });
            watch.set(1);
        }
        cancelledSub.cancel();
        QVERIFY(!cancelledSub.isActive());
        replacedSub = watch.subscribe(nullptr, [](int) {}, WatchReplay::NewOnly); // ends the old one
        QCOMPARE(watch.subscriberCount(), 2);
        Subscription moved(std::move(keptSub)); // moving keeps it alive
        QVERIFY(moved.isActive());
        watch.set(2);
        QCOMPARE(cancelled, QList<int>({1}));
        QCOMPARE(destroyed, QList<int>({1}));
        QCOMPARE(replaced, QList<int>({1}));
        QCOMPARE(kept, QList<int>({1, 2}));
    }

    void contextDestructionEnds()
    {
        Watch<int> watch;
        QList<int> seen;
        auto *context = new QObject;
        auto sub = watch.subscribe(context, [&](int v) { seen << v; });
        watch.set(1);
        delete context;
        QVERIFY(!sub.isActive());
        QCOMPARE(watch.subscriberCount(), 0);
        watch.set(2);
        QCOMPARE(seen, QList<int>({1}));

        // A subscription may outlive its Watch.
        auto orphan = std::make_unique<Watch<int>>();
        auto orphanSub = orphan->subscribe(nullptr, [](int) {});
        orphan.reset();
        QVERIFY(!orphanSub.isActive());
        orphanSub.cancel();
    }

    void errors()
    {
        Watch<int> watch;
        QList<int> values;
        QStringList errors;
        auto both = watch.subscribe(nullptr, [&](int v) { values << v; },
                                    [&](std::exception_ptr e) { errors << SilentReport::describe(e); });
        QList<int> valuesOnly;
        auto plain = watch.subscribe(nullptr, [&](int v) { valuesOnly << v; });
        watch.set(1);
        watch.setError(failure("offline"));
        QCOMPARE(errors, QStringList({"offline"}));
        QCOMPARE(valuesOnly, QList<int>({1}));
        QCOMPARE(watch.value(), std::optional<int>(1)); // the last value stays readable
        QVERIFY(watch.error());

        // The error is the latest event, so it is what a newcomer gets.
        QStringList lateErrors;
        QList<int> lateValues;
        auto late = watch.subscribe(nullptr, [&](int v) { lateValues << v; },
                                    [&](std::exception_ptr e) { lateErrors << SilentReport::describe(e); });
        QCOMPARE(lateErrors, QStringList({"offline"}));
        QVERIFY(lateValues.isEmpty());

        watch.set(2);
        QVERIFY(!watch.error());
        QCOMPARE(values, QList<int>({1, 2}));
        QList<int> afterRecovery;
        auto recovered = watch.subscribe(nullptr, [&](int v) { afterRecovery << v; });
        QCOMPARE(afterRecovery, QList<int>({2}));
    }

    void nestedSetKeepsOrder()
    {
        Watch<int> watch;
        QList<int> first, second, joined;
        Subscription joinedSub;
        auto a = watch.subscribe(nullptr, [&](int v) {
            first << v;
            if (v == 1) {
                watch.set(2);
                // Subscribing mid-delivery: the replay is all it gets of 2.
                joinedSub = watch.subscribe(nullptr, [&](int w) { joined << w; });
            }
        });
        auto b = watch.subscribe(nullptr, [&](int v) { second << v; });
        watch.set(1);
        QCOMPARE(first, QList<int>({1, 2}));
        QCOMPARE(second, QList<int>({1, 2}));
        QCOMPARE(joined, QList<int>({2}));
    }

    void throwingSubscriberIsReported()
    {
        Watch<int> watch;
        QList<int> seen;
        auto bad = watch.subscribe(nullptr, [](int) { throw FormatError(QStringLiteral("bad row")); });
        auto good = watch.subscribe(nullptr, [&](int v) { seen << v; });
        watch.set(1);
        QCOMPARE(seen, QList<int>({1}));
        QCOMPARE(m_reports, QStringList({"Watch subscriber: bad row"}));
    }

    void ownerDestroyedDuringDelivery()
    {
        auto watch = std::make_unique<Watch<int>>();
        QList<int> seen;
        auto killer = watch->subscribe(nullptr, [&](int) { watch.reset(); });
        auto after = watch->subscribe(nullptr, [&](int v) { seen << v; });
        watch->set(1);
        QVERIFY(!watch);
        QCOMPARE(seen, QList<int>({1})); // the event in flight still reaches everyone
    }

    void next()
    {
        Watch<int> watch(1);
        auto task = watch.next();
        QVERIFY(!task.isReady()); // the current value is not "next"
        QCOMPARE(watch.subscriberCount(), 1);
        watch.set(2);
        QVERIFY(task.isReady());
        QCOMPARE(Test::waitFor(task), 2);
        QCOMPARE(watch.subscriberCount(), 0);

        auto failing = watch.next();
        watch.setError(failure("gone"));
        QVERIFY(failing.isReady());
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(failing));

        // Awaited from another coroutine, through the event loop.
        auto waiter = [&watch]() -> QCoro::Task<int> { co_return co_await watch.next() * 10; };
        auto awaited = waiter();
        QTimer::singleShot(0, [&watch] { watch.set(3); });
        QCOMPARE(Test::waitFor(awaited), 30);
    }
};

SIMTRIAL_TEST_SUITE(WatchTest);
#include "watch_test.moc"
