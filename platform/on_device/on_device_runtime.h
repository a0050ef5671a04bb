#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

// One answer of the on-device model: text, or something of another kind.
struct OnDeviceResponse {
    bool isText = true;
    QString text;
};

// A conversation with the active on-device model.
class OnDeviceChat {
public:
    virtual ~OnDeviceChat() = default;
    // A message written by the user (true) or by the model (false).
    virtual QCoro::Task<void> addQueryChunk(QString text, bool isUser) = 0;
    virtual QCoro::Task<OnDeviceResponse> generateChatResponse() = 0;
};

// The on-device language-model runtime: its registry of model files, their
// installation, and chats with the active model. Failures throw AppError.
class OnDeviceRuntime {
public:
    // Whole percent, 0 to 100.
    using Progress = std::function<void(int percent)>;

    virtual ~OnDeviceRuntime() = default;

    virtual QCoro::Task<bool> hasActiveModel() = 0;
    virtual QCoro::Task<bool> isModelInstalled(QString fileName) = 0;
    // Downloads the file named by the address's last segment and makes it the active model.
    virtual QCoro::Task<void> installFromNetwork(QUrl url, Progress progress) = 0;
    // Registers a local file (which stays where it is) as the active model.
    virtual QCoro::Task<void> installFromFile(QString path) = 0;
    // Throws "Model not found: <name>" when it is not registered.
    virtual QCoro::Task<void> uninstallModel(QString fileName) = 0;
    virtual QCoro::Task<void> clearActiveModel() = 0;
    virtual QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() = 0;
    // Whether chats can answer at all; a runtime without an inference engine keeps
    // its registry and downloads, but a model on it counts as no model.
    virtual bool canInfer() const { return true; }
};
