/*
 * Turns the update manifest's JSON into version, platform and release note values, and picks the
 * note for a locale. Parsing is lenient inside the document: missing versions get a default and
 * sections of the wrong type are skipped, but a top level that is not an object throws. Versions
 * are compared as numbers, field by field, so "1.10.0" is newer than "1.9.0".
 */
#include "services/update/update_manifest.h"

#include "core/errors.h"

namespace {

// The whole piece must be a number: "3-beta" gives 0, not 3, and so do an empty piece and one too
// large for int.
int numberOrZero(const QString &piece)
{
    bool ok = false;
    const int value = piece.toInt(&ok);
    return ok ? value : 0;
}

AppVersionInfo versionOr(const Json &object, std::string_view key)
{
    const auto text = JsonRead::optString(object, key);
    return AppVersionInfo::parse(text ? *text : QStringLiteral("1.0.0"));
}

} // namespace

// "1.2.3+45" gives 1, 2, 3 and build 45. QStringList::value() returns an empty string past the
// end, so "1.2" gets patch 0 and build 0 instead of an out-of-range access.
AppVersionInfo AppVersionInfo::parse(const QString &text)
{
    AppVersionInfo info;
    info.version = text.trimmed();
    const QStringList plus = info.version.split(u'+');
    const QStringList pieces = plus.value(0).split(u'.');
    info.major = numberOrZero(pieces.value(0));
    info.minor = numberOrZero(pieces.value(1));
    info.patch = numberOrZero(pieces.value(2));
    info.buildNumber = plus.size() > 1 ? numberOrZero(plus.at(1)) : 0;
    return info;
}

int AppVersionInfo::compareTo(const AppVersionInfo &other) const
{
    // The first differing field decides, so the build number counts only when the other three are
    // equal: 1.2.0+9 is older than 1.2.1+1.
    for (const auto &[mine, theirs] : {std::pair{major, other.major}, std::pair{minor, other.minor},
                                       std::pair{patch, other.patch}, std::pair{buildNumber, other.buildNumber}}) {
        if (mine != theirs)
            return mine < theirs ? -1 : 1;
    }
    return 0;
}

PlatformUpdateInfo PlatformUpdateInfo::fromJson(const Json &entry)
{
    PlatformUpdateInfo info;
    JsonRead::optString(entry, "version");
    info.downloadUrl = JsonRead::optString(entry, "download_url");
    JsonRead::optString(entry, "play_store_url");
    info.filename = JsonRead::optString(entry, "filename");
    JsonRead::optString(entry, "altstore_source");
    JsonRead::optInteger(entry, "size_bytes");
    info.signature = JsonRead::optString(entry, "signature");
    return info;
}

UpdateManifest UpdateManifest::fromJson(const Json &object)
{
    if (!object.is_object())
        throw TypeFailure(QStringLiteral("The manifest is not a JSON object"));
    UpdateManifest manifest;
    manifest.latestVersion = versionOr(object, "latest_version");
    manifest.minRequiredVersion = versionOr(object, "min_required_version");
    JsonRead::optString(object, "updated_at");
    if (const auto it = object.find("release_notes"); it != object.end() && it->is_object()) {
        for (const auto &[key, value] : it->items()) {
            const QString text = value.is_string() ? toQString(value.get<std::string>()) : textOf(value);
            manifest.releaseNotes.insert(toQString(key), text);
            // Notes are stored twice: by key for the locale lookup, and as a list because
            // getReleaseNote falls back to the first one.
            manifest.releaseNoteOrder.append({toQString(key), text});
        }
    }
    if (const auto it = object.find("platforms"); it != object.end() && it->is_object()) {
        for (const auto &[key, value] : it->items()) {
            if (value.is_object())
                manifest.platforms.insert(toQString(key), PlatformUpdateInfo::fromJson(value));
        }
    }
    return manifest;
}

QString UpdateManifest::getReleaseNote(const QString &localeKey) const
{
    const auto first = [this](std::initializer_list<const char *> keys) -> std::optional<QString> {
        for (const char *key : keys) {
            const QString name = QString::fromLatin1(key);
            if (releaseNotes.contains(name))
                return releaseNotes.value(name);
        }
        return std::nullopt;
    };
    std::optional<QString> note;
    // An exact key wins. The traditional Chinese prefixes must be tested before plain "zh", which
    // would match them too. "ja_JP" finds "ja", and other languages get "en".
    if (releaseNotes.contains(localeKey))
        note = releaseNotes.value(localeKey);
    else if (localeKey.startsWith(QLatin1String("zh_TW")) || localeKey.startsWith(QLatin1String("zh-Hant")))
        note = first({"zh_TW", "zh-TW"});
    else if (localeKey.startsWith(QLatin1String("zh")))
        note = first({"zh_CN", "zh-CN"});
    else if (localeKey.startsWith(QLatin1String("ja")))
        note = first({"ja"});
    else
        note = first({"en"});
    if (note)
        return *note;
    return releaseNoteOrder.isEmpty() ? QString() : releaseNoteOrder.first().second;
}

// Both versions are made equal, so comparing them gives 0 and a failed check does not look like a
// newer release.
UpdateCheckResult UpdateCheckResult::error(const std::optional<AppVersionInfo> &current)
{
    UpdateCheckResult result;
    result.currentVersion = current ? *current : AppVersionInfo::parse(QStringLiteral("1.0.0"));
    result.latestVersion = result.currentVersion;
    return result;
}
