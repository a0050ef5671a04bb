#pragma once

#include "core/errors.h"
#include "models/notebook_models.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// A save that did not reach the disk, saying where and why once each, so that a notice
// can name the place and then the reason.
struct NotebookSaveFailure {
    QString place;  // the file or folder that could not be written; empty when none
    QString reason; // why, without the place; empty when the save worked
    bool failed() const { return !reason.isEmpty(); }
    // Both in one line ("Cannot write <place>: <reason>"), for logs and notices that
    // do not name the place themselves.
    QString text() const;
};

// The notebook's whole workspace in "notebooklm_session.json" in the documents folder,
// as one compact UTF-8 JSON object. Neither call throws: failures are logged, and a
// save returns its failure for the caller to tell.
//
// A file that exists but cannot be read is kept aside rather than lost: load renames
// it to "<name>.broken-<yyyyMMdd-HHmmss>" at once, so no later save (by this store or
// another) can overwrite it. Should that rename fail, the next save tries again first
// and writes nothing while the file cannot be moved.
class NotebookSessionStore {
public:
    static constexpr const char *fileName = "notebooklm_session.json";

    struct Loaded {
        std::optional<NotebookSession> session; // none: no file, or a broken one
        bool broken = false;
        QString keptAside;                      // the broken file's new path, when moved
    };

    // An empty folder means the platform's documents folder, looked up on each use.
    explicit NotebookSessionStore(QString folder = {});

    Loaded load();
    // Replaces the file whole, atomically.
    NotebookSaveFailure save(const NotebookSession &session);

    // Throws StateError when there is no documents folder.
    QString path() const;

    // A seam for tests, as a slow disk: while one lives and is not released, every save
    // waits just before it writes, on the thread that saves. One at a time.
    class HoldForTests {
    public:
        HoldForTests();
        ~HoldForTests(); // releases
        HoldForTests(const HoldForTests &) = delete;
        HoldForTests &operator=(const HoldForTests &) = delete;
        void release();
        // Saves waiting at the hold now.
        int waiting() const;
        // The name of the thread the last held save waited on (a pool names its threads).
        QString threadName() const;
    };

private:
    // Moves the file aside; the new path, or a WriteError.
    QString keepAside(const QString &file);

    QString m_folder;
    bool m_keepBrokenFile = false;
};

namespace NotebookFiles {
// A file or folder that could not be written: the message names both, place() and
// reason() each alone.
class WriteError : public StateError {
public:
    WriteError(const QString &message, QString place, QString reason)
        : StateError(message), m_place(std::move(place)), m_reason(std::move(reason))
    {
    }
    const QString &place() const noexcept { return m_place; }
    const QString &reason() const noexcept { return m_reason; }

private:
    QString m_place;
    QString m_reason;
};

// The file in `folder`, or in the platform's documents folder when that is empty.
// Throws StateError when there is no documents folder.
QString inDocuments(const QString &folder, const QString &fileName);
// Writes through a temporary file synced and renamed (WholeFile), so readers never see
// half a file and a failed write keeps the old one; creates the folder. Throws
// WriteError with the cause ("No space left on device").
void writeWhole(const QString &path, const QByteArray &content);
// The same off the window's thread, in turn with the other writes of the file.
QCoro::Task<void> writeWholeInTurn(QString path, QByteArray content);
// The whole content; throws StateError when the file cannot be read.
QByteArray readWhole(const QString &path);
} // namespace NotebookFiles
