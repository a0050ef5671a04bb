#include "platform/realtime_database/realtime_database.h"

#include "platform/realtime_database/realtime_tree.h"

RealtimeDatabase::RealtimeDatabase(QObject *parent) : QObject(parent) {}
RealtimeDatabase::~RealtimeDatabase() = default;

Json RealtimeDatabase::serverTimestamp() { return RealtimeTree::serverTimestamp(); }

void RealtimeDatabase::validateKey(const QString &key) { RealtimePath::validateKey(key); }

QString RealtimeDatabase::child(const QString &parent, const QString &key) { return RealtimePath::child(parent, key); }

void RealtimeDatabase::requireChild(const RealtimeSegments &path, const char *operation)
{
    if (path.empty())
        throw RealtimeDatabaseError(RealtimeDatabaseError::Code::InvalidArgument,
                                    QStringLiteral("%1 needs a child path, not the database root")
                                        .arg(QString::fromLatin1(operation)));
}
