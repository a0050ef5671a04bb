#include "core/text_boundary.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace TextBoundary {

namespace {
// How far a grapheme is looked for on either side: any longer cluster is only kept from
// being cut inside a surrogate pair.
constexpr qsizetype graphemeReach = 32;

qsizetype outsidePair(QStringView text, qsizetype at)
{
    if (at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate())
        return at - 1;
    return at;
}

// A regional indicator (half of a flag) starts at `at`: two code units each.
bool regionalIndicatorAt(QStringView text, qsizetype at)
{
    if (at < 0 || at + 1 >= text.size() || !text.at(at).isHighSurrogate() || !text.at(at + 1).isLowSurrogate())
        return false;
    const char32_t code = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
    return code >= 0x1F1E6 && code <= 0x1F1FF;
}

// Where the piece looked at may start: on a whole character, and inside a run of flags on
// a flag's first half. Indicators pair from the start of their run, however far back
// that is, so the run is walked to its start.
qsizetype pieceStart(QStringView text, qsizetype at)
{
    const qsizetype from = outsidePair(text, at);
    if (!regionalIndicatorAt(text, from))
        return from;
    qsizetype run = from;
    while (regionalIndicatorAt(text, run - 2))
        run -= 2;
    return (from - run) % 4 == 0 ? from : from - 2;
}
} // namespace

qsizetype cutBefore(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return std::clamp<qsizetype>(at, 0, text.size());
    const qsizetype from = pieceStart(text, std::max<qsizetype>(0, at - graphemeReach));
    const qsizetype to = std::min(text.size(), at + graphemeReach);
    const QStringView around = text.sliced(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, around.data(), around.size());
    finder.setPosition(at - from);
    if (finder.isAtBoundary())
        return at;
    const qsizetype before = finder.toPreviousBoundary();
    // The start of the piece looked at is only a boundary when it is the text's start.
    if (before > 0 || (before == 0 && from == 0))
        return from + before;
    return outsidePair(text, at);
}

QString left(const QString &text, qsizetype count)
{
    if (count >= text.size())
        return text;
    return text.left(cutBefore(text, std::max<qsizetype>(count, 0)));
}

QString elide(const QString &text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    return left(text, count) + QChar(0x2026);
}

} // namespace TextBoundary
