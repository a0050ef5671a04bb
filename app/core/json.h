#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Loose values (question maps, rows, JSON bodies). Keeps insertion order and tells
// 3 from 3.0, which the stored data depends on.
using Json = nlohmann::ordered_json;

// UTF-8 that starts with U+FEFF, decoded without dropping it.
QString utf8KeepingLeadingBom(const std::string &s);

// The one pair of conversions between UI text and the UTF-8 inside Json. A leading
// U+FEFF is text like any other (QString::fromUtf8 takes it for a byte-order mark).
inline QString toQString(const std::string &s)
{
    if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return utf8KeepingLeadingBom(s);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
inline std::string toStd(const QString &s) { return s.toStdString(); }

// Json string value from UI text.
inline Json toJson(const QString &s) { return Json(toStd(s)); }
// A list of strings; none gives null.
Json toJson(const QStringList &list);
inline Json toJson(const std::optional<QString> &s) { return s ? toJson(*s) : Json(); }
inline Json toJson(const std::optional<QStringList> &list) { return list ? toJson(*list) : Json(); }

// The text of a value as the app renders it: 2 -> "2", 2.0 -> "2.0", null -> "null",
// strings as they are, lists "[a, b]", maps "{k: v}".
QString textOf(const Json &value);
// Shortest round-trip text of a real, with ".0" on whole numbers ("2.0", "0.1", "1e+21").
QString textOfReal(double value);

// The name of a value's kind in type failures ("int", "double", "String", "bool",
// "List<dynamic>", "Map<String, dynamic>", "Null").
QString jsonTypeName(const Json &value);

// Parse JSON text; malformed text throws FormatError with the parser's reason.
Json parseJson(const QByteArray &text);
inline Json parseJson(const QString &text) { return parseJson(text.toUtf8()); }
// Compact JSON text (the form stored and sent).
QByteArray dumpJson(const Json &value);

// Strict readers: a value of another kind throws TypeFailure; they never supply a
// default for a value that is present with the wrong kind. The opt* forms give
// nullopt for a missing key or null.
namespace JsonRead {
[[noreturn]] void fail(const Json &actual, const char *expected, std::string_view key = {});

QString string(const Json &object, std::string_view key);
std::optional<QString> optString(const Json &object, std::string_view key);
qint64 integer(const Json &object, std::string_view key);
std::optional<qint64> optInteger(const Json &object, std::string_view key);
// Integers and reals both read as a real.
double real(const Json &object, std::string_view key);
std::optional<double> optReal(const Json &object, std::string_view key);
bool boolean(const Json &object, std::string_view key);
std::optional<bool> optBoolean(const Json &object, std::string_view key);
const Json &list(const Json &object, std::string_view key);
const Json *optList(const Json &object, std::string_view key);
const Json &map(const Json &object, std::string_view key);
const Json *optMap(const Json &object, std::string_view key);

// The same rules for a bare value.
QString asString(const Json &value);
qint64 asInteger(const Json &value);
double asReal(const Json &value);
bool asBoolean(const Json &value);
} // namespace JsonRead
