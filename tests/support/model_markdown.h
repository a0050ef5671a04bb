#pragma once

#include <QStringList>

class QTextDocument;

// Answers as models write them (Chinese and Japanese explanations with bold terms, tables
// of IOS commands, notes to themselves in HTML comments) and what a reader must see of
// them: the text, and which runs of it are bold.
namespace ModelMarkdown {
// Columns "markdown", "plain" (the view's plain text) and "bold" (its bold runs).
void addRows();
// The document's runs of bold text in reading order, outside a table's header row (bold
// by itself).
QStringList boldRuns(const QTextDocument *document);
} // namespace ModelMarkdown
