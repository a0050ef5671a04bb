#pragma once

#include "core/json.h"
#include "platform/realtime_database/realtime_path.h"
#include "platform/realtime_database/realtime_query.h"

#include <QtGlobal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The service's orderings, shared by the tree, the REST client and the fakes.
namespace RealtimeOrder {
// A key that reads as a 32-bit integer (optional minus, leading zeros allowed).
std::optional<qint64> integerKey(std::string_view key);
// Integer-like keys first, by number (equal numbers: the shorter text first), then the
// rest by text in UTF-16 order.
int compareKeys(std::string_view a, std::string_view b);
// Text in UTF-16 code-unit order (how the service compares strings).
int compareText(std::string_view a, std::string_view b);
// Value order of orderByChild/orderByValue: null, false, true, numbers, text, maps
// (maps all rank equal; the caller breaks ties by key).
int compareValues(const Json &a, const Json &b);
} // namespace RealtimeOrder

struct RealtimeKeyLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return RealtimeOrder::compareKeys(a, b) < 0; }
};

// The database tree: every node is either a leaf (a non-null primitive) or a map of
// children kept in key order. Nulls and empty maps never exist: writing one removes the
// location, and emptied parents disappear. Lists are stored as maps keyed "0", "1", ...
// and come back as lists when dense, as the service does.
class RealtimeTree {
public:
    struct Node {
        Json leaf; // null when the node has children
        std::map<std::string, std::unique_ptr<Node>, RealtimeKeyLess> children;
    };

    RealtimeTree();
    ~RealtimeTree();
    RealtimeTree(RealtimeTree &&) noexcept;
    RealtimeTree &operator=(RealtimeTree &&) noexcept;

    // The value at path as a reader sees it (dense numbered maps as lists), null when missing.
    Json value(const RealtimeSegments &path) const;
    Json query(const RealtimeSegments &path, const RealtimeQuery &query) const;
    // The whole tree as plain maps (no list conversion), for storing.
    Json raw() const;
    // Replaces the whole tree; throws RealtimeDatabaseError(InvalidArgument) on a bad key
    // or value, leaving the tree as it was.
    void load(const Json &tree);

    // Writes throw RealtimeDatabaseError(InvalidArgument) before changing anything when
    // the value holds a bad key, a non-finite number or an unknown server value.
    // {".sv": "timestamp"} anywhere in a value becomes serverTimeMs.
    void set(const RealtimeSegments &path, const Json &value, qint64 serverTimeMs);
    // changes: a map whose keys are paths relative to path; null removes. Overlapping
    // keys ("a" and "a/b") are refused. Returns the absolute paths written.
    std::vector<RealtimeSegments> update(const RealtimeSegments &path, const Json &changes, qint64 serverTimeMs);
    void remove(const RealtimeSegments &path);

    bool isEmpty() const;

    // Export helpers, usable on any JSON value the service returned (the REST client
    // re-applies a query locally because the service's JSON carries no order).
    static Json exportNode(const Node &node);
    static Json queryNode(const Node *node, const RealtimeQuery &query);
    // A value as a stored node (lists to maps, nulls pruned); null when nothing is left.
    static std::unique_ptr<Node> build(const Json &value, qint64 serverTimeMs);
    // The checks set() and update() make, without writing: for clients that send the
    // write elsewhere but must refuse it before it leaves.
    static void validateValue(const Json &value);
    static void validateUpdate(const Json &changes);

    static Json serverTimestamp();

private:
    const Node *find(const RealtimeSegments &path) const;
    void place(const RealtimeSegments &path, std::unique_ptr<Node> node);

    std::unique_ptr<Node> m_root;
};
