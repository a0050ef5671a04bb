/*
 * Turns a sync status and its error kind into plain text for logs.
 */
#include "platform/sync/sync_status.h"

QString syncErrorKindName(SyncStatus::ErrorKind kind)
{
    switch (kind) {
    case SyncStatus::ErrorKind::None: return QStringLiteral("none");
    case SyncStatus::ErrorKind::HostNotFound: return QStringLiteral("host not found");
    case SyncStatus::ErrorKind::ConnectionRefused: return QStringLiteral("connection refused");
    case SyncStatus::ErrorKind::Timeout: return QStringLiteral("timeout");
    case SyncStatus::ErrorKind::Network: return QStringLiteral("network");
    case SyncStatus::ErrorKind::Unauthorized: return QStringLiteral("unauthorized");
    case SyncStatus::ErrorKind::Http: return QStringLiteral("http");
    case SyncStatus::ErrorKind::Protocol: return QStringLiteral("protocol");
    case SyncStatus::ErrorKind::Credentials: return QStringLiteral("credentials");
    case SyncStatus::ErrorKind::Storage: return QStringLiteral("storage");
    }
    // The switch has no default, so a compiler can warn when a kind lacks its case; a value
    // outside the enumerators ends here.
    return QStringLiteral("unknown");
}

QString SyncStatus::toString() const
{
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    const QString synced = lastSyncedAt ? lastSyncedAt->toString(Qt::ISODate) : QStringLiteral("null");
    // The kind decides: text left in error while the kind is None prints as null.
    const QString err = hasError() ? syncErrorKindName(errorKind) + QStringLiteral(" (") + error + QLatin1Char(')')
                                   : QStringLiteral("null");
    // One arg call with all five values fills the places in a single pass, so a %1 inside the
    // error text is printed unchanged.
    return QStringLiteral("SyncStatus<connected: %1 connecting: %2 downloading: %3 lastSyncedAt: %4, error: %5>")
        .arg(flag(connected), flag(connecting), flag(downloading), synced, err);
}
