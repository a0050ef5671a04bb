#pragma once

#include "services/update/strategies/update_strategy.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class HttpClient;

// Replaces a self-contained install (a folder holding the marker file that release
// archives ship) by a signed release archive. The archive must carry an Ed25519
// signature of its SHA-256 by the build's pinned key; its entry names are checked
// before anything is extracted; the swap happens in a script after the app has quit,
// and the old folder is removed only once the new one is in place. Package-manager
// installs, build folders and anything unverifiable get the download page instead.
class LinuxUpdateStrategy : public UpdateStrategy {
public:
    struct Dependencies {
        HttpClient *http = nullptr;                 // null: the shared client
        QString siteUrl;                            // the hosting site
        QString publicKey;                          // Base64 raw Ed25519 key; empty: never install
        QString installDir;                         // empty: the running executable's folder
        qint64 pid = 0;                             // 0: this process
        QString unzip = QStringLiteral("/usr/bin/unzip");
        QString tempRoot;                           // empty: the system's temporary folder
        std::function<bool(const QUrl &)> openUrl;  // null: the desktop's URL launcher
        std::function<bool(const QString &, const QStringList &)> startDetached; // null: QProcess
        std::function<void()> quit;                 // null: QCoreApplication::exit(0)
    };

    static constexpr const char *installMarker = ".simtrial-install";
    static constexpr const char *executableName = "simtrial_app";
    static constexpr const char *defaultFilename = "CCNA-Simtrial-Linux.zip";
    static constexpr const char *scriptName = "apply_linux_update.sh";
    // Left in the install folder by a swap that failed; the old app was started again.
    static constexpr const char *failedUpdateNote = ".simtrial-update-failed";

    explicit LinuxUpdateStrategy(Dependencies dependencies);

    QCoro::Task<Outcome> executeUpdate(PlatformUpdateInfo info, Progress onProgress) override;

    // A manifest file name used only when it is a bare name.
    static QString safeFilename(const std::optional<QString> &filename);
    // Whether the folder may be replaced in place: marked, not under /usr, and it and
    // its parent writable by us.
    static bool isEligibleInstall(const QString &dir);
    // Ed25519 over the file's SHA-256; false on any malformed input.
    static bool verifySignature(const QString &archivePath, const QString &signatureBase64,
                                const QString &publicKeyBase64);
    // Entry names that may be extracted: no absolute paths, ".." parts, backslashes
    // or symbolic links. Null when the listing is refused or cannot be read.
    QCoro::Task<std::optional<QStringList>> listSafeEntries(QString archivePath) const;
    // The first folder under root (breadth first) holding the marker and an
    // executable simtrial_app; empty when none.
    static QString findReleaseFolder(const QString &root);
    // The swap script: arguments pid, install folder, new folder, backup folder and
    // the staging folder to clear. It starts the app again in every case.
    static QByteArray scriptText();
    // Whether the last swap failed (the note is there); the note is removed.
    static bool takeFailedUpdateNote(const QString &installDir);

private:
    Outcome openDownloadPage();
    QString installDir() const;

    Dependencies m_dependencies;
};
