#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// The agent backend's model choice as screens use it: the models last loaded (maps
// with "id" and an optional "description"), a reload, and the model the backend is
// asked to prefer. Screens find it in the AppContext; none is registered when there
// is no agent backend.
class AgentModels {
public:
    virtual ~AgentModels() = default;

    virtual QList<Json> agentModels() const = 0;
    // Never fails: an empty list when the backend gives none.
    virtual QCoro::Task<QList<Json>> fetchAvailableModels() = 0;
    virtual QString selectedModel() const = 0;
    virtual void setSelectedModel(const QString &model) = 0;
};
