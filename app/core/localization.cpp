#include "core/localization.h"

#include "core/errors.h"
#include "core/json.h"

#include <QFile>

namespace {
Localization *g_override = nullptr;
const QString kEnglish = QStringLiteral("en");

// Reads a flat JSON map of texts straight into the table, with no JSON value built on
// the way: start-up reads every locale's file before the first frame.
class TextTableReader {
public:
    QHash<QString, QString> texts;

    bool null() { return notText(); }
    bool boolean(bool) { return notText(); }
    bool number_integer(Json::number_integer_t) { return notText(); }
    bool number_unsigned(Json::number_unsigned_t) { return notText(); }
    bool number_float(Json::number_float_t, const std::string &) { return notText(); }
    bool binary(Json::binary_t &) { return notText(); }
    bool string(std::string &value)
    {
        if (m_depth != 1)
            return notText();
        texts.insert(m_key, toQString(value));
        return true;
    }
    bool start_object(std::size_t)
    {
        if (m_depth++ != 0)
            return notText();
        return true;
    }
    bool key(std::string &key)
    {
        m_key = toQString(key);
        return true;
    }
    bool end_object()
    {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) { return notText(); }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        throw FormatError(QStringLiteral("FormatException: ") + QString::fromUtf8(e.what()));
    }

private:
    bool notText()
    {
        if (m_depth == 0)
            throw FormatError(QStringLiteral("not a JSON object"));
        throw FormatError(QStringLiteral("the value of '%1' is not a text").arg(m_key));
    }

    int m_depth = 0;
    QString m_key;
};

QHash<QString, QString> readTextTable(const QByteArray &bytes)
{
    TextTableReader reader;
    try {
        Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &reader);
    } catch (const Json::exception &e) {
        throw FormatError(QStringLiteral("FormatException: ") + QString::fromUtf8(e.what()));
    }
    return std::move(reader.texts);
}
} // namespace

Localization::Localization(QObject *parent)
    : LocalizationSignals(parent), m_locale(localeFor(QLocale::system()))
{
}

Localization &Localization::instance()
{
    if (g_override)
        return *g_override;
    static Localization standard;
    return standard;
}

namespace {
QString &translationsDirectory()
{
    static QString dir;
    return dir;
}
} // namespace

QString Localization::defaultDirectory()
{
    const QString &dir = translationsDirectory();
    return dir.isEmpty() ? QStringLiteral(":/assets/translations") : dir;
}

void Localization::setDefaultDirectory(const QString &dir)
{
    translationsDirectory() = dir;
}

Localization *Localization::setInstance(Localization *localization)
{
    return std::exchange(g_override, localization);
}

QStringList Localization::supportedLocales()
{
    return {QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("zh_TW"), QStringLiteral("zh_CN")};
}

QString Localization::localeFor(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::Japanese:
        return QStringLiteral("ja");
    case QLocale::Chinese: {
        const QLocale::Territory t = locale.territory();
        if (locale.script() == QLocale::TraditionalChineseScript || t == QLocale::Taiwan || t == QLocale::HongKong
            || t == QLocale::Macao)
            return QStringLiteral("zh_TW");
        return QStringLiteral("zh_CN");
    }
    default:
        return kEnglish;
    }
}

void Localization::load(const QString &dir)
{
    QStringList problems;
    for (const QString &locale : supportedLocales()) {
        const QString path = dir + QLatin1Char('/') + locale + QStringLiteral(".json");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            problems << path + QStringLiteral(": ") + file.errorString();
            continue;
        }
        try {
            m_texts.insert(locale, readTextTable(file.readAll()));
        } catch (const AppError &e) {
            problems << path + QStringLiteral(": ") + e.message();
        }
    }
    if (!problems.isEmpty())
        throw AppError(QStringLiteral("Translations not loaded: ") + problems.join(QStringLiteral("; ")));
}

void Localization::setTexts(const QString &locale, QHash<QString, QString> texts)
{
    m_texts.insert(locale, std::move(texts));
}

QStringList Localization::keys(const QString &locale) const
{
    QStringList all = m_texts.value(locale).keys();
    all.sort();
    return all;
}

void Localization::setLocale(const QString &locale)
{
    const QString next = supportedLocales().contains(locale) ? locale : localeFor(QLocale(locale));
    if (next == m_locale)
        return;
    m_locale = next;
    Q_EMIT localeChanged(m_locale);
}

QString Localization::lookup(const QString &key) const { return lookupIn(m_locale, key); }

QString Localization::lookupIn(const QString &locale, const QString &key) const
{
    const auto current = m_texts.constFind(locale);
    if (current != m_texts.cend()) {
        const auto it = current->constFind(key);
        if (it != current->cend())
            return *it;
    }
    if (m_englishFallback && locale != kEnglish) {
        const auto english = m_texts.constFind(kEnglish);
        if (english != m_texts.cend()) {
            const auto it = english->constFind(key);
            if (it != english->cend())
                return *it;
        }
    }
    return key;
}

QString Localization::format(const QString &text, const QStringList &args)
{
    if (args.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    const auto isAsciiDigit = [&](qsizetype k) { return text.at(k) >= QLatin1Char('0') && text.at(k) <= QLatin1Char('9'); };
    for (qsizetype i = 0; i < n;) {
        const QChar c = text.at(i);
        qsizetype j = i + 1;
        qsizetype index = -1;
        if (c == QLatin1Char('{')) {
            while (j < n && isAsciiDigit(j) && j - i <= 3)
                ++j;
            if (j > i + 1 && j < n && text.at(j) == QLatin1Char('}')) {
                index = QStringView(text).mid(i + 1, j - i - 1).toInt();
                ++j;
            }
        } else if (c == QLatin1Char('%')) {
            while (j < n && isAsciiDigit(j) && j - i <= 2)
                ++j;
            if (j > i + 1)
                index = QStringView(text).mid(i + 1, j - i - 1).toInt() - 1;
        }
        if (index >= 0 && index < args.size()) {
            out += args.at(index);
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}
