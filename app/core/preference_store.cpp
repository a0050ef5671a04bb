#include "core/preference_store.h"

#include "core/errors.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
std::shared_ptr<PreferenceStore> &currentPreferenceStore()
{
    static std::shared_ptr<PreferenceStore> store;
    return store;
}

[[noreturn]] void wrongKind(const QString &key, const char *kind)
{
    throw TypeFailure(QStringLiteral("Preference '%1' is not a %2").arg(key, QLatin1String(kind)));
}
} // namespace

PreferenceStore::PreferenceStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

PreferenceStore::~PreferenceStore() = default;

QString PreferenceStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
}

PreferenceStore &PreferenceStore::instance()
{
    std::shared_ptr<PreferenceStore> &store = currentPreferenceStore();
    if (!store)
        store = std::make_shared<PreferenceStore>();
    return *store;
}

std::shared_ptr<PreferenceStore> PreferenceStore::setInstance(std::shared_ptr<PreferenceStore> store)
{
    std::swap(currentPreferenceStore(), store);
    return store;
}

QString PreferenceStore::filePath() const
{
    return m_settings->fileName();
}

std::optional<QString> PreferenceStore::getString(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const
{
    const std::optional<QString> text = getString(key);
    if (!text)
        return std::nullopt;
    if (*text == QLatin1String("true"))
        return true;
    if (*text == QLatin1String("false"))
        return false;
    wrongKind(key, "bool");
}

std::optional<int> PreferenceStore::getInt(const QString &key) const
{
    const std::optional<QString> text = getString(key);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok);
    if (!ok)
        wrongKind(key, "int");
    return value;
}

void PreferenceStore::setString(const QString &key, const QString &value) { set(key, value); }
void PreferenceStore::setBool(const QString &key, bool value)
{
    set(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}
void PreferenceStore::setInt(const QString &key, int value) { set(key, QString::number(value)); }

bool PreferenceStore::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QStringList PreferenceStore::keys() const
{
    return m_settings->allKeys();
}

void PreferenceStore::remove(const QString &key)
{
    m_settings->remove(key);
    sync();
}

void PreferenceStore::clear()
{
    m_settings->clear();
    sync();
}

void PreferenceStore::set(const QString &key, const QString &text)
{
    // Stored as text so every kind reads back the same from the INI file.
    m_settings->setValue(key, text);
    sync();
}

void PreferenceStore::sync()
{
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw AppError(QStringLiteral("Could not save preferences to ") + m_settings->fileName());
}
