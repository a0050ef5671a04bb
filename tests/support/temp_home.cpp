#include "support/temp_home.h"

#include <QDir>

namespace {
void put(const char *name, const QByteArray &value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}
} // namespace

TempHome::TempHome()
    : m_oldHome(qgetenv("HOME")), m_oldData(qgetenv("XDG_DATA_HOME")),
      m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldCache(qgetenv("XDG_CACHE_HOME"))
{
    const QString root = m_dir.path();
    for (const char *sub : {"data", "config", "cache"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
}

TempHome::~TempHome()
{
    put("HOME", m_oldHome);
    put("XDG_DATA_HOME", m_oldData);
    put("XDG_CONFIG_HOME", m_oldConfig);
    put("XDG_CACHE_HOME", m_oldCache);
}
