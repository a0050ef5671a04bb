/*
 * Turns typed characters into text to echo and whole commands to submit, keeping the unfinished
 * line in m_buffer between calls. Typing "sh" and then "?" echoes "sh?" plus a line break, submits
 * "sh?" and leaves the buffer empty.
 */
#include "features/lab/screens/local_line_editor.h"

LocalLineEditor::Result LocalLineEditor::input(const QString &text)
{
    Result result;
    for (const QChar ch : text) {
        const char16_t code = ch.unicode();
        if (code == u'\r' || code == u'\n') {
            result.echo += QStringLiteral("\r\n");
            result.submitted << std::exchange(m_buffer, {});
        } else if (code == 3) {
            m_buffer.clear();
            result.submitted << QStringLiteral("^C");
        } else if (code == 8 || code == 127) {
            if (!m_buffer.isEmpty()) {
                m_buffer.chop(1);
                result.echo += QStringLiteral("\b \b");
            }
        } else if (code == 26) {
            m_buffer.clear();
            result.submitted << QStringLiteral("^Z");
        } else if (code == u'\t') {
            // The line goes out with its Tab and without echo, so "sh" plus Tab submits "sh\t" and
            // editing restarts empty.
            result.submitted << std::exchange(m_buffer, {}) + QLatin1Char('\t');
        } else if (code == u'?') {
            m_buffer += ch;
            result.echo += ch;
            result.echo += QStringLiteral("\r\n");
            result.submitted << std::exchange(m_buffer, {});
        } else if (code < 32) {
            continue;
        } else {
            m_buffer += ch;
            result.echo += ch;
        }
    }
    return result;
}
