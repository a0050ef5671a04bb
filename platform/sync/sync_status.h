#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// What the sync stream client is doing, as its status stream publishes it. The text
// form is for logs: it never carries a token or key.
struct SyncStatus {
    // Why the last attempt failed; decisions look at this, never at the message.
    enum class ErrorKind {
        None,
        HostNotFound,
        ConnectionRefused,
        Timeout,
        Network,     // any other transport failure
        Unauthorized, // the service refused the credentials
        Http,        // any other non-2xx status
        Protocol,    // a line that is not the protocol, or a checksum mismatch
        Credentials, // no credentials to connect with, or an unusable endpoint
        Storage,     // the local database refused a write
    };

    bool connected = false;
    bool connecting = false;
    bool downloading = false;
    std::optional<QDateTime> lastSyncedAt;
    ErrorKind errorKind = ErrorKind::None;
    QString error;

    bool hasError() const { return errorKind != ErrorKind::None; }
    // The peer cannot be reached at all: nothing answers at that address.
    bool isUnreachable() const
    {
        return errorKind == ErrorKind::HostNotFound || errorKind == ErrorKind::ConnectionRefused;
    }
    QString toString() const;

    bool operator==(const SyncStatus &) const = default;
};

QString syncErrorKindName(SyncStatus::ErrorKind kind);
