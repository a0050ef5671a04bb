#pragma once

#include "core/json.h"

#include <QMetaType>
#include <QString>
#include <optional>

// The lab screen's start-up as a table: from what it has learnt so far about the
// lab server, the step it takes next. The screen gathers each answer and asks again
// until a step ends the start-up.
struct LabStartFacts {
    QString serverUrl; // the active server configuration's address
    bool hasTopology = false;
    bool statusAsked = false;
    std::optional<Json> vmStatus;       // the machine status answer; none: the request failed
    std::optional<bool> healthy;        // the server's health check, once asked
    std::optional<bool> machineStarted; // whether a machine start gave an address, once tried
};

enum class LabStartStep {
    notConfigured, // no server address at all: nothing can start, so no countdown or grading
    local,         // a server on this machine: nothing to start, deploy or open
    askStatus,
    checkHealth,
    startMachine,
    machineFailed,
    deploy,
    noTopology, // the cloud schedules the topology itself: nothing to deploy
};
Q_DECLARE_METATYPE(LabStartStep)

LabStartStep nextLabStartStep(const LabStartFacts &facts);

// The host of a server address: every "https?://" removed, cut at the first ":".
QString labServerHost(const QString &address);
