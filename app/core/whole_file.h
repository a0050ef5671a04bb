#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cerrno>

// The one way the app writes a whole file that it keeps (a store, a cache, a session):
// the bytes go to a new file beside the target with write(2), every short write and
// interruption seen, that file is synced, renamed over the target, and the folder is
// synced. On any failure before the rename the new file is removed and the old one is
// left byte for byte; the failure's cause is given, as the system says it ("No space
// left on device"). QSaveFile is not used: Qt 6.4's commit() answers true after its
// buffered flush failed with a full disk, and renames the cut file over the good one.
//
// Safe on any thread; blocking.
namespace WholeFile {

enum class Access {
    Default,   // a new file as the umask allows (0666 less it); an existing file keeps its permissions
    OwnerOnly, // 0600 from the first byte on: the new file is never readable by others
};

// What a write came to: empty when the bytes are on disk under the target's name.
struct Outcome {
    QString reason; // why not, without the path; empty when written
    bool failed() const { return !reason.isEmpty(); }
};

// Writes `bytes` as the whole of `path`; the folder must exist. A failure before the
// rename keeps the old file; one in the folder's sync after it (rare: an I/O error)
// is still a failure, as the new file's name may not survive a power loss.
[[nodiscard]] Outcome write(const QString &path, const QByteArray &bytes, Access access = Access::Default);

// All of `bytes` into an open file, a write the disk cuts short going on with the rest,
// which then tells why it could not be written: 0, or the errno that stopped it.
// QFile reports such a write as an unknown error.
[[nodiscard]] int writeFully(int handle, QByteArrayView bytes);

// A fault seam for tests, so that every machine runs the failure a full disk causes.
enum class Step {
    Write, // the write takes the first 4 KiB (what fits of a block), then fails
    Sync,  // every byte is written; the sync fails, as the flush of a full disk does
};
// While one lives, writes through here fail at `step` with `error` (errno), `times`
// times (negative: every time), in any thread; only those to a file of that name when
// `fileName` is given. One at a time.
class FaultForTests {
public:
    explicit FaultForTests(Step step, int error = ENOSPC, int times = -1, QString fileName = {});
    ~FaultForTests();
    FaultForTests(const FaultForTests &) = delete;
    FaultForTests &operator=(const FaultForTests &) = delete;
    // Writes it has made fail so far.
    int hits() const;
};

} // namespace WholeFile
