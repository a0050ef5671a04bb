#pragma once

#include <QHash>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <type_traits>

// The signal half of Localization. Localization itself carries no Q_OBJECT: the macro
// would bring QObject's static tr(const char *), which wins over ours for string
// literals and would silently skip the lookup.
class LocalizationSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void localeChanged(const QString &locale);
};

// Texts by translation key, from flat JSON files "<dir>/<locale>.json" (key -> text)
// for the locales "en", "ja", "zh_TW" and "zh_CN".
//
// Lookup: the current locale's text; when that file lacks the key, the English text;
// when English lacks it too, the key itself. trOr shows its built-in text where the
// lookup gives the key.
//
// Arguments are positional: "{0}", "{1}", ... take the first, second, ... argument;
// Qt's "%1", "%2", ... are accepted as well and count from 1. Substitution is one pass,
// so an argument's own text is never expanded; a marker without an argument stays as
// it is. Arguments may be texts, numbers or bools.
class Localization : public LocalizationSignals {
public:
    explicit Localization(QObject *parent = nullptr);

    // The process's store; tests may put their own in place (null restores the default).
    static Localization &instance();
    static Localization *setInstance(Localization *localization);

    // The bundled translations; tests may point it elsewhere (empty restores the bundle).
    static QString defaultDirectory();
    static void setDefaultDirectory(const QString &dir);
    static QStringList supportedLocales();
    // The supported locale for a system locale: Traditional Chinese (zh_Hant, zh_TW,
    // zh_HK, zh_MO) -> "zh_TW", other Chinese -> "zh_CN", Japanese -> "ja", else "en".
    static QString localeFor(const QLocale &locale);

    // Reads every supported locale's file from dir (a folder or a resource path).
    // Files that load replace what was there; then AppError lists the files that are
    // missing or malformed (the others stay usable).
    void load(const QString &dir = defaultDirectory());
    // Sets the texts of one locale directly.
    void setTexts(const QString &locale, QHash<QString, QString> texts);

    // The keys of one locale's texts, sorted.
    QStringList keys(const QString &locale) const;

    QString locale() const { return m_locale; }
    // Accepts a supported code, or any locale name mapped as localeFor does.
    // Emits localeChanged when the locale changes.
    void setLocale(const QString &locale);

    // Whether a missing key is looked up in English; on by default.
    void setEnglishFallback(bool on) { m_englishFallback = on; }

    template <typename... Args>
    QString tr(const QString &key, const Args &...args) const
    {
        return format(lookup(key), {argText(args)...});
    }
    template <typename... Args>
    QString trOr(const QString &key, const QString &builtIn, const Args &...args) const
    {
        const QString text = lookup(key);
        return format(isKeyReturned(key, text) ? builtIn : text, {argText(args)...});
    }

    // The text before arguments: current locale, then English, then the key.
    QString lookup(const QString &key) const;
    // The same for another locale (what a text read before a language change).
    QString lookupIn(const QString &locale, const QString &key) const;
    // Whether a lookup found nothing and gave back the key.
    static bool isKeyReturned(const QString &key, const QString &text) { return text == key; }
    bool contains(const QString &key) const { return !isKeyReturned(key, lookup(key)); }

    static QString format(const QString &text, const QStringList &args);

    template <typename T>
    static QString argText(const T &value)
    {
        if constexpr (std::is_same_v<T, bool>)
            return value ? QStringLiteral("true") : QStringLiteral("false");
        else if constexpr (std::is_same_v<T, QChar> || std::is_same_v<T, QLatin1String>)
            return QString(value);
        else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>)
            return QString::number(value);
        else if constexpr (std::is_convertible_v<const T &, const char *>)
            return QString::fromUtf8(static_cast<const char *>(value));
        else
            return QStringView(value).toString();
    }

private:
    QHash<QString, QHash<QString, QString>> m_texts;
    QString m_locale;
    bool m_englishFallback = true;
};
