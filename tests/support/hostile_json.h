#pragma once

#include <QByteArray>
#include <QTest>

// JSON values a hostile peer or a damaged file can put where an integer is read. Adds
// the columns "value" (the JSON text) and "parses" (false where the text itself must be
// refused: a number no double holds, nesting far past any real record).
namespace HostileJson {

inline QByteArray nested(int depth, const QByteArray &open, const QByteArray &inner, const QByteArray &close)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

inline void addRows()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("parses");
    QTest::newRow("1e309") << QByteArray("1e309") << false;
    QTest::newRow("-1e309") << QByteArray("-1e309") << false;
    QTest::newRow("1e308") << QByteArray("1e308") << true;
    QTest::newRow("20000-deep list") << nested(20000, "[", "", "]") << false;
    QTest::newRow("20000-deep map") << nested(20000, "{\"a\":", "1", "}") << false;
    QTest::newRow("2^64") << QByteArray("18446744073709551616") << true;
    QTest::newRow("below int64") << QByteArray("-9223372036854775809") << true;
    QTest::newRow("3.5") << QByteArray("3.5") << true;
}

} // namespace HostileJson
