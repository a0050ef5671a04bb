#include "platform/module_loader.h"

#include <QFileInfo>
#include <QLibrary>
#include <dlfcn.h>

QFunctionPointer resolveModuleEntry(const QString &path, const char *entryName, QString *problem)
{
    QLibrary library(path);
    QFunctionPointer entry = library.load() ? library.resolve(entryName) : nullptr;
    if (!entry)
        *problem = library.errorString();
    return entry;
}

QString moduleBesidePlatform(const QString &fileName)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&moduleBesidePlatform), &info) == 0 || info.dli_fname == nullptr)
        return fileName;
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') + fileName;
}
