/*
 * Declares the synced tables and converts data to the form their columns hold. The schema is the
 * single table description: one function flattens it to column names, another turns it into CREATE
 * TABLE statements. Row ids in text form are mapped to 64-bit integers, and answers pass through a
 * read and write pair that shares the same integer parser. Building a question row uses that write
 * side, so a change to how answers are read also affects what is stored.
 */
#include "services/powersync_schema.h"

#include "platform/sqlcipher/sqlcipher_database.h"

#include <limits>

namespace {

SyncColumn text(const char *name) { return {QString::fromLatin1(name), SyncColumnType::Text}; }
SyncColumn integer(const char *name) { return {QString::fromLatin1(name), SyncColumnType::Integer}; }

// Embedded quotes are doubled, so a"b becomes "a""b" and stays one SQL identifier.
QString quoted(const QString &identifier)
{
    QString out = identifier;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

const SyncSchema &schema()
{
    // The id column is not listed here; createSchemaTables adds it to each table, and
    // syncedColumns leaves it out.
    static const SyncSchema s{{
        {QStringLiteral("Questions"),
         {text("examId"), text("questionText"), text("explanation"), integer("topic"), text("correctAnswer"),
          text("options"), text("images"), text("title"), integer("questionNumber"), text("explanationTexts"),
          text("learnEnglish"), text("videoUrl"), text("type"), text("explanationText"), text("practicalSolution"),
          text("dragDropData"), text("dragOptions"), text("dropTargets"), text("cmlLab"), integer("isApproved")}},
        {QStringLiteral("Discussions"),
         {text("examId"), text("questionId"), text("userId"), text("username"), text("text"), integer("timestamp")}},
    }};
    return s;
}

QMap<QString, QStringList> syncedColumns(const SyncSchema &s)
{
    QMap<QString, QStringList> tables;
    for (const SyncTable &table : s.tables) {
        QStringList columns;
        for (const SyncColumn &column : table.columns)
            columns << column.name;
        tables.insert(table.name, columns);
    }
    return tables;
}

void createSchemaTables(SqlCipherDatabase &db, const SyncSchema &s)
{
    for (const SyncTable &table : s.tables) {
        QStringList columns{QStringLiteral("id TEXT PRIMARY KEY NOT NULL")};
        for (const SyncColumn &c : table.columns)
            columns << quoted(c.name) + (c.type == SyncColumnType::Integer ? QStringLiteral(" INTEGER") : QStringLiteral(" TEXT"));
        // An existing table is left as it is, so adding a column to the schema does not alter a
        // database that already has the table. Passing both values to one arg call keeps a %1
        // inside a name from being substituted again.
        db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(quoted(table.name), columns.join(QStringLiteral(", "))));
    }
}

namespace RowIds {

qint64 hash(const QString &text)
{
    // Unsigned arithmetic wraps modulo 2^32, which the mixing steps rely on.
    quint32 h = 0;
    for (const QChar c : text) {
        h += c.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    // Keeps 30 bits, and zero is replaced by 1, so results lie between 1 and 1073741823.
    h &= 0x3FFFFFFFu;
    return h == 0 ? 1 : qint64(h);
}

std::optional<qint64> parseDecimal(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    // Rejects empty text and a lone sign.
    if (i == text.size())
        return std::nullopt;
    // Accumulate downwards so that the most negative value still fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Checks before multiplying, since signed overflow is undefined. At -922337203685477580, a
        // digit 8 still fits and gives the minimum, while 9 is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
        // rejected.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

qint64 toQuestionId(const QString &rowId)
{
    const QString rest = rowId.startsWith(QLatin1Char('q')) ? rowId.mid(1) : rowId;
    // A 24-character id is hashed even if it is all digits. Otherwise "q42" and "42" both give 42,
    // and text that is not a number or overflows is hashed.
    if (rest.size() != 24) {
        if (const auto n = parseDecimal(rest))
            return *n;
    }
    return hash(rest);
}

} // namespace RowIds

namespace {

Json optionalText(const std::optional<QString> &v) { return v ? toJson(*v) : Json(); }
Json jsonText(const Json &v) { return Json(dumpJson(v).toStdString()); }

} // namespace

namespace AnswerColumn {

Json read(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String("null"))
        return 0;
    if (const auto n = RowIds::parseDecimal(text))
        return *n;
    // Text that only looks like JSON and fails to parse falls through and is returned as a plain
    // string.
    if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('[')) || text.startsWith(QLatin1Char('"'))) {
        try {
            return parseJson(text);
        } catch (const FormatError &) {
        }
    }
    return toJson(text);
}

Json write(const Json &answer)
{
    if (answer.is_number_integer())
        return answer;
    if (answer.is_null())
        return Json();
    // A string is stored bare only if read gives the same string back. "AB" does; "42" would come
    // back as the integer 42, so it is stored with JSON quotes.
    if (answer.is_string() && read(toQString(answer.get_ref<const std::string &>())) == answer)
        return answer;
    return jsonText(answer);
}

} // namespace AnswerColumn

Json questionToRow(const Question &q)
{
    Json options = Json::array();
    if (q.options)
        for (const QString &o : *q.options)
            options.push_back(toJson(o));

    const Json answer = q.storedCorrectAnswer();
    Json dragDropData;
    if (q.draggables) {
        if (!q.targets)
            throw FormatError(QStringLiteral("Question %1 has drag items but no drop targets").arg(q.id));
        // The mapping embeds the raw answer, as the whole object is serialized once; the
        // correctAnswer column goes through AnswerColumn::write instead.
        dragDropData = jsonText(
            Json{{"draggables", q.storedDraggables()}, {"targets", q.storedTargets()}, {"correctMapping", answer}});
    }

    Json row = Json::object();
    row["id"] = toJson(QString::number(q.id));
    row["examId"] = toJson(q.examId);
    row["explanation"] = toJson(q.explanation);
    row["topic"] = q.topic;
    row["correctAnswer"] = AnswerColumn::write(answer);
    // Missing options are stored as the text [], not as null.
    row["options"] = jsonText(options);
    row["type"] = toJson(questionTypeName(q.type));
    row["title"] = toJson(q.title);
    row["questionNumber"] = q.questionNumber ? Json(*q.questionNumber) : Json();
    row["dragDropData"] = dragDropData;
    row["explanationTexts"] = q.explanationTexts.is_null() ? Json() : jsonText(q.explanationTexts);
    row["learnEnglish"] = optionalText(q.learnEnglish);
    row["videoUrl"] = optionalText(q.videoUrl);
    row["cmlLab"] = q.cmlLab ? jsonText(q.cmlLab->toMap()) : Json();
    row["isApproved"] = q.isApproved ? 1 : 0;
    return row;
}
