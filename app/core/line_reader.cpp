/*
 * Splits a byte stream into lines and parses them as JSON. The byte methods do the cutting; the
 * text forms decode their results, and NdjsonReader passes each decoded line to feedLine. An
 * unfinished line and a trailing CR carry over between calls, so chunks must arrive in stream
 * order, with finish last.
 */
#include "core/line_reader.h"

#include "core/redaction.h"

#include <utility>

QList<QByteArray> LineReader::feedBytes(QByteArrayView chunk)
{
    QList<QByteArray> lines;
    const char *p = chunk.data();
    const char *end = p + chunk.size();
    // The CR that ended the previous chunk already closed its line: "a\r" then "\nb" gives "a" and
    // a partial "b", with no empty line between.
    if (p != end && m_afterCr && *p == '\n')
        ++p;
    m_afterCr = false;
    while (p != end) {
        const char *stop = p;
        while (stop != end && *stop != '\n' && *stop != '\r')
            ++stop;
        m_partial.append(p, stop - p);
        if (stop == end)
            break;
        // Empty lines are kept here, so "a\n\nb\n" gives three.
        lines.append(std::exchange(m_partial, {}));
        p = stop + 1;
        if (*stop == '\r') {
            if (p == end)
                m_afterCr = true;
            else if (*p == '\n')
                ++p;
        }
    }
    return lines;
}

std::optional<QByteArray> LineReader::finishBytes()
{
    m_afterCr = false;
    if (m_partial.isEmpty())
        return std::nullopt;
    return std::exchange(m_partial, {});
}

QStringList LineReader::feed(QByteArrayView chunk)
{
    QStringList lines;
    for (const QByteArray &line : feedBytes(chunk))
        lines.append(QString::fromUtf8(line));
    return lines;
}

std::optional<QString> LineReader::finish()
{
    if (auto last = finishBytes())
        return QString::fromUtf8(*last);
    return std::nullopt;
}

void LineReader::reset()
{
    m_partial.clear();
    m_afterCr = false;
}

std::vector<Json> NdjsonReader::feed(QByteArrayView chunk)
{
    std::vector<Json> values;
    for (const QString &line : m_lines.feed(chunk)) {
        if (auto value = feedLine(line))
            values.push_back(std::move(*value));
    }
    return values;
}

std::optional<Json> NdjsonReader::feedLine(const QString &line)
{
    // Counted before the blank check, so error numbers match the stream's own lines.
    ++m_lineNumber;
    if (line.trimmed().isEmpty())
        return std::nullopt;
    try {
        return parseJson(line.toUtf8());
    } catch (const FormatError &e) {
        // The parser's reason can quote input text, hence the redaction.
        throw FormatError(QStringLiteral("Invalid JSON on line %1 of the stream: %2")
                              .arg(m_lineNumber)
                              .arg(redactSecrets(e.message())));
    }
}

std::optional<Json> NdjsonReader::finish()
{
    if (auto last = m_lines.finish())
        return feedLine(*last);
    return std::nullopt;
}
