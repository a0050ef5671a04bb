#include "core/ecma_regex.h"
#include "core/errors.h"
#include "support/test_main.h"

#include <QTest>

namespace {

EcmaRegex::Flags flagsOf(const QString &text)
{
    return {text.contains(QLatin1Char('i')), text.contains(QLatin1Char('m')), text.contains(QLatin1Char('s'))};
}

// "show ip interface brief" as a router prints it over a terminal line.
const QString kBrief = QStringLiteral(
    "Interface              IP-Address      OK? Method Status                Protocol\r\n"
    "GigabitEthernet0/0     192.168.1.1     YES manual up                    up      \r\n"
    "GigabitEthernet0/1     unassigned      YES unset  administratively down down    \r\n"
    "Loopback0              10.0.0.1        YES manual up                    up\r\n"
    "R1#");

} // namespace

class EcmaRegexTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // expected: the first match's text; a null text means no match.
    void matches_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        auto row = [](const char *name, const char *pattern, const char *flags, const QString &subject,
                      const QString &expected) {
            QTest::newRow(name) << QString::fromUtf8(pattern) << QString::fromLatin1(flags) << subject << expected;
        };
        const QString none;

        // \s is ECMAScript white space and line terminators
        row("\\s ideographic space", R"(a\sb)", "", QStringLiteral("a\u3000b"), QStringLiteral("a\u3000b"));
        row("\\s nbsp", R"(a\sb)", "", QStringLiteral("a\u00a0b"), QStringLiteral("a\u00a0b"));
        row("\\s bom", R"(^\s$)", "", QStringLiteral("\ufeff"), QStringLiteral("\ufeff"));
        row("\\s line separator", R"(^\s$)", "", QStringLiteral("\u2028"), QStringLiteral("\u2028"));
        row("\\s paragraph separator", R"(^\s$)", "", QStringLiteral("\u2029"), QStringLiteral("\u2029"));
        row("\\s vertical tab", R"(^\s$)", "", QStringLiteral("\v"), QStringLiteral("\v"));
        row("\\s ogham space", R"(^\s$)", "", QStringLiteral("\u1680"), QStringLiteral("\u1680"));
        row("\\s not next line", R"(^\s$)", "", QStringLiteral("\u0085"), none);
        row("\\s not zero width", R"(^\s$)", "", QStringLiteral("\u200b"), none);
        row("\\s+ mixed run", R"(\s+)", "", QStringLiteral("x \u3000\t\u00a0y"), QStringLiteral(" \u3000\t\u00a0"));
        row("\\S skips ideographic space", R"(\S+)", "", QStringLiteral("\u3000\u65e5\u672c\u3000"),
            QStringLiteral("\u65e5\u672c"));
        row("\\S not nbsp", R"(^\S$)", "", QStringLiteral("\u00a0"), none);
        // \s and \S inside classes
        row("[\\s\\d] space", R"([\s\d]+)", "", QStringLiteral("a\u30001 2b"), QStringLiteral("\u30001 2"));
        row("[\\s\\d] not letter", R"(^[\s\d]$)", "", QStringLiteral("a"), none);
        row("[^\\s] not nbsp", R"(^[^\s]$)", "", QStringLiteral("\u00a0"), none);
        row("[^\\s] letter", R"([^\s]+)", "", QStringLiteral("\u3000ab "), QStringLiteral("ab"));
        row("[\\S] letter", R"([\S]+)", "", QStringLiteral("\u3000ab\u3000"), QStringLiteral("ab"));
        row("[\\Sx] not space", R"(^[\Sx]$)", "", QStringLiteral("\u3000"), none);
        row("[^\\S] space", R"(^[^\S]$)", "", QStringLiteral("\u3000"), QStringLiteral("\u3000"));
        row("[^\\S] not letter", R"(^[^\S]$)", "", QStringLiteral("x"), none);
        row("[^\\S\\n] blank", R"([^\S\n]+)", "", QStringLiteral("a \t\nb"), QStringLiteral(" \t"));
        row("[^\\S\\n] not newline", R"(^[^\S\n]$)", "", QStringLiteral("\n"), none);
        row("[\\s\\S] anything", R"(a[\s\S]b)", "", QStringLiteral("a\nb"), QStringLiteral("a\nb"));
        row("[^] anything", R"(a[^]b)", "", QStringLiteral("a\rb"), QStringLiteral("a\rb"));
        row("[] nothing", R"(a[]b)", "", QStringLiteral("ab"), none);
        // escaped backslashes are not escapes of the next letter
        row("\\\\s literal", R"(\\s)", "", QStringLiteral("a\\s"), QStringLiteral("\\s"));
        row("\\\\s not space", R"(^\\s$)", "", QStringLiteral(" "), none);
        row("\\\\\\s", R"(\\\s)", "", QStringLiteral("\\\u3000"), QStringLiteral("\\\u3000"));
        row("[\\\\s] backslash or s", R"(^[\\s]+$)", "", QStringLiteral("s\\s"), QStringLiteral("s\\s"));
        row("[\\\\s] no space", R"(^[\\s]$)", "", QStringLiteral(" "), none);
        row("[\\]] bracket", R"([\]]+)", "", QStringLiteral("a]]"), QStringLiteral("]]"));
        row("posix look-alike", R"([[:alpha:]]+)", "", QStringLiteral("x:]"), QStringLiteral(":]"));
        row("posix look-alike no letter", R"([[:alpha:]])", "", QStringLiteral("b"), none);
        // \u and \x escapes
        row("\\u hiragana", R"(\u3042)", "", QStringLiteral("x\u3042"), QStringLiteral("\u3042"));
        row("\\u range", R"([\u3040-\u309f]+)", "", QStringLiteral("\u65e5\u3072\u3089\u304c\u306a"),
            QStringLiteral("\u3072\u3089\u304c\u306a"));
        row("\\u surrogate pair", R"(\uD83D\uDE00)", "", QStringLiteral("a\U0001F600"), QStringLiteral("\U0001F600"));
        row("\\u without hex is u", R"(\u12)", "", QStringLiteral("u12"), QStringLiteral("u12"));
        row("\\u braces are not code points", R"(^\u{41}$)", "", QStringLiteral("A"), none);
        row("\\x hex", R"(\x41\x62)", "", QStringLiteral("zAb"), QStringLiteral("Ab"));
        row("\\x one digit is x", R"(\x4)", "", QStringLiteral("x4"), QStringLiteral("x4"));
        // $ and ^
        row("$ not before final newline", R"(up$)", "", QStringLiteral("up\n"), none);
        row("$ at the end", R"(up$)", "", QStringLiteral("down up"), QStringLiteral("up"));
        row("$ not before CR", R"(up$)", "", QStringLiteral("up\r"), none);
        row("$m before CR LF", R"(up$)", "m", QStringLiteral("up\r\nx"), QStringLiteral("up"));
        row("$m before line separator", R"(up$)", "m", QStringLiteral("up\u2028x"), QStringLiteral("up"));
        row("$m not mid line", R"(u$)", "m", QStringLiteral("up\r\n"), none);
        row("^ only at the start", R"(^b)", "", QStringLiteral("a\nb"), none);
        row("^m after LF", R"(^b)", "m", QStringLiteral("a\nb"), QStringLiteral("b"));
        row("^m after CR", R"(^b)", "m", QStringLiteral("a\rb"), QStringLiteral("b"));
        row("^m not mid line", R"(^b)", "m", QStringLiteral("ab"), none);
        row("\\$ literal", R"(\$5)", "", QStringLiteral("cost $5"), QStringLiteral("$5"));
        row("[$^] literal", R"([$^]+)", "", QStringLiteral("a^$"), QStringLiteral("^$"));
        // .
        row(". not CR", R"(a.b)", "", QStringLiteral("a\rb"), none);
        row(". not LF", R"(a.b)", "", QStringLiteral("a\nb"), none);
        row(". not line separator", R"(a.b)", "", QStringLiteral("a\u2028b"), none);
        row(". not paragraph separator", R"(a.b)", "", QStringLiteral("a\u2029b"), none);
        row(". tab", R"(a.b)", "", QStringLiteral("a\tb"), QStringLiteral("a\tb"));
        row(". astral", R"(^.$)", "", QStringLiteral("\U0001F600"), QStringLiteral("\U0001F600"));
        row(".s CR", R"(a.b)", "s", QStringLiteral("a\rb"), QStringLiteral("a\rb"));
        row(".s LF", R"(a.b)", "s", QStringLiteral("a\nb"), QStringLiteral("a\nb"));
        row(".* stops at CR", R"(^.*)", "", QStringLiteral("line1\r\nline2"), QStringLiteral("line1"));
        row("[.] literal", R"([.])", "", QStringLiteral("ab.c"), QStringLiteral("."));
        // ASCII classes
        row("\\d ascii", R"(\d+)", "", QStringLiteral("x42y"), QStringLiteral("42"));
        row("\\d not arabic-indic", R"(\d)", "", QStringLiteral("\u0663"), none);
        row("\\d not fullwidth", R"(\d)", "", QStringLiteral("\uff11"), none);
        row("\\w not accented", R"(\w)", "", QStringLiteral("\u00e9"), none);
        // case
        row("i folds", R"(cisco)", "i", QStringLiteral("CISCO IOS"), QStringLiteral("CISCO"));
        row("no i", R"(cisco)", "", QStringLiteral("CISCO IOS"), none);
        row("i in class", R"([a-f]+)", "i", QStringLiteral("xBEEFy"), QStringLiteral("BEEF"));
        // escapes PCRE reads differently
        row("\\v is a vertical tab only", R"(\v)", "", QStringLiteral("\n"), none);
        row("\\h is h", R"(\h)", "", QStringLiteral("h"), QStringLiteral("h"));
        row("\\a is a", R"(\a)", "", QStringLiteral("a"), QStringLiteral("a"));
        row("\\Q is Q", R"(\Q.)", "", QStringLiteral("Qx"), QStringLiteral("Qx"));
        row("\\p is p", R"(\p{L})", "", QStringLiteral("p{L}"), QStringLiteral("p{L}"));
        row("\\0 nul", R"(a\0)", "", QStringLiteral("a") + QChar(0), QStringLiteral("a") + QChar(0));
        row("\\8 is 8", R"(\8)", "", QStringLiteral("8"), QStringLiteral("8"));
        row("\\cJ control", R"(\cJ)", "", QStringLiteral("\n"), QStringLiteral("\n"));
        row("[\\b] backspace", R"([\b])", "", QStringLiteral("a\bb"), QStringLiteral("\b"));
        row("\\b word edge", R"(\bup\b)", "", QStringLiteral("setup up"), QStringLiteral("up"));
        row("brace literal", R"(a{)", "", QStringLiteral("a{"), QStringLiteral("a{"));
        row("brace quantifier", R"(x{2,3})", "", QStringLiteral("xxxx"), QStringLiteral("xxx"));
        row("lazy quantifier", R"(a+?)", "", QStringLiteral("aaa"), QStringLiteral("a"));
        row("[\\d-z] hyphen literal", R"(^[\d-z]+$)", "", QStringLiteral("1-z"), QStringLiteral("1-z"));
        row("# literal", R"(R1#)", "", QStringLiteral("R1#"), QStringLiteral("R1#"));
        // groups and references
        row("backreference", R"((a)\1)", "", QStringLiteral("xaa"), QStringLiteral("aa"));
        row("unset group matches empty", R"((a)?b\1c)", "", QStringLiteral("bc"), QStringLiteral("bc"));
        row("forward reference", R"(\1(a))", "", QStringLiteral("a"), QStringLiteral("a"));
        row("named reference", R"((?<q>[*_]).*?\k<q>)", "", QStringLiteral("say _hi_ now"), QStringLiteral("_hi_"));
        row("\\k without names", R"(\k)", "", QStringLiteral("k"), QStringLiteral("k"));
        row("lookbehind", R"((?<=\$)\d+)", "", QStringLiteral("$42"), QStringLiteral("42"));
        row("negative lookahead", R"(up(?!\w))", "", QStringLiteral("upx up"), QStringLiteral("up"));
        // device output with CR LF line ends
        row("brief header", R"(^Interface\s+IP-Address\s+OK\?)", "", kBrief,
            QStringLiteral("Interface              IP-Address      OK?"));
        // \s* takes the CR too: $ then holds before the LF, as in any ECMAScript engine.
        row("brief line up up", R"(^GigabitEthernet0/0\s+192\.168\.1\.1\s+YES\s+\w+\s+up\s+up\s*$)", "m", kBrief,
            QStringLiteral("GigabitEthernet0/0     192.168.1.1     YES manual up                    up      \r"));
        row("brief line up up, blanks only", R"(^GigabitEthernet0/0\s+\S+\s+YES\s+\w+\s+up\s+up[ \t]*$)", "m", kBrief,
            QStringLiteral("GigabitEthernet0/0     192.168.1.1     YES manual up                    up      "));
        row("brief line admin down", R"(^(\S+)\s+unassigned\s+YES\s+unset\s+administratively down\s+down)", "m",
            kBrief, QStringLiteral("GigabitEthernet0/1     unassigned      YES unset  administratively down down"));
        row("brief up$ before CR", R"(^Loopback0.*up$)", "m", kBrief,
            QStringLiteral("Loopback0              10.0.0.1        YES manual up                    up"));
        row("brief line needs m", R"(^Loopback0)", "", kBrief, none);
        row("brief prompt at end", R"(\r\n[\w.-]+#$)", "", kBrief, QStringLiteral("\r\nR1#"));
        row("prompt then newline", R"(R1#$)", "", QStringLiteral("R1#\n"), none);
        row("brief .* keeps CR out", R"(Loopback0.*)", "", kBrief,
            QStringLiteral("Loopback0              10.0.0.1        YES manual up                    up"));
        row("brief last line whole", R"(^.+$)", "m", QStringLiteral("up\r\n"), QStringLiteral("up"));
    }
    void matches()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, flags);
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        const QRegularExpression re = EcmaRegex::compile(pattern, flagsOf(flags));
        const QRegularExpressionMatch m = re.match(subject);
        if (expected.isNull()) {
            QVERIFY2(!m.hasMatch(), qPrintable(QStringLiteral("matched \"%1\" via %2").arg(m.captured(0), re.pattern())));
        } else {
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("no match via %1").arg(re.pattern())));
            QCOMPARE(m.captured(0), expected);
        }
    }

    void multilineFindsEveryUpInterface()
    {
        const QRegularExpression re =
            EcmaRegex::compile(QStringLiteral(R"(^(\S+)\s+(\S+)\s+YES\s+\S+\s+up\s+up\s*$)"), {.multiline = true});
        QStringList names;
        auto it = re.globalMatch(kBrief);
        while (it.hasNext())
            names << it.next().captured(1);
        QCOMPARE(names, (QStringList{QStringLiteral("GigabitEthernet0/0"), QStringLiteral("Loopback0")}));
    }

    void invalidPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("reason");
        QTest::newRow("open group") << "(a" << "Unterminated group";
        QTest::newRow("stray paren") << "a)" << "Unmatched ')'";
        QTest::newRow("open class") << "[ab" << "Unterminated character class";
        QTest::newRow("trailing backslash") << "ab\\" << "\\ at end of pattern";
        QTest::newRow("range order") << "[z-a]" << "Range out of order in character class";
        QTest::newRow("double quantifier") << "a**" << "Nothing to repeat";
        QTest::newRow("possessive") << "a++" << "Nothing to repeat";
        QTest::newRow("leading quantifier") << "*a" << "Nothing to repeat";
        QTest::newRow("pcre verb") << "(*CR)a" << "Nothing to repeat";
        QTest::newRow("inline flags") << "(?i)a" << "Invalid group";
        QTest::newRow("atomic group") << "(?>a)" << "Invalid group";
        QTest::newRow("quantifier order") << "a{3,2}" << "numbers out of order in {} quantifier";
        // Left to PCRE: the reason is its own text.
        QTest::newRow("variable lookbehind") << "(?<=a+)b" << "";
        QTest::newRow("duplicate name") << "(?<n>a)(?<n>b)" << "";
    }
    void invalidPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, reason);
        try {
            EcmaRegex::compile(pattern);
            QFAIL("compiled");
        } catch (const FormatError &e) {
            const QString prefix = QStringLiteral("Invalid regular expression: /%1/: ").arg(pattern);
            QVERIFY2(e.message().startsWith(prefix), qPrintable(e.message()));
            if (!reason.isEmpty())
                QCOMPARE(e.message().mid(prefix.size()), reason);
            else
                QVERIFY(e.message().size() > prefix.size());
        }
    }
};

SIMTRIAL_TEST_SUITE(EcmaRegexTest);
#include "ecma_regex_test.moc"
