#pragma once

// Texts for screens: a translation key's text in the current language, or the built-in text.

#include "core/localization.h"

#include <QString>

// The key's text, or builtIn where no translation has it; "{0}", "{1}"... take args.
template <typename... Args>
QString l10n(const QString &key, const QString &builtIn, const Args &...args)
{
    return Localization::instance().trOr(key, builtIn, args...);
}

// text with every "&" doubled, for buttons, tabs and actions that read a lone "&" as a
// shortcut marker: a text from data or a translation is shown as written.
QString literalText(const QString &text);
