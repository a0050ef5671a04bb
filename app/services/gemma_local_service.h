#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/question.h"
#include "platform/on_device/on_device_runtime.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class AdkClientService;
class AiGeneratorService;
class Connectivity;

// The on-device model (its file, download and removal) and the tutor routing that
// picks who answers a question: the agent backend, the cloud models under the
// user's keys, or the on-device model. Nothing fails towards the caller: answers
// that report a failure start with "⚠️".
class GemmaLocalService {
public:
    struct Dependencies {
        std::shared_ptr<OnDeviceRuntime> runtime;  // null: this machine's LocalModelRuntime
        Connectivity *connectivity = nullptr;      // null: Connectivity::instance()
        AdkClientService *agent = nullptr;         // null: AdkClientService::instance()
        AiGeneratorService *generator = nullptr;   // null: AiGeneratorService::instance()
        // Whether the administrators enabled the agent backend; empty: DatabaseService.
        std::function<QCoro::Task<bool>()> isCloudRunEnabled;
        // Where a model file of older versions may lie; none: the documents folder,
        // empty: no documents folder.
        std::optional<QString> documentsDir;
        QString modelHubUrl;                       // empty: the build setting
    };

    struct TutorOptions {
        std::optional<QString> customImageBase64;
        std::optional<Question> question;
        QString tutorMode = QStringLiteral("auto");
    };

    static inline const QString modelFileName = QStringLiteral("gemma-4-E2B-it.litertlm");
    static inline const QString modelHubPath =
        QStringLiteral("/litert-community/gemma-4-E2B-it-litert-lm/resolve/main/gemma-4-E2B-it.litertlm");
    static constexpr qint64 legacySizeThreshold = 524'288'000;
    static inline const QString translationSystemText = QStringLiteral("You are a professional IT translation assistant.");
    static inline const QString defaultSystemInstruction = QStringLiteral(
        "您是頂尖的 IT 與網路架構技術顧問。請全程使用台灣繁體中文 (zh-TW)，以生活化比喻、深入原理、完整 Cisco CLI "
        "配置步驟與實務排錯指引進行深入淺出的教學。");
    static inline const QString noModelText =
        QStringLiteral("⚠️ 目前設定為強制使用本地離線 AI，但您尚未下載本地模型 (Gemma 4)。請先下載模型。");
    static inline const QString noKeyText = QStringLiteral(
        "⚠️ 雲端 AI 助教服務暫時無法連線。錯誤：找不到任何配置的 API 金鑰。請點選下方按鈕輸入新的 Gemini API Key。");
    static inline const QString cloudFailedPrefix = QStringLiteral("⚠️ 雲端 AI 助教服務暫時無法連線。錯誤: ");
    static inline const QString cloudFailedHint = QStringLiteral("\n(請確認您的 API 金鑰是否有效或離線模型已下載)");
    static inline const QString offlineCloudText =
        QStringLiteral("⚠️ 目前處於離線狀態，且設定為強制使用雲端 AI，無法進行對話。請確認網路連線。");
    static inline const QString offlineNoModelText =
        QStringLiteral("⚠️ 目前處於離線狀態，且未下載本地 AI 模型，請連網下載或配置 API 金鑰。");
    static inline const QString localFailedPrefix = QStringLiteral("⚠️ 本地 AI 推理失敗。錯誤: ");
    static inline const QString localNotTextText = QStringLiteral("⚠️ 本地 AI 回傳了非文字類型。");
    // What the model screens say of the file and of a machine without an engine, in
    // the one language of those screens.
    static inline const QString modelSizeText = QStringLiteral("約 1.0 GB");
    static inline const QString noRuntimeText =
        QStringLiteral("此裝置沒有可執行離線模型的推理引擎，無法使用離線 AI；請改用雲端 Gemini API 金鑰。");

    GemmaLocalService();
    explicit GemmaLocalService(Dependencies dependencies);
    virtual ~GemmaLocalService() = default;

    static GemmaLocalService &instance();
    // Tests replace the process's service; null restores a default one.
    static void setInstance(std::shared_ptr<GemmaLocalService> service);

    // Download progress: 0.0 at the start, whole percent / 100, 1.0 on success, -1.0 on
    // failure. A broadcast: subscribe with WatchReplay::NewOnly.
    Watch<double> &downloadProgress() { return m_progress; }
    bool isDownloading() const { return m_downloading; }

    // The model file of older versions: the documents folder + "/" + the file name;
    // empty without a documents folder.
    QString legacyModelPath() const;
    QUrl downloadUrl() const;

    // The model file is installed (whether or not this machine can run it).
    QCoro::Task<bool> checkModelExists();
    // Whether this machine's runtime can answer with a model at all.
    bool canInfer() const;
    // Installed and able to answer: what routing and the screens count as a model.
    QCoro::Task<bool> hasUsableModel();
    QCoro::Task<bool> downloadGemmaModel();
    QCoro::Task<void> deleteModel();
    QCoro::Task<QString> runSingleOfflineInference(QString prompt, QString systemInstruction);
    QCoro::Task<QString> getExplanationTutor(Json conversation, QString systemInstruction);
    // Virtual so that callers' tests can stand in for the whole routing.
    virtual QCoro::Task<QString> getExplanationTutor(Json conversation, QString systemInstruction, TutorOptions options);
    QCoro::Task<QString> translateText(QString text, QString locale);

    // Whether a text the routing gave is its own report of a failure (no model, no key,
    // offline, a failed cloud or device call) rather than a model's answer, which may
    // itself open with "⚠️".
    static bool isRoutingFailure(const QString &text);

private:
    struct CloudStep {
        bool accepted = false;
        std::optional<QString> text; // the answer, or the rejected one
    };

    OnDeviceRuntime &runtime() const;
    QCoro::Task<QString> _localInference(Json conversation, QString systemInstruction, std::optional<Question> question);
    QCoro::Task<std::optional<QString>> _cloudTutorCall(Json conversation, QString systemInstruction,
                                                        std::optional<Question> question, std::optional<QString> image);
    QCoro::Task<CloudStep> _cloudStep(Json conversation, QString systemInstruction, std::optional<Question> question,
                                      std::optional<QString> image);
    QCoro::Task<QStringList> _collectApiKeys();
    QCoro::Task<bool> _isOnline();
    QCoro::Task<bool> _isCloudRunEnabled();

    Dependencies m_deps;
    Watch<double> m_progress;
    bool m_downloading = false;
};
