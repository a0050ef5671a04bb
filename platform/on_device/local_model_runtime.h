#pragma once

#include "core/json.h"
#include "platform/on_device/on_device_runtime.h"

#include <QStringList>
#include <chrono>
#include <optional>

class HttpClient;
class PreferenceStore;

// The runtime this machine has: a real registry of model files in the preference
// store ("model_index": the installed file names as a JSON array; "model_<name>":
// each model's record), real downloads and file installs, and no inference engine,
// so creating a chat throws plainly that on-device inference is not available.
class LocalModelRuntime : public OnDeviceRuntime {
public:
    struct Options {
        PreferenceStore *preferences = nullptr; // null: PreferenceStore::instance()
        QString modelsDir;                      // empty: "models" in the app data folder
        HttpClient *http = nullptr;             // null: HttpClient::shared()
        // A download silent this long fails.
        std::chrono::milliseconds inactivity{60'000};
    };

    static inline const QString indexKey = QStringLiteral("model_index");
    static inline const QString activeKey = QStringLiteral("active_model");
    static inline const QString notAvailableMessage = QStringLiteral("On-device inference is not available on this system");

    LocalModelRuntime();
    explicit LocalModelRuntime(Options options);

    QString modelsDir() const;
    static QString recordKey(const QString &fileName) { return QStringLiteral("model_") + fileName; }

    QCoro::Task<bool> hasActiveModel() override;
    QCoro::Task<bool> isModelInstalled(QString fileName) override;
    QCoro::Task<void> installFromNetwork(QUrl url, Progress progress) override;
    QCoro::Task<void> installFromFile(QString path) override;
    QCoro::Task<void> uninstallModel(QString fileName) override;
    QCoro::Task<void> clearActiveModel() override;
    QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() override;
    bool canInfer() const override { return false; }

private:
    PreferenceStore &preferences() const;
    HttpClient &http() const;
    // A record or index that does not parse is removed and counts as absent.
    QStringList readIndex();
    std::optional<Json> readRecord(const QString &fileName);
    void registerModel(const QString &fileName, const QString &path, const QString &source);

    Options m_options;
};
