#include "core/ecma_regex.h"

#include "core/console.h"
#include "core/errors.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;

// ECMAScript WhiteSpace and LineTerminator: the members of \s.
const QString kSpaceSet = QStringLiteral(
    "\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}");
const QString kLineTerminators = QStringLiteral("\\x{a}\\x{d}\\x{2028}\\x{2029}");
// The same members as ranges, to work out which of them a class already holds.
constexpr std::pair<char32_t, char32_t> kSpaceRanges[] = {
    {0x9, 0xd}, {0x20, 0x20}, {0xa0, 0xa0}, {0x1680, 0x1680}, {0x2000, 0x200a}, {0x2028, 0x2029},
    {0x202f, 0x202f}, {0x205f, 0x205f}, {0x3000, 0x3000}, {0xfeff, 0xfeff}};
// Every character, as one item: a repeated item runs without a backtracking frame per
// character, where a repeated group exhausts the JIT stack on long subjects. (A class
// of the whole range would make a case-insensitive compile walk every code point.)
const QString kAnyCharacter = QStringLiteral("\\p{Any}");
// PCRE's own settings, put in front of the translated pattern.
const QString kMatchBudget = QStringLiteral("(*LIMIT_MATCH=1000000)");
const QString kNoJit = QStringLiteral("(*NO_JIT)");

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isOctal(char32_t c) { return c >= '0' && c <= '7'; }
bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hexValue(char32_t c)
{
    if (isDigit(c))
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

QString hexEscape(char32_t c) { return QStringLiteral("\\x{%1}").arg(uint(c), 0, 16); }

std::vector<char32_t> codePoints(const QString &s)
{
    std::vector<char32_t> out;
    out.reserve(size_t(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, s.at(i + 1)));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

// One item of a character class: a code point or one of \d \D \w \W \s \S.
struct ClassAtom {
    char32_t codePoint = 0;
    char32_t classEscape = 0;
};

class Translator {
public:
    Translator(const QString &pattern, EcmaRegex::Flags flags) : m_src(codePoints(pattern)), m_flags(flags) {}

    QString run()
    {
        scanGroups();
        while (!atEnd())
            term();
        if (!m_groups.empty())
            fail(QStringLiteral("Unterminated group"));
        return m_out;
    }

private:
    enum class Group { Capture, NonCapture, Lookahead, Lookbehind };

    [[noreturn]] static void fail(const QString &reason) { throw FormatError(reason); }

    bool atEnd() const { return m_pos >= m_src.size(); }
    char32_t peek(size_t ahead = 0) const
    {
        return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : kEnd;
    }
    char32_t take() { return m_src[m_pos++]; }

    // Capture count and named groups decide what \N and \k mean.
    void scanGroups()
    {
        bool inClass = false;
        for (size_t i = 0; i < m_src.size(); ++i) {
            const char32_t c = m_src[i];
            auto at = [&](size_t k) { return i + k < m_src.size() ? m_src[i + k] : kEnd; };
            if (c == '\\') {
                ++i;
            } else if (inClass) {
                inClass = c != ']';
            } else if (c == '[') {
                inClass = true;
            } else if (c == '(') {
                if (at(1) != '?') {
                    ++m_captureCount;
                } else if (at(2) == '<' && at(3) != '=' && at(3) != '!') {
                    ++m_captureCount;
                    m_namedGroups = true;
                }
            }
        }
    }

    void term()
    {
        const char32_t c = take();
        switch (c) {
        case '\\':
            atomEscape();
            break;
        case '[':
            characterClass();
            break;
        case '(':
            openGroup();
            break;
        case ')':
            closeGroup();
            break;
        case '|':
            m_out += QLatin1Char('|');
            m_canRepeat = false;
            break;
        case '^':
            m_out += m_flags.multiline ? QStringLiteral("(?<![^") + kLineTerminators + QStringLiteral("])")
                                       : QStringLiteral("^");
            m_canRepeat = false;
            break;
        case '$':
            // PCRE's $ also matches before a final "\n"; ECMAScript's only at the end.
            m_out += m_flags.multiline ? QStringLiteral("(?![^") + kLineTerminators + QStringLiteral("])")
                                       : QStringLiteral("\\z");
            m_canRepeat = false;
            break;
        case '.':
            m_out += m_flags.dotAll ? kAnyCharacter : QStringLiteral("[^") + kLineTerminators + QLatin1Char(']');
            m_canRepeat = true;
            break;
        case '*':
        case '+':
        case '?':
            quantifier(QString(QChar(char16_t(c))));
            break;
        case '{':
            if (!bracedQuantifier())
                literal(c);
            break;
        default:
            literal(c);
        }
    }

    void quantifier(const QString &text)
    {
        // Also rejects PCRE's possessive forms (a++) and verbs ((*CR)).
        if (!m_canRepeat)
            fail(QStringLiteral("Nothing to repeat"));
        m_out += text;
        if (peek() == '?') {
            take();
            m_out += QLatin1Char('?');
        }
        m_canRepeat = false;
    }

    // {n}, {n,} or {n,m}; anything else leaves '{' a literal.
    bool bracedQuantifier()
    {
        size_t i = m_pos;
        auto number = [&](quint64 &value) {
            const size_t start = i;
            value = 0;
            while (i < m_src.size() && isDigit(m_src[i])) {
                value = std::min<quint64>(value * 10 + (m_src[i] - '0'), quint64(1) << 40);
                ++i;
            }
            return i > start;
        };
        quint64 min = 0, max = 0;
        if (!number(min))
            return false;
        bool bounded = true;
        max = min;
        if (i < m_src.size() && m_src[i] == ',') {
            ++i;
            bounded = number(max);
        }
        if (i >= m_src.size() || m_src[i] != '}')
            return false;
        if (bounded && max < min)
            fail(QStringLiteral("numbers out of order in {} quantifier"));
        QString text;
        for (size_t k = m_pos - 1; k <= i; ++k)
            text += QChar(char16_t(m_src[k]));
        m_pos = i + 1;
        quantifier(text);
        return true;
    }

    void openGroup()
    {
        if (peek() != '?') {
            m_out += QLatin1Char('(');
            m_groups.push_back(Group::Capture);
        } else {
            take();
            const char32_t kind = atEnd() ? kEnd : take();
            if (kind == ':') {
                m_out += QStringLiteral("(?:");
                m_groups.push_back(Group::NonCapture);
            } else if (kind == '=' || kind == '!') {
                m_out += QStringLiteral("(?") + QChar(char16_t(kind));
                m_groups.push_back(Group::Lookahead);
            } else if (kind == '<' && (peek() == '=' || peek() == '!')) {
                m_out += QStringLiteral("(?<") + QChar(char16_t(take()));
                m_groups.push_back(Group::Lookbehind);
            } else if (kind == '<') {
                m_out += QStringLiteral("(?<") + groupName() + QLatin1Char('>');
                m_groups.push_back(Group::Capture);
            } else {
                // Inline flags, atomic groups, comments and the like are PCRE only.
                fail(QStringLiteral("Invalid group"));
            }
        }
        m_canRepeat = false;
    }

    // The name after "(?<" or "\k<", up to and without '>'.
    QString groupName()
    {
        QString name;
        while (!atEnd() && peek() != '>') {
            const char32_t c = take();
            if (!(isAsciiLetter(c) || isDigit(c) || c == '_' || c == '$' || c > 0x7f))
                fail(QStringLiteral("Invalid capture group name"));
            name += QString::fromUcs4(&c, 1);
        }
        if (atEnd() || name.isEmpty())
            fail(QStringLiteral("Invalid capture group name"));
        take();
        return name;
    }

    void closeGroup()
    {
        if (m_groups.empty())
            fail(QStringLiteral("Unmatched ')'"));
        const Group g = m_groups.back();
        m_groups.pop_back();
        m_out += QLatin1Char(')');
        // Lookaheads stay quantifiable in the web-compatible grammar; lookbehinds do not.
        m_canRepeat = g != Group::Lookbehind;
    }

    void literal(char32_t c)
    {
        m_out += literalText(c);
        m_canRepeat = true;
    }

    static QString literalText(char32_t c)
    {
        if (isAsciiLetter(c) || isDigit(c))
            return QChar(char16_t(c));
        if (c > 0x20 && c < 0x7f)
            return QStringLiteral("\\") + QChar(char16_t(c));
        return hexEscape(c);
    }

    // \xHH; without two hex digits the escape is a plain 'x'.
    char32_t hexByteEscape()
    {
        const int hi = hexValue(peek()), lo = hexValue(peek(1));
        if (hi < 0 || lo < 0)
            return 'x';
        m_pos += 2;
        return char32_t(hi * 16 + lo);
    }

    // \uXXXX, joining a surrogate pair written as two escapes; without four hex
    // digits the escape is a plain 'u'.
    char32_t unicodeEscape()
    {
        auto four = [&](size_t at) -> int {
            int v = 0;
            for (size_t k = 0; k < 4; ++k) {
                const int h = hexValue(peek(at + k));
                if (h < 0)
                    return -1;
                v = v * 16 + h;
            }
            return v;
        };
        const int unit = four(0);
        if (unit < 0)
            return 'u';
        m_pos += 4;
        if (QChar::isHighSurrogate(char32_t(unit)) && peek() == '\\' && peek(1) == 'u') {
            const int low = four(2);
            if (low >= 0 && QChar::isLowSurrogate(char32_t(low))) {
                m_pos += 6;
                return QChar::surrogateToUcs4(char16_t(unit), char16_t(low));
            }
        }
        return char32_t(unit);
    }

    // Legacy octal escape; the first digit is already taken.
    char32_t octalEscape(char32_t first)
    {
        char32_t v = first - '0';
        if (isOctal(peek())) {
            v = v * 8 + (take() - '0');
            if (first <= '3' && isOctal(peek()))
                v = v * 8 + (take() - '0');
        }
        return v;
    }

    void atomEscape()
    {
        if (atEnd())
            fail(QStringLiteral("\\ at end of pattern"));
        const char32_t c = take();
        switch (c) {
        case 'b':
        case 'B':
            m_out += QStringLiteral("\\") + QChar(char16_t(c));
            m_canRepeat = false;
            return;
        case 'd':
        case 'D':
        case 'w':
        case 'W':
            m_out += QStringLiteral("\\") + QChar(char16_t(c));
            m_canRepeat = true;
            return;
        case 's':
            m_out += QLatin1Char('[') + kSpaceSet + QLatin1Char(']');
            m_canRepeat = true;
            return;
        case 'S':
            m_out += QStringLiteral("[^") + kSpaceSet + QLatin1Char(']');
            m_canRepeat = true;
            return;
        case 'k':
            if (m_namedGroups) {
                if (atEnd() || take() != '<')
                    fail(QStringLiteral("Invalid named reference"));
                const QString name = groupName();
                // A group that has not taken part matches the empty text, as in ECMAScript.
                m_out += QStringLiteral("(?(<%1>)\\k<%1>)").arg(name);
                m_canRepeat = true;
                return;
            }
            literal('k');
            return;
        case 'c':
            if (isAsciiLetter(peek())) {
                literal(take() % 32);
            } else {
                literal('\\');
                literal('c');
            }
            return;
        default:
            break;
        }
        if (c >= '1' && c <= '9') {
            const size_t start = m_pos;
            quint64 n = c - '0';
            while (isDigit(peek()) && n < 100000)
                n = n * 10 + (take() - '0');
            if (n <= quint64(m_captureCount)) {
                m_out += QStringLiteral("(?(%1)\\g{%1})").arg(n);
                m_canRepeat = true;
                return;
            }
            m_pos = start;
            literal(c >= '8' ? c : octalEscape(c));
            return;
        }
        literal(characterEscape(c));
    }

    // Escapes that stand for one character, shared by atoms and class items.
    char32_t characterEscape(char32_t c)
    {
        switch (c) {
        case 'f': return 0x0c;
        case 'n': return 0x0a;
        case 'r': return 0x0d;
        case 't': return 0x09;
        case 'v': return 0x0b;
        case 'x': return hexByteEscape();
        case 'u': return unicodeEscape();
        default: break;
        }
        if (isOctal(c))
            return octalEscape(c);
        return c; // identity escape
    }

    ClassAtom classAtom()
    {
        const char32_t c = take();
        if (c != '\\')
            return {c, 0};
        if (atEnd())
            fail(QStringLiteral("\\ at end of pattern"));
        const char32_t e = take();
        switch (e) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
        case 's':
        case 'S':
            return {0, e};
        case 'b':
            return {0x08, 0};
        case 'c':
            if (isAsciiLetter(peek()) || isDigit(peek()) || peek() == '_')
                return {take() % 32, 0};
            --m_pos; // a lone backslash; 'c' is the next item
            return {'\\', 0};
        default:
            return {characterEscape(e), 0};
        }
    }

    void characterClass()
    {
        const bool negated = peek() == '^';
        if (negated)
            take();
        QString body;
        bool nonSpace = false;
        // What the class holds of the ECMAScript spaces, for a class that also holds \S.
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool allSpaces = false;
        auto add = [&](const ClassAtom &a) {
            switch (a.classEscape) {
            case 0:
                body += hexEscape(a.codePoint);
                ranges.emplace_back(a.codePoint, a.codePoint);
                break;
            case 's':
                body += kSpaceSet;
                allSpaces = true;
                break;
            case 'S': nonSpace = true; break;
            default:
                body += QStringLiteral("\\") + QChar(char16_t(a.classEscape));
                // \D and \W hold every space; \d and \w none.
                allSpaces = allSpaces || a.classEscape == 'D' || a.classEscape == 'W';
            }
        };
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("Unterminated character class"));
            if (peek() == ']') {
                take();
                break;
            }
            const ClassAtom a = classAtom();
            if (peek() == '-' && peek(1) != ']' && peek(1) != kEnd) {
                take();
                const ClassAtom b = classAtom();
                if (a.classEscape || b.classEscape) {
                    add(a);
                    add({'-', 0});
                    add(b);
                } else if (a.codePoint > b.codePoint) {
                    fail(QStringLiteral("Range out of order in character class"));
                } else {
                    body += hexEscape(a.codePoint) + QLatin1Char('-') + hexEscape(b.codePoint);
                    ranges.emplace_back(a.codePoint, b.codePoint);
                }
            } else {
                add(a);
            }
        }
        m_canRepeat = true;
        if (nonSpace) {
            // PCRE's \S is not ECMAScript's, and a class cannot subtract; but a class with
            // \S holds everything except the spaces it lacks, so name those instead.
            QString missing;
            for (const auto &[from, to] : kSpaceRanges)
                for (char32_t c = from; c <= to; ++c) {
                    const bool held = allSpaces || std::any_of(ranges.begin(), ranges.end(), [c](const auto &r) {
                                          return r.first <= c && c <= r.second;
                                      });
                    if (!held)
                        missing += hexEscape(c);
                }
            if (missing.isEmpty())
                m_out += negated ? QStringLiteral("(?!)") : kAnyCharacter;
            else
                m_out += (negated ? QStringLiteral("[") : QStringLiteral("[^")) + missing + QLatin1Char(']');
        } else if (body.isEmpty()) {
            m_out += negated ? kAnyCharacter : QStringLiteral("(?!)");
        } else {
            m_out += (negated ? QStringLiteral("[^") : QStringLiteral("[")) + body + QLatin1Char(']');
        }
    }

    std::vector<char32_t> m_src;
    EcmaRegex::Flags m_flags;
    size_t m_pos = 0;
    QString m_out;
    std::vector<Group> m_groups;
    int m_captureCount = 0;
    bool m_namedGroups = false;
    bool m_canRepeat = false;
};

QString invalid(const QString &pattern, const QString &reason)
{
    return QStringLiteral("Invalid regular expression: /%1/: %2").arg(pattern, reason);
}

} // namespace

QString EcmaRegex::translate(const QString &pattern, Flags flags)
{
    try {
        return Translator(pattern, flags).run();
    } catch (const FormatError &e) {
        throw FormatError(invalid(pattern, e.message()));
    }
}

QRegularExpression EcmaRegex::compile(const QString &pattern, Flags flags)
{
    // ^, $ and . are spelt out by translate(), so PCRE's multiline and dot-all stay off.
    QRegularExpression re(kMatchBudget + translate(pattern, flags), flags.caseInsensitive
                                                         ? QRegularExpression::CaseInsensitiveOption
                                                         : QRegularExpression::NoPatternOption);
    if (!re.isValid())
        throw FormatError(invalid(pattern, re.errorString()));
    return re;
}

QRegularExpressionMatch EcmaRegex::match(const QRegularExpression &re, const QString &subject, qsizetype offset)
{
    QRegularExpressionMatch m = re.match(subject, offset);
    if (m.isValid())
        return m;
    // PCRE stopped with an error. The interpreter keeps its backtracking frames on the
    // heap, so only the budget can stop it.
    const QRegularExpression interpreted(kNoJit + re.pattern(), re.patternOptions());
    m = interpreted.match(subject, offset);
    if (!m.isValid()) {
        QString shown = re.pattern();
        if (shown.startsWith(kMatchBudget))
            shown.remove(0, kMatchBudget.size());
        Console::print(QStringLiteral("⚠️ [EcmaRegex] Match budget spent on %1 characters; counted as no match: /%2/")
                           .arg(subject.size() - offset)
                           .arg(shown.left(200)));
    }
    return m;
}
