#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFuture>
#include <QString>
#include <cerrno>
#include <chrono>
#include <functional>

class QThreadPool;

// The one way the app writes a whole file that it keeps (a store, a cache, a session):
// the bytes go to a new file beside the target with write(2), every short write and
// interruption seen, that file is synced, renamed over the target, and the folder is
// synced. On any failure before the rename the new file is removed and the old one is
// left byte for byte; the failure's cause is given, as the system says it ("No space
// left on device"). QSaveFile is not used: Qt 6.4's commit() answers true after its
// buffered flush failed with a full disk, and renames the cut file over the good one.
//
// A target that is a symbolic link is followed (as far as links go, at most 40): the
// file it names is replaced, its new file made in that file's folder, and the link
// stays. A link to nothing gets the file it names. A target that is there and is no
// regular file (a named pipe, a device such as /dev/null, a folder), itself or where its
// links lead, is never replaced: the write fails and says so.
//
// New files are named ".<name>.tmp-<13 of 0-9a-z>" and locked (flock) while they are
// written. One that an earlier run left behind (cut off by the end, a crash, a power
// loss) is removed when that same file is next written: nothing else in the folder is
// ever touched, nor one that a writer of any process holds locked, nor one changed in
// the last ten minutes, nor one whose lock cannot be tested.
namespace WholeFile {

enum class Access {
    Default,   // a new file as the umask allows (0666 less it); an existing file keeps its permissions
    OwnerOnly, // 0600 from the first byte on: the new file is never readable by others
};

// What a write came to. Written once the rename has happened: a sync that cannot be
// made after it (a folder that cannot be opened, a file system without file sync)
// leaves the bytes in place and only their surviving a power loss unknown.
struct Outcome {
    QString reason; // why not, without the path; empty when written
    QString unsure; // written, but why it may not survive a power loss; usually empty
    bool failed() const { return !reason.isEmpty(); }
};

// How long a temporary file of another writer is left alone after its last change.
inline constexpr std::chrono::minutes staleAfter{10};

// Writes `bytes` as the whole of `path`; the folder must exist. Blocking; safe on any
// thread. A sync that cannot be made after the rename is logged once per folder.
[[nodiscard]] Outcome write(const QString &path, const QByteArray &bytes, Access access = Access::Default);
// The same, only where nothing is at `path` yet: a file made there meanwhile (by
// another process) is kept, and the write fails with "File exists". A file system
// with neither a no-overwrite rename nor hard links (many FUSE drives) gets the same
// from a lock on ".<name>.lock" beside the file, which is made for it and stays: every
// create of that file waits for it, looks again and renames.
[[nodiscard]] Outcome create(const QString &path, const QByteArray &bytes, Access access = Access::Default);

// The same on the writers' own threads, returning at once; the future gives the outcome
// (co_await it, or result() where nothing can be awaited). The folder must exist when
// the write runs: one removed meanwhile by others fails it, and is not made again; one
// removed by removeFolderInTurn before the write was asked for is made again for it.
// Writes and removals asked for one path run one after the other in the order they
// were asked for, so a later one never lands before an earlier one. A
// folder's files are written at most four at a time, while other folders go on: a
// stalled disk holds only the writes into its own folders. On the application's
// thread each counts as quit work: the app's end waits for it, within its bound.
[[nodiscard]] QFuture<Outcome> writeInTurn(const QString &path, QByteArray bytes, Access access = Access::Default);
// The same with the bytes made in the write's turn on the writers' thread, by `make`,
// which shares nothing with other threads (it holds a copy of what it encodes): for
// content whose encoding would cost the caller's thread more than a copy.
[[nodiscard]] QFuture<Outcome> writeInTurn(const QString &path, std::function<QByteArray()> make,
                                           Access access = Access::Default);
// Work of the caller's own on the file at `path` (reading it, then writing it with
// write or create), run in the file's turn on the writers' threads: what it reads no
// write asked for before it changes any more.
[[nodiscard]] QFuture<Outcome> inTurn(const QString &path, std::function<Outcome()> work);
// Removes the file at `path` (a link itself, not what it names) in its turn after the
// writes asked for before; a file that is not there is no failure.
[[nodiscard]] QFuture<Outcome> removeInTurn(const QString &path);
// Removes the folder at `path` with everything in it, each file after the writes and
// removals asked for it before, so none of them lands after the folder is gone. What
// is asked for inside the folder while its removal is pending (a write, a removal, the
// removal of a folder in it or around it) waits for it and lands after it. A folder
// that is not there is no failure.
[[nodiscard]] QFuture<Outcome> removeFolderInTurn(const QString &path);
// Blocks until every write and removal asked for `path` so far has ended, or `bound`
// has passed: whether they all ended. For an end that cannot await (a destructor).
bool waitForTurns(const QString &path, std::chrono::milliseconds bound);

// The writers' own threads, for work whose write is one step of it (a session that is
// kept aside, written and logged). The application's end never joins them, as it joins
// Qt's shared pool, so a stalled sync there cannot hold it past the quit bound.
QThreadPool *threads();

// All of `bytes` into an open file, a write the disk cuts short going on with the rest,
// which then tells why it could not be written: 0, or the errno that stopped it.
// QFile reports such a write as an unknown error.
[[nodiscard]] int writeFully(int handle, QByteArrayView bytes);

// A fault seam for tests, so that every machine runs the failure a full disk causes.
enum class Step {
    Write,      // the write takes the first 4 KiB (what fits of a block), then fails
    Sync,       // every byte is written; the file's sync fails, as the flush of a full disk does
    FolderOpen, // after the rename, the folder cannot be opened for its sync
    Stall,      // the file's sync takes `stall` (a slow or stalled disk), then goes on
    NoReplace,  // create: the rename without overwrite is not offered (EINVAL) and the hard
                // link is refused with `error` (EPERM; EROFS, as a FUSE drive's default)
};
// While one lives, writes through here fail at `step` with `error` (errno), `times`
// times (negative: every time), in any thread; only those to a file of that name when
// `fileName` is given, and only those into that folder (the path as given) when
// `folder` is. One at a time.
class FaultForTests {
public:
    explicit FaultForTests(Step step, int error = ENOSPC, int times = -1, QString fileName = {});
    // Every write (of a file of that name, into that folder, when given) stalls this
    // long at its sync.
    explicit FaultForTests(std::chrono::milliseconds stall, QString fileName = {}, QString folder = {});
    ~FaultForTests();
    // Besides, creates of a file of that name find the file system without a rename
    // that keeps what is there, and without hard links (refused with `error`), as at
    // Step::NoReplace, without counting as hits.
    void refuseNoReplace(int error = EROFS);
    // Ends the stalls going on now: those writes go on at once.
    void letStallsGo();
    FaultForTests(const FaultForTests &) = delete;
    FaultForTests &operator=(const FaultForTests &) = delete;
    // Writes it has made fail (or stall) so far.
    int hits() const;
};

} // namespace WholeFile
