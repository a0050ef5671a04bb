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
} // namespace

qsizetype cutBefore(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return std::clamp<qsizetype>(at, 0, text.size());
    const qsizetype from = std::max<qsizetype>(0, at - graphemeReach);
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
