#include "features/lab/models/lab_start_plan.h"

#include <QRegularExpression>

namespace {

bool isLocalHost(const QString &host)
{
    return host.isEmpty() || host.contains(QLatin1String("127.0.0.1")) || host.contains(QLatin1String("localhost"));
}

// A status answer that is a map asks for a start unless the machine runs; a failed
// request asks only when the server does not answer either.
std::optional<bool> needsStart(const LabStartFacts &facts)
{
    if (!facts.vmStatus) {
        if (!facts.healthy)
            return std::nullopt;
        return !*facts.healthy;
    }
    if (!facts.vmStatus->is_object())
        return false;
    const auto running = facts.vmStatus->find("vm_status");
    return running == facts.vmStatus->end() || !running->is_string() || running->get<std::string>() != "RUNNING";
}

} // namespace

LabStartStep nextLabStartStep(const LabStartFacts &facts)
{
    if (facts.serverUrl.trimmed().isEmpty())
        return LabStartStep::notConfigured;
    if (isLocalHost(labServerHost(facts.serverUrl)))
        return LabStartStep::local;
    if (!facts.statusAsked)
        return LabStartStep::askStatus;
    const std::optional<bool> start = needsStart(facts);
    if (!start)
        return LabStartStep::checkHealth;
    if (*start) {
        if (!facts.machineStarted)
            return LabStartStep::startMachine;
        if (!*facts.machineStarted)
            return LabStartStep::machineFailed;
    }
    return facts.hasTopology ? LabStartStep::deploy : LabStartStep::noTopology;
}

QString labServerHost(const QString &address)
{
    static const QRegularExpression scheme(QStringLiteral("https?://"));
    QString host = address;
    host.remove(scheme);
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    return colon < 0 ? host : host.left(colon);
}
