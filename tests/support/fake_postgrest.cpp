/*
 * Answers Supabase-style REST, auth, function and storage requests, plus an embedding request,
 * from in-memory state so that client code can be tested over real HTTP. The constructor registers
 * the routes on the fake peer, and the handlers check the key headers where needed before passing
 * table, rpc and auth requests on. Table requests read and change JSON arrays held by table name,
 * and row filters are evaluated as text by the helpers at the top. Rpc answers are computed from
 * the same stored questions unless an override is registered, so rows a test inserts show up there
 * too. Row ids and session tokens come from counters, which makes the answers depend on the order
 * of requests.
 */
#include "support/fake_postgrest.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

// Text form of a cell, which the filters compare. An absent column and a JSON null both become the
// text null, so eq.null matches either, and so does a cell holding that word as a string.
QString cellText(const Json &row, const QString &column)
{
    const std::string key = toStd(column);
    if (!row.contains(key) || row[key].is_null())
        return QStringLiteral("null");
    const Json &v = row[key];
    return v.is_string() ? JsonRead::asString(v) : textOf(v);
}

// Strips one level of PostgREST quoting: "a\"b" -> a"b; an unquoted value stays.
QString unquote(const QString &value)
{
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return value;
    QString out;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        // The bound keeps the closing quote from being taken as an escaped character: a backslash
        // directly before it is copied as it stands.
        if (value[i] == QLatin1Char('\\') && i + 2 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

// Splits at commas outside quotes and parentheses.
QStringList splitTopLevel(const QString &text)
{
    // Quotes and backslashes stay in the parts, so callers still have to unquote them. For
    // example, a.eq."x,y",or(b.eq.1,c.eq.2) gives two parts, because the other two commas sit
    // inside quotes or parentheses.
    QStringList parts;
    QString current;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            current += c;
            // The escaped character is copied together with its backslash, so an escaped quote
            // doesn't end the quoted run.
            if (c == QLatin1Char('\\') && i + 1 < text.size())
                current += text[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = true;
        else if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        else if (c == QLatin1Char(',') && depth == 0) {
            parts << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // Empty text gives an empty list and a trailing comma adds no part, while two commas in a row
    // do give an empty part between them.
    if (!current.isEmpty())
        parts << current;
    return parts;
}

// Evaluates one column.op.value test against a row. An operator not handled here makes the
// condition false, so the row is filtered out rather than the request refused.
bool conditionHolds(const Json &row, const QString &column, const QString &op, const QString &rawValue)
{
    const QString cell = cellText(row, column);
    if (op == QLatin1String("eq"))
        return cell == unquote(rawValue);
    // Both sides must parse as numbers, so text such as an ISO timestamp matches neither bound.
    if (op == QLatin1String("gte") || op == QLatin1String("lte")) {
        // Numbers compare as numbers; a null cell matches neither.
        bool cellOk = false, valueOk = false;
        const double have = cell.toDouble(&cellOk);
        const double bound = unquote(rawValue).toDouble(&valueOk);
        if (!cellOk || !valueOk)
            return false;
        return op == QLatin1String("gte") ? have >= bound : have <= bound;
    }
    // Null cells are ruled out first, since their text form would otherwise match a pattern such
    // as *.
    if (op == QLatin1String("ilike"))
        return cell != QLatin1String("null") && FakePostgrest::likeMatches(unquote(rawValue), cell);
    // The list is split before its values are unquoted, so ("a,b",c) means the two values a,b and
    // c. An empty list () matches no row.
    if (op == QLatin1String("in")) {
        QString inner = rawValue;
        if (inner.startsWith(QLatin1Char('(')) && inner.endsWith(QLatin1Char(')')))
            inner = inner.mid(1, inner.size() - 2);
        const QStringList values = splitTopLevel(inner);
        return std::any_of(values.begin(), values.end(), [&](const QString &v) { return unquote(v) == cell; });
    }
    return false;
}

// "or"/"and" with "(part,part)"; a part is "or(...)", "and(...)" or "column.op.value".
bool logicHolds(const Json &row, const QString &logic, QString inner)
{
    if (inner.startsWith(QLatin1Char('(')) && inner.endsWith(QLatin1Char(')')))
        inner = inner.mid(1, inner.size() - 2);
    // Both operators stop at the first part that decides the result. With no parts at all, "and"
    // holds and "or" does not.
    const bool isOr = logic == QLatin1String("or");
    for (const QString &part : splitTopLevel(inner)) {
        bool holds = false;
        if (part.startsWith(QLatin1String("or(")) || part.startsWith(QLatin1String("and("))) {
            // The parentheses stay on the nested text because the recursive call strips them:
            // or(a.eq.1,b.eq.2) is passed on as "or" and (a.eq.1,b.eq.2).
            const qsizetype open = part.indexOf(QLatin1Char('('));
            holds = logicHolds(row, part.left(open), part.mid(open));
        } else {
            // Only the first two dots separate, so the value may contain more: score.gte.1.5
            // becomes column score, operator gte and value 1.5. A part with fewer than two dots
            // does not hold.
            const qsizetype first = part.indexOf(QLatin1Char('.'));
            const qsizetype second = part.indexOf(QLatin1Char('.'), first + 1);
            holds = first > 0 && second > 0
                    && conditionHolds(row, part.left(first), part.mid(first + 1, second - first - 1), part.mid(second + 1));
        }
        if (isOr && holds)
            return true;
        if (!isOr && !holds)
            return false;
    }
    return !isOr;
}

// Error answer in the one shape the handlers here use: a JSON object with a message field, under
// the given HTTP status.
FakeResponse status(int code, const QString &message)
{
    return FakeResponse::json({{"message", toStd(message)}}, code);
}

} // namespace

// The handlers capture this and look up tables, overrides and hooks when a request arrives, so a
// test may set those after construction. The registered paths don't overlap, so the order of
// registration doesn't matter here.
FakePostgrest::FakePostgrest(QString anonKey) : m_anonKey(std::move(anonKey))
{
    m_peer.onPrefix("*", QStringLiteral("/rest/v1/"), [this](const FakeRequest &r) {
        if (!authorized(r))
            return status(401, QStringLiteral("bad apikey"));
        // The prefix /rest/v1/ is 9 characters long, so what remains is a table name or rpc/
        // followed by a function name.
        const QString rest = r.path.mid(9);
        // An rpc call without a body counts as one with no parameters; parsing the empty body as
        // JSON would throw.
        if (rest.startsWith(QLatin1String("rpc/")))
            return handleRpc(rest.mid(4), r.body.isEmpty() ? Json::object() : r.json());
        return handleTable(r, rest);
    });
    m_peer.onPrefix("*", QStringLiteral("/auth/v1/"), [this](const FakeRequest &r) {
        if (!authorized(r))
            return status(401, QStringLiteral("bad apikey"));
        return handleAuth(r);
    });
    m_peer.on("POST", QStringLiteral("/functions/v1/generate-ccna-video"), [this](const FakeRequest &r) {
        if (!authorized(r))
            return status(401, QStringLiteral("bad apikey"));
        // A test can install videoFunction to shape the answer; otherwise the call just reports
        // that it has started.
        if (videoFunction)
            return videoFunction(r);
        return FakeResponse::json({{"started", true}});
    });
    m_peer.onPrefix("POST", QStringLiteral("/storage/v1/object/sign/"), [this](const FakeRequest &r) {
        if (!authorized(r))
            return status(401, QStringLiteral("bad apikey"));
        const QString object = r.path.mid(QStringLiteral("/storage/v1/object/sign/").size());
        if (!object.startsWith(QLatin1String("question-videos/")))
            return status(400, QStringLiteral("Bucket not found"));
        // The requested lifetime is written into the token so that a test can check it:
        // question-videos/a.mp4 with expiresIn 60 gives
        // /object/sign/question-videos/a.mp4?token=signed-60.
        const int expires = int(JsonRead::integer(r.json(), "expiresIn"));
        return FakeResponse::json({{"signedURL", toStd(QStringLiteral("/object/sign/%1?token=signed-%2").arg(object).arg(expires))}});
    });
    // This route skips authorized() because its key comes in another header. The key selects the
    // prepared answer, so different keys can be given different results, and an unknown key gets
    // 400.
    m_peer.on("POST", QStringLiteral("/v1beta/models/gemini-embedding-001:embedContent"), [this](const FakeRequest &r) {
        const QString key = QString::fromUtf8(r.header("x-goog-api-key"));
        const auto it = embeddingByKey.find(key);
        if (it == embeddingByKey.end())
            return status(400, QStringLiteral("API key not valid"));
        return it->second;
    });
}

// The apikey header must equal the configured key exactly, but the bearer token is checked only
// for its prefix. Expired or invented access tokens are therefore accepted.
bool FakePostgrest::authorized(const FakeRequest &request) const
{
    return QString::fromUtf8(request.header("apikey")) == m_anonKey && request.header("Authorization").startsWith("Bearer ");
}

// Splits a flat condition list into column, operator and unquoted value, without evaluating it.
// Parts with fewer than two dots are skipped, so the result can be shorter than the list.
std::vector<FakePostgrest::Condition> FakePostgrest::parseList(const QString &inner)
{
    std::vector<Condition> out;
    for (const QString &part : splitTopLevel(inner)) {
        const qsizetype first = part.indexOf(QLatin1Char('.'));
        const qsizetype second = part.indexOf(QLatin1Char('.'), first + 1);
        if (first < 0 || second < 0)
            continue;
        out.push_back({part.left(first), part.mid(first + 1, second - first - 1), unquote(part.mid(second + 1))});
    }
    return out;
}

// Translates the pattern into an anchored regular expression, so it must cover the whole text;
// case is ignored and wildcards also span line breaks. Both % and * stand for any run of
// characters and _ for exactly one, while a backslash makes the next character literal: 50\%*
// matches "50% off" but not "500".
bool FakePostgrest::likeMatches(const QString &pattern, const QString &text)
{
    QString regex = QStringLiteral("^");
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\') && i + 1 < pattern.size())
            regex += QRegularExpression::escape(QString(pattern[++i]));
        else if (c == QLatin1Char('%') || c == QLatin1Char('*'))
            regex += QStringLiteral(".*");
        else if (c == QLatin1Char('_'))
            regex += QLatin1Char('.');
        else
            regex += QRegularExpression::escape(QString(c));
    }
    regex += QLatin1Char('$');
    return QRegularExpression(regex, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption)
        .match(text)
        .hasMatch();
}

// All filters in the query must hold. A column may appear more than once, so
// score=gte.3&score=lte.7 is a range. Without filters every row matches, which means that an
// unfiltered PATCH or DELETE affects the whole table.
bool FakePostgrest::rowMatches(const Json &row, const FakeRequest &request) const
{
    // These parameters shape the result or the write; read as column filters they would reject
    // rows.
    static const QStringList reserved = {QStringLiteral("select"), QStringLiteral("order"), QStringLiteral("offset"),
                                         QStringLiteral("limit"), QStringLiteral("on_conflict")};
    for (const auto &[key, value] : request.query.queryItems(QUrl::FullyDecoded)) {
        if (reserved.contains(key))
            continue;
        if (key == QLatin1String("or") || key == QLatin1String("and")) {
            if (!logicHolds(row, key, value))
                return false;
            continue;
        }
        // The operator ends at the first dot, so eq.a.b compares with a.b. A value without a dot
        // has no operator and rejects the row.
        const qsizetype dot = value.indexOf(QLatin1Char('.'));
        if (dot < 0 || !conditionHolds(row, key, value.left(dot), value.mid(dot + 1)))
            return false;
    }
    return true;
}

// Filters, sorts, pages and then projects. Sorting comes before paging so that pages follow the
// requested order, and projection comes last so that the sort column need not be among the
// selected ones. An unknown table gives an empty array.
Json FakePostgrest::select(const QString &table, const FakeRequest &request) const
{
    const auto it = tables.find(table);
    Json rows = Json::array();
    if (it == tables.end())
        return rows;
    for (const Json &row : it->second)
        if (rowMatches(row, request))
            rows.push_back(row);
    const QString order = request.queryValue(QStringLiteral("order"));
    if (!order.isEmpty()) {
        const QStringList parts = order.split(QLatin1Char('.'));
        const std::string column = toStd(parts.value(0));
        const bool descending = parts.contains(QStringLiteral("desc"));
        // The stable sort keeps insertion order among equal values, so paging gives repeatable
        // results. Nulls go last in both directions, and two nulls count as equal, as the sort
        // needs a strict ordering.
        std::stable_sort(rows.begin(), rows.end(), [&](const Json &a, const Json &b) {
            const Json &x = a.contains(column) ? a[column] : Json();
            const Json &y = b.contains(column) ? b[column] : Json();
            if (x.is_null() || y.is_null())
                return !x.is_null() && y.is_null(); // nulls last
            return descending ? y < x : x < y;
        });
    }
    // A missing offset parses as 0 and a missing limit means no limit. With five rows,
    // offset=2&limit=2 returns the third and fourth.
    const qint64 offset = request.queryValue(QStringLiteral("offset")).toLongLong();
    const QString limitText = request.queryValue(QStringLiteral("limit"));
    Json page = Json::array();
    for (qint64 i = offset; i < qint64(rows.size()); ++i) {
        if (!limitText.isEmpty() && qint64(page.size()) >= limitText.toLongLong())
            break;
        page.push_back(rows[size_t(i)]);
    }
    const QString columns = request.queryValue(QStringLiteral("select"));
    if (columns.isEmpty() || columns == QLatin1String("*"))
        return page;
    Json projected = Json::array();
    for (const Json &row : page) {
        Json out = Json::object();
        for (const QString &c : columns.split(QLatin1Char(','))) {
            const std::string key = toStd(c.trimmed());
            // A selected column that the row lacks appears as null, so all projected rows have the
            // same keys.
            out[key] = row.contains(key) ? row[key] : Json();
        }
        projected.push_back(out);
    }
    return projected;
}

QList<FakeRequest> FakePostgrest::reads(const QString &table) const
{
    return m_peer.requests("GET", QStringLiteral("/rest/v1/") + table);
}

FakeResponse FakePostgrest::handleTable(const FakeRequest &request, const QString &table)
{
    // Creates the table on first use, whatever the method. The reference points into the stored
    // map, so the changes below persist across requests.
    Json &rows = tables[table];
    if (!rows.is_array())
        rows = Json::array();
    if (request.method == "GET")
        return FakeResponse::json(select(table, request));
    if (request.method == "POST") {
        Json incoming = request.json();
        // A single object is wrapped so that one row and a batch take the same path; the answer is
        // an array in both cases.
        if (!incoming.is_array())
            incoming = Json::array({incoming});
        const bool merge = request.header("Prefer").contains("resolution=merge-duplicates");
        Json written = Json::array();
        for (Json row : incoming) {
            if (!row.contains("id") || row["id"].is_null())
                row["id"] = m_nextId++;
            // Duplicates are found by id alone, after a missing or null id has been filled from
            // the counter. Ids are compared as JSON here, so 5 and "5" are different rows,
            // although the filter eq.5 matches both.
            auto existing = std::find_if(rows.begin(), rows.end(), [&](const Json &r) { return r.value("id", Json()) == row["id"]; });
            if (existing != rows.end()) {
                if (!merge)
                    return status(409, QStringLiteral("duplicate key value violates unique constraint"));
                // Merging overwrites just the columns that were sent and keeps the rest, and the
                // answer carries the full merged row.
                for (const auto &[key, value] : row.items())
                    (*existing)[key] = value;
                written.push_back(*existing);
            } else {
                rows.push_back(row);
                written.push_back(row);
            }
        }
        return FakeResponse::json(written, 201);
    }
    if (request.method == "PATCH") {
        const Json values = request.json();
        for (Json &row : rows)
            if (rowMatches(row, request))
                for (const auto &[key, value] : values.items())
                    row[key] = value;
        return FakeResponse::empty(204);
    }
    if (request.method == "DELETE") {
        Json kept = Json::array();
        for (const Json &row : rows)
            if (!rowMatches(row, request))
                kept.push_back(row);
        rows = kept;
        return FakeResponse::empty(204);
    }
    return status(405, QStringLiteral("method not allowed"));
}

FakeResponse FakePostgrest::handleRpc(const QString &name, const Json &params) const
{
    // Overrides come first, so a test can replace a built-in function as well as add a new one.
    if (const auto it = rpcOverrides.find(name); it != rpcOverrides.end())
        return it->second(params);
    const auto questions = tables.find(QStringLiteral("questions"));
    const Json rows = questions == tables.end() ? Json::array() : questions->second;
    if (name == QLatin1String("get_exam_counts") || name == QLatin1String("get_exam_approval_stats")) {
        // Each pair holds the total and the approved count. Three rows of exam A, two of them
        // approved, give count 3 from the first function, or total 3 and approved 2 from the
        // second. The map also returns the exams sorted by id.
        std::map<std::string, std::pair<qint64, qint64>> counts;
        for (const Json &row : rows) {
            auto &entry = counts[row.value("exam_id", std::string())];
            ++entry.first;
            if (row.value("is_approved", false))
                ++entry.second;
        }
        Json out = Json::array();
        for (const auto &[exam, c] : counts) {
            if (name == QLatin1String("get_exam_counts"))
                out.push_back({{"exam_id", exam}, {"count", c.first}});
            else
                out.push_back({{"exam_id", exam}, {"total", c.first}, {"approved", c.second}});
        }
        return FakeResponse::json(out);
    }
    // No vectors are compared: the embedding only has to be an array. The result is the first
    // match_count rows of the target exam in stored order, 10 by default, all with the same fixed
    // similarity.
    if (name == QLatin1String("match_questions")) {
        if (!params.contains("query_embedding") || !params["query_embedding"].is_array())
            return status(400, QStringLiteral("query_embedding missing"));
        const std::string target = params.value("target_exam_id", std::string());
        const qint64 count = params.value("match_count", 10);
        Json out = Json::array();
        for (const Json &row : rows) {
            if (row.value("exam_id", std::string()) != target || qint64(out.size()) >= count)
                continue;
            out.push_back({{"id", row["id"]}, {"question_number", row.value("question_number", Json())},
                           {"title", row.value("title", Json())}, {"topic", row.value("topic", Json())}, {"similarity", 0.9}});
        }
        return FakeResponse::json(out);
    }
    return status(404, QStringLiteral("Could not find the function ") + name);
}

FakeResponse FakePostgrest::handleAuth(const FakeRequest &request)
{
    const QString path = request.path.mid(9);
    // The counter is raised before the tokens are built, so the access and refresh tokens of one
    // session share a number that no earlier session had.
    auto session = [this](const QString &userId, const Json &email, bool anonymous) {
        ++issuedTokens;
        return FakeResponse::json({{"access_token", toStd(QStringLiteral("access-%1").arg(issuedTokens))},
                                   {"token_type", "bearer"},
                                   {"expires_in", tokenLifetimeSeconds},
                                   {"refresh_token", toStd(QStringLiteral("refresh-%1").arg(issuedTokens))},
                                   {"user", {{"id", toStd(userId)}, {"email", email}, {"is_anonymous", anonymous}}}});
    };
    if (path == QLatin1String("token")) {
        const QString grant = request.queryValue(QStringLiteral("grant_type"));
        const Json body = request.json();
        if (grant == QLatin1String("id_token")) {
            if (body.value("provider", std::string()) != "google" || body.value("id_token", std::string()).empty())
                return status(400, QStringLiteral("invalid id token"));
            // The user id is derived from the id token, so a test can predict it: the token abc
            // signs in as hosted-abc.
            return session(QStringLiteral("hosted-") + toQString(body["id_token"].get<std::string>()), "user@example.com", false);
        }
        if (grant == QLatin1String("refresh_token")) {
            const std::string token = body.value("refresh_token", std::string());
            // Only the newest refresh token is valid. After refresh-3 is used the answer carries
            // refresh-4, and sending refresh-3 again gets 400. The counter is shared, so a sign-in
            // or signup in between also retires the older token.
            if (token != toStd(QStringLiteral("refresh-%1").arg(issuedTokens)))
                return status(400, QStringLiteral("Invalid Refresh Token"));
            return session(QStringLiteral("refreshed-user"), Json(), false);
        }
        return status(400, QStringLiteral("unsupported grant"));
    }
    // The argument is evaluated before session() raises the counter, hence the + 1: anon-3 comes
    // with access-3.
    if (path == QLatin1String("signup"))
        return session(QStringLiteral("anon-%1").arg(issuedTokens + 1), Json(), true);
    if (path == QLatin1String("logout"))
        return FakeResponse::empty(204);
    return status(404, QStringLiteral("no such auth route"));
}
