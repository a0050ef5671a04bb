/*
 * Keeps one notebook session as a JSON file in a given folder or the user's documents folder. The
 * file helpers report trouble by throwing, while load and save catch it, log it and return it as a
 * value. The two are linked by m_keepBrokenFile: a file that could not be loaded is renamed aside,
 * and if that fails, the next save must manage it before it may overwrite anything. A process-wide
 * hold lets tests stop a save just before it writes.
 */
#include "services/notebook_session_store.h"

#include "core/silent_report.h"
#include "core/whole_file.h"
#include "services/log_service.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QStandardPaths>

#include <condition_variable>
#include <mutex>

namespace NotebookFiles {

QString inDocuments(const QString &folder, const QString &fileName)
{
    const QString base =
        folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : folder;
    // An empty base would make QDir resolve the name against the current directory, so it is
    // refused.
    if (base.isEmpty())
        throw StateError(QStringLiteral("No documents directory is available"));
    return QDir(base).filePath(fileName);
}

void writeWhole(const QString &path, const QByteArray &content)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists. On failure the error names the folder,
    // not the file, as its place.
    if (!QDir().mkpath(folder))
        throw WriteError(QStringLiteral("Cannot create directory: %1").arg(folder), folder,
                         QStringLiteral("the folder cannot be created"));
    if (const WholeFile::Outcome written = WholeFile::write(path, content); written.failed())
        throw WriteError(QStringLiteral("Cannot write %1: %2").arg(path, written.reason), path, written.reason);
}

// Takes its arguments by value because the coroutine may outlive the caller's strings while
// suspended. Both errors, including the one raised before the first suspension, reach whoever
// awaits the task.
QCoro::Task<void> writeWholeInTurn(QString path, QByteArray content)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw WriteError(QStringLiteral("Cannot create directory: %1").arg(folder), folder,
                         QStringLiteral("the folder cannot be created"));
    QFuture<WholeFile::Outcome> writing = WholeFile::writeInTurn(path, std::move(content));
    const WholeFile::Outcome written = co_await writing;
    if (written.failed())
        throw WriteError(QStringLiteral("Cannot write %1: %2").arg(path, written.reason), path, written.reason);
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

} // namespace NotebookFiles

namespace {
// One instance serves the whole process; every field is read and written under the mutex.
struct SaveHold {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    int waiting = 0;
    QString thread; // the name of the thread the last held save waited on
};

SaveHold &saveHold()
{
    static SaveHold hold;
    return hold;
}

void passSaveHold()
{
    SaveHold &hold = saveHold();
    std::unique_lock lock(hold.mutex);
    if (!hold.held)
        return;
    ++hold.waiting;
    hold.thread = QThread::currentThread()->objectName();
    // Waiting gives up the mutex, so release() and waiting() can run meanwhile. The condition is
    // checked again on each wake-up, which covers spurious ones.
    hold.released.wait(lock, [&hold] { return !hold.held; });
    --hold.waiting;
}
} // namespace

// The hold is a single flag, not a count: with two holds alive, releasing either lets all saves
// through.
NotebookSessionStore::HoldForTests::HoldForTests()
{
    const std::lock_guard lock(saveHold().mutex);
    saveHold().held = true;
}

// Leaving the scope frees blocked saves even if the test never called release(); a second release
// changes nothing.
NotebookSessionStore::HoldForTests::~HoldForTests() { release(); }

void NotebookSessionStore::HoldForTests::release()
{
    {
        const std::lock_guard lock(saveHold().mutex);
        saveHold().held = false;
    }
    // Wakes every waiting save, after the lock is dropped so that they need not queue behind this
    // thread.
    saveHold().released.notify_all();
}

QString NotebookSessionStore::HoldForTests::threadName() const
{
    const std::lock_guard lock(saveHold().mutex);
    return saveHold().thread;
}

int NotebookSessionStore::HoldForTests::waiting() const
{
    const std::lock_guard lock(saveHold().mutex);
    return saveHold().waiting;
}

NotebookSessionStore::NotebookSessionStore(QString folder) : m_folder(std::move(folder)) {}

QString NotebookSessionStore::path() const
{
    return NotebookFiles::inDocuments(m_folder, QString::fromLatin1(fileName));
}

QString NotebookSessionStore::keepAside(const QString &file)
{
    const QString stem = file + QStringLiteral(".broken-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    // An earlier copy from the same second is kept too.
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    // QFile::rename refuses an existing target, so a copy that appeared since the check above
    // makes this fail and is not replaced.
    if (!QFile::rename(file, aside))
        throw NotebookFiles::WriteError(QStringLiteral("Cannot keep the unreadable session file as %1").arg(aside), aside,
                                        QStringLiteral("the unreadable session file cannot be kept aside"));
    LogService::log(QStringLiteral("⚠️ [NotebookLMService] Kept the unreadable session file as ") + aside);
    return aside;
}

// Has three results: a default one when there is no file, one with the session, or one marked
// broken. Any exception on the way leads to the last.
NotebookSessionStore::Loaded NotebookSessionStore::load()
{
    QString file;
    try {
        file = path();
        if (!QFileInfo::exists(file))
            return {};
        const Json json = parseJson(NotebookFiles::readWhole(file));
        if (!json.is_object())
            JsonRead::fail(json, "Map<String, dynamic>");
        Loaded loaded;
        loaded.session = NotebookSession::fromJson(json);
        m_keepBrokenFile = false;
        return loaded;
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [NotebookLMService] Error loading session: ") +
                        SilentReport::describe(std::current_exception()));
    }
    Loaded loaded;
    loaded.broken = true;
    try {
        // Renaming can throw as well, so it has its own try block and load still returns normally.
        loaded.keptAside = keepAside(file);
        m_keepBrokenFile = false;
    } catch (...) {
        // The unreadable file is still in place; this makes the next save move it first.
        m_keepBrokenFile = true;
        LogService::log(QStringLiteral("⚠️ [NotebookLMService] ") + SilentReport::describe(std::current_exception()));
    }
    return loaded;
}

QString NotebookSaveFailure::text() const
{
    // The place is empty when the path itself could not be determined.
    return place.isEmpty() ? reason : QStringLiteral("Cannot write %1: %2").arg(place, reason);
}

NotebookSaveFailure NotebookSessionStore::save(const NotebookSession &session)
{
    NotebookSaveFailure failure;
    QString file;
    try {
        file = path();
        // If the file still cannot be moved, the exception skips the write and leaves the flag
        // set: this save fails, the old content survives and the next save tries again.
        if (m_keepBrokenFile && QFileInfo::exists(file))
            keepAside(file);
        m_keepBrokenFile = false;
        passSaveHold();
        NotebookFiles::writeWhole(file, dumpJson(session.toJson()));
        LogService::log(QStringLiteral("💾 [NotebookLMService] Session persisted successfully."));
        return {};
    } catch (const NotebookFiles::WriteError &e) {
        // Keeps the place the error names, which may be the folder or the aside copy and not the
        // session file.
        failure = {e.place(), e.reason()};
    } catch (...) {
        failure = {file, SilentReport::describe(std::current_exception())};
    }
    // Ensures that the log line and the caller get some reason even when the error described none.
    if (failure.reason.isEmpty())
        failure.reason = QStringLiteral("unknown error");
    LogService::log(QStringLiteral("⚠️ [NotebookLMService] Failed to persist session: ") + failure.text());
    return failure;
}
