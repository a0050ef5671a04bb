#pragma once

#include <QTextDocument>

// Markdown as models write it, settled after Qt's import and never inside code:
// - a **…** or __…__ pair that CommonMark's flanking rule left as text (a closing ** after
//   punctuation and before a letter: "**「DR」**負責", "**Note:**This") becomes bold
//   without its markers, and pairs the rule matched across such a one ("**提示：**DR
//   是**非搶佔式**的" bolds "DR 是" too) are matched as written; a __ pair still never
//   opens or closes inside a word (snake_case); a code span inside a pair stays bold
//   (Qt's reader drops its weight);
// - in a table cell, "\|" in code shows "|" (GitHub's tables take the backslash away
//   before the cell's code is read) and <br> breaks the line;
// - HTML comments are not shown where CommonMark has them: inline within one block (its
//   text holding no "--"), or as an HTML block that starts with "<!--", which may span
//   blank lines, to its first "-->"; never inside code nor around it, and an unclosed
//   "<!--" is text;
// - a list item after a command block, which Qt's reader leaves formatted as code though
//   it reads its text as text, is a paragraph again.
// Other raw HTML stays text.
namespace MarkdownFixes {
// `source` is the Markdown the document was filled from, with `features`. Each changed
// block's text is built once.
void apply(QTextDocument &document, const QString &source, QTextDocument::MarkdownFeatures features);
} // namespace MarkdownFixes
