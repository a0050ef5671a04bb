#pragma once

#include <QRegularExpression>
#include <QString>

// Regular expressions handed to the app (from data, peers, settings) are ECMAScript.
// PCRE reads the same text differently in places that matter for device output and
// CJK text: `\s` misses U+3000 and NBSP, `$` also matches before a final "\n", `.`
// eats "\r", `\v` is a class, `[[:alpha:]]` is a POSIX class. compile() translates
// the pattern so the QRegularExpression behaves as the ECMAScript one (non-unicode
// mode, Annex B syntax), with `\d`, `\w` and `\b` ASCII only.
namespace EcmaRegex {
struct Flags {
    bool caseInsensitive = false; // i
    bool multiline = false;       // m: ^ and $ also at line terminators
    bool dotAll = false;          // s: . also matches line terminators
};

// Throws FormatError "Invalid regular expression: /pattern/: reason" on a bad pattern.
// The expression carries a match budget: a pattern that backtracks without end gives
// up after about a million steps (tens of milliseconds) instead of freezing the window.
QRegularExpression compile(const QString &pattern, Flags flags = {});

// The longest pattern taken from outside (lab checks): enough for any real check,
// short enough that compiling it stays quick.
inline constexpr qsizetype MaxOutsidePatternLength = 1000;

// re.match(subject, offset), with one rule for PCRE's errors, which Qt reports as a
// silent "no match": a match that runs out of the JIT's stack (a repeated group such
// as (?:.|\s)*? past some 20 KB) runs again in the interpreter, so the verdict never
// depends on the subject's length; one that spends its budget there counts as no
// match, with a console line.
QRegularExpressionMatch match(const QRegularExpression &re, const QString &subject, qsizetype offset = 0);

// The PCRE text compile() builds; for diagnostics.
QString translate(const QString &pattern, Flags flags = {});
} // namespace EcmaRegex
