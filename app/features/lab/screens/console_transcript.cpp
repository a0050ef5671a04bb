#include "features/lab/screens/console_transcript.h"

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

void keepTail(QString &line, qsizetype maxLength)
{
    if (line.size() > maxLength)
        line.remove(0, line.size() - maxLength);
}

// The prompt on one line: what "(SW-[0-9]+|R[0-9]+)[^\r\n]*[>#]" finds there. The
// pattern, run over the whole text, reads a long line to its end once for every device
// name on it; this reads it once.
QStringView promptOnLine(QStringView line)
{
    qsizetype mark = line.size() - 1;
    while (mark >= 0 && line[mark] != u'>' && line[mark] != u'#')
        --mark;
    for (qsizetype at = 0; at + 2 <= mark; ++at) {
        const bool router = line[at] == u'R' && isDigit(line[at + 1]);
        const bool sw = at + 4 <= mark && line[at] == u'S' && line[at + 1] == u'W' && line[at + 2] == u'-'
                        && isDigit(line[at + 3]);
        if (router || sw)
            return line.mid(at, mark - at + 1);
    }
    return {};
}

} // namespace

void ConsoleTranscript::append(QStringList &lines, bool &lineEnded, QStringView text, qsizetype maxLines,
                               qsizetype maxLineLength)
{
    if (text.isEmpty())
        return;
    const bool endsLine = text.endsWith(u'\n');
    QStringView body = endsLine ? text.chopped(1) : text;
    bool continues = !lineEnded && !lines.isEmpty();
    // Pieces older than the newest maxLines cannot stay: they are never made.
    qsizetype pieces = body.count(u'\n') + 1;
    if (pieces > maxLines) {
        qsizetype cut = -1;
        for (qsizetype skipped = 0; skipped < pieces - maxLines; ++skipped)
            cut = body.indexOf(u'\n', cut + 1);
        body = body.mid(cut + 1);
        pieces = maxLines;
        lines.clear();
        continues = false;
    }
    qsizetype from = 0;
    for (qsizetype n = 0; n < pieces; ++n) {
        qsizetype to = body.indexOf(u'\n', from);
        if (to < 0)
            to = body.size();
        const QStringView piece = body.mid(from, to - from);
        if (continues) {
            lines.last() += piece;
            continues = false;
        } else {
            lines << piece.right(maxLineLength).toString();
        }
        keepTail(lines.last(), maxLineLength);
        from = to + 1;
    }
    lineEnded = endsLine;
    if (lines.size() > maxLines)
        lines.erase(lines.begin(), lines.end() - maxLines);
}

QString ConsoleTranscript::lastPrompt(QStringView text)
{
    qsizetype end = text.size();
    for (;;) {
        qsizetype start = end;
        while (start > 0 && text[start - 1] != u'\n' && text[start - 1] != u'\r')
            --start;
        const QStringView prompt = promptOnLine(text.mid(start, end - start));
        if (!prompt.isEmpty())
            return prompt.trimmed().toString();
        if (start == 0)
            return {};
        end = start - 1;
    }
}

QString ConsoleTranscript::unifyLineEnds(QStringView text, LineEnd &state)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\r') {
            if (state == LineEnd::None) {
                out += u'\n';
                state = LineEnd::AfterReturn;
            }
        } else if (c == u'\n') {
            if (state != LineEnd::AfterReturn)
                out += u'\n';
            state = LineEnd::AfterFeed;
        } else {
            out += c;
            state = LineEnd::None;
        }
    }
    return out;
}
