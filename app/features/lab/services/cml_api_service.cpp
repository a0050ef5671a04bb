/*
 * Signs in to a lab server, turns a topology text into the JSON the server imports, and starts,
 * stops or deletes the resulting lab. A deployment to an address not counted as local goes through
 * the proxy first; if that fails, or the address is local, it runs sign-in, import and start in
 * that order, handing the token and lab id from one step to the next. The topology passes from
 * text to YAML nodes to plain JSON and is then normalised before it is sent. Tokens are held per
 * server address and also serve to blank themselves out of log text. Request failures come back as
 * false or empty results, while the topology sanitiser throws.
 */
#include "features/lab/services/cml_api_service.h"

#include "build_settings.h"
#include "core/clock.h"
#include "core/http.h"
#include "features/lab/services/cml_http_client_io.h"
#include "features/lab/services/cml_vm_manager_service.h"
#include "services/log_service.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <cmath>
#include <yaml-cpp/yaml.h>

using namespace std::chrono_literals;

namespace {

// 2,700 seconds, or 45 minutes, counted on the local clock from the moment the sign-in answer has
// been read.
constexpr qint64 kTokenLifetimeMs = 2700 * 1000;

// A lab id from outside as one path segment of the labs collection; none for an id
// that names no lab ("" would address the collection itself, "." and ".." its parents).
std::optional<QString> labPathSegment(const QString &labId)
{
    if (labId.isEmpty() || labId == u"." || labId == u"..")
        return std::nullopt;
    // Encoding turns "a/b" into "a%2Fb", so a slash cannot open a further path segment. Dots are
    // left as they are by this encoding, which is why "." and ".." have to be refused beforehand.
    return QString::fromLatin1(QUrl::toPercentEncoding(labId));
}

QString notALabIdText(const QString &labId)
{
    return QStringLiteral("not a lab id: \"%1\", nothing sent").arg(labId);
}
// Both limits apply to the walk over the parsed nodes. A YAML anchor used many times counts again
// at each use, so a short text that expands to a huge tree stops here as well.
constexpr int kMaxYamlNodes = 100000;
constexpr int kMaxYamlDepth = 64;
const QString kDefaultTitle = QStringLiteral("CCNA_Lab_808");

// Returned by reference so that instance() can fill the slot and setInstance() can swap it. As a
// function-local static it is created on first use, whatever the start-up order of other globals.
std::shared_ptr<CmlApiService> &installed()
{
    static std::shared_ptr<CmlApiService> service;
    return service;
}

// ---- YAML to plain values ----

// A plain (unquoted, untagged) scalar read by the YAML 1.2 core schema.
Json plainScalar(const std::string &text)
{
    // The group is optional, so an empty plain scalar also reads as null.
    static const QRegularExpression nullRe(QStringLiteral("^(~|null|Null|NULL)?$"));
    static const QRegularExpression trueRe(QStringLiteral("^(true|True|TRUE)$"));
    static const QRegularExpression falseRe(QStringLiteral("^(false|False|FALSE)$"));
    static const QRegularExpression decimalRe(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression octalRe(QStringLiteral("^0o[0-7]+$"));
    static const QRegularExpression hexRe(QStringLiteral("^0x[0-9a-fA-F]+$"));
    static const QRegularExpression floatRe(QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"));
    const QString value = toQString(text);
    if (nullRe.match(value).hasMatch())
        return Json();
    if (trueRe.match(value).hasMatch())
        return true;
    if (falseRe.match(value).hasMatch())
        return false;
    bool ok = false;
    // Leading zeros do not mean octal here: "0123" is 123. If the digits exceed the qint64 range,
    // ok is false and control falls through to the float pattern, which accepts bare digits too.
    if (decimalRe.match(value).hasMatch()) {
        const qint64 n = value.toLongLong(&ok, 10);
        if (ok)
            return n;
    } else if (octalRe.match(value).hasMatch() || hexRe.match(value).hasMatch()) {
        // The two-character prefix is cut off before conversion: "0o17" gives 15 and "0x1F" gives
        // 31. A value too large for qint64 matches no later pattern and stays text.
        const qint64 n = value.mid(2).toLongLong(&ok, value[1] == u'o' ? 8 : 16);
        if (ok)
            return n;
    }
    if (floatRe.match(value).hasMatch()) {
        // Digits beyond int64 land here too, as the schema's integers cannot hold them.
        const double d = value.toDouble(&ok);
        // The pattern alone is not enough: "1e999" matches it but has no finite double, so it ends
        // up as text.
        if (ok && std::isfinite(d))
            return d;
    }
    // Infinities and NaN have no JSON form: they stay text, like any other word.
    return text;
}

// Copies a node and everything below it into JSON. `count` is one running total shared by the
// whole recursion, while `depth` grows only along the current branch; the root has depth 0. The
// check comes before any descent, so the recursion is bounded.
Json fromYaml(const YAML::Node &node, int depth, int &count)
{
    if (++count > kMaxYamlNodes || depth > kMaxYamlDepth)
        throw FormatError(QStringLiteral("The topology document is too large or too deeply nested (more than %1 values or %2 levels)")
                              .arg(kMaxYamlNodes)
                              .arg(kMaxYamlDepth));
    switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
        return Json();
    case YAML::NodeType::Scalar:
        // "?" marks a plain scalar; quoted ones ("!") and explicit tags stay text.
        return node.Tag() == "?" ? plainScalar(node.Scalar()) : Json(node.Scalar());
    case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const YAML::Node &item : node)
            list.push_back(fromYaml(item, depth + 1, count));
        return list;
    }
    case YAML::NodeType::Map: {
        Json map = Json::object();
        for (const auto &entry : node) {
            // JSON object keys are strings, so a scalar key keeps its text and is not typed: 1
            // becomes "1". When two entries have the same key text, the later one replaces the
            // earlier.
            if (!entry.first.IsScalar())
                throw FormatError(QStringLiteral("The topology document has a map key that is not text"));
            map[entry.first.Scalar()] = fromYaml(entry.second, depth + 1, count);
        }
        return map;
    }
    }
    // Each case above returns, so this is reached only for a type value outside the listed ones.
    return Json();
}

// Turns YAML library errors into FormatError, both from loading and from walking the nodes. JSON
// text takes the same route because the YAML loader reads it too. Empty text loads as null and is
// refused by the mapping check at the end.
Json parseTopology(const QString &topology)
{
    YAML::Node root;
    try {
        root = YAML::Load(topology.toStdString());
    } catch (const YAML::Exception &error) {
        throw FormatError(QStringLiteral("The topology document is not valid YAML or JSON: ") + QString::fromStdString(error.what()));
    }
    int count = 0;
    Json value;
    try {
        value = fromYaml(root, 0, count);
    } catch (const YAML::Exception &error) {
        throw FormatError(QStringLiteral("The topology document cannot be read: ") + QString::fromStdString(error.what()));
    }
    if (!value.is_object())
        throw FormatError(QStringLiteral("The topology document must be a mapping, not %1").arg(jsonTypeName(value)));
    return value;
}

// ---- sanitiser helpers ----

const Json *cmlPresent(const Json &map, std::string_view key)
{
    // A missing key and an explicit null are treated alike. The returned pointer refers into
    // `map`, so it must not be used after that member has been replaced or removed.
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Reduces the title to ASCII letters, digits and single underscores. "CCNA - Lab #1" becomes
// "CCNA_Lab_1": the space, hyphen and space give one underscore, as do the space and "#".
QString sanitizeTitle(const Json &lab)
{
    const Json *given = cmlPresent(lab, "title");
    QString title = given ? textOf(*given) : kDefaultTitle;
    title = title.trimmed();
    QString out;
    out.reserve(title.size());
    for (const QChar c : title) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
        const QChar next = keep ? c : QChar(u'_');
        if (next == u'_' && out.endsWith(u'_'))
            continue;
        out += next;
    }
    // Runs are already collapsed, so at most one underscore stands at each end and removing one is
    // enough. A title made up entirely of other characters is a lone "_" here, becomes empty, and
    // gets the default title.
    if (out.startsWith(u'_'))
        out.remove(0, 1);
    if (out.endsWith(u'_'))
        out.chop(1);
    if (out.isEmpty())
        out = kDefaultTitle;
    return out.left(64);
}

bool sameValue(const Json &a, const Json &b)
{
    // Signed and unsigned integers have different JSON types, so they are compared by value before
    // the type test. That test is needed because the library treats 1 and 1.0 as equal; here they
    // differ, and so do 1 and "1".
    if (a.is_number_integer() && b.is_number_integer())
        return a == b;
    return a.type() == b.type() && a == b;
}

// Four ports, i0 labelled Ethernet0/0 up to i3 labelled Ethernet0/3. The numbering agrees with
// _inferInterfaceId, which reads "Ethernet0/2" as "i2" even without a lookup and falls back to
// "i0".
Json defaultInterfaces()
{
    Json list = Json::array();
    for (int j = 0; j < 4; ++j)
        list.push_back({{"id", "i" + std::to_string(j)}, {"label", "Ethernet0/" + std::to_string(j)}, {"slot", j}, {"type", "physical"}});
    return list;
}

HttpRequest bodyless(const QByteArray &method, const QUrl &url)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    return request;
}

HttpRequest withBearer(HttpRequest request, const QString &token, std::chrono::milliseconds deadline)
{
    request.withHeader("Authorization", "Bearer " + token.toUtf8()).withDeadline(deadline);
    return request;
}

// Returns a copy and gives null for a missing key, so the result can go straight into sameValue or
// _inferInterfaceId without a separate presence check.
Json memberOrNull(const Json &map, std::string_view key)
{
    const auto it = map.find(key);
    return it == map.end() ? Json() : *it;
}

} // namespace

// ---- service ----

CmlApiService::Config CmlApiService::buildConfig()
{
    Config config;
    // An empty user setting leaves the default of Config in place, whereas the password is taken
    // over even when empty.
    const QString user = QString::fromUtf8(BuildSettings::labAdminUser);
    if (!user.isEmpty())
        config.adminUser = user;
    config.adminPassword = QString::fromUtf8(BuildSettings::labAdminPassword);
    return config;
}

// Creates the shared service on the first call. The reference is good only while that object is
// installed or otherwise owned, so do not keep it across a setInstance() call.
CmlApiService &CmlApiService::instance()
{
    if (!installed())
        installed() = std::make_shared<CmlApiService>(buildConfig());
    return *installed();
}

// Hands back the previous service so that the caller can put it back later. Installing null makes
// the next instance() call build a new one from the build settings.
std::shared_ptr<CmlApiService> CmlApiService::setInstance(std::shared_ptr<CmlApiService> service)
{
    return std::exchange(installed(), std::move(service));
}

CmlApiService::CmlApiService(Config config, Clock *clock)
    : m_config(std::move(config)), m_clock(clock), _client(createCmlHttpClient())
{
}

CmlApiService::~CmlApiService() = default;

// Searches the whole text, so a scheme or port around the host does not matter. A true result
// makes deployAndStartLab skip the proxy and talk to the server directly.
bool CmlApiService::isLocalAddress(const QString &address)
{
    return address.contains(QLatin1String("127.0.0.1")) || address.contains(QLatin1String("localhost"))
        || address.contains(QLatin1String("172.31."));
}

// Applies the general redaction first, then replaces this service's own password and held tokens
// wherever they occur. The checks for empty values matter: replacing an empty string would insert
// the marker between all characters of the text.
QString CmlApiService::scrub(const QString &text) const
{
    QString out = redactSecrets(text);
    if (!m_config.adminPassword.isEmpty())
        out.replace(m_config.adminPassword, kRedacted);
    for (const HeldToken &held : m_tokens) {
        if (!held.token.isEmpty())
            out.replace(held.token, kRedacted);
    }
    return out;
}

// Returns a held token without any request while it is still valid, and otherwise signs in. The
// arguments are taken by value because the coroutine goes on using them after it has been
// suspended, when the caller's strings may be gone.
QCoro::Task<std::optional<QString>> CmlApiService::authenticate(QString baseUrl)
{
    const QString base = trimTrailingSlashes(baseUrl);
    // Trailing slashes and "." or ".." path segments are removed, so different spellings of one
    // base address share a token.
    const QString cacheKey = QUrl(base).adjusted(QUrl::NormalizePathSegments).toString();
    const qint64 now = Clock::orSystem(m_clock).msecsSinceEpoch();
    if (const auto held = m_tokens.constFind(cacheKey); held != m_tokens.cend() && now < held->expiresAtMs)
        co_return held->token;
    try {
        const QUrl url = labEndpoint(base, QStringLiteral("/api/v0/authenticate"));
        LogService::log(QStringLiteral("📡 [CmlApiService] 正在向 CML 伺服器發送認證請求: ") + redactedUrl(url)
                        + QStringLiteral(" (使用者: ") + m_config.adminUser + QStringLiteral(")..."));
        allowLabServerHost(*_client, url);
        const Json body = {{"username", toStd(m_config.adminUser)}, {"password", toStd(m_config.adminPassword)}};
        HttpRequest request = HttpRequest::postJson(url, body).withDeadline(30s);
        QElapsedTimer timer;
        timer.start();
        const HttpResponse response = co_await _client->send(std::move(request));
        const qint64 elapsed = timer.elapsed();
        // Nothing is stored on failure, so the next call tries to sign in again.
        if (response.status != 200) {
            LogService::log(QStringLiteral("❌ [CmlApiService] 認證失敗: HTTP %1 (耗時: %2ms) - 回應內容: %3")
                                .arg(response.status)
                                .arg(elapsed)
                                .arg(scrub(response.text())));
            co_return std::nullopt;
        }
        const Json token = response.json();
        // The token is expected as a bare JSON string, not as a member of an object. The check
        // must precede get_ref, which throws on other types.
        if (!token.is_string())
            throw FormatError(QStringLiteral("the sign-in answer is %1, not a JSON text").arg(jsonTypeName(token)));
        const QString value = toQString(token.get_ref<const std::string &>());
        // The clock is read again because `now` dates from before the request, which may have
        // taken up to 30 seconds.
        m_tokens.insert(cacheKey, {value, Clock::orSystem(m_clock).msecsSinceEpoch() + kTokenLifetimeMs});
        LogService::log(QStringLiteral("🔑 [CmlApiService] 認證成功！耗時: %1ms, Token 長度: %2").arg(elapsed).arg(value.size()));
        co_return value;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [CmlApiService] 認證連線異常 (") + redactedUrl(QUrl(base)) + QStringLiteral("): ")
                        + scrub(describeLabError(error)));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> CmlApiService::importTopology(QString baseUrl, QString token, QString topology)
{
    try {
        const QUrl url = labEndpoint(baseUrl, QStringLiteral("/api/v0/import"));
        // Sanitising happens inside the try block and before the send, so a malformed topology is
        // logged and gives an empty result without a request going out.
        const Json document = sanitizeTopologyForCml(topology);
        allowLabServerHost(*_client, url);
        const HttpResponse response = co_await _client->send(withBearer(HttpRequest::postJson(url, document), token, 20s));
        if (response.status != 200) {
            LogService::log(QStringLiteral("❌ [CmlApiService] Import failed: HTTP %1 - %2").arg(response.status).arg(scrub(response.text())));
            co_return std::nullopt;
        }
        const Json answer = response.json();
        if (!answer.is_object())
            throw FormatError(QStringLiteral("the import answer is %1, not a JSON object").arg(jsonTypeName(answer)));
        const QString id = JsonRead::string(answer, "id");
        LogService::log(QStringLiteral("🎉 [CmlApiService] Lab imported successfully! Lab ID: ") + id);
        co_return id;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [CmlApiService] Import exception: ") + scrub(describeLabError(error)));
        co_return std::nullopt;
    }
}

QCoro::Task<bool> CmlApiService::startLab(QString baseUrl, QString labId, QString token)
{
    const std::optional<QString> segment = labPathSegment(labId);
    if (!segment) {
        LogService::log(QStringLiteral("❌ [CmlApiService] Start lab failed: ") + notALabIdText(labId));
        co_return false;
    }
    try {
        const QUrl url = labEndpoint(baseUrl, QStringLiteral("/api/v0/labs/") + *segment + QStringLiteral("/start"));
        allowLabServerHost(*_client, url);
        const HttpResponse response = co_await _client->send(withBearer(bodyless("PUT", url), token, 25s));
        // Either status counts as started. Other statuses and exceptions are logged and meet at
        // the final co_return false.
        if (response.status == 200 || response.status == 204) {
            LogService::log(QStringLiteral("🚀 [CmlApiService] Lab nodes started successfully: ") + labId);
            co_return true;
        }
        LogService::log(QStringLiteral("❌ [CmlApiService] Start lab failed: HTTP %1 - %2").arg(response.status).arg(scrub(response.text())));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [CmlApiService] Start lab exception: ") + scrub(describeLabError(error)));
    }
    co_return false;
}

QCoro::Task<bool> CmlApiService::stopLab(QString baseUrl, QString labId, QString token)
{
    const std::optional<QString> segment = labPathSegment(labId);
    if (!segment) {
        LogService::log(QStringLiteral("⚠️ [CmlApiService] Stop lab exception: ") + notALabIdText(labId));
        co_return false;
    }
    try {
        const QUrl url = labEndpoint(baseUrl, QStringLiteral("/api/v0/labs/") + *segment + QStringLiteral("/stop"));
        allowLabServerHost(*_client, url);
        const HttpResponse response = co_await _client->send(withBearer(bodyless("PUT", url), token, 20s));
        // Another status is reported through the result alone; log lines are written for an
        // unusable id and for exceptions.
        co_return response.status == 200 || response.status == 204;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("⚠️ [CmlApiService] Stop lab exception: ") + scrub(describeLabError(error)));
        co_return false;
    }
}

QCoro::Task<bool> CmlApiService::deleteLab(QString baseUrl, QString labId, QString token)
{
    const std::optional<QString> segment = labPathSegment(labId);
    if (!segment) {
        LogService::log(QStringLiteral("⚠️ [CmlApiService] Delete lab exception: ") + notALabIdText(labId));
        co_return false;
    }
    try {
        const QUrl url = labEndpoint(baseUrl, QStringLiteral("/api/v0/labs/") + *segment);
        allowLabServerHost(*_client, url);
        const HttpResponse response = co_await _client->send(withBearer(HttpRequest::del(url), token, 20s));
        // Logged before the status is judged, so refused deletions appear here too, with their
        // status code.
        LogService::log(QStringLiteral("🧹 [CmlApiService] Deleted lab %1: HTTP %2").arg(labId).arg(response.status));
        co_return response.status == 200 || response.status == 204;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("⚠️ [CmlApiService] Delete lab exception: ") + scrub(describeLabError(error)));
        co_return false;
    }
}

// Tries the proxy for addresses not counted as local, then the direct route. On failure,
// errorMessage names the direct step that stopped the run: sign-in, import or start. The direct
// route leaves nodeMap as it was initialised.
QCoro::Task<CmlDeploymentResult> CmlApiService::deployAndStartLab(QString baseUrl, QString topology)
{
    CmlDeploymentResult result;
    if (!isLocalAddress(baseUrl)) {
        LogService::log(QStringLiteral("🌐 [CmlApiService] 使用 GCP Cloud Function 安全代理部署考題拓撲..."));
        // Starts as the unchanged text and stays so if sanitising throws; the proxy then receives
        // the topology as it was given.
        QString payload = topology;
        try {
            payload = QString::fromUtf8(dumpJson(sanitizeTopologyForCml(topology)));
        } catch (const std::exception &error) {
            LogService::log(QStringLiteral("⚠️ [CmlApiService] 拓撲預處理提示: ") + describeLabError(error));
        }
        const CmlProxyDeployResult proxy = co_await CmlVmManagerService::instance().deployLabViaProxy(payload);
        if (proxy.success) {
            result.success = true;
            result.labId = proxy.labId;
            result.title = proxy.labTitle;
            result.nodeMap = proxy.nodeMap;
            co_return result;
        }
        // A proxy failure does not end the deployment; control goes on to the direct route below.
        LogService::log(QStringLiteral("⚠️ [CmlApiService] 雲端考場代理部署未成功: ") + proxy.message.value_or(QStringLiteral("null")));
    }

    const std::optional<QString> token = co_await authenticate(baseUrl);
    if (!token) {
        result.errorMessage = authFailedText;
        co_return result;
    }
    const std::optional<QString> labId = co_await importTopology(baseUrl, *token, topology);
    // An id that startLab, stopLab and deleteLab would refuse is treated as a failed import.
    if (!labId || !labPathSegment(*labId)) {
        result.errorMessage = importFailedText;
        co_return result;
    }
    // Set before the start attempt, so a result with a failed start still names the lab that now
    // exists on the server.
    result.labId = labId;
    const bool started = co_await startLab(baseUrl, *labId, *token);
    if (!started) {
        result.errorMessage = startFailedText;
        co_return result;
    }
    result.success = true;
    // importTopology returns only the id, so the title is worked out again from the same text,
    // which gives the same result. An exception here clears the title but leaves the deployment
    // successful.
    try {
        // The title the server got, so consoles opened by path find the lab.
        result.title = toQString(sanitizeTopologyForCml(topology)["lab"]["title"].get<std::string>());
    } catch (const std::exception &) {
        result.title.reset();
    }
    co_return result;
}

// ---- topology sanitiser ----

Json CmlApiService::sanitizeTopologyForCml(const QString &topology)
{
    // Works on a parsed copy and throws when a section has the wrong shape. Top-level keys other
    // than lab, nodes and links pass through unchanged.
    Json root = parseTopology(topology);

    Json lab = Json::object();
    if (const Json *given = cmlPresent(root, "lab")) {
        if (!given->is_object())
            JsonRead::fail(*given, "Map<String, dynamic>", "lab");
        lab = *given;
    }
    // Overwrites any version given, while other members of the lab section are kept.
    lab["version"] = "0.3.1";
    lab["title"] = toStd(sanitizeTitle(lab));
    root["lab"] = std::move(lab);

    if (const Json *given = cmlPresent(root, "nodes")) {
        if (!given->is_array())
            JsonRead::fail(*given, "List<dynamic>", "nodes");
        Json &nodes = root["nodes"];
        for (Json &node : nodes) {
            if (!node.is_object())
                JsonRead::fail(node, "Map<String, dynamic>", "nodes");
            const Json *interfaces = cmlPresent(node, "interfaces");
            if (interfaces && !interfaces->is_array())
                JsonRead::fail(*interfaces, "List<dynamic>", "interfaces");
            // Missing, null and empty interface lists all get the default ports. A list with
            // entries is kept, and only entries without a type are completed.
            if (!interfaces || interfaces->empty()) {
                node["interfaces"] = defaultInterfaces();
                continue;
            }
            for (Json &entry : node["interfaces"]) {
                if (entry.is_object() && !cmlPresent(entry, "type"))
                    entry["type"] = "physical";
            }
        }
    }

    // Copied only after the ports have been filled in, so that the link lookup below can also find
    // the default interfaces by label.
    const Json nodes = cmlPresent(root, "nodes") ? root["nodes"] : Json::array();
    Json links = Json::array();
    if (const Json *given = cmlPresent(root, "links")) {
        if (!given->is_array())
            JsonRead::fail(*given, "List<dynamic>", "links");
        for (std::size_t i = 0; i < given->size(); ++i) {
            const Json &link = (*given)[i];
            // Built from the position in the input, not in the output: if the second of three
            // links has no known form, the remaining ones are still l0 and l2.
            const std::string id = "l" + std::to_string(i);
            // Three link forms are accepted: objects with n1 and n2, objects with node_a and
            // node_b, and arrays of at least four elements. A link in another form is left out of
            // the result.
            if (link.is_object() && link.contains("n1") && link.contains("n2")) {
                Json kept = link;
                if (!cmlPresent(kept, "id"))
                    kept["id"] = id;
                // An end without an interface is attached to i0; interface ids already given are
                // kept without a lookup.
                if (!cmlPresent(kept, "i1"))
                    kept["i1"] = "i0";
                if (!cmlPresent(kept, "i2"))
                    kept["i2"] = "i0";
                links.push_back(std::move(kept));
            } else if (link.is_object() && link.contains("node_a") && link.contains("node_b")) {
                const Json a = link["node_a"];
                const Json b = link["node_b"];
                // A missing interface_a or interface_b is passed on as null and, on a node whose
                // interfaces are all labelled, ends as "i0".
                links.push_back({{"id", id},
                                 {"n1", a},
                                 {"i1", toStd(_inferInterfaceId(nodes, a, memberOrNull(link, "interface_a")))},
                                 {"n2", b},
                                 {"i2", toStd(_inferInterfaceId(nodes, b, memberOrNull(link, "interface_b")))}});
            } else if (link.is_array() && link.size() >= 4) {
                // The order is node, interface, node, interface; further elements are ignored.
                // With default ports, ["R1", "Ethernet0/2", "SW1", "Ethernet0/0"] links R1 at i2
                // to SW1 at i0.
                links.push_back({{"id", id},
                                 {"n1", link[0]},
                                 {"i1", toStd(_inferInterfaceId(nodes, link[0], link[1]))},
                                 {"n2", link[2]},
                                 {"i2", toStd(_inferInterfaceId(nodes, link[2], link[3]))}});
            }
        }
    }
    // Written even when the input had no links, so the result has a links array in any case.
    root["links"] = std::move(links);
    return root;
}

// Finds the interface id for a link end in three stages: an exact label match on the named node,
// then the number after the last slash of the label, then "i0".
QString CmlApiService::_inferInterfaceId(const Json &nodes, const Json &node, const Json &label)
{
    if (nodes.is_array()) {
        for (const Json &candidate : nodes) {
            if (!candidate.is_object())
                continue;
            // A link may name its node by id or by label. If the matching node lacks the
            // interface, the search goes on, as another node may match by its other name.
            const bool named = sameValue(memberOrNull(candidate, "id"), node) || sameValue(memberOrNull(candidate, "label"), node);
            const auto interfaces = candidate.find("interfaces");
            if (!named || interfaces == candidate.end() || !interfaces->is_array())
                continue;
            for (const Json &entry : *interfaces) {
                if (entry.is_object() && sameValue(memberOrNull(entry, "label"), label))
                    return JsonRead::string(entry, "id");
            }
        }
    }
    if (!label.is_null()) {
        const QString text = textOf(label);
        // Uses only the part after the last slash, so "GigabitEthernet0/1/3" gives "i3". A label
        // without a slash, such as "eth1", falls through to "i0".
        const qsizetype slash = text.lastIndexOf(u'/');
        if (slash >= 0)
            return QStringLiteral("i") + text.mid(slash + 1);
    }
    return QStringLiteral("i0");
}
