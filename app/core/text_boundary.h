#pragma once

#include <QString>
#include <QStringView>

// Where a text may be cut without breaking a character apart: never between the two
// halves of a surrogate pair, and, within a short reach, not inside a grapheme (an
// emoji with its modifiers, a letter with its accents).
namespace TextBoundary {
// The nearest place at or before `at` where text may be cut; `at` itself when it is one.
// Never earlier than the start of the pair or grapheme that `at` falls into.
qsizetype cutBefore(QStringView text, qsizetype at);
// At most the first `count` code units of text, ending on such a place.
QString left(const QString &text, qsizetype count);
// text when it has at most `count` code units, else left(text, count) and "…".
QString elide(const QString &text, qsizetype count);
} // namespace TextBoundary
