#include "platform/realtime_database/realtime_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

[[noreturn]] void invalidTree(const QString &reason)
{
    throw RealtimeDatabaseError(RealtimeDatabaseError::Code::InvalidArgument, reason);
}

const Json &nullJson()
{
    static const Json n;
    return n;
}

// Decodes the code point starting at s[i]; malformed bytes read as themselves.
char32_t decodeAt(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = b(i);
    if (c < 0x80)
        return c;
    if ((c & 0xE0) == 0xC0)
        return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    if ((c & 0xF0) == 0xE0)
        return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    if ((c & 0xF8) == 0xF0)
        return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    return c;
}

// First UTF-16 code unit of a code point: characters beyond the BMP sort by their high
// surrogate, i.e. before U+E000..U+FFFF.
char32_t firstUnit(char32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }

// "0" or a number without leading zeros that fits 32 bits: the keys that make a list.
std::optional<qint64> arrayIndex(std::string_view key)
{
    if (key.empty() || key.size() > 10)
        return std::nullopt;
    if (key == "0")
        return 0;
    if (key[0] < '1' || key[0] > '9')
        return std::nullopt;
    qint64 v = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return v;
}

// Adds a member the map does not hold yet. Json's own insert searches every member,
// which makes building a map of many children quadratic.
void appendNewMember(Json &object, const std::string &key, Json value)
{
    object.get_ref<Json::object_t &>().emplace_back(key, std::move(value));
}

// Children as the reader sees them: a list when every key is an index and more than half
// of the slots up to the highest are filled, else a map in the given order.
Json finishMap(std::vector<std::pair<const std::string *, Json>> &&entries)
{
    if (entries.empty())
        return Json();
    qint64 maxKey = 0;
    bool allIndices = true;
    for (const auto &[key, value] : entries) {
        const auto index = arrayIndex(*key);
        if (!index) {
            allIndices = false;
            break;
        }
        maxKey = std::max(maxKey, *index);
    }
    if (allIndices && maxKey < 2 * qint64(entries.size())) {
        Json list = Json::array();
        list.get_ref<Json::array_t &>().resize(size_t(maxKey + 1));
        for (auto &[key, value] : entries)
            list[size_t(*arrayIndex(*key))] = std::move(value);
        return list;
    }
    // Keys come from a node's children, so they are distinct.
    Json map = Json::object();
    map.get_ref<Json::object_t &>().reserve(entries.size());
    for (auto &[key, value] : entries)
        appendNewMember(map, *key, std::move(value));
    return map;
}

int rankOf(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null: return 0;
    case Json::value_t::boolean: return v.get<bool>() ? 2 : 1;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return 3;
    case Json::value_t::string: return 4;
    default: return 5;
    }
}

int sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

int compareNumbers(const Json &a, const Json &b)
{
    if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned()) {
        const auto x = a.get<qint64>(), y = b.get<qint64>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
        const auto x = a.get<quint64>(), y = b.get<quint64>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return sign(a.get<double>() - b.get<double>());
}

// What a child sorts by under orderByChild/orderByValue: its leaf, "a map", or nothing.
struct SortValue {
    const Json *leaf = &nullJson();
    bool map = false;
};

int compareSort(const SortValue &a, const SortValue &b)
{
    if (a.map != b.map)
        return a.map ? 1 : -1;
    if (a.map)
        return 0;
    return RealtimeOrder::compareValues(*a.leaf, *b.leaf);
}

SortValue sortValueOf(const RealtimeTree::Node &child, const RealtimeQuery &q, const RealtimeSegments &childPath)
{
    if (q.order == RealtimeQuery::Order::Value)
        return child.leaf.is_null() ? SortValue{&nullJson(), true} : SortValue{&child.leaf, false};
    const RealtimeTree::Node *n = &child;
    for (const auto &segment : childPath) {
        auto it = n->children.find(segment);
        if (it == n->children.end())
            return {};
        n = it->second.get();
    }
    return n->leaf.is_null() ? SortValue{&nullJson(), true} : SortValue{&n->leaf, false};
}

} // namespace

namespace RealtimeOrder {

std::optional<qint64> integerKey(std::string_view key)
{
    size_t i = 0;
    const bool negative = !key.empty() && key[0] == '-';
    if (negative)
        i = 1;
    if (i >= key.size())
        return std::nullopt;
    size_t firstSignificant = key.size();
    for (size_t k = i; k < key.size(); ++k) {
        if (key[k] < '0' || key[k] > '9')
            return std::nullopt;
        if (firstSignificant == key.size() && key[k] != '0')
            firstSignificant = k;
    }
    if (key.size() - firstSignificant > 10)
        return std::nullopt;
    qint64 v = 0;
    for (size_t k = firstSignificant; k < key.size(); ++k)
        v = v * 10 + (key[k] - '0');
    if (negative)
        v = -v;
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return v;
}

int compareText(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    if (i == n)
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca < 0x80 && cb < 0x80)
        return ca < cb ? -1 : 1;
    // Back up to the start of the character both strings share up to here.
    size_t start = i;
    while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80)
        --start;
    const char32_t pa = decodeAt(a, start), pb = decodeAt(b, start);
    if (firstUnit(pa) != firstUnit(pb))
        return firstUnit(pa) < firstUnit(pb) ? -1 : 1;
    if (pa != pb)
        return pa < pb ? -1 : 1;
    return ca < cb ? -1 : 1; // malformed bytes: fall back to byte order
}

int compareKeys(std::string_view a, std::string_view b)
{
    if (a == b)
        return 0;
    const auto ia = integerKey(a), ib = integerKey(b);
    if (ia && ib) {
        if (*ia != *ib)
            return *ia < *ib ? -1 : 1;
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return compareText(a, b); // "-0" and "00": keep the order total
    }
    if (ia)
        return -1;
    if (ib)
        return 1;
    return compareText(a, b);
}

int compareValues(const Json &a, const Json &b)
{
    const int ra = rankOf(a), rb = rankOf(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 3)
        return compareNumbers(a, b);
    if (ra == 4)
        return compareText(a.get_ref<const std::string &>(), b.get_ref<const std::string &>());
    return 0;
}

} // namespace RealtimeOrder

RealtimeTree::RealtimeTree() : m_root(std::make_unique<Node>()) {}
RealtimeTree::~RealtimeTree() = default;
RealtimeTree::RealtimeTree(RealtimeTree &&) noexcept = default;
RealtimeTree &RealtimeTree::operator=(RealtimeTree &&) noexcept = default;

Json RealtimeTree::serverTimestamp() { return Json{{".sv", "timestamp"}}; }

bool RealtimeTree::isEmpty() const { return m_root->leaf.is_null() && m_root->children.empty(); }

const RealtimeTree::Node *RealtimeTree::find(const RealtimeSegments &path) const
{
    const Node *n = m_root.get();
    for (const auto &segment : path) {
        auto it = n->children.find(segment);
        if (it == n->children.end())
            return nullptr;
        n = it->second.get();
    }
    return n->leaf.is_null() && n->children.empty() ? nullptr : n;
}

Json RealtimeTree::exportNode(const Node &node)
{
    if (!node.leaf.is_null())
        return node.leaf;
    std::vector<std::pair<const std::string *, Json>> entries;
    entries.reserve(node.children.size());
    for (const auto &[key, child] : node.children)
        entries.emplace_back(&key, exportNode(*child));
    return finishMap(std::move(entries));
}

Json RealtimeTree::queryNode(const Node *node, const RealtimeQuery &q)
{
    if (!node || (node->leaf.is_null() && node->children.empty()))
        return Json();
    if (q.shallow) {
        if (!node->leaf.is_null())
            return node->leaf;
        Json out = Json::object();
        out.get_ref<Json::object_t &>().reserve(node->children.size());
        for (const auto &[key, child] : node->children)
            appendNewMember(out, key, child->leaf.is_null() ? Json(true) : child->leaf);
        return out;
    }
    if (q.isPlain())
        return exportNode(*node);
    if (!node->leaf.is_null())
        return q.hasFilter() ? Json() : node->leaf;

    struct Item {
        const std::string *key;
        const Node *node;
        SortValue sort;
    };
    const bool byValue = q.order == RealtimeQuery::Order::Child || q.order == RealtimeQuery::Order::Value;
    const RealtimeSegments childPath =
        q.order == RealtimeQuery::Order::Child ? RealtimePath::parse(std::string_view(q.childPath)) : RealtimeSegments{};
    std::vector<Item> items;
    items.reserve(node->children.size());
    for (const auto &[key, child] : node->children)
        items.push_back({&key, child.get(), byValue ? sortValueOf(*child, q, childPath) : SortValue{}});
    if (byValue) // stable: equal values stay in key order
        std::stable_sort(items.begin(), items.end(),
                         [](const Item &a, const Item &b) { return compareSort(a.sort, b.sort) < 0; });

    // Position of an item against a bound; a bound without key sits before (start) or
    // after (end) every key with the same value.
    const auto against = [&](const Item &it, const RealtimeQuery::Bound &b, bool isStart) {
        if (!byValue)
            return RealtimeOrder::compareKeys(*it.key, b.value.get_ref<const std::string &>());
        const int c = compareSort(it.sort, SortValue{&b.value, false});
        if (c != 0)
            return c;
        if (!b.key)
            return isStart ? 1 : -1;
        return RealtimeOrder::compareKeys(*it.key, *b.key);
    };
    const auto *start = q.equal ? &*q.equal : (q.start ? &*q.start : nullptr);
    const auto *end = q.equal ? &*q.equal : (q.end ? &*q.end : nullptr);
    std::vector<Item> kept;
    kept.reserve(items.size());
    for (const auto &it : items) {
        if (start && against(it, *start, true) < 0)
            continue;
        if (end && against(it, *end, false) > 0)
            continue;
        kept.push_back(it);
    }
    if (q.first && kept.size() > size_t(*q.first))
        kept.resize(size_t(*q.first));
    if (q.last && kept.size() > size_t(*q.last))
        kept.erase(kept.begin(), kept.end() - *q.last);

    std::vector<std::pair<const std::string *, Json>> entries;
    entries.reserve(kept.size());
    for (const auto &it : kept)
        entries.emplace_back(it.key, exportNode(*it.node));
    return finishMap(std::move(entries));
}

Json RealtimeTree::value(const RealtimeSegments &path) const
{
    const Node *n = find(path);
    return n ? exportNode(*n) : Json();
}

Json RealtimeTree::query(const RealtimeSegments &path, const RealtimeQuery &query) const
{
    query.validate();
    return queryNode(find(path), query);
}

namespace {
Json rawNode(const RealtimeTree::Node &node)
{
    if (!node.leaf.is_null())
        return node.leaf;
    Json out = Json::object();
    out.get_ref<Json::object_t &>().reserve(node.children.size());
    for (const auto &[key, child] : node.children)
        appendNewMember(out, key, rawNode(*child));
    return out;
}

std::unique_ptr<RealtimeTree::Node> buildAt(const Json &value, qint64 now, std::string &where)
{
    using Node = RealtimeTree::Node;
    const auto at = [&] { return where.empty() ? QStringLiteral("/") : QString::fromStdString(where); };
    switch (value.type()) {
    case Json::value_t::null:
        return nullptr;
    case Json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            invalidTree(QStringLiteral("Invalid value at \"%1\": numbers must be finite").arg(at()));
        [[fallthrough]];
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::string: {
        auto n = std::make_unique<Node>();
        n->leaf = value;
        return n;
    }
    case Json::value_t::object:
    case Json::value_t::array: {
        if (value.is_object() && value.contains(".sv")) {
            if (value.size() == 1 && value[".sv"] == "timestamp") {
                auto n = std::make_unique<Node>();
                n->leaf = now;
                return n;
            }
            invalidTree(QStringLiteral("Invalid value at \"%1\": unsupported server value").arg(at()));
        }
        auto n = std::make_unique<Node>();
        const size_t mark = where.size();
        const auto add = [&](const std::string &key, const Json &child) {
            if (auto problem = RealtimePath::keyProblem(key))
                invalidTree(QStringLiteral("Invalid key \"%1\" at \"%2\": %3")
                            .arg(QString::fromStdString(key), at(), *problem));
            where += '/';
            where += key;
            auto built = buildAt(child, now, where);
            where.resize(mark);
            if (built)
                n->children[key] = std::move(built);
        };
        if (value.is_object()) {
            for (const auto &[key, child] : value.items())
                add(key, child);
        } else {
            size_t i = 0;
            for (const auto &child : value)
                add(std::to_string(i++), child);
        }
        if (n->children.empty())
            return nullptr;
        return n;
    }
    default:
        invalidTree(QStringLiteral("Invalid value at \"%1\"").arg(at()));
    }
}
} // namespace

std::unique_ptr<RealtimeTree::Node> RealtimeTree::build(const Json &value, qint64 serverTimeMs)
{
    std::string where;
    return buildAt(value, serverTimeMs, where);
}

void RealtimeTree::validateValue(const Json &value) { build(value, 0); }

void RealtimeTree::validateUpdate(const Json &changes)
{
    RealtimeTree scratch;
    scratch.update({}, changes, 0);
}

Json RealtimeTree::raw() const
{
    if (isEmpty())
        return Json::object();
    return rawNode(*m_root);
}

void RealtimeTree::load(const Json &tree)
{
    auto root = build(tree, 0);
    m_root = root ? std::move(root) : std::make_unique<Node>();
}

void RealtimeTree::place(const RealtimeSegments &path, std::unique_ptr<Node> node)
{
    if (path.empty()) {
        m_root = node ? std::move(node) : std::make_unique<Node>();
        return;
    }
    if (!node) {
        std::vector<Node *> chain{m_root.get()};
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            auto it = chain.back()->children.find(path[i]);
            if (it == chain.back()->children.end())
                return;
            chain.push_back(it->second.get());
        }
        chain.back()->children.erase(path.back());
        // Emptied parents cease to exist.
        for (size_t i = chain.size() - 1; i > 0; --i) {
            if (!chain[i]->children.empty() || !chain[i]->leaf.is_null())
                break;
            chain[i - 1]->children.erase(path[i - 1]);
        }
        return;
    }
    Node *cur = m_root.get();
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        cur->leaf = nullptr; // a leaf on the way becomes a map
        auto &slot = cur->children[path[i]];
        if (!slot)
            slot = std::make_unique<Node>();
        cur = slot.get();
    }
    cur->leaf = nullptr;
    cur->children[path.back()] = std::move(node);
}

void RealtimeTree::set(const RealtimeSegments &path, const Json &value, qint64 serverTimeMs)
{
    std::string where = RealtimePath::text(path).toStdString();
    place(path, buildAt(value, serverTimeMs, where));
}

std::vector<RealtimeSegments> RealtimeTree::update(const RealtimeSegments &path, const Json &changes,
                                                   qint64 serverTimeMs)
{
    if (!changes.is_object())
        invalidTree(QStringLiteral("update needs a map of paths to values"));
    std::vector<std::pair<RealtimeSegments, std::unique_ptr<Node>>> writes;
    writes.reserve(changes.size());
    for (const auto &[key, value] : changes.items()) {
        RealtimeSegments rel = RealtimePath::parse(std::string_view(key));
        if (rel.empty())
            invalidTree(QStringLiteral("update keys must name a child"));
        RealtimeSegments abs = path;
        abs.insert(abs.end(), rel.begin(), rel.end());
        std::string where = RealtimePath::text(abs).toStdString();
        auto node = buildAt(value, serverTimeMs, where);
        writes.emplace_back(std::move(abs), std::move(node));
    }
    // The service refuses one update that writes a location and something inside it.
    std::vector<const RealtimeSegments *> sorted;
    sorted.reserve(writes.size());
    for (const auto &w : writes)
        sorted.push_back(&w.first);
    std::sort(sorted.begin(), sorted.end(), [](const auto *a, const auto *b) { return *a < *b; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (RealtimePath::isPrefix(*sorted[i - 1], *sorted[i]))
            invalidTree(QStringLiteral("Invalid update: \"%1\" is an ancestor of \"%2\"")
                        .arg(RealtimePath::text(*sorted[i - 1]), RealtimePath::text(*sorted[i])));

    std::vector<RealtimeSegments> written;
    written.reserve(writes.size());
    for (auto &[abs, node] : writes) {
        place(abs, std::move(node));
        written.push_back(std::move(abs));
    }
    return written;
}

void RealtimeTree::remove(const RealtimeSegments &path) { place(path, nullptr); }
