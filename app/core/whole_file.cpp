#include "core/whole_file.h"

#include "core/console.h"
#include "core/quit_work.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace WholeFile {

// Inside WholeFile: other files of a unity batch have helpers of these names.
namespace {

QString reasonOf(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

// --- the fault seam

// The fault a test set, shared by every thread that writes.
struct Fault {
    Step step;
    int error;
    int left; // negative: no end
    QString fileName; // empty: any
    QString folder;   // empty: any
    std::chrono::milliseconds stall{0};
    int hits = 0;
    int noReplace = 0; // besides the step: link's errno at Step::NoReplace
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

// Stalls end early when a test lets them go.
std::condition_variable &stallsLetGo()
{
    static std::condition_variable letGo;
    return letGo;
}

int &stallReleases()
{
    static int releases = 0;
    return releases;
}

// The error this write (of the file at `path`, as the caller gave it) is to fail with
// at `step`, counted as a hit; 0 for none. A stall is waited out here and gives 0.
int faultAt(Step step, const QString &path)
{
    std::chrono::milliseconds stall{0};
    int releases = 0;
    {
        const std::lock_guard held(faultLock());
        releases = stallReleases();
        std::optional<Fault> &fault = currentFault();
        if (!fault)
            return 0;
        const QFileInfo file(path);
        if ((!fault->fileName.isEmpty() && fault->fileName != file.fileName()) ||
            (!fault->folder.isEmpty() && QDir::cleanPath(fault->folder) != file.absolutePath()))
            return 0;
        if (step == Step::NoReplace && fault->noReplace != 0)
            return fault->noReplace;
        if (fault->step != step || fault->left == 0)
            return 0;
        if (fault->left > 0)
            --fault->left;
        ++fault->hits;
        if (step != Step::Stall)
            return fault->error;
        stall = fault->stall;
    }
    std::unique_lock held(faultLock());
    stallsLetGo().wait_for(held, stall, [releases] { return stallReleases() != releases; });
    return 0;
}

// --- what every writer of this process shares; never destroyed, as a writer's thread
// may still be in a stalled sync when the process ends

struct Shared {
    std::mutex lock;
    std::set<QByteArray> temporaries;     // being written by this process
    std::map<QByteArray, qint64> sweeps;  // target: when to look for its left temporaries again
    std::set<QByteArray> told;            // "<kind> <folder>" said once
};

Shared &shared()
{
    static Shared *state = new Shared;
    return *state;
}

constexpr qint64 never = std::numeric_limits<qint64>::max();

qint64 nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Once per run and folder for each kind of doubt.
void tellOnce(const char *kind, const QByteArray &folder, const QString &line)
{
    {
        Shared &s = shared();
        const std::lock_guard held(s.lock);
        if (!s.told.insert(QByteArray(kind) + ' ' + folder).second)
            return;
    }
    Console::print(line);
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.first(slash);
}

QByteArray nameOf(const QByteArray &path) { return path.mid(path.lastIndexOf('/') + 1); }

// The random part of a temporary's name: 64 bits in base 36, always 13 characters, so
// that a user's own ".notes.md.tmp-1" is never taken for one.
constexpr qsizetype suffixLength = 13;

QByteArray randomSuffix()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 36).rightJustified(suffixLength, '0');
}

// What the temporaries of `target` are named, up to their random part.
QByteArray temporaryStem(const QByteArray &target) { return '.' + nameOf(target) + ".tmp-"; }

// Whether `name` is exactly what createBeside makes for a target of that stem.
bool isTemporaryOf(const QByteArray &name, const QByteArray &stem)
{
    if (name.size() != stem.size() + suffixLength || !name.startsWith(stem))
        return false;
    return std::all_of(name.cbegin() + stem.size(), name.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

enum class Lock { Free, Held, Untestable };

// Whether a writer holds the temporary at `path` locked. A shared lock asks the least of
// a file system (NFS lends it on a read-only open); the test takes nothing from a writer.
Lock lockOf(const QByteArray &path)
{
    const int probe = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
        return Lock::Untestable;
    Lock found = Lock::Untestable;
    struct stat info{};
    if (::fstat(probe, &info) == 0 && S_ISREG(info.st_mode)) {
        if (::flock(probe, LOCK_SH | LOCK_NB) == 0)
            found = Lock::Free;
        else if (errno == EWOULDBLOCK)
            found = Lock::Held;
    }
    ::close(probe);
    return found;
}

// Removes the temporaries of `target` that an earlier run left beside it, when it is
// time to look: once per run and target, and again when one left alone for being
// recent would have turned stale. No other file of the folder is touched.
void sweepLeftTemporaries(const QByteArray &target)
{
    Shared &s = shared();
    const qint64 now = nowMs();
    {
        const std::lock_guard held(s.lock);
        const auto due = s.sweeps.find(target);
        if (due != s.sweeps.end() && now < due->second)
            return;
        s.sweeps[target] = never; // this thread looks; others go on
    }
    const QByteArray folder = folderOf(target);
    const QByteArray stem = temporaryStem(target);
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    qint64 next = never;
    const qint64 stale = std::chrono::milliseconds(staleAfter).count();
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!isTemporaryOf(name, stem))
            continue;
        const QByteArray path = folder + '/' + name;
        {
            const std::lock_guard held(s.lock);
            if (s.temporaries.count(path))
                continue;
        }
        struct stat info{};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const qint64 changed = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        if (now - changed < stale) {
            next = std::min(next, changed + stale);
            continue;
        }
        switch (lockOf(path)) {
        case Lock::Held:
            // Another process's write, stalled: looked at again later.
            next = std::min(next, now + stale);
            break;
        case Lock::Untestable:
            break;
        case Lock::Free:
            if (::unlink(path.constData()) == 0)
                Console::print(QStringLiteral("🧹 [Files] Removed %1, left by a write that did not finish")
                                   .arg(QFile::decodeName(path)));
            break;
        }
    }
    ::closedir(dir);
    const std::lock_guard held(s.lock);
    s.sweeps[target] = next;
}

// --- the steps of one write

// The write, through the fault seam.
int writeAll(int handle, const QByteArray &bytes, const QString &given)
{
    const int injected = faultAt(Step::Write, given);
    if (injected == 0)
        return writeFully(handle, bytes);
    // What fits of the first block, then the disk is full.
    const int error = writeFully(handle, QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 4096)));
    return error != 0 ? error : injected;
}

// 0 when synced; EINVAL or ENOTSUP when the file system has no file sync (the bytes
// are as safe as it makes them); another errno when the sync failed.
int syncFile(int handle, const QString &given)
{
    faultAt(Step::Stall, given);
    if (const int injected = faultAt(Step::Sync, given))
        return injected;
    return ::fsync(handle) == 0 ? 0 : errno;
}

bool cannotSync(int error) { return error == EINVAL || error == ENOTSUP; }

// The folder's entries on disk, after the rename: what kept them from it, if anything.
// File systems that cannot sync a folder say so with EINVAL; there the rename is as
// durable as it gets.
QString syncFolder(const QByteArray &folder, const QString &given)
{
    int handle = -1;
    int error = faultAt(Step::FolderOpen, given);
    if (error == 0) {
        handle = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0)
            error = errno;
    }
    if (handle < 0)
        return QStringLiteral("the folder cannot be opened to sync it (%1)").arg(reasonOf(error));
    error = ::fsync(handle) == 0 ? 0 : errno;
    ::close(handle);
    if (error == 0 || cannotSync(error))
        return {};
    return QStringLiteral("the folder could not be synced (%1)").arg(reasonOf(error));
}

// The file `path` names once symbolic links are followed: the path itself when it is
// no link, is missing or cannot be looked at (the write then says why). Relative links
// are read from the link's own folder, as the kernel does. ELOOP past maxLinks.
int resolveLinks(QByteArray &path)
{
    for (int followed = 0;; ++followed) {
        struct stat info{};
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return 0;
        if (followed == maxLinks)
            return ELOOP;
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : 255) + 1, Qt::Uninitialized);
        ssize_t length = 0;
        while ((length = ::readlink(path.constData(), target.data(), size_t(target.size()))) == ssize_t(target.size()))
            target.resize(target.size() * 2); // grown since the lstat
        if (length < 0)
            return errno;
        target.truncate(length);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
}

// Why `target` (links followed), found there as `info`, cannot be replaced: empty when
// it is a regular file. A pipe, a device or a folder is the user's, and a write into it
// would not be the bytes on disk that a write promises.
QString notRegular(const QByteArray &target, const struct stat &info, bool throughLink)
{
    if (S_ISREG(info.st_mode))
        return {};
    const mode_t type = info.st_mode & S_IFMT;
    const QString kind = type == S_IFIFO  ? QStringLiteral("a named pipe")
                         : type == S_IFCHR ? QStringLiteral("a character device")
                         : type == S_IFBLK ? QStringLiteral("a block device")
                         : type == S_IFDIR ? QStringLiteral("a folder")
                         : type == S_IFSOCK ? QStringLiteral("a socket")
                                            : QStringLiteral("of an unknown kind");
    const QString what = throughLink ? QStringLiteral("%1, where the link leads,").arg(QFile::decodeName(target))
                                     : QStringLiteral("it");
    return QStringLiteral("%1 is not a regular file (%2)").arg(what, kind);
}

// A failed call: its errno, and which call it was where the errno alone would mislead.
struct Failure {
    int error = 0;
    const char *call = nullptr;
};

QString reasonOf(const Failure &failure)
{
    if (!failure.call)
        return reasonOf(failure.error);
    return QStringLiteral("%1 (%2)").arg(reasonOf(failure.error), QLatin1String(failure.call));
}

// Whether a link(2) refused with `error` means the file system offers no hard links:
// the file just made beside shows it is writable, so even EROFS (a FUSE drive's answer
// to an operation it lacks) says only that.
bool refusesLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EROFS || error == EINVAL ||
           error == EMLINK;
}

// Renames `from` to `to` where nothing is at `to`, under the lock of ".<name>.lock"
// beside it, which every such rename of that file takes: the look and the rename are
// one step for all of them. The lock file stays; one removed could be locked twice.
Failure renameUnderLock(const QByteArray &from, const QByteArray &to)
{
    const QByteArray lockPath = folderOf(to) + "/." + nameOf(to) + ".lock";
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return {errno, "open of the lock file"};
    Failure failure;
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            failure = {errno, "flock of the lock file"};
            break;
        }
    }
    if (failure.error == 0) {
        struct stat info{};
        if (::lstat(to.constData(), &info) == 0)
            failure = {EEXIST, nullptr};
        else if (errno != ENOENT)
            failure = {errno, "lstat"};
        else if (::rename(from.constData(), to.constData()) != 0)
            failure = {errno, "rename"};
    }
    ::close(lock);
    return failure;
}

// Renames `from` to `to` only where nothing is at `to`: EEXIST when something is.
Failure renameNew(const QByteArray &from, const QByteArray &to, const QString &given)
{
    int linkError = faultAt(Step::NoReplace, given);
    if (linkError == 0) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return {};
        if (errno == EEXIST)
            return {EEXIST, nullptr};
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return {errno, "renameat2"};
        // A file system without that rename: a hard link is refused just as well where a file is.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return {};
        }
        linkError = errno;
    }
    if (linkError == EEXIST)
        return {EEXIST, nullptr};
    if (!refusesLinks(linkError))
        return {linkError, "link"};
    return renameUnderLock(from, to);
}

// A new file beside the target, made by this call and registered as this process's
// own until it is renamed or removed: its name and handle, or the errno.
struct Temporary {
    QByteArray path;
    int handle = -1;
    int error = 0;
    int locked = -1; // the same open file, holding its lock until the temporary is gone
};

Temporary createBeside(const QByteArray &target, mode_t mode)
{
    const QByteArray stem = folderOf(target) + '/' + temporaryStem(target);
    Shared &s = shared();
    Temporary made;
    for (int attempt = 0; attempt < 100; ++attempt) {
        made.path = stem + randomSuffix();
        {
            // Known as ours before it exists: a sweep never takes it.
            const std::lock_guard held(s.lock);
            s.temporaries.insert(made.path);
        }
        made.handle = ::open(made.path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        made.error = made.handle >= 0 ? 0 : errno;
        if (made.handle < 0) {
            const std::lock_guard held(s.lock);
            s.temporaries.erase(made.path);
        }
        if (made.handle >= 0 || made.error != EEXIST)
            break;
    }
    if (made.handle >= 0) {
        // Marks it as being written for every process's sweep; the lock holds through
        // the close of the handle, which may report a failed write, until it is renamed.
        // Where no lock can be had, the sweep cannot test it either and leaves it.
        made.locked = ::fcntl(made.handle, F_DUPFD_CLOEXEC, 0);
        if (made.locked >= 0 && ::flock(made.locked, LOCK_EX | LOCK_NB) != 0) {
            ::close(made.locked);
            made.locked = -1;
        }
    }
    return made;
}

void forget(const Temporary &temporary)
{
    if (temporary.locked >= 0)
        ::close(temporary.locked);
    Shared &s = shared();
    const std::lock_guard held(s.lock);
    s.temporaries.erase(temporary.path);
}

// The path made absolute without resolving anything: ".." after a link must stay the
// kernel's to read.
QByteArray absoluteName(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return QDir::isAbsolutePath(path) ? name : QFile::encodeName(QDir::currentPath()) + '/' + name;
}

// All of a whole write; `replace`: whether a file at the target is replaced (or kept, and
// the write refused with EEXIST).
Outcome writeWhole(const QString &path, const QByteArray &bytes, Access access, bool replace)
{
    const QByteArray given = absoluteName(path);
    const QString givenName = QFile::decodeName(given);
    QByteArray target = given;
    if (const int error = resolveLinks(target))
        return {reasonOf(error), {}};
    struct stat old{};
    const bool exists = ::lstat(target.constData(), &old) == 0;
    if (exists) {
        if (const QString refused = notRegular(target, old, target != given); !refused.isEmpty())
            return {refused, {}};
        if (!replace)
            return {reasonOf(EEXIST), {}};
    }
    const QByteArray folder = folderOf(target);
    sweepLeftTemporaries(target);
    // Owner-only from its creation; otherwise as a new file would be, the umask applied.
    Temporary temporary = createBeside(target, access == Access::OwnerOnly ? 0600 : 0666);
    if (temporary.handle < 0)
        return {reasonOf(temporary.error), {}};
    int error = 0;
    if (access == Access::OwnerOnly) {
        // A umask that takes the owner's own bits away would leave a file no one reads.
        if (::fchmod(temporary.handle, 0600) != 0)
            error = errno;
    } else if (exists) {
        // What the old file allowed, the new one allows.
        if (::fchmod(temporary.handle, old.st_mode & 07777) != 0)
            error = errno;
    }
    if (error == 0)
        error = writeAll(temporary.handle, bytes, givenName);
    QString unsure;
    if (error == 0) {
        error = syncFile(temporary.handle, givenName);
        if (cannotSync(error)) {
            unsure = QStringLiteral("the file system cannot sync files (%1)").arg(reasonOf(error));
            error = 0;
        }
    }
    // A network file system may only report a failed write here.
    if (::close(temporary.handle) != 0 && error == 0 && errno != EINTR)
        error = errno;
    Failure failure{error, nullptr};
    if (error == 0) {
        if (!replace)
            failure = renameNew(temporary.path, target, givenName);
        else if (::rename(temporary.path.constData(), target.constData()) != 0)
            failure = {errno, nullptr};
    }
    if (failure.error != 0)
        ::unlink(temporary.path.constData());
    forget(temporary);
    if (failure.error != 0)
        return {reasonOf(failure), {}};
    // Written: what follows only decides how sure the bytes are to survive a power loss.
    const QString folderDoubt = syncFolder(folder, givenName);
    if (unsure.isEmpty())
        unsure = folderDoubt;
    else if (!folderDoubt.isEmpty())
        unsure += QStringLiteral("; ") + folderDoubt;
    if (!unsure.isEmpty())
        tellOnce(folderDoubt.isEmpty() ? "file" : "folder", folder,
                 QStringLiteral("⚠️ [Files] %1 is written, but whether it would survive a power loss is unknown: %2")
                     .arg(QFile::decodeName(target), unsure));
    return {{}, unsure};
}

// The first failure of a removal of a tree; one per thread, as nftw takes no context.
thread_local int treeError = 0;
thread_local bool keepTreeRoot = false;

int removeTreeEntry(const char *path, const struct stat *, int kind, FTW *where)
{
    if (where->level == 0 && keepTreeRoot)
        return 0;
    const int done = kind == FTW_DP || kind == FTW_DNR ? ::rmdir(path) : ::unlink(path);
    if (done != 0 && errno != ENOENT && treeError == 0)
        treeError = errno;
    return 0; // on with the rest
}

// The folder at `path` and everything in it, links removed, never followed. A folder
// kept as a link elsewhere is emptied, and it and the link stay.
Outcome removeTree(const QString &path)
{
    const QByteArray given = absoluteName(path);
    QByteArray folder = given;
    if (const int error = resolveLinks(folder))
        return {reasonOf(error), {}};
    treeError = 0;
    keepTreeRoot = folder != given;
    if (::nftw(folder.constData(), removeTreeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT && treeError == 0)
        treeError = errno;
    if (treeError == 0)
        return {};
    return {reasonOf(treeError), {}};
}

// --- the writers' threads: one lane of work per path, run in order; a folder's lanes
// run at most lanesPerFolder at a time, and lanes of other folders never wait for them

struct Job {
    enum class Kind { Write, Remove, RemoveFolder, Work };
    Kind kind = Kind::Write;
    QString path; // as the caller gave it; the lane's key may be spelt otherwise
    QByteArray bytes;
    std::function<QByteArray()> make; // when set, makes the bytes
    std::function<Outcome()> work;    // Kind::Work
    Access access = Access::Default;
    QPromise<Outcome> promise;
    std::function<void()> then; // run on the writer's thread once the caller has heard
    QString remake; // a folder removed in turn before this was asked for, made again for it
};

// A folder's removal, pending from when it is asked for until the folder is gone.
struct Removal {
    QString key; // the folder's lane key
    std::shared_ptr<Job> clear;
};

// Something asked for while removals it must follow were pending; it waits for them.
struct Held {
    QString key;
    std::shared_ptr<Job> job;         // for its lane, or
    std::shared_ptr<Removal> removal; // to begin
    std::vector<std::shared_ptr<Removal>> after;
    QString root; // the outermost folder of those removals
};

// A folder's lanes: how many run, and those waiting for one of them to end.
struct Folder {
    int running = 0;
    std::deque<QString> waiting;
};

// A stalled disk holds the threads of the lanes in its folders; a folder with this many
// stalled keeps its further files waiting, and no other folder waits for it.
constexpr int lanesPerFolder = 4;

struct Lanes {
    std::mutex lock;
    std::condition_variable ended; // a lane ran dry
    std::map<QString, std::deque<std::shared_ptr<Job>>> queued; // a key is present while its lane runs or waits
    std::map<QString, Folder> folders;                          // present while one of its lanes runs
    std::vector<std::shared_ptr<Removal>> removals;             // pending, in the order asked for
    std::deque<Held> held;                                      // in the order asked for
    QThreadPool *pool = nullptr;
};

Lanes &lanes()
{
    static Lanes *state = [] {
        auto *made = new Lanes;
        made->pool = new QThreadPool;
        // Its threads take the name: a save can tell where it runs.
        made->pool->setObjectName(QStringLiteral("WholeFile writers"));
        // No cap of its own: each folder's lanes are capped, and a thread more is
        // cheaper than a write held behind another folder's stalled ones.
        made->pool->setMaxThreadCount(std::numeric_limits<int>::max());
        return made;
    }();
    return *state;
}

QString laneOf(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

QString folderOfLane(const QString &key) { return key.left(std::max<qsizetype>(key.lastIndexOf(QLatin1Char('/')), 1)); }

bool isWithin(const QString &key, const QString &folder)
{
    return key == folder || (key.startsWith(folder) && key.size() > folder.size() && key[folder.size()] == u'/');
}

// The folders from `root` down to the one the file at `key` is in, made again where a
// removal took them; never one above `root`.
void remakeFolders(const QString &root, const QString &key)
{
    const QString folder = folderOfLane(key);
    if (QFileInfo(folder).isDir() || !QFileInfo(folderOfLane(root)).isDir())
        return;
    QDir().mkpath(folder);
}

Outcome runJob(Job &job)
{
    switch (job.kind) {
    case Job::Kind::Remove:
        if (::unlink(QFile::encodeName(job.path).constData()) == 0 || errno == ENOENT)
            return {};
        return {reasonOf(errno), {}};
    case Job::Kind::RemoveFolder:
        return removeTree(job.path);
    case Job::Kind::Work:
    case Job::Kind::Write:
        break;
    }
    if (!job.remake.isEmpty())
        remakeFolders(job.remake, laneOf(job.path));
    // Nothing may leave a pool thread by a throw.
    try {
        if (job.work)
            return job.work();
        if (job.make)
            job.bytes = job.make();
    } catch (const std::exception &error) {
        return {QString::fromLocal8Bit(error.what()), {}};
    }
    return write(job.path, job.bytes, job.access);
}

void runLane(const QString &key);

void startLane(Lanes &l, const QString &key)
{
    l.pool->start([key] { runLane(key); });
}

void runLane(const QString &key)
{
    Lanes &l = lanes();
    std::shared_ptr<Job> job;
    {
        const std::lock_guard held(l.lock);
        job = l.queued[key].front();
    }
    while (job) {
        const Outcome outcome = runJob(*job);
        std::shared_ptr<Job> next;
        QString handOver; // the folder's next lane, which takes this one's place
        {
            // The lane is done with the job before its caller hears: whoever waits for
            // the turns then finds them ended.
            const std::lock_guard held(l.lock);
            auto &jobs = l.queued[key];
            jobs.pop_front();
            if (jobs.empty()) {
                l.queued.erase(key);
                l.ended.notify_all();
                const auto folder = l.folders.find(folderOfLane(key));
                if (!folder->second.waiting.empty()) {
                    handOver = folder->second.waiting.front();
                    folder->second.waiting.pop_front();
                } else if (--folder->second.running == 0) {
                    l.folders.erase(folder);
                }
            } else {
                next = jobs.front();
            }
        }
        if (!handOver.isEmpty())
            startLane(l, handOver);
        job->promise.addResult(outcome);
        job->promise.finish();
        if (job->then)
            job->then();
        job = std::move(next);
    }
}

QCoro::Task<> untilDone(QFuture<Outcome> future) { co_await future; }

// Puts the job in the lane of `key`, the lane in its folder's turn: a lane that may run
// now is added to `start`, to be started once the lock is let go.
void enterLane(Lanes &l, const QString &key, std::shared_ptr<Job> job, QStringList &start)
{
    const bool fresh = l.queued.find(key) == l.queued.end();
    l.queued[key].push_back(std::move(job));
    if (!fresh)
        return;
    Folder &folder = l.folders[folderOfLane(key)];
    if (folder.running < lanesPerFolder) {
        ++folder.running;
        start.append(key);
    } else {
        folder.waiting.push_back(key);
    }
}

void startLanes(Lanes &l, const QStringList &keys)
{
    for (const QString &key : keys)
        startLane(l, key);
}

void endRemoval(const std::shared_ptr<Removal> &removal);

// A removal whose turn has come: first a removal in the turn of every file inside with
// work asked for; the folder goes once the last of them has run.
void beginRemoval(Lanes &l, const std::shared_ptr<Removal> &removal, QStringList &start)
{
    // Not owning: the removal holds its job, and is held while pending.
    removal->clear->then = [pending = std::weak_ptr<Removal>(removal)] {
        if (const std::shared_ptr<Removal> removal = pending.lock())
            endRemoval(removal);
    };
    const QString inside = removal->key + QLatin1Char('/');
    QStringList files;
    for (auto lane = l.queued.lower_bound(inside); lane != l.queued.end() && lane->first.startsWith(inside); ++lane)
        files.append(lane->first);
    if (files.isEmpty()) {
        enterLane(l, removal->key, removal->clear, start);
        return;
    }
    auto left = std::make_shared<std::atomic<int>>(int(files.size()));
    for (const QString &file : std::as_const(files)) {
        auto job = std::make_shared<Job>();
        job->kind = Job::Kind::Remove;
        job->path = file;
        job->then = [left, removal] {
            if (--*left != 0)
                return;
            Lanes &lanesNow = lanes();
            QStringList ready;
            {
                const std::lock_guard held(lanesNow.lock);
                enterLane(lanesNow, removal->key, removal->clear, ready);
            }
            startLanes(lanesNow, ready);
        };
        job->promise.start();
        enterLane(l, file, std::move(job), start);
    }
}

// What was held goes into its turn.
void admit(Lanes &l, Held &item, QStringList &start)
{
    if (item.removal) {
        beginRemoval(l, item.removal, start);
        return;
    }
    item.job->remake = item.root;
    enterLane(l, item.key, std::move(item.job), start);
}

// Something asked for now: held behind the pending removals it must follow (of a folder
// it is in; for a removal, also of one in it), or into its turn at once.
void place(Lanes &l, Held item, QStringList &start)
{
    for (const std::shared_ptr<Removal> &pending : l.removals) {
        if (pending == item.removal)
            continue;
        const bool follows = isWithin(item.key, pending->key) || (item.removal && isWithin(pending->key, item.key));
        if (!follows)
            continue;
        item.after.push_back(pending);
        if (item.root.isEmpty() || pending->key.size() < item.root.size())
            item.root = pending->key;
    }
    if (item.after.empty())
        admit(l, item, start);
    else
        l.held.push_back(std::move(item));
}

// The folder is gone: what waited for it and nothing else goes into its turn, in the
// order it was asked for.
void endRemoval(const std::shared_ptr<Removal> &removal)
{
    Lanes &l = lanes();
    QStringList start;
    {
        const std::lock_guard held(l.lock);
        std::erase(l.removals, removal);
        for (auto item = l.held.begin(); item != l.held.end();) {
            std::erase(item->after, removal);
            if (!item->after.empty()) {
                ++item;
                continue;
            }
            Held ready = std::move(*item);
            item = l.held.erase(item);
            admit(l, ready, start);
        }
        l.ended.notify_all();
    }
    startLanes(l, start);
}

void queue(const QString &path, std::shared_ptr<Job> job)
{
    job->path = path;
    Lanes &l = lanes();
    QStringList start;
    {
        Held item;
        item.key = laneOf(path);
        item.job = std::move(job);
        const std::lock_guard held(l.lock);
        place(l, std::move(item), start);
    }
    startLanes(l, start);
}

// The job's future, counted as quit work when asked for on the application's thread.
QFuture<Outcome> started(Job &job)
{
    QFuture<Outcome> future = job.promise.future();
    job.promise.start();
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QuitWork::spawn(untilDone(future), QStringLiteral("file write"));
    return future;
}

QFuture<Outcome> enqueue(const QString &path, std::shared_ptr<Job> job)
{
    QFuture<Outcome> future = started(*job);
    queue(path, std::move(job));
    return future;
}

} // namespace

QThreadPool *threads() { return lanes().pool; }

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
    return writeWhole(path, bytes, access, true);
}

Outcome create(const QString &path, const QByteArray &bytes, Access access)
{
    return writeWhole(path, bytes, access, false);
}

QFuture<Outcome> writeInTurn(const QString &path, QByteArray bytes, Access access)
{
    auto job = std::make_shared<Job>();
    job->bytes = std::move(bytes);
    job->access = access;
    return enqueue(path, std::move(job));
}

QFuture<Outcome> writeInTurn(const QString &path, std::function<QByteArray()> make, Access access)
{
    auto job = std::make_shared<Job>();
    job->make = std::move(make);
    job->access = access;
    return enqueue(path, std::move(job));
}

QFuture<Outcome> inTurn(const QString &path, std::function<Outcome()> work)
{
    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::Work;
    job->work = std::move(work);
    return enqueue(path, std::move(job));
}

QFuture<Outcome> removeInTurn(const QString &path)
{
    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::Remove;
    return enqueue(path, std::move(job));
}

QFuture<Outcome> removeFolderInTurn(const QString &path)
{
    auto clear = std::make_shared<Job>();
    clear->kind = Job::Kind::RemoveFolder;
    clear->path = path;
    QFuture<Outcome> future = started(*clear);
    auto removal = std::make_shared<Removal>();
    removal->key = laneOf(path);
    removal->clear = std::move(clear);
    Lanes &l = lanes();
    QStringList start;
    {
        Held item;
        item.key = removal->key;
        item.removal = removal;
        const std::lock_guard held(l.lock);
        // Pending from now on: what is asked for inside it after this waits for it.
        l.removals.push_back(removal);
        place(l, std::move(item), start);
    }
    startLanes(l, start);
    return future;
}

bool waitForTurns(const QString &path, std::chrono::milliseconds bound)
{
    Lanes &l = lanes();
    const QString key = laneOf(path);
    std::unique_lock held(l.lock);
    return l.ended.wait_for(held, bound, [&] {
        return l.queued.find(key) == l.queued.end() &&
               std::none_of(l.held.cbegin(), l.held.cend(), [&](const Held &item) { return item.key == key; }) &&
               std::none_of(l.removals.cbegin(), l.removals.cend(),
                            [&](const std::shared_ptr<Removal> &removal) { return removal->key == key; });
    });
}

FaultForTests::FaultForTests(Step step, int error, int times, QString fileName)
{
    const std::lock_guard held(faultLock());
    currentFault() = Fault{step, error, times, std::move(fileName), {}};
}

FaultForTests::FaultForTests(std::chrono::milliseconds stall, QString fileName, QString folder)
{
    const std::lock_guard held(faultLock());
    currentFault() = Fault{Step::Stall, 0, -1, std::move(fileName), std::move(folder), stall};
}

FaultForTests::~FaultForTests()
{
    const std::lock_guard held(faultLock());
    currentFault().reset();
}

void FaultForTests::letStallsGo()
{
    {
        const std::lock_guard held(faultLock());
        ++stallReleases();
    }
    stallsLetGo().notify_all();
}

void FaultForTests::refuseNoReplace(int error)
{
    const std::lock_guard held(faultLock());
    if (currentFault())
        currentFault()->noReplace = error;
}

int FaultForTests::hits() const
{
    const std::lock_guard held(faultLock());
    return currentFault() ? currentFault()->hits : 0;
}

} // namespace WholeFile
