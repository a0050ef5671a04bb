#pragma once

#include <QTextDocument>

// Markdown as models write it, settled after Qt's import and never inside code:
// - a **…** or __…__ pair that CommonMark's flanking rule left as text (a closing ** after
//   punctuation and before a letter: "**「DR」**負責", "**Note:**This") becomes bold
//   without its markers, and pairs the rule matched across such a one ("**提示：**DR
//   是**非搶佔式**的" bolds "DR 是" too) are matched as written; a __ pair still never
//   opens or closes inside a word (snake_case);
// - in a table cell, "\|" in code shows "|" (GitHub's tables take the backslash away
//   before the cell's code is read) and <br> breaks the line;
// - HTML comments are not shown.
// - a list item after a command block, which Qt's reader leaves formatted as code though
//   it reads its text as text, is a paragraph again.
// Other raw HTML stays text.
namespace MarkdownFixes {
// `source` is the Markdown the document was filled from, with `features`.
void apply(QTextDocument &document, const QString &source, QTextDocument::MarkdownFeatures features);
} // namespace MarkdownFixes
