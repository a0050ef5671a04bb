#pragma once

#include <QString>
#include <QtGlobal>

// The entry point named entryName of the module at path, or null with the reason in
// *problem. The library stays loaded until exit: what its entry makes runs its code.
QFunctionPointer resolveModuleEntry(const QString &path, const char *entryName, QString *problem);

// A module built into the folder of the platform library, wherever that was installed
// or built.
QString moduleBesidePlatform(const QString &fileName);
