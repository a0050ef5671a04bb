/*
 * Supplies sync tests with a bounded wait on the event loop, a fixed sequence of sync lines and a
 * connector whose answers the test controls. The script takes its question rows from questionRow,
 * so both questions share one shape and differ in id and title. The connector issues a different
 * token on each successful request, which lets a test tell the requests apart.
 */
#pragma once

#include "core/json.h"
#include "platform/sync/sync_connector.h"
#include "support/fake_sync_service.h"
#include "support/time_scale.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

// Shared by the sync suites.

// Runs the event loop until pred holds; false after `limit` of real time.
inline bool pumpUntil(const std::function<bool()> &pred, int limitMs = 5000)
{
    QDeadlineTimer deadline(limitMs * Test::timeScale());
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        // Returns once the queue is empty, so the loop polls pred; 20 ms caps one pass so that a
        // busy queue cannot hold off the deadline check.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

inline Json questionRow(const QString &examId, const QString &title)
{
    // The options are JSON text inside a string and the answer is text too, not nested JSON.
    return Json{{"examId", toStd(examId)}, {"title", toStd(title)}, {"topic", 2}, {"options", "[\"A\",\"B\"]"},
                {"correctAnswer", "1"}, {"isApproved", 1}};
}

// One bucket "questions" holding two questions and one comment, complete at op 3.
inline QList<Json> firstCheckpointScript(const QString &examId = QStringLiteral("exam-1"))
{
    // The total 60 is the sum of the last arguments of the three puts, so changing one means
    // changing it here.
    return {FakeSyncService::checkpoint(3, {{QStringLiteral("questions"), 10 + 20 + 30}}),
            FakeSyncService::data(QStringLiteral("questions"),
                                  {FakeSyncService::put(1, QStringLiteral("Questions"), QStringLiteral("101"),
                                                        questionRow(examId, QStringLiteral("First")), 10),
                                   FakeSyncService::put(2, QStringLiteral("Questions"), QStringLiteral("102"),
                                                        questionRow(examId, QStringLiteral("Second")), 20),
                                   FakeSyncService::put(3, QStringLiteral("Discussions"), QStringLiteral("c1"),
                                                        Json{{"examId", toStd(examId)}, {"questionId", "101"},
                                                             {"username", "ann"}, {"text", "hi"}, {"timestamp", 5}},
                                                        30)}),
            FakeSyncService::checkpointComplete(3)};
}

// Hands out the endpoint with a numbered token, counting the requests.
class ScriptedConnector : public SyncConnector {
public:
    explicit ScriptedConnector(QString endpoint) : endpoint(std::move(endpoint)) {}
    QString endpoint;
    int fetches = 0;
    bool noToken = false;
    QCoro::Task<std::optional<SyncCredentials>> fetchCredentials() override
    {
        // Counted before the refusal, so a request without a token counts too; the first token is
        // "token-1".
        ++fetches;
        if (noToken)
            co_return std::nullopt;
        co_return SyncCredentials{endpoint, QStringLiteral("token-%1").arg(fetches)};
    }
};
