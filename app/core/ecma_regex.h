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
QRegularExpression compile(const QString &pattern, Flags flags = {});

// The PCRE text compile() builds; for diagnostics.
QString translate(const QString &pattern, Flags flags = {});
} // namespace EcmaRegex
