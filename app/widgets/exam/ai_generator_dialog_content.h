#pragma once

#include "models/app_user.h"
#include "models/question.h"
#include "services/api_key_service.h"
#include "services/provided_user.h"
#include "widgets/key_manager.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class AdminGuard;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;
class TimerFactory;

class AiGeneratorDialogContent;

// One bulk generation, apart from the dialog that started it: it loads keys and
// questions, skips what exists, generates, saves, and reports to the dialog while that
// is still there. Cancel is the dialog's flag, read once per question; a run whose
// dialog went away goes on saving and touches nothing. Rights are the live user's,
// asked at each write: an administrator's copy is approved, anyone else's follows the
// rules for others; the run ends when the account signs out or changes, or when its
// role may no longer generate.
class AiGeneratorRun {
public:
    struct Settings {
        // The opener's role and account; the run follows `user` from there on.
        bool isAdmin = false;
        std::optional<AppUser> currentUser;
        // The signed-in user, followed live (null: nobody, so a run saves nothing).
        std::shared_ptr<ProvidedUser> user;
        std::function<void(const Question &)> onQuestionUpdated;
        std::optional<Question> question;
        std::optional<QString> examId;
        std::optional<QString> targetLanguage;
        QString scope = QStringLiteral("onlyThis");
        QString startText;
        QString endText;
        bool forceOverwrite = false;
        bool useLocalModel = false;
        bool localModelReady = false;
        TimerFactory *timers = nullptr; // the close 2 s after the end; null: the system's
    };

    static inline const QString noKeysText = QStringLiteral(
        "請先設定並解鎖至少一個有效的 Gemini API 金鑰，或者選擇使用「本地離線 AI 生成」。");
    static inline const QString noLocalModelText =
        QStringLiteral("本地離線模型尚未下載，請先到 AI 助教聊天室下載模型 (Gemma 4)。");
    static inline const QString badRangeText = QStringLiteral("請輸入正確的起始與結束題號。");
    static inline const QString emptyRangeText = QStringLiteral("在此範圍內找不到任何考題。");
    static inline const QString quotaText = QStringLiteral(
        "⚠️ Google Gemini 伺服器目前流量尖峰或 API 配額已達上限 (RESOURCE_EXHAUSTED / 429)。\n"
        "系統已自動嘗試多階備用模型與金鑰，請稍候 1~2 分鐘後重試，或於設定中新增其他 Gemini API 金鑰。");
    static inline const QString signedOutText = QStringLiteral("⚠️ 帳號已登出或已切換，生成已停止。");
    static inline const QString rightsGoneText = QStringLiteral("⚠️ 帳號權限已變更，無法再生成解析，生成已停止。");
    static inline const QString localNotice = QStringLiteral(
        "⚠️ [本地離線 AI 生成，離線 AI 無法看圖，所以當題目有圖片時，有可能因為缺乏背景而答非所問。AI，有時可能會出錯。]");

    AiGeneratorRun(Settings settings, QPointer<AiGeneratorDialogContent> dialog);

    QCoro::Task<void> run();

    // Whether the question already holds what this run would write.
    static bool hasTarget(const Question &question, bool learnMode, const QString &language);
    // The saved copy: the new text, the merged explanation map, and status and author
    // by the rules of who generated it for which exam.
    static Question savedCopy(const Question &question, bool learnMode, const QString &language, const QString &result,
                              bool isAdmin, const std::optional<QString> &authorId);
    // The red line of a failure that ended a run.
    static QString failureText(const QString &error);

    int done() const { return m_done; }

private:
    // Whether the live user may still write; stops the run with the reason when not.
    bool mayWrite(const AdminGuard &guard);
    bool cancelled() const;
    void report(double progress, const QString &status);
    void stop(const QString &error);
    QCoro::Task<std::optional<QString>> generate(const Question &question, bool learnMode, const QString &language,
                                                 const QStringList &keys);

    Settings m_settings;
    QPointer<AiGeneratorDialogContent> m_dialog;
    int m_done = 0;
};

// The body of the AI generator dialog: the user's Gemini keys and default model, and,
// with a question, the bulk generation of explanations in a second tab. The dialog
// closes only through its buttons ("關閉"), never while a run is going.
//
// Object names: "ai_generator_dialog", "ai_generator_tabs", "ai_generator_close",
// "default_cloud_model", "unlock_keys", "key_list" ("key_row": "key_masked",
// "key_owner", "delete_key"), "new_gemini_key", "add_key", "generator_error",
// "generation_scope", "range_start", "range_end", "force_overwrite", "use_local_model",
// "local_model_note", "local_model_warning", "start_generation", "generation_status",
// "generation_progress", "generation_percent", "cancel_generation".
class AiGeneratorDialogContent : public QWidget {
    Q_OBJECT
public:
    using Settings = AiGeneratorRun::Settings;

    static inline const QString keyPageTitle = QStringLiteral("API 金鑰設定");
    static const QList<std::pair<QString, QString>> &defaultModels();

    // Shows the dialog over parent; completes once it has closed.
    static QCoro::Task<void> open(QWidget *parent, Settings settings);

    AiGeneratorDialogContent(Settings settings, QWidget *parent = nullptr);
    ~AiGeneratorDialogContent() override;

    const QList<GeminiApiKey> &keys() const { return m_keys->keys(); }
    bool keysUnlocked() const { return m_keys->isUnlocked(); }
    bool isKeyBusy() const { return m_keys->isBusy(); }
    bool isGenerating() const { return _isGenerating; }
    double progress() const { return _progress; }
    const QString &statusText() const { return _statusText; }
    const QString &errorText() const { return _errorText; }
    bool localModelReady() const { return _localModelReady; }
    const QString &selectedModel() const { return _selectedModel; }

    QCoro::Task<void> _checkLocalModel();
    QCoro::Task<void> _loadSelectedModel();
    QCoro::Task<void> _onModelChanged(QString model);
    QCoro::Task<void> _unlockAndLoadKeys();
    QCoro::Task<void> _addKey();
    QCoro::Task<void> _deleteKey(QString keyId);
    QCoro::Task<void> _startGeneration();

    // What the run reports while the dialog is there.
    void runReport(double progress, const QString &status);
    void runStopped(const QString &error);
    void runFinished(double progress, const QString &status);
    // Closes the dialog that holds this content.
    void closeDialog();

private:
    QWidget *buildKeyPage();
    QWidget *buildGenerationPage();
    void render();
    void renderKeys();

    Settings m_settings;
    KeyManager *m_keys;
    QString _scope = QStringLiteral("onlyThis");
    bool _forceOverwrite = false;
    bool _isGenerating = false;
    double _progress = 0;
    QString _statusText;
    QString _errorText;
    bool _useLocalModel = false;
    bool _localModelReady = false;
    QString _selectedModel;
    // A run is under way (a cancelled one finishes its question first).
    bool m_runActive = false;
    // The run ended: its status shows until the dialog closes.
    bool m_closing = false;

    QTabWidget *m_tabs = nullptr;
    QPushButton *m_close = nullptr;
    QComboBox *m_model = nullptr;
    QWidget *m_locked = nullptr;
    QWidget *m_unlocked = nullptr;
    QVBoxLayout *m_keyList = nullptr;
    QLineEdit *_newKeyController = nullptr;
    QPushButton *m_addKey = nullptr;
    QList<QLabel *> m_errorLabels;
    QStackedWidget *m_generation = nullptr;
    QComboBox *m_scope = nullptr;
    QWidget *m_range = nullptr;
    QLineEdit *_startController = nullptr;
    QLineEdit *_endController = nullptr;
    QCheckBox *m_force = nullptr;
    QCheckBox *m_useLocal = nullptr;
    QLabel *m_localNote = nullptr;
    QLabel *m_localWarning = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_percent = nullptr;
    QPushButton *m_cancel = nullptr;
};
