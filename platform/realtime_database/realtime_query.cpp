#include "platform/realtime_database/realtime_query.h"

#include "platform/realtime_database/realtime_path.h"

#include <QUrl>

namespace {
[[noreturn]] void invalidQuery(const QString &reason)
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
        invalidQuery(QStringLiteral("shallow cannot be combined with other query parameters"));
    if (order == Order::None && (start || end || equal))
        invalidQuery(QStringLiteral("orderBy must be defined when startAt, endAt or equalTo is given"));
    if (equal && (start || end))
        invalidQuery(QStringLiteral("equalTo cannot be combined with startAt or endAt"));
    if (first && last)
        invalidQuery(QStringLiteral("limitToFirst and limitToLast cannot be combined"));
    if ((first && *first <= 0) || (last && *last <= 0))
        invalidQuery(QStringLiteral("limits must be positive"));
    if (order == Order::Child) {
        if (childPath.empty())
            invalidQuery(QStringLiteral("orderByChild needs a child path"));
        RealtimePath::parse(std::string_view(childPath));
    }
    for (const auto *b : {&start, &end, &equal}) {
        if (!*b)
            continue;
        const Json &v = (*b)->value;
        if (!(v.is_null() || v.is_boolean() || v.is_number() || v.is_string()))
            invalidQuery(QStringLiteral("query bounds must be null, a boolean, a number or text"));
        if (order == Order::Key) {
            if (!v.is_string())
                invalidQuery(QStringLiteral("with orderByKey, query bounds must be text"));
            if ((*b)->key)
                invalidQuery(QStringLiteral("with orderByKey, query bounds take no key"));
        }
        if ((*b)->key)
            RealtimePath::validateKey(std::string_view(*(*b)->key));
    }
}

RealtimeQuery RealtimeQuery::serverPart() const
{
    RealtimeQuery q = *this;
    bool keyed = false;
    for (auto *b : {&q.start, &q.end, &q.equal}) {
        if (*b && (*b)->key) {
            (*b)->key.reset();
            keyed = true;
        }
    }
    if (keyed) {
        q.first.reset();
        q.last.reset();
    }
    return q;
}

QList<std::pair<QString, QString>> RealtimeQuery::restParameters() const
{
    QList<std::pair<QString, QString>> out;
    const auto json = [](const Json &v) { return QString::fromUtf8(dumpJson(v)); };
    if (shallow)
        out.append({QStringLiteral("shallow"), QStringLiteral("true")});
    switch (order) {
    case Order::None: break;
    case Order::Key: out.append({QStringLiteral("orderBy"), json("$key")}); break;
    case Order::Value: out.append({QStringLiteral("orderBy"), json("$value")}); break;
    case Order::Child: out.append({QStringLiteral("orderBy"), json(childPath)}); break;
    }
    if (order == Order::None && (first || last))
        out.append({QStringLiteral("orderBy"), json("$key")}); // the service wants an order with limits
    if (start)
        out.append({QStringLiteral("startAt"), json(start->value)});
    if (end)
        out.append({QStringLiteral("endAt"), json(end->value)});
    if (equal)
        out.append({QStringLiteral("equalTo"), json(equal->value)});
    if (first)
        out.append({QStringLiteral("limitToFirst"), QString::number(*first)});
    if (last)
        out.append({QStringLiteral("limitToLast"), QString::number(*last)});
    return out;
}

RealtimeQuery RealtimeQuery::fromRestParameters(const QUrlQuery &query)
{
    RealtimeQuery q;
    const auto value = [&](const char *name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    const auto has = [&](const char *name) { return query.hasQueryItem(QString::fromLatin1(name)); };
    const auto json = [&](const char *name) {
        try {
            return parseJson(value(name));
        } catch (const FormatError &) {
            invalidQuery(QStringLiteral("%1 must be JSON").arg(QString::fromLatin1(name)));
        }
    };
    const auto limit = [&](const char *name) {
        bool ok = false;
        const int n = value(name).toInt(&ok);
        if (!ok)
            invalidQuery(QStringLiteral("%1 must be a number").arg(QString::fromLatin1(name)));
        return n;
    };
    if (has("shallow"))
        q.shallow = value("shallow") == QLatin1String("true");
    if (has("orderBy")) {
        const Json by = json("orderBy");
        if (!by.is_string())
            invalidQuery(QStringLiteral("orderBy must be a JSON string"));
        const auto &name = by.get_ref<const std::string &>();
        if (name == "$key")
            q.order = Order::Key;
        else if (name == "$value")
            q.order = Order::Value;
        else if (name == "$priority")
            invalidQuery(QStringLiteral("orderBy \"$priority\" is not supported"));
        else
            q.orderByChild(QString::fromStdString(name));
    }
    if (has("startAt"))
        q.start = Bound{json("startAt"), std::nullopt};
    if (has("endAt"))
        q.end = Bound{json("endAt"), std::nullopt};
    if (has("equalTo"))
        q.equal = Bound{json("equalTo"), std::nullopt};
    if (has("limitToFirst"))
        q.first = limit("limitToFirst");
    if (has("limitToLast"))
        q.last = limit("limitToLast");
    q.validate();
    return q;
}

QString RealtimeQuery::encodeParameters(const QList<std::pair<QString, QString>> &parameters)
{
    QString out;
    for (const auto &[name, value] : parameters) {
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
               QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    return out;
}
