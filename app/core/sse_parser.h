#pragma once

#include "core/line_reader.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

// One server-sent event. data joins multi-line data with "\n"; id is the last event id
// in force when the event was dispatched.
struct SseEvent {
    QString event = QStringLiteral("message");
    QString data;
    QString id;
};

// Server-sent events as browsers read them: "field: value" lines, a blank line
// dispatches, ":" starts a comment (keep-alives), an event without data is dropped,
// and an unterminated event at the end of the stream is discarded.
class SseParser {
public:
    std::vector<SseEvent> feed(QByteArrayView chunk);
    // For lines already cut (for instance by HttpStream::line).
    std::optional<SseEvent> feedLine(QStringView line);
    void finish();

    QString lastEventId() const { return m_lastId; }
    // The reconnection time the peer asked for, in milliseconds.
    std::optional<int> retry() const { return m_retry; }

private:
    LineReader m_lines;
    QString m_event;
    QString m_data;
    bool m_hasData = false;
    bool m_firstLine = true;
    QString m_lastId;
    std::optional<int> m_retry;
};
