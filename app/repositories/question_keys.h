#pragma once

#include <QString>
#include <QStringList>

// Question keys name a question inside its exam: the decimal id, or in older realtime
// data "q" + id. Listings may hold both forms of one question; these rules keep one.
namespace QuestionKeys {

// The number a key stands for: its ASCII digits in order, leading zeros dropped
// ("q007" -> "7", "0" -> "0"); empty when the key holds no digit. Kept as text so
// that no key overflows.
QString number(const QString &key);

// A strict total order: keys with a number first, by number; then the rest by text
// (UTF-16 code units). Keys with equal numbers fall back to text.
bool less(const QString &a, const QString &b);

// One key per number, the plain form winning over the "q" form, then sorted by less().
// Keys without digits all stay, after the numbered ones.
QStringList dedupeAndOrder(const QStringList &keys);

} // namespace QuestionKeys
