#include "core/locale_preference.h"

#include "core/localization.h"
#include "core/preference_store.h"

namespace LocalePreference {

std::optional<QString> saved()
{
    const std::optional<QString> stored = PreferenceStore::instance().getString(QString::fromLatin1(key));
    if (!stored || !Localization::supportedLocales().contains(*stored))
        return std::nullopt;
    return stored;
}

void save(const QString &locale) { PreferenceStore::instance().setString(QString::fromLatin1(key), locale); }

} // namespace LocalePreference
