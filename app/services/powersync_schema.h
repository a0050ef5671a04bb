#pragma once

#include "core/json.h"
#include "models/question.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

class SqlCipherDatabase;

enum class SyncColumnType { Text, Integer };

struct SyncColumn {
    QString name;
    SyncColumnType type;
};

// A synced table; the text primary key `id` comes on top of its columns.
struct SyncTable {
    QString name;
    QList<SyncColumn> columns;
    bool localOnly = false;
    bool insertOnly = false;
};

struct SyncSchema {
    QList<SyncTable> tables;
};

// The shape of the sync database: "Questions" (20 columns) and "Discussions" (6).
const SyncSchema &schema();

// Each table's name with its column names (without `id`), as the sync client applies rows.
QMap<QString, QStringList> syncedColumns(const SyncSchema &s = schema());

// Creates the tables of s that are missing.
void createSchemaTables(SqlCipherDatabase &db, const SyncSchema &s = schema());

// Row ids are text; questions have integer ids. An id, less one leading "q", that is a
// decimal integer (and not 24 characters long, as document-database ids are) is that
// integer; anything else is hashed.
namespace RowIds {
// One-at-a-time hash over UTF-16 code units, low 30 bits, never 0.
qint64 hash(const QString &text);
qint64 toQuestionId(const QString &rowId);
// Optional sign and ASCII digits, within 64 bits; nothing else.
std::optional<qint64> parseDecimal(const QString &text);
} // namespace RowIds

// The correctAnswer column. Read: empty (or "null") gives 0, decimal digits an integer,
// a text opening with "{", "[" or a quote the JSON it holds, any other text (and JSON
// that does not decode) the text itself. Written so that it reads back as the answer:
// an integer as is, a text as is where it reads back as itself, else as JSON text.
namespace AnswerColumn {
Json read(const QString &text);
Json write(const Json &answer);
} // namespace AnswerColumn

// The column values of a question's row, keys in the order of the insert statement:
// id (decimal text), examId, explanation, topic, correctAnswer, options, type, title,
// questionNumber, dragDropData, explanationTexts, learnEnglish, videoUrl, cmlLab,
// isApproved. JSON columns hold JSON text. Throws FormatError for drag items without
// drop targets.
Json questionToRow(const Question &question);
