#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Cuts a byte stream into text lines. A line ends at LF, CRLF or a lone CR (also when
// the CR and LF arrive in different chunks); the terminator is dropped. Bytes are
// decoded only once a line is complete, so a UTF-8 character split across chunks
// comes out whole.
class LineReader {
public:
    QStringList feed(QByteArrayView chunk);
    // End of stream: the unterminated rest as a last line, if there is one.
    std::optional<QString> finish();
    // The same lines undecoded, for a reader that parses bytes (no UTF-16 round trip).
    QList<QByteArray> feedBytes(QByteArrayView chunk);
    std::optional<QByteArray> finishBytes();
    void reset();
    bool hasPartialLine() const { return !m_partial.isEmpty(); }

private:
    QByteArray m_partial;
    bool m_afterCr = false;
};

// Newline-delimited JSON: one value per line, blank lines skipped. A line that is not
// JSON throws FormatError naming the line number.
class NdjsonReader {
public:
    std::vector<Json> feed(QByteArrayView chunk);
    // For lines already cut (for instance by HttpStream::line).
    std::optional<Json> feedLine(const QString &line);
    // End of stream: a last value without its newline still counts.
    std::optional<Json> finish();
    qint64 lineNumber() const { return m_lineNumber; }

private:
    LineReader m_lines;
    qint64 m_lineNumber = 0;
};
