#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

// The plain preference store (lab server, saved search texts, model registry): an INI
// file in the app config folder through QSettings. Nothing secret goes here.
// Getters give nullopt for a missing key and throw TypeFailure for a stored text that
// is not of the asked kind; setters write through and throw AppError when the file
// cannot be written.
class PreferenceStore {
public:
    explicit PreferenceStore(const QString &filePath = defaultPath());
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore &) = delete;
    PreferenceStore &operator=(const PreferenceStore &) = delete;

    // "preferences.ini" in the app config folder.
    static QString defaultPath();
    // The process's store, made on first use; tests may replace it (null restores the
    // default). Returns the previous one.
    static PreferenceStore &instance();
    static std::shared_ptr<PreferenceStore> setInstance(std::shared_ptr<PreferenceStore> store);

    QString filePath() const;

    std::optional<QString> getString(const QString &key) const;
    // "true" or "false".
    std::optional<bool> getBool(const QString &key) const;
    // Decimal integer text within int's range.
    std::optional<int> getInt(const QString &key) const;

    void setString(const QString &key, const QString &value);
    void setBool(const QString &key, bool value);
    void setInt(const QString &key, int value);

    bool contains(const QString &key) const;
    QStringList keys() const;
    void remove(const QString &key);
    void clear();

private:
    void set(const QString &key, const QString &text);
    void sync();

    std::unique_ptr<QSettings> m_settings;
};
