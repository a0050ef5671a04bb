#pragma once

#include "core/json.h"

#include <QMap>
#include <QString>
#include <optional>

// A release version "major.minor.patch+build". Parsing never fails: a missing or
// non-numeric piece reads as 0.
struct AppVersionInfo {
    int major = 0;
    int minor = 0;
    int patch = 0;
    int buildNumber = 0;
    QString version; // the trimmed text it was parsed from

    static AppVersionInfo parse(const QString &text);
    int compareTo(const AppVersionInfo &other) const;
    bool isNewerThan(const AppVersionInfo &other) const { return compareTo(other) > 0; }
    bool isOlderThan(const AppVersionInfo &other) const { return compareTo(other) < 0; }
};

// This platform's download data from the manifest.
struct PlatformUpdateInfo {
    std::optional<QString> downloadUrl;
    std::optional<QString> filename;
    // Base64 Ed25519 signature of the archive's SHA-256; none: the archive is never installed.
    std::optional<QString> signature;

    // Every known key must have its type; a wrong one throws TypeFailure.
    static PlatformUpdateInfo fromJson(const Json &entry);
};

// The hosting site's "/download/version.json".
struct UpdateManifest {
    static constexpr const char *platformKey = "linux";

    AppVersionInfo latestVersion;
    AppVersionInfo minRequiredVersion;
    QMap<QString, QString> releaseNotes;
    QList<std::pair<QString, QString>> releaseNoteOrder; // notes in manifest order
    QMap<QString, PlatformUpdateInfo> platforms;

    // Throws TypeFailure on a wrongly typed value; "release_notes" and "platforms"
    // that are not objects are ignored.
    static UpdateManifest fromJson(const Json &object);
    // The note for a locale key such as "zh_TW", falling back by language, then to
    // English, then to the first note; empty without notes.
    QString getReleaseNote(const QString &localeKey) const;
};

struct UpdateCheckResult {
    bool isUpdateAvailable = false;
    bool isForceUpdate = false;
    AppVersionInfo currentVersion;
    AppVersionInfo latestVersion;
    QString releaseNote;
    std::optional<PlatformUpdateInfo> platformInfo;

    // No update; both versions the given one, else "1.0.0".
    static UpdateCheckResult error(const std::optional<AppVersionInfo> &current = std::nullopt);
};
