#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// A device's console output kept as lines, as a terminal's scroll-back keeps it: the
// newest lines, each at most a given length. Output arrives in chunks of any size, so
// every step here costs in proportion to the chunk, never to what came before.
namespace ConsoleTranscript {
// Adds text whose line ends are all "\n". A chunk's first piece continues the last line
// unless lineEnded; lineEnded then says whether text ended in a line break.
void append(QStringList &lines, bool &lineEnded, QStringView text, qsizetype maxLines, qsizetype maxLineLength);

// Where a text's line ends left off: after a carriage return, a line feed may still
// come and belong to it; after a line feed, carriage returns may.
enum class LineEnd { None, AfterReturn, AfterFeed };

// The text with every line end as one "\n", as a terminal moves on a line for it: a run
// of carriage returns (with a line feed after it or not), and a line feed (with the
// carriage returns after it), each count once. `state` carries a line end that a chunk
// boundary splits.
QString unifyLineEnds(QStringView text, LineEnd &state);

// The last device prompt in text ("R1(config-if)#", "SW-2>"), or an empty text: per
// line, from the first device name to the line's last '>' or '#'.
QString lastPrompt(QStringView text);
} // namespace ConsoleTranscript
