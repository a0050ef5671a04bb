#pragma once

#include <QString>
#include <QtGlobal>

// The entry point named entryName of the module at path, or null with the reason in
// *problem. The library stays loaded until exit: what its entry makes runs its code.
QFunctionPointer resolveModuleEntry(const QString &path, const char *entryName, QString *problem);
