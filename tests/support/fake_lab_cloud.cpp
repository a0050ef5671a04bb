#include "support/fake_lab_cloud.h"

#include <QRegularExpression>

namespace {

FakeResponse unauthorised() { return FakeResponse::json({{"description", "No authorization token provided."}}, 401); }

} // namespace

FakeLabCloud::FakeLabCloud(const SelfSignedCert *tls, const QHostAddress &address)
{
    m_peer = tls ? std::make_unique<FakePeer>(address, tls->certificate, tls->key) : std::make_unique<FakePeer>(address);
    m_peer->on("POST", QStringLiteral("/manage-cml-vm"), [this](const FakeRequest &request) { return vmAnswer(request); });
    addRestRoutes();
}

void FakeLabCloud::setVmAnswer(const QString &action, const FakeResponse &answer) { m_vmAnswers.insert(action, answer); }

QList<Json> FakeLabCloud::vmRequests() const
{
    QList<Json> bodies;
    for (const FakeRequest &request : m_peer->requests("POST", QStringLiteral("/manage-cml-vm")))
        bodies << request.json();
    return bodies;
}

QStringList FakeLabCloud::vmActions() const
{
    QStringList actions;
    for (const Json &body : vmRequests())
        actions << textOf(body.value("action", Json()));
    return actions;
}

QStringList FakeLabCloud::restCalls() const
{
    QStringList calls;
    for (const FakeRequest &request : m_peer->requests()) {
        if (request.path != u"/manage-cml-vm")
            calls << QString::fromLatin1(request.method) + u' ' + request.path;
    }
    return calls;
}

FakeResponse FakeLabCloud::vmAnswer(const FakeRequest &request)
{
    Json body;
    try {
        body = request.json();
    } catch (const std::exception &) {
        return FakeResponse::json({{"success", false}, {"message", "body is not JSON"}}, 400);
    }
    const QString action = textOf(body.value("action", Json()));
    if (const auto canned = m_vmAnswers.constFind(action); canned != m_vmAnswers.cend())
        return *canned;
    if (action == u"create_student_vm")
        return FakeResponse::json({{"success", true}, {"ip", toStd(machineIp)}, {"vm_name", "cml-student-7"}});
    if (action == u"delete_student_vm")
        return FakeResponse::json({{"success", true}});
    if (action == u"status")
        return FakeResponse::json({{"success", true}, {"vm_status", "RUNNING"}, {"ip", toStd(machineIp)}});
    if (action == u"deploy_dual_labs") {
        // The function imports the topology it got; node labels map to console ids.
        Json nodeMap = Json::object();
        std::string title = "proxy_lab";
        try {
            const Json topology = parseJson(QString::fromUtf8(body.value("student_topology", "").c_str()));
            if (topology.contains("lab") && topology["lab"].contains("title"))
                title = topology["lab"]["title"].get<std::string>();
            int n = 0;
            for (const Json &node : topology.value("nodes", Json::array())) {
                ++n;
                nodeMap[node.value("label", "n" + std::to_string(n))] = {{"node_id", "n" + std::to_string(n)},
                                                                          {"console_uuid", "uuid-" + std::to_string(n)}};
            }
        } catch (const std::exception &) {
            return FakeResponse::json({{"success", false}, {"message", "topology is not JSON"}});
        }
        return FakeResponse::json({{"success", true},
                                   {"lab_id", "proxy-lab-1"},
                                   {"lab_title", title},
                                   {"token", "proxy-token-secret"},
                                   {"host_ip", toStd(machineIp)},
                                   {"node_map", nodeMap}});
    }
    if (action == u"get_console_log")
        return FakeResponse::json({{"success", true}, {"log", "R1>\nR1>show clock\n*00:00:01.000 UTC Mon Jan 1 2024\n"}});
    if (action == u"send_console_command") {
        const QString command = textOf(body.value("command", Json()));
        return FakeResponse::json({{"success", true}, {"output", toStd(commandOutputs.value(command, command))}});
    }
    return FakeResponse::json({{"success", false}, {"message", "unknown action"}}, 400);
}

bool FakeLabCloud::authorised(const FakeRequest &request) const
{
    const QByteArray header = request.header("Authorization");
    return header.startsWith("Bearer ") && issuedTokens.contains(QString::fromUtf8(header.mid(7)));
}

void FakeLabCloud::addRestRoutes()
{
    m_peer->on("GET", QStringLiteral("/api/v0/system_information"),
               FakeResponse::json({{"version", "2.7.0"}, {"ready", true}}));
    m_peer->on("POST", QStringLiteral("/api/v0/authenticate"), [this](const FakeRequest &request) {
        Json body;
        try {
            body = request.json();
        } catch (const std::exception &) {
            return FakeResponse::json({{"description", "Bad request"}}, 400);
        }
        if (body.value("username", "") != toStd(adminUser) || body.value("password", "") != toStd(adminPassword))
            return FakeResponse::json({{"description", "Authentication failed!"}}, 403);
        issuedTokens << tokenPrefix + QString::number(issuedTokens.size() + 1);
        return FakeResponse::json(Json(toStd(issuedTokens.last())));
    });
    m_peer->on("POST", QStringLiteral("/api/v0/import"), [this](const FakeRequest &request) {
        if (!authorised(request))
            return unauthorised();
        Json topology;
        try {
            topology = request.json();
        } catch (const std::exception &) {
            return FakeResponse::json({{"description", "Topology is not JSON"}}, 400);
        }
        if (!topology.is_object() || !topology.contains("lab"))
            return FakeResponse::json({{"description", "Topology has no lab section"}}, 400);
        const QString id = QStringLiteral("lab-%1").arg(m_nextLab++);
        labs.insert(id, Lab{topology});
        return FakeResponse::json({{"id", toStd(id)}, {"warnings", Json::array()}});
    });
    const QRegularExpression labAction(QStringLiteral("/api/v0/labs/([^/]+)/(start|stop)"));
    m_peer->onRegex("PUT", labAction, [this](const FakeRequest &request) {
        if (!authorised(request))
            return unauthorised();
        const QString id = request.match.captured(1);
        if (!labs.contains(id))
            return FakeResponse::json({{"description", "Lab not found"}}, 404);
        labs[id].state = request.match.captured(2) == u"start" ? QStringLiteral("STARTED") : QStringLiteral("STOPPED");
        return FakeResponse::empty(204);
    });
    m_peer->onRegex("DELETE", QRegularExpression(QStringLiteral("/api/v0/labs/([^/]+)")), [this](const FakeRequest &request) {
        if (!authorised(request))
            return unauthorised();
        if (labs.remove(request.match.captured(1)) == 0)
            return FakeResponse::json({{"description", "Lab not found"}}, 404);
        return FakeResponse::empty(204);
    });
}
