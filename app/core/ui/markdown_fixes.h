#pragma once

class QString;
class QTextDocument;

// Markdown as models write it, settled after Qt's import and never inside code:
// - a **…** or __…__ pair that CommonMark's flanking rule left as text (a closing ** after
//   punctuation and before a letter: "**「DR」**負責", "**Note:**This") becomes bold
//   without its markers; a __ pair still never opens or closes inside a word (snake_case);
// - in a table cell, "\|" in code shows "|" (GitHub's tables take the backslash away
//   before the cell's code is read) and <br> breaks the line;
// - HTML comments are not shown.
// Other raw HTML stays text.
namespace MarkdownFixes {
// `source` is the Markdown the document was filled from: where it escapes a marker
// ("\*"), a literal pair may be meant as written, so that marker is left alone.
void apply(QTextDocument &document, const QString &source);
} // namespace MarkdownFixes
