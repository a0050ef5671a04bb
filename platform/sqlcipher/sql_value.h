#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// One bound parameter: null, 64-bit integer, real, text or blob. Text and blob are
// kept apart on purpose: a QByteArray is only ever bound as a blob, through blob().
class SqlValue {
public:
    using Storage = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;
    enum class Kind { Null, Integer, Real, Text, Blob };

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    SqlValue(I value) : m_value(qint64(value))
    {
    }
    // Exactly bool: pointers must not slip in through the bool conversion.
    template <typename B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
    SqlValue(B value) : m_value(qint64(value ? 1 : 0))
    {
    }
    SqlValue(double value) : m_value(value) {}
    SqlValue(const QString &text) : m_value(text) {}
    SqlValue(QString &&text) : m_value(std::move(text)) {}
    SqlValue(const char *utf8) : m_value(QString::fromUtf8(utf8)) {}
    template <typename T>
    SqlValue(const std::optional<T> &value)
    {
        if (value)
            *this = SqlValue(*value);
    }

    static SqlValue blob(QByteArray bytes);
    // Strings as text, numbers as numbers, booleans as 1/0, null as null, binary as a
    // blob; lists and maps as their compact JSON text.
    static SqlValue fromJson(const Json &value);

    Kind kind() const { return Kind(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    const Storage &storage() const { return m_value; }
    // Integer, real, string or null; a blob becomes Json binary.
    Json toJson() const;

private:
    Storage m_value = nullptr;
};

using SqlParams = std::vector<SqlValue>;
