#include "platform/remote_settings.h"

QString RemoteSettings::stringValue(const QString &key) const
{
    return rawValue(key).value_or(QString());
}

std::optional<double> RemoteSettings::doubleValue(const QString &key) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return std::nullopt;
    bool ok = false;
    const double v = raw->trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<qint64> RemoteSettings::intValue(const QString &key) const
{
    const auto raw = rawValue(key);
    if (!raw)
        return std::nullopt;
    bool ok = false;
    const qint64 v = raw->trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}
