#include "platform/sqlcipher/sql_value.h"

#include "core/json_integer.h"

SqlValue SqlValue::blob(QByteArray bytes)
{
    SqlValue v;
    v.m_value = std::move(bytes);
    return v;
}

SqlValue SqlValue::fromJson(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return SqlValue(value.get<bool>());
    case Json::value_t::number_integer:
        return SqlValue(value.get<qint64>());
    case Json::value_t::number_unsigned:
        // Beyond 64 signed bits a number is stored as a real, as SQLite reads such a literal.
        if (const auto n = integerOf(value))
            return SqlValue(*n);
        return SqlValue(value.get<double>());
    case Json::value_t::number_float:
        return SqlValue(value.get<double>());
    case Json::value_t::string:
        return SqlValue(toQString(value.get_ref<const std::string &>()));
    case Json::value_t::binary: {
        const auto &bytes = value.get_binary();
        return blob(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    }
    case Json::value_t::array:
    case Json::value_t::object:
        return SqlValue(QString::fromUtf8(dumpJson(value)));
    }
    return {};
}

Json SqlValue::toJson() const
{
    switch (kind()) {
    case Kind::Null:
        return Json();
    case Kind::Integer:
        return Json(std::get<qint64>(m_value));
    case Kind::Real:
        return Json(std::get<double>(m_value));
    case Kind::Text:
        return ::toJson(std::get<QString>(m_value));
    case Kind::Blob: {
        const QByteArray &b = std::get<QByteArray>(m_value);
        return Json::binary(Json::binary_t::container_type(b.begin(), b.end()));
    }
    }
    return Json();
}
