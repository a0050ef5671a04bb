#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Where and as whom the sync stream client connects.
struct SyncCredentials {
    QString endpoint;
    QString token;
};

// What the sync stream client asks its owner for. The client is download-only: it
// records no local changes, so it never has anything to upload.
class SyncConnector {
public:
    virtual ~SyncConnector() = default;
    // none: nobody to connect as (the client reports it and tries again later).
    virtual QCoro::Task<std::optional<SyncCredentials>> fetchCredentials() = 0;
};
