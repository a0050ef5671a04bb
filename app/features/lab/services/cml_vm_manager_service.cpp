/*
 * Turns each action on the cloud lab machine into one JSON POST and reduces the answer to a plain
 * result. The public coroutines share one path: check that a function address is set, build a body
 * with an "action", await post(), then read the Answer through succeeded(), object() or text().
 * Exceptions from address building, sending, parsing or saving end in the catch block of the
 * calling method. Starting a machine and deploying a topology also save the reported address as
 * the active lab server, before they return their result.
 */
#include "features/lab/services/cml_vm_manager_service.h"

#include "build_settings.h"
#include "core/http.h"
#include "features/lab/models/cml_server_config.h"
#include "features/lab/services/cml_http_client_io.h"
#include "services/log_service.h"

#include <QElapsedTimer>

using namespace std::chrono_literals;

namespace {

// Holds the process-wide service in a function-local static, so it exists before its first use
// whatever the order of static initialisation. It is empty until instance() or setInstance() fills
// it.
std::shared_ptr<CmlVmManagerService> &installedVmManager()
{
    static std::shared_ptr<CmlVmManagerService> service;
    return service;
}

// An optional text member: absent or null is nullopt, another kind throws.
std::optional<QString> vmOptText(const Json &object, std::string_view key)
{
    return JsonRead::optString(object, key);
}

QCoro::Task<void> saveCloudServer(QString address)
{
    const CmlServerConfig config{CmlServerConfig::cloudPresetName, QStringLiteral("https://") + address, std::nullopt,
                                 ServerPreset::gcp};
    co_await CmlServerConfig::saveActive(config);
}

} // namespace

// Parses the body anew on each call and returns an independent value, so callers that read several
// members keep the result in a local.
Json CmlVmManagerService::Answer::object() const
{
    const Json value = parseJson(body);
    if (!value.is_object())
        throw FormatError(QStringLiteral("the function answered %1, not a JSON object").arg(jsonTypeName(value)));
    return value;
}

bool CmlVmManagerService::Answer::succeeded() const
{
    // The status is tested before the body is parsed, so an error page in HTML gives false here
    // instead of a FormatError.
    if (status != 200)
        return false;
    const Json value = object();
    const auto it = value.find("success");
    // The kind is checked before the value is taken: "success": "true" or "success": 1 counts as
    // failure, and get<bool>() is not tried on a text, where it would throw.
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

QString CmlVmManagerService::Answer::text() const { return redactSecrets(QString::fromUtf8(body)); }

CmlVmManagerService::Config CmlVmManagerService::buildConfig()
{
    return Config{QString::fromUtf8(BuildSettings::labVmFunctionUrl)};
}

// Creates the service when the holder is empty, which is the case at first use and again after
// setInstance(nullptr). The reference stays valid only while that object is owned by the holder or
// by whoever received it from setInstance().
CmlVmManagerService &CmlVmManagerService::instance()
{
    if (!installedVmManager())
        installedVmManager() = std::make_shared<CmlVmManagerService>(buildConfig());
    return *installedVmManager();
}

std::shared_ptr<CmlVmManagerService> CmlVmManagerService::setInstance(std::shared_ptr<CmlVmManagerService> service)
{
    // The exchange hands ownership of the old service to the caller. Its coroutines use this
    // object after they resume, so the caller must keep the returned pointer until calls already
    // under way on it have ended.
    return std::exchange(installedVmManager(), std::move(service));
}

CmlVmManagerService::CmlVmManagerService(Config config, HttpClient *http) : m_config(std::move(config)), m_http(http) {}

// The client is looked up at each request and is not owned; one passed to the constructor must
// outlive this service and its pending requests.
HttpClient &CmlVmManagerService::http() const { return m_http ? *m_http : HttpClient::shared(); }

// Sends the body and returns status and bytes without judging them, so each action decides what a
// status such as 404 means. An unusable function address or an exception from send() surfaces
// where the caller awaits the task. The body is taken by value because it must survive the
// suspension.
QCoro::Task<CmlVmManagerService::Answer> CmlVmManagerService::post(Json body, std::chrono::milliseconds deadline)
{
    const QUrl url = labEndpoint(m_config.functionUrl, QStringLiteral("/manage-cml-vm"));
    HttpRequest request = HttpRequest::postJson(url, body).withDeadline(deadline);
    const HttpResponse response = co_await http().send(std::move(request));
    co_return Answer{response.status, response.body};
}

// Returns an address only after three things have held: the answer succeeded, it carries a text
// "ip", and that address has been saved. Otherwise the result is nullopt. Creation gets the long
// deadline of 120 seconds, against 10 for a status query.
QCoro::Task<std::optional<QString>> CmlVmManagerService::startVmOnDemand()
{
    if (!isConfigured()) {
        LogService::log(notConfiguredText);
        co_return std::nullopt;
    }
    LogService::log(QStringLiteral("🚀 [CmlVmManagerService] 發送 create_student_vm 請求至 Cloud Function (用戶: default)..."));
    try {
        const Json body = {{"action", "create_student_vm"}};
        const Answer answer = co_await post(body, 120s);
        if (answer.succeeded()) {
            const Json value = answer.object();
            // A successful answer without "ip" is no use to the caller, so it falls through to the
            // failure log below, which then reports HTTP 200 with the body.
            if (const std::optional<QString> ip = vmOptText(value, "ip")) {
                // The name serves the log line only, and a missing one gets a default. One that is
                // not text throws, though, and the start then ends in the catch block.
                const QString name = vmOptText(value, "vm_name").value_or(QStringLiteral("cml-student"));
                LogService::log(QStringLiteral("🎉 [CmlVmManagerService] 專屬雲端伺服器 (") + name
                                + QStringLiteral(") 動態就緒！分配外部 IP: ") + *ip);
                // Saved before returning, so a caller that receives the address finds it already
                // stored as the active server.
                co_await saveCloudServer(*ip);
                co_return ip;
            }
        }
        LogService::log(QStringLiteral("⚠️ [CmlVmManagerService] Start VM failed: HTTP %1 - %2").arg(answer.status).arg(answer.text()));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [CmlVmManagerService] Start VM exception: ") + describeLabError(error));
    }
    co_return std::nullopt;
}

// Gives true only for status 200 with "success" true. An answer of 200 whose body is not a JSON
// object throws inside the try block and so comes back as false.
QCoro::Task<bool> CmlVmManagerService::stopVmOnDemand()
{
    if (!isConfigured()) {
        LogService::log(notConfiguredText);
        co_return false;
    }
    LogService::log(QStringLiteral("🛑 [CmlVmManagerService] 發送 delete_student_vm 請求至 Cloud Function..."));
    try {
        const Json body = {{"action", "delete_student_vm"}};
        const Answer answer = co_await post(body, 30s);
        if (answer.status != 200)
            co_return false;
        LogService::log(QStringLiteral("✅ [CmlVmManagerService] 專屬實作伺服器已徹底銷毀釋放！計費歸 $0。"));
        co_return answer.succeeded();
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("⚠️ [CmlVmManagerService] Stop VM exception: ") + describeLabError(error));
        co_return false;
    }
}

// Passes on the object of any answer with status 200 without looking at "success", so the caller
// must read the members itself. Other statuses, bodies that are not objects and network failures
// all give nullopt.
QCoro::Task<std::optional<Json>> CmlVmManagerService::getVmStatus()
{
    if (!isConfigured()) {
        LogService::log(notConfiguredText);
        co_return std::nullopt;
    }
    try {
        const Json body = {{"action", "status"}};
        const Answer answer = co_await post(body, 10s);
        if (answer.status == 200)
            co_return answer.object();
    } catch (const std::exception &) {
        // A machine whose state cannot be read counts as unknown.
    }
    co_return std::nullopt;
}

// Works through the answer in stages: HTTP status, then "success", then the optional members. A
// failure at any stage returns a result whose success is still false and whose message can be
// shown.
QCoro::Task<CmlProxyDeployResult> CmlVmManagerService::deployLabViaProxy(QString topology)
{
    CmlProxyDeployResult result;
    if (!isConfigured()) {
        LogService::log(notConfiguredText);
        result.message = notConfiguredText;
        co_return result;
    }
    LogService::log(QStringLiteral("🚀 [CmlVmManagerService] 發送 deploy_dual_labs 請求至 Cloud Function 安全代理..."));
    try {
        // Measures the whole round trip as seen from here, including the time this coroutine waits
        // to be resumed.
        QElapsedTimer timer;
        timer.start();
        const Json body = {{"action", "deploy_dual_labs"}, {"student_topology", toStd(topology)}};
        const Answer answer = co_await post(body, 120s);
        LogService::log(QStringLiteral("📡 [CmlVmManagerService] Cloud Function 回應 (HTTP %1, 耗時: %2ms)")
                            .arg(answer.status)
                            .arg(timer.elapsed()));
        if (answer.status != 200) {
            LogService::log(QStringLiteral("❌ [CmlVmManagerService] 代理部署 HTTP 錯誤: %1 - %2").arg(answer.status).arg(answer.text()));
            result.message = QStringLiteral("後端代理服務回應錯誤 (%1)").arg(answer.status);
            co_return result;
        }
        const Json value = answer.object();
        // The status is known to be 200 here, so a false result means that "success" is absent,
        // false or not a boolean.
        if (!answer.succeeded()) {
            const auto message = value.find("message");
            // The message may be of any JSON kind, as textOf() converts it; absent or null gives
            // the fixed text for an unknown error.
            result.message = message == value.end() || message->is_null() ? QStringLiteral("未知錯誤") : textOf(*message);
            LogService::log(QStringLiteral("❌ [CmlVmManagerService] 代理部署失敗: ") + *result.message);
            co_return result;
        }
        // Each of these members may be missing without failing the deployment, so callers must
        // test them even when success is true. A member of the wrong kind throws and turns the
        // whole deployment into a failure.
        result.labId = vmOptText(value, "lab_id");
        result.labTitle = vmOptText(value, "lab_title");
        result.token = vmOptText(value, "token");
        result.hostIp = vmOptText(value, "host_ip");
        // The map is copied into the result because the parsed answer is a local of this block.
        if (const Json *nodes = JsonRead::optMap(value, "node_map"))
            result.nodeMap = *nodes;
        // The log tells a missing map from an empty one: no map gives "null", an empty map "[]",
        // and a map with the keys R1 and SW1 "[R1, SW1]".
        QString labels = QStringLiteral("null");
        if (result.nodeMap) {
            QStringList names;
            for (auto it = result.nodeMap->begin(); it != result.nodeMap->end(); ++it)
                names << toQString(it.key());
            labels = QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
        }
        LogService::log(QStringLiteral("🎉 [CmlVmManagerService] 雲端拓撲雙實驗室代理部署成功！Lab ID: ")
                        + result.labId.value_or(QStringLiteral("null")) + QStringLiteral(", 主機: ")
                        + result.hostIp.value_or(QStringLiteral("null")) + QStringLiteral(", 設備節點: ") + labels);
        if (result.hostIp && !result.hostIp->isEmpty())
            co_await saveCloudServer(*result.hostIp);
        // Set last, so a result is marked successful only once its members are read and any
        // address is saved.
        result.success = true;
        co_return result;
    } catch (const std::exception &error) {
        const QString reason = describeLabError(error);
        LogService::log(QStringLiteral("❌ [CmlVmManagerService] 代理部署連線異常: ") + reason);
        // Builds a fresh result instead of returning the one in progress, so no lab id or token
        // read before the exception leaks into a failure. The values are positional: the message
        // is the sixth member of CmlProxyDeployResult, and reordering its fields would break this
        // line.
        co_return CmlProxyDeployResult{false, {}, {}, {}, {}, QStringLiteral("連線逾時或網路異常: ") + reason, {}};
    }
}

// Asks for 300 lines of one node's console with a 15-second deadline. nullopt stands for a failed
// request as well as for a successful answer without "log", so callers cannot tell the two apart.
QCoro::Task<std::optional<QString>> CmlVmManagerService::getConsoleLogViaProxy(QString labId, QString nodeId)
{
    if (!isConfigured()) {
        LogService::log(notConfiguredText);
        co_return std::nullopt;
    }
    try {
        const Json body = {{"action", "get_console_log"}, {"lab_id", toStd(labId)}, {"node_id", toStd(nodeId)}, {"lines", 300}};
        const Answer answer = co_await post(body, 15s);
        if (answer.succeeded()) {
            const Json value = answer.object();
            co_return vmOptText(value, "log");
        }
    } catch (const std::exception &) {
        // Polled again shortly; a missed read is not worth a log line.
    }
    co_return std::nullopt;
}

// Returns the device's output, where an empty text and nullopt differ: empty means the command
// succeeded and printed nothing, nullopt that it failed or could not be sent.
QCoro::Task<std::optional<QString>> CmlVmManagerService::sendConsoleCommandViaProxy(QString command,
                                                                                    std::optional<QString> consoleUuid,
                                                                                    QString labTitle, QString nodeLabel)
{
    if (!isConfigured()) {
        LogService::log(notConfiguredText);
        co_return std::nullopt;
    }
    LogService::log(QStringLiteral("⌨️ [CmlVmManagerService] 發送真機指令至 [") + nodeLabel + QStringLiteral("] (UUID: ")
                    + consoleUuid.value_or(QStringLiteral("null")) + QStringLiteral("): \"") + command + QLatin1Char('"'));
    try {
        Json body = {{"action", "send_console_command"}, {"lab_title", toStd(labTitle)}, {"node_label", toStd(nodeLabel)}};
        // The UUID is optional: when it is absent or empty the member is left out entirely, and
        // the lab title and node label alone identify the console.
        if (consoleUuid && !consoleUuid->isEmpty())
            body["console_uuid"] = toStd(*consoleUuid);
        body["command"] = toStd(command);
        const Answer answer = co_await post(body, 35s);
        if (answer.status != 200)
            co_return std::nullopt;
        const Json value = answer.object();
        if (answer.succeeded()) {
            const auto output = value.find("output");
            // Absent or null output becomes an empty text, so a successful command is not mistaken
            // for a failed one.
            const QString text = output == value.end() || output->is_null() ? QString() : textOf(*output);
            LogService::log(QStringLiteral("✅ [CmlVmManagerService] 收到 [") + nodeLabel
                            + QStringLiteral("] 設備回傳 (%1 字元)").arg(text.size()));
            co_return text;
        }
        const auto message = value.find("message");
        LogService::log(QStringLiteral("⚠️ [CmlVmManagerService] 執行真機指令失敗: ")
                        + (message == value.end() ? QStringLiteral("null") : textOf(*message)));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [CmlVmManagerService] 指令發送異常: ") + describeLabError(error));
    }
    co_return std::nullopt;
}
