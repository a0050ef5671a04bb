#include "core/whole_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace WholeFile {

// Inside WholeFile: other files of a unity batch have helpers of these names.
namespace {

QString reasonOf(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The fault a test set, shared by every thread that writes.
struct Fault {
    Step step;
    int error;
    int left; // negative: no end
    QString fileName; // empty: any
    int hits = 0;
};

std::mutex &faultLock()
{
    static std::mutex lock;
    return lock;
}

std::optional<Fault> &currentFault()
{
    static std::optional<Fault> fault;
    return fault;
}

// The error this write of a file of that name is to fail with at `step`, counted as a
// hit; 0 for none.
int faultAt(Step step, const QString &fileName)
{
    const std::lock_guard held(faultLock());
    std::optional<Fault> &fault = currentFault();
    if (!fault || fault->step != step || fault->left == 0 || (!fault->fileName.isEmpty() && fault->fileName != fileName))
        return 0;
    if (fault->left > 0)
        --fault->left;
    ++fault->hits;
    return fault->error;
}

// The write, through the fault seam.
int writeAll(int handle, const QByteArray &bytes, const QString &fileName)
{
    const int injected = faultAt(Step::Write, fileName);
    if (injected == 0)
        return writeFully(handle, bytes);
    // What fits of the first block, then the disk is full.
    const int error = writeFully(handle, QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 4096)));
    return error != 0 ? error : injected;
}

int syncFile(int handle, const QString &fileName)
{
    if (const int injected = faultAt(Step::Sync, fileName))
        return injected;
    return ::fsync(handle) == 0 ? 0 : errno;
}

// The folder's entries on disk. File systems that cannot sync a folder say so with
// EINVAL; there the rename is as durable as it gets.
int syncFolder(const QByteArray &folder)
{
    const int handle = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return errno;
    int error = ::fsync(handle) == 0 ? 0 : errno;
    if (error == EINVAL || error == ENOTSUP)
        error = 0;
    ::close(handle);
    return error;
}

// A new file beside the target, made by this call: its name and handle, or the errno.
struct Temporary {
    QByteArray path;
    int handle = -1;
    int error = 0;
};

Temporary createBeside(const QFileInfo &target, mode_t mode)
{
    const QString stem = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-");
    Temporary made;
    for (int attempt = 0; attempt < 100; ++attempt) {
        made.path = QFile::encodeName(stem + QString::number(QRandomGenerator::global()->generate64(), 36));
        made.handle = ::open(made.path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (made.handle >= 0 || errno != EEXIST)
            break;
    }
    made.error = made.handle >= 0 ? 0 : errno;
    return made;
}

} // namespace

int writeFully(int handle, QByteArrayView bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(handle, bytes.data() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        if (count == 0)
            return EIO; // nothing more could be written, and no reason given
        written += count;
    }
    return 0;
}

Outcome write(const QString &path, const QByteArray &bytes, Access access)
{
    const QFileInfo target(path);
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    // Owner-only from its creation; otherwise as a new file would be, the umask applied.
    Temporary temporary = createBeside(target, access == Access::OwnerOnly ? 0600 : 0666);
    if (temporary.handle < 0)
        return {reasonOf(temporary.error)};
    int error = 0;
    if (access == Access::OwnerOnly) {
        // A umask that takes the owner's own bits away would leave a file no one reads.
        if (::fchmod(temporary.handle, 0600) != 0)
            error = errno;
    } else if (struct stat old{}; ::stat(targetName.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        // What the old file allowed, the new one allows.
        if (::fchmod(temporary.handle, old.st_mode & 07777) != 0)
            error = errno;
    }
    if (error == 0)
        error = writeAll(temporary.handle, bytes, target.fileName());
    if (error == 0)
        error = syncFile(temporary.handle, target.fileName());
    // A network file system may only report a failed write here.
    if (::close(temporary.handle) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::rename(temporary.path.constData(), targetName.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.path.constData());
        return {reasonOf(error)};
    }
    if (const int folderError = syncFolder(QFile::encodeName(target.absolutePath())))
        return {reasonOf(folderError)};
    return {};
}

FaultForTests::FaultForTests(Step step, int error, int times, QString fileName)
{
    const std::lock_guard held(faultLock());
    currentFault() = Fault{step, error, times, std::move(fileName)};
}

FaultForTests::~FaultForTests()
{
    const std::lock_guard held(faultLock());
    currentFault().reset();
}

int FaultForTests::hits() const
{
    const std::lock_guard held(faultLock());
    return currentFault() ? currentFault()->hits : 0;
}

} // namespace WholeFile
