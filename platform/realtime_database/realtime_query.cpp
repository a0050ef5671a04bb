#include "platform/realtime_database/realtime_query.h"

#include "platform/realtime_database/realtime_path.h"

namespace {
[[noreturn]] void invalid(const QString &reason)
{
    throw RealtimeDatabaseError(RealtimeDatabaseError::Code::InvalidArgument, reason);
}

RealtimeQuery::Bound bound(Json value, const std::optional<QString> &key)
{
    RealtimeQuery::Bound b{std::move(value), std::nullopt};
    if (key)
        b.key = key->toStdString();
    return b;
}
} // namespace

RealtimeQuery RealtimeQuery::shallowRead()
{
    RealtimeQuery q;
    q.shallow = true;
    return q;
}

RealtimeQuery &RealtimeQuery::orderByKey()
{
    order = Order::Key;
    childPath.clear();
    return *this;
}

RealtimeQuery &RealtimeQuery::orderByChild(const QString &path)
{
    order = Order::Child;
    childPath = path.toStdString();
    return *this;
}

RealtimeQuery &RealtimeQuery::orderByValue()
{
    order = Order::Value;
    childPath.clear();
    return *this;
}

RealtimeQuery &RealtimeQuery::startAt(Json value, std::optional<QString> key)
{
    start = bound(std::move(value), key);
    return *this;
}

RealtimeQuery &RealtimeQuery::endAt(Json value, std::optional<QString> key)
{
    end = bound(std::move(value), key);
    return *this;
}

RealtimeQuery &RealtimeQuery::equalTo(Json value, std::optional<QString> key)
{
    equal = bound(std::move(value), key);
    return *this;
}

RealtimeQuery &RealtimeQuery::limitToFirst(int n)
{
    first = n;
    return *this;
}

RealtimeQuery &RealtimeQuery::limitToLast(int n)
{
    last = n;
    return *this;
}

void RealtimeQuery::validate() const
{
    if (shallow && (order != Order::None || hasFilter()))
        invalid(QStringLiteral("shallow cannot be combined with other query parameters"));
    if (order == Order::None && (start || end || equal))
        invalid(QStringLiteral("orderBy must be defined when startAt, endAt or equalTo is given"));
    if (equal && (start || end))
        invalid(QStringLiteral("equalTo cannot be combined with startAt or endAt"));
    if (first && last)
        invalid(QStringLiteral("limitToFirst and limitToLast cannot be combined"));
    if ((first && *first <= 0) || (last && *last <= 0))
        invalid(QStringLiteral("limits must be positive"));
    if (order == Order::Child) {
        if (childPath.empty())
            invalid(QStringLiteral("orderByChild needs a child path"));
        RealtimePath::parse(std::string_view(childPath));
    }
    for (const auto *b : {&start, &end, &equal}) {
        if (!*b)
            continue;
        const Json &v = (*b)->value;
        if (!(v.is_null() || v.is_boolean() || v.is_number() || v.is_string()))
            invalid(QStringLiteral("query bounds must be null, a boolean, a number or text"));
        if (order == Order::Key) {
            if (!v.is_string())
                invalid(QStringLiteral("with orderByKey, query bounds must be text"));
            if ((*b)->key)
                invalid(QStringLiteral("with orderByKey, query bounds take no key"));
        }
        if ((*b)->key)
            RealtimePath::validateKey(std::string_view(*(*b)->key));
    }
}
