#pragma once

#include "core/json.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrlQuery>
#include <optional>
#include <string>
#include <utility>

// What a read or a listener asks for besides the path: a shallow key listing, or an
// ordering with range filters and a limit, as the service's queries offer them.
// Built fluently: RealtimeQuery().orderByKey().limitToFirst(10).
struct RealtimeQuery {
    enum class Order { None, Key, Child, Value };
    struct Bound {
        Json value;                     // null, boolean, number or text
        std::optional<std::string> key; // breaks ties among equal values (not with orderByKey)
        bool operator==(const Bound &) const = default;
    };

    bool shallow = false;
    Order order = Order::None;
    std::string childPath; // Order::Child: "a" or "a/b"
    std::optional<Bound> start, end, equal;
    std::optional<int> first, last;

    static RealtimeQuery shallowRead();
    RealtimeQuery &orderByKey();
    RealtimeQuery &orderByChild(const QString &path);
    RealtimeQuery &orderByValue();
    RealtimeQuery &startAt(Json value, std::optional<QString> key = std::nullopt);
    RealtimeQuery &endAt(Json value, std::optional<QString> key = std::nullopt);
    RealtimeQuery &equalTo(Json value, std::optional<QString> key = std::nullopt);
    RealtimeQuery &limitToFirst(int n);
    RealtimeQuery &limitToLast(int n);

    // A plain read of the whole location.
    bool isPlain() const { return !shallow && order == Order::None && !hasFilter(); }
    // A range or a limit: these drop children and make a leaf read as nothing.
    bool hasFilter() const { return start || end || equal || first || last; }
    // Throws RealtimeDatabaseError(InvalidArgument) for combinations the service refuses.
    void validate() const;

    // What the service's REST interface can evaluate itself: it has no tie-breaking
    // keys, so bounds lose their keys and, when one had a key, the limits go too (the
    // caller then applies the whole query to the wider answer).
    RealtimeQuery serverPart() const;
    // REST parameters, unencoded: shallow=true, orderBy="$key" (JSON text), startAt=<JSON>, ...
    QList<std::pair<QString, QString>> restParameters() const;
    // The reverse, for the service's side (the test fake). Other parameters (auth,
    // print) are ignored; bad ones throw RealtimeDatabaseError(InvalidArgument).
    static RealtimeQuery fromRestParameters(const QUrlQuery &query);
    // "name=value&..." with every name and value fully percent-encoded, so JSON text
    // ("$key", "a+b") reaches the service as written.
    static QString encodeParameters(const QList<std::pair<QString, QString>> &parameters);

    bool operator==(const RealtimeQuery &) const = default;
};
Q_DECLARE_METATYPE(RealtimeQuery)
