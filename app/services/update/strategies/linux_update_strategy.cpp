/*
 * Replaces the app's own folder with a downloaded release zip, or opens the download page when
 * that cannot be done. executeUpdate drives the work: it checks the install folder, downloads to a
 * temporary folder, verifies the signature, checks the entry names, unpacks beside the install
 * folder and hands the swap to a bash script that waits for this process to end. The stages build
 * on one another, so their order must stay. Write errors during the download are thrown, while
 * failed checks end in openDownloadPage. Both temporary folders delete themselves unless the
 * script was started.
 */
#include "services/update/strategies/linux_update_strategy.h"

#include "core/ed25519.h"
#include "core/http_client.h"
#include "services/log_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroProcess>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <deque>
#include <memory>

using namespace std::chrono_literals;

namespace {

void linuxUpdateStrategyLogLine(const QString &text) { LogService::log(QStringLiteral("🔄 [UpdateService] ") + text); }

// Runs a program to its end without blocking the event loop; exit code, or -1 when it
// could not run or was killed.
QCoro::Task<std::pair<int, QByteArray>> runProgram(QString program, QStringList arguments)
{
    // The process and the by-value parameters live in the coroutine frame, so they survive each
    // suspension. Leaving after the timeout destroys the QProcess, which kills a child that is
    // still running.
    QProcess process;
    // Error output is kept apart because listSafeEntries parses standard output line by line, and
    // a warning mixed in would upset its count.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto started = qCoro(process).start(program, arguments);
    const bool launched = co_await started;
    if (!launched)
        co_return std::pair{-1, QByteArray()};
    auto finished = qCoro(process).waitForFinished(120s);
    const bool ended = co_await finished;
    if (!ended || process.exitStatus() != QProcess::NormalExit)
        co_return std::pair{-1, QByteArray()};
    co_return std::pair{process.exitCode(), process.readAllStandardOutput()};
}

// True for an entry name that could land outside the extraction folder. Only a whole ".." part
// counts: "a/../b" is refused, while "notes..txt" passes.
bool unsafeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\'))
        return true;
    const QStringList parts = name.split(u'/');
    return parts.contains(QStringLiteral(".."));
}

} // namespace

LinuxUpdateStrategy::LinuxUpdateStrategy(Dependencies dependencies) : m_dependencies(std::move(dependencies)) {}

QString LinuxUpdateStrategy::installDir() const
{
    return m_dependencies.installDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_dependencies.installDir;
}

// The result is joined to the temporary folder's path, so a name with a separator could point
// elsewhere. Stricter than unsafeName: ".." anywhere in the name, as in "a..zip", already selects
// the default name.
QString LinuxUpdateStrategy::safeFilename(const std::optional<QString> &filename)
{
    if (!filename || filename->isEmpty() || filename->contains(u'/') || filename->contains(u'\\') ||
        filename->contains(QStringLiteral("..")))
        return QString::fromLatin1(defaultFilename);
    return *filename;
}

bool LinuxUpdateStrategy::isEligibleInstall(const QString &dir)
{
    const QFileInfo folder(dir);
    if (dir.isEmpty() || !folder.isDir())
        return false;
    // Links are resolved first, so a link elsewhere that leads into /usr is refused too. The
    // comparison includes the trailing slash, so "/usr/lib/app" is refused but "/usrdata/app" is
    // not.
    const QString path = folder.canonicalFilePath();
    if (path == QStringLiteral("/usr") || path.startsWith(QStringLiteral("/usr/")))
        return false;
    if (!QFileInfo::exists(QDir(path).filePath(QString::fromLatin1(installMarker))))
        return false;
    // The swap renames the folder, which changes entries in its parent, so write access to the
    // folder alone is not enough.
    const QFileInfo parent(QFileInfo(path).absolutePath());
    return folder.isWritable() && parent.isDir() && parent.isWritable();
}

bool LinuxUpdateStrategy::verifySignature(const QString &archivePath, const QString &signatureBase64,
                                          const QString &publicKeyBase64)
{
    // Decoding stops at the first bad character and then yields an empty array, not a partly
    // decoded key. Trimming comes first because a trailing newline would count as such an error.
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray signature = QByteArray::fromBase64(signatureBase64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads through the device in pieces, so a large archive is not loaded into memory whole.
    if (!hash.addData(&file))
        return false;
    // The signed message is the raw 32-byte digest, not its hex text and not the archive itself;
    // the signing side must do the same.
    return Ed25519::verify(key, hash.result(), signature);
}

QCoro::Task<std::optional<QStringList>> LinuxUpdateStrategy::listSafeEntries(QString archivePath) const
{
    // Names one per line, and the short listing (same order) for each entry's type.
    auto listNames = runProgram(m_dependencies.unzip, {QStringLiteral("-Z1"), archivePath});
    const auto [namesStatus, namesOutput] = co_await listNames;
    auto listDetails = runProgram(m_dependencies.unzip, {QStringLiteral("-Z"), QStringLiteral("-s"), archivePath});
    const auto [detailsStatus, detailsOutput] = co_await listDetails;
    if (namesStatus != 0 || detailsStatus != 0)
        co_return std::nullopt;
    QStringList entries = QString::fromUtf8(namesOutput).split(u'\n');
    while (!entries.isEmpty() && entries.last().isEmpty())
        entries.removeLast();
    // Picks out entry lines by their mode and version columns, such as "-rw-r--r--  3.0 ". The
    // heading and the totals line do not fit the pattern and drop out.
    static const QRegularExpression entryLine(QStringLiteral("^([-a-zA-Z?]{7,10})\\s+\\d+\\.\\d+\\s"));
    QStringList kinds;
    for (const QString &line : QString::fromUtf8(detailsOutput).split(u'\n')) {
        const auto match = entryLine.match(line);
        if (match.hasMatch())
            kinds.append(match.captured(1));
    }
    // Names and kinds are paired by position only, so a differing count means some kind could
    // belong to another name. The whole archive is refused then, as is an empty one.
    if (entries.isEmpty() || kinds.size() != entries.size())
        co_return std::nullopt;
    for (int i = 0; i < entries.size(); ++i) {
        // A mode such as "lrwxrwxrwx" marks a symbolic link. Extracting one could redirect later
        // entries out of the staging folder, even when their own names look harmless.
        if (unsafeName(entries.at(i)) || kinds.at(i).startsWith(u'l'))
            co_return std::nullopt;
    }
    co_return entries;
}

// The root itself is tried first, then its subfolders level by level in name order, so the result
// is the same on each run. Linked folders are not followed, which rules out cycles, and hidden
// folders below the root are not searched.
QString LinuxUpdateStrategy::findReleaseFolder(const QString &root)
{
    std::deque<QString> queue{root};
    while (!queue.empty()) {
        const QDir dir(queue.front());
        queue.pop_front();
        const QFileInfo app(dir.filePath(QString::fromLatin1(executableName)));
        if (QFileInfo::exists(dir.filePath(QString::fromLatin1(installMarker))) && app.isFile() && !app.isSymLink() &&
            app.isExecutable())
            return dir.absolutePath();
        const auto children = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo &child : children)
            queue.push_back(child.absoluteFilePath());
    }
    return {};
}

// The script polls the pid with "kill -0" every 0.2 seconds, then moves the install folder to the
// backup and the new folder into its place. If the second move fails, the backup is moved back
// before the note is written, so the note lands in the old folder. The fifth argument may be
// missing, hence its empty default under "set -u". The argument order must match the list built in
// executeUpdate.
QByteArray LinuxUpdateStrategy::scriptText()
{
    return QByteArrayLiteral(R"SCRIPT(#!/bin/bash
# Swaps a release folder into place once the app has quit. Arguments only, never
# interpolated: pid, install folder, new folder, backup folder, staging folder.
# Whatever happens an app is started again; a swap that fails leaves the old folder
# in place with a note that the app reads at its next start.
set -u
pid="$1"; install="$2"; new="$3"; backup="$4"; staging="${5:-}"
start() { (cd -- "$install" && setsid -f -- "$install/simtrial_app" >/dev/null 2>&1 </dev/null); }
failed() {
  : > "$install/.simtrial-update-failed"
  start
  [ -n "$staging" ] && rm -rf -- "$staging"
  exit 1
}
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
mv -- "$install" "$backup" || failed
if ! mv -- "$new" "$install"; then
  mv -- "$backup" "$install"
  failed
fi
start
rm -rf -- "$backup"
[ -n "$staging" ] && rm -rf -- "$staging"
exit 0
)SCRIPT");
}

// Meant to be read once: after the note is removed, the next call returns false. Being static, it
// cannot use the configured folder, so the caller passes it, or an empty string for the
// executable's folder.
bool LinuxUpdateStrategy::takeFailedUpdateNote(const QString &installDir)
{
    const QString note = QDir(installDir.isEmpty() ? QCoreApplication::applicationDirPath() : installDir)
                             .filePath(QString::fromLatin1(failedUpdateNote));
    if (!QFileInfo::exists(note))
        return false;
    QFile::remove(note);
    return true;
}

UpdateStrategy::Outcome LinuxUpdateStrategy::openDownloadPage()
{
    QString site = m_dependencies.siteUrl;
    // Strips every trailing slash, so the joined address has exactly one before "download".
    while (site.endsWith(u'/'))
        site.chop(1);
    const QUrl page(site + QStringLiteral("/download/"));
    linuxUpdateStrategyLogLine(QStringLiteral("Opening the download page"));
    if (m_dependencies.openUrl)
        m_dependencies.openUrl(page);
    else
        QDesktopServices::openUrl(page);
    return Outcome::DownloadPageOpened;
}

QCoro::Task<UpdateStrategy::Outcome> LinuxUpdateStrategy::executeUpdate(PlatformUpdateInfo info, Progress onProgress)
{
    // The swap must move the real folder, not a link to it, and the backup and staging folders are
    // placed next to that real folder. A folder that does not exist gives an empty path, which
    // isEligibleInstall refuses.
    const QString install = QFileInfo(installDir()).canonicalFilePath();
    const QString url = info.downloadUrl.value_or(QString());
    // Everything that can rule out an install is checked before the download, so no bytes are
    // fetched in vain. The signature test also makes the later dereference of info.signature
    // valid.
    if (url.isEmpty() || !isEligibleInstall(install) || m_dependencies.publicKey.trimmed().isEmpty() ||
        info.signature.value_or(QString()).isEmpty() || !QFileInfo(m_dependencies.unzip).isExecutable()) {
        co_return openDownloadPage();
    }

    const QString tempRoot = m_dependencies.tempRoot.isEmpty() ? QDir::tempPath() : m_dependencies.tempRoot;
    auto work = std::make_shared<QTemporaryDir>(QDir(tempRoot).filePath(QStringLiteral("simtrial_linux_update_XXXXXX")));
    if (!work->isValid())
        throw AppError(QStringLiteral("Cannot make a temporary folder: ") + work->errorString());
    const QString archive = QDir(work->path()).filePath(safeFilename(info.filename));

    {
        // The enclosing block closes the file before verifySignature and unzip open it by path.
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw AppError(QStringLiteral("Cannot write the download: ") + file.errorString());
        HttpClient &http = m_dependencies.http ? *m_dependencies.http : HttpClient::shared();
        std::unique_ptr<HttpStream> stream = http.openStream(HttpRequest::get(QUrl(url)));
        qint64 received = 0;
        bool writeFailed = false;
        // The captures refer to locals of this block, which is not left until wait() has ended.
        QObject::connect(stream.get(), &HttpStream::received, stream.get(), [&](const QByteArray &bytes) {
            // A short write, for example on a full disk, sets a flag and cancels the stream, since
            // an exception must not leave a slot through Qt's signal code. The error is thrown
            // after the wait.
            if (file.write(bytes) != bytes.size()) {
                writeFailed = true;
                stream->cancel();
                return;
            }
            received += bytes.size();
            // A missing or unreadable length parses as 0, and then no progress is reported. With
            // 25 of 100 bytes received the callback gets 0.25.
            const qint64 total = stream->headers().value("content-length").toLongLong();
            if (total > 0 && onProgress)
                onProgress(double(received) / double(total));
        });
        auto done = stream->wait();
        co_await done;
        if (writeFailed)
            throw AppError(QStringLiteral("Cannot write the download: ") + file.errorString());
        // QFile buffers writes, so a full disk may show only here.
        if (!file.flush())
            throw AppError(QStringLiteral("Cannot write the download: ") + file.errorString());
    }

    // Nothing reads the archive before its signature holds.
    const QString signature = *info.signature;
    const QString key = m_dependencies.publicKey;
    // Hashing a large archive would stall the event loop, so it runs on a pool thread with its own
    // copies of the strings.
    auto verified = QtConcurrent::run([archive, signature, key] { return verifySignature(archive, signature, key); });
    const bool signatureHolds = co_await verified;
    if (!signatureHolds) {
        linuxUpdateStrategyLogLine(QStringLiteral("The downloaded archive's signature does not hold"));
        co_return openDownloadPage();
    }
    auto listing = listSafeEntries(archive);
    const std::optional<QStringList> entries = co_await listing;
    if (!entries) {
        linuxUpdateStrategyLogLine(QStringLiteral("The downloaded archive holds unsafe entries"));
        co_return openDownloadPage();
    }

    const QString parent = QFileInfo(install).absolutePath();
    // Staging sits beside the install folder so that the script's move is normally a rename within
    // one file system, not a slow copy that could stop halfway.
    QTemporaryDir staging(QDir(parent).filePath(QStringLiteral(".simtrial-staging-XXXXXX")));
    if (!staging.isValid())
        co_return openDownloadPage();
    // "-o" overwrites without asking; a prompt would have nobody to answer it and would hang until
    // the timeout.
    auto unzip = runProgram(m_dependencies.unzip,
                            {QStringLiteral("-q"), QStringLiteral("-o"), archive, QStringLiteral("-d"), staging.path()});
    const auto [status, output] = co_await unzip;
    Q_UNUSED(output);
    const QString release = status == 0 ? findReleaseFolder(staging.path()) : QString();
    if (release.isEmpty()) {
        linuxUpdateStrategyLogLine(QStringLiteral("No release folder in the downloaded archive"));
        co_return openDownloadPage();
    }

    const QString script = QDir(work->path()).filePath(QString::fromLatin1(scriptName));
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(scriptText()) < 0 || !file.flush())
            co_return openDownloadPage();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const qint64 pid = m_dependencies.pid ? m_dependencies.pid : QCoreApplication::applicationPid();
    // For "/opt/app" and pid 4242 the backup is "/opt/app.old-4242", in the same parent, so this
    // move is a rename too.
    const QString backup = install + QStringLiteral(".old-") + QString::number(pid);
    // Each path is a separate argument, so spaces and shell characters in it need no quoting.
    const QStringList arguments = {script, QString::number(pid), install, release, backup, staging.path()};
    const bool started = m_dependencies.startDetached
                             ? m_dependencies.startDetached(QStringLiteral("/bin/bash"), arguments)
                             : QProcess::startDetached(QStringLiteral("/bin/bash"), arguments);
    // Both temporary folders still remove themselves at this point, so a failed start leaves
    // nothing behind.
    if (!started)
        co_return openDownloadPage();
    // The script and the new folder must outlive us.
    staging.setAutoRemove(false);
    work->setAutoRemove(false);
    linuxUpdateStrategyLogLine(QStringLiteral("Installing the new version after exit"));
    // In Qt 6, exit() ends the event loop without asking windows to close, whereas quit() can be
    // stopped by a window that ignores its close event, as UpdateDialog does during a download.
    if (m_dependencies.quit)
        m_dependencies.quit();
    else
        QCoreApplication::exit(0);
    co_return Outcome::Restarting;
}
