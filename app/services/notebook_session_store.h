#pragma once

#include "models/notebook_models.h"

#include <QByteArray>
#include <QString>
#include <optional>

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
    // Replaces the file whole, atomically. The failure, or empty.
    QString save(const NotebookSession &session);

    // Throws StateError when there is no documents folder.
    QString path() const;

private:
    // Moves the file aside; the new path, or a StateError.
    QString keepAside(const QString &file);

    QString m_folder;
    bool m_keepBrokenFile = false;
};

namespace NotebookFiles {
// The file in `folder`, or in the platform's documents folder when that is empty.
// Throws StateError when there is no documents folder.
QString inDocuments(const QString &folder, const QString &fileName);
// Writes through a temporary file and renames it, so readers never see half a file;
// creates the folder. Throws StateError with the reason.
void writeWhole(const QString &path, const QByteArray &content);
// The whole content; throws StateError when the file cannot be read.
QByteArray readWhole(const QString &path);
} // namespace NotebookFiles
