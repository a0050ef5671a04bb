#include "platform/module_loader.h"

#include <QLibrary>

QFunctionPointer resolveModuleEntry(const QString &path, const char *entryName, QString *problem)
{
    QLibrary library(path);
    QFunctionPointer entry = library.load() ? library.resolve(entryName) : nullptr;
    if (!entry)
        *problem = library.errorString();
    return entry;
}
