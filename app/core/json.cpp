#include "core/json.h"

#include "core/json_integer.h"

#include <QStringDecoder>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

// Shortest round-trip digits, laid out the way the stored data prints reals:
// plain notation for 1e-7 < |x| < 1e21, exponent form ("1e+21", "1.5e-7") outside it.
QString formatReal(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (v == 0)
        return std::signbit(v) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    char buf[64];
    const double a = std::fabs(v);
    if (a >= 1e21 || a < 1e-6) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        // to_chars gives "1e+21" / "1.5e-07": drop the exponent's leading zeros.
        auto e = s.find('e');
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        char sign = exp[0];
        std::string digits = exp.substr(1);
        while (digits.size() > 1 && digits[0] == '0')
            digits.erase(0, 1);
        return QString::fromStdString(mant + "e" + sign + digits);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return QString::fromStdString(s);
}

// Deepest nesting of lists and maps parseJson accepts: far above any real record, and
// low enough that a recursive walk of a parsed value never runs out of stack.
constexpr int kMaxJsonDepth = 512;

[[noreturn]] void formatFailure(const QString &reason)
{
    throw FormatError(QStringLiteral("FormatException: ") + reason);
}

// Builds the value from the parser's events. Members are gathered first and put into
// their map once it closes, so a map of many members costs no search per member (the
// ordered map searches all of them on every insert); a repeated key keeps its first
// place and takes the last value, as the library's own parser does. Nesting is capped
// as it opens, before anything deep exists.
class JsonBuilder {
public:
    Json result;

    bool null() { return add(Json()); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string &) { return add(Json(v)); }
    bool string(std::string &v) { return add(Json(std::move(v))); }
    bool binary(Json::binary_t &v) { return add(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(std::string &k)
    {
        m_frames.back().key = std::move(k);
        return true;
    }
    bool end_object()
    {
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        Json object = Json::object();
        auto &members = object.get_ref<Json::object_t &>();
        members.reserve(frame.members.size());
        for (auto &[k, v] : frame.members)
            members.emplace_back(std::move(k), std::move(v));
        return add(std::move(object));
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array()
    {
        Json list = std::move(m_frames.back().list);
        m_frames.pop_back();
        return add(std::move(list));
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        formatFailure(QString::fromUtf8(e.what()));
    }

private:
    // Below this many members a repeated key is found by looking through them.
    static constexpr size_t kIndexFrom = 16;

    struct Frame {
        bool isObject = false;
        Json list;
        std::string key;
        std::vector<std::pair<std::string, Json>> members;
        std::unordered_map<std::string, size_t> index;
    };

    bool open(bool isObject)
    {
        if (m_frames.size() >= size_t(kMaxJsonDepth))
            formatFailure(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
        Frame &frame = m_frames.emplace_back();
        frame.isObject = isObject;
        if (!isObject)
            frame.list = Json::array();
        return true;
    }

    bool add(Json value)
    {
        if (m_frames.empty()) {
            result = std::move(value);
            return true;
        }
        Frame &frame = m_frames.back();
        if (!frame.isObject) {
            frame.list.push_back(std::move(value));
            return true;
        }
        auto &members = frame.members;
        if (members.size() < kIndexFrom) {
            for (auto &[k, v] : members)
                if (k == frame.key) {
                    v = std::move(value);
                    return true;
                }
        } else {
            if (frame.index.empty())
                for (size_t i = 0; i < members.size(); ++i)
                    frame.index.emplace(members[i].first, i);
            const auto [it, added] = frame.index.emplace(frame.key, members.size());
            if (!added) {
                members[it->second].second = std::move(value);
                return true;
            }
        }
        members.emplace_back(std::move(frame.key), std::move(value));
        return true;
    }

    std::vector<Frame> m_frames;
};

} // namespace

QString utf8KeepingLeadingBom(const std::string &s)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(s.data(), qsizetype(s.size())));
}

std::optional<qint64> integerOf(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<qint64>();
    case Json::value_t::number_unsigned: {
        const auto u = value.get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        // Past 2^53 a real no longer tells neighbouring integers apart: the text
        // -9223372036854775809 reads as -2^63, which would pass for an integer.
        constexpr double kExact = 9007199254740992.0;
        if (!std::isfinite(d) || std::trunc(d) != d || d < -kExact || d > kExact)
            return std::nullopt;
        return qint64(d);
    }
    default:
        return std::nullopt;
    }
}

QString textOfReal(double value) { return formatReal(value); }

Json toJson(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &s : list)
        out.push_back(toJson(s));
    return out;
}

QString textOf(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return formatReal(value.get<double>());
    case Json::value_t::string:
        return toQString(value.get_ref<const std::string &>());
    case Json::value_t::array: {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const auto &item : value) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += textOf(item);
        }
        return out + QLatin1Char(']');
    }
    case Json::value_t::object: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (const auto &[k, v] : value.items()) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += toQString(k) + QStringLiteral(": ") + textOf(v);
        }
        return out + QLatin1Char('}');
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return QString();
}

QString jsonTypeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null: return QStringLiteral("Null");
    case Json::value_t::boolean: return QStringLiteral("bool");
    case Json::value_t::number_integer: return QStringLiteral("int");
    // Beyond 64 bits a number reads as a real.
    case Json::value_t::number_unsigned: return integerOf(value) ? QStringLiteral("int") : QStringLiteral("double");
    case Json::value_t::number_float: return QStringLiteral("double");
    case Json::value_t::string: return QStringLiteral("String");
    case Json::value_t::array: return QStringLiteral("List<dynamic>");
    case Json::value_t::object: return QStringLiteral("Map<String, dynamic>");
    default: return QStringLiteral("dynamic");
    }
}

Json parseJson(const QByteArray &text)
{
    JsonBuilder builder;
    try {
        Json::sax_parse(text.constData(), text.constData() + text.size(), &builder);
    } catch (const Json::exception &e) {
        formatFailure(QString::fromUtf8(e.what()));
    }
    return std::move(builder.result);
}

QByteArray dumpJson(const Json &value)
{
    // Invalid UTF-8 from a peer is replaced, never thrown from a writer.
    const std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

namespace JsonRead {

void fail(const Json &actual, const char *expected, std::string_view key)
{
    QString msg = QStringLiteral("type '%1' is not a subtype of type '%2'")
                      .arg(jsonTypeName(actual), QString::fromLatin1(expected));
    if (!key.empty())
        msg += QStringLiteral(" in '%1'").arg(QString::fromUtf8(key.data(), qsizetype(key.size())));
    throw TypeFailure(msg);
}

namespace {
const Json &nullJson()
{
    static const Json n;
    return n;
}
const Json &member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        fail(object, "Map<String, dynamic>");
    auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}
} // namespace

QString asString(const Json &v)
{
    if (!v.is_string())
        fail(v, "String");
    return toQString(v.get_ref<const std::string &>());
}
qint64 asInteger(const Json &v)
{
    if (v.is_number_integer())
        if (const auto n = integerOf(v))
            return *n;
    fail(v, "int");
}
double asReal(const Json &v)
{
    if (v.is_number())
        return v.get<double>();
    fail(v, "num");
}
bool asBoolean(const Json &v)
{
    if (!v.is_boolean())
        fail(v, "bool");
    return v.get<bool>();
}

#define SIMTRIAL_READER(Name, OptName, Type, Expected, Conv)                                        \
    Type Name(const Json &o, std::string_view k)                                                    \
    {                                                                                               \
        const Json &v = member(o, k);                                                               \
        try {                                                                                       \
            return Conv(v);                                                                         \
        } catch (const TypeFailure &) {                                                             \
            fail(v, Expected, k);                                                                   \
        }                                                                                           \
    }                                                                                               \
    std::optional<Type> OptName(const Json &o, std::string_view k)                                  \
    {                                                                                               \
        const Json &v = member(o, k);                                                               \
        if (v.is_null())                                                                            \
            return std::nullopt;                                                                    \
        return Name(o, k);                                                                          \
    }

SIMTRIAL_READER(string, optString, QString, "String", asString)
SIMTRIAL_READER(integer, optInteger, qint64, "int", asInteger)
SIMTRIAL_READER(real, optReal, double, "num", asReal)
SIMTRIAL_READER(boolean, optBoolean, bool, "bool", asBoolean)
#undef SIMTRIAL_READER

const Json &list(const Json &o, std::string_view k)
{
    const Json &v = member(o, k);
    if (!v.is_array())
        fail(v, "List<dynamic>", k);
    return v;
}
const Json *optList(const Json &o, std::string_view k)
{
    const Json &v = member(o, k);
    return v.is_null() ? nullptr : &list(o, k);
}
const Json &map(const Json &o, std::string_view k)
{
    const Json &v = member(o, k);
    if (!v.is_object())
        fail(v, "Map<String, dynamic>", k);
    return v;
}
const Json *optMap(const Json &o, std::string_view k)
{
    const Json &v = member(o, k);
    return v.is_null() ? nullptr : &map(o, k);
}

} // namespace JsonRead
