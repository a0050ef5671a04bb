#include "core/sse_parser.h"

std::vector<SseEvent> SseParser::feed(QByteArrayView chunk)
{
    std::vector<SseEvent> events;
    for (const QString &line : m_lines.feed(chunk)) {
        if (auto event = feedLine(line))
            events.push_back(std::move(*event));
    }
    return events;
}

std::optional<SseEvent> SseParser::feedLine(QStringView line)
{
    if (m_firstLine) {
        m_firstLine = false;
        if (line.startsWith(QChar(0xFEFF)))
            line = line.mid(1);
    }
    if (line.isEmpty()) {
        std::optional<SseEvent> out;
        if (m_hasData) {
            SseEvent event;
            if (!m_event.isEmpty())
                event.event = m_event;
            event.data = m_data;
            event.id = m_lastId;
            out = std::move(event);
        }
        m_event.clear();
        m_data.clear();
        m_hasData = false;
        return out;
    }
    if (line.startsWith(u':'))
        return std::nullopt;

    const qsizetype colon = line.indexOf(u':');
    QStringView field = colon < 0 ? line : line.first(colon);
    QStringView value = colon < 0 ? QStringView() : line.mid(colon + 1);
    if (value.startsWith(u' '))
        value = value.mid(1);

    if (field == u"event") {
        m_event = value.toString();
    } else if (field == u"data") {
        if (m_hasData)
            m_data += u'\n';
        m_data += value;
        m_hasData = true;
    } else if (field == u"id") {
        if (!value.contains(QChar(0)))
            m_lastId = value.toString();
    } else if (field == u"retry") {
        bool ok = !value.isEmpty();
        for (QChar c : value)
            ok = ok && c >= u'0' && c <= u'9';
        if (ok) {
            const qint64 ms = value.toLongLong(&ok);
            if (ok && ms <= std::numeric_limits<int>::max())
                m_retry = int(ms);
        }
    }
    return std::nullopt;
}

void SseParser::finish()
{
    m_lines.reset();
    m_event.clear();
    m_data.clear();
    m_hasData = false;
}
