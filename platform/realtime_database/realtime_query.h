#pragma once

#include "core/json.h"

#include <QString>
#include <optional>
#include <string>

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

    bool operator==(const RealtimeQuery &) const = default;
};
