#pragma once

#include <QString>
#include <optional>

// The language the user chose in the app, kept for the next start.
namespace LocalePreference {
inline constexpr const char *key = "app_locale";
// None: nothing chosen (or a locale this build does not have): follow the system.
std::optional<QString> saved();
void save(const QString &locale);
} // namespace LocalePreference
