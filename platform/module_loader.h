#pragma once

#include <QString>
#include <QtGlobal>

// The entry point named entryName of the module at path, or null with the reason in
// *problem. The library stays loaded until exit: what its entry makes runs its code.
QFunctionPointer resolveModuleEntry(const QString &path, const char *entryName, QString *problem);

// A module built into the folder of the platform library, wherever that was installed
// or built.
QString moduleBesidePlatform(const QString &fileName);

// A module's entry as a function of type Function, or null with the reason.
template <typename Function>
struct ModuleEntry {
    Function entry = nullptr;
    QString problem;
};

template <typename Function>
ModuleEntry<Function> moduleEntryBesidePlatform(const QString &fileName, const char *entryName)
{
    ModuleEntry<Function> loaded;
    loaded.entry =
        reinterpret_cast<Function>(resolveModuleEntry(moduleBesidePlatform(fileName), entryName, &loaded.problem));
    return loaded;
}
