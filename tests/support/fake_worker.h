#pragma once

#include "support/fake_peer.h"

#include <QString>

// The worker proxy on loopback with one document collection: JSON POST actions "find",
// "findOne", "updateOne" (the document inserted when nothing matches), "updateMany" and
// "deleteOne" under the X-Api-Key header; filters with equality, "$in", "$exists", "$or"
// and "$and"; sorts on one member; limits. Errors come back as {"error": text}.
class FakeWorker {
public:
    explicit FakeWorker(QString apiKey = QStringLiteral("worker-key"));

    FakePeer &peer() { return m_peer; }
    QString url() const { return m_peer.url(QStringLiteral("/worker")).toString(); }
    const QString &apiKey() const { return m_apiKey; }

    // The collection, in insertion order.
    Json documents = Json::array();

    // The first document whose "id" equals id; null when none.
    Json document(qint64 id) const;

    static bool matches(const Json &document, const Json &filter);

private:
    FakeResponse handle(const FakeRequest &request);

    FakePeer m_peer;
    QString m_apiKey;
};
