#pragma once

#include "core/preference_store.h"

#include <QTemporaryDir>
#include <memory>

// An empty preference store in a folder of its own for the life of the object.
class TempPreferences {
public:
    TempPreferences()
        : m_previous(PreferenceStore::setInstance(std::make_shared<PreferenceStore>(m_dir.filePath(QStringLiteral("prefs.ini")))))
    {
        PreferenceStore::instance().clear();
    }
    ~TempPreferences() { PreferenceStore::setInstance(m_previous); }
    TempPreferences(const TempPreferences &) = delete;
    TempPreferences &operator=(const TempPreferences &) = delete;

private:
    QTemporaryDir m_dir;
    std::shared_ptr<PreferenceStore> m_previous;
};
