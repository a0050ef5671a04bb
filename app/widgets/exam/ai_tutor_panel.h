#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class AppContext;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The tutor's texts: what the model is told, what the user sees and hears, the export.
namespace AiTutorText {
QString optionsBlock(const Question &question);
// "zh-TW", "zh-CN", "ja", "en", or the locale as it is.
QString languageKey(const QString &locale);
QString questionBackground(const Question &question, const QString &locale);
// The exam id without its backend prefixes, upper case.
QString examCode(const QString &examId);
QString languageRules(const QString &locale, const QString &examCode);
QString consistencyRule(const QString &answer);
QString systemInstruction(const Question &question, const QString &locale);
QString greeting(const QString &locale, const QString &examCode);
// Markdown taken out for speech.
QString stripMarkdown(const QString &text);
// "ja-JP", "zh-CN" or "en-US".
QString speechLanguage(const QString &text);
QString exportMarkdown(const Question &question, const Json &messages, const QDateTime &now);
QString exportFileName(const Question &question);
QString modeChip(const QString &mode, bool localAnswer);
QString notice(const QString &mode, bool localAnswer);
// The model message that stands for a failed answer.
QString failureMessage(const QString &error);
// Whether a model message talks about API keys (and so offers the key manager).
bool mentionsKeys(const QString &text);
} // namespace AiTutorText

// The per-question tutor chat, shown in a bottom sheet: it routes every question through
// the tutor routing in the chosen mode, shows answers as Markdown, speaks, manages the
// on-device model and exports the conversation.
//
// Object names: "ai_tutor_panel", "tutor_mode_chip", "tutor_export", "tutor_mode_menu"
// (actions "auto", "cloud", "local"), "tutor_model", "tutor_close", "tutor_messages",
// "tutor_message_user" / "tutor_message_model" (with "tutor_speak", "tutor_key_settings"),
// "tutor_thinking", "tutor_notice", "tutor_speech_tip", "tutor_input", "tutor_send";
// dialogs "tutor_speech_tip_dialog", "tutor_download_dialog" ("tutor_download_cancel",
// "tutor_download_start", "tutor_download_progress", "tutor_download_text",
// "tutor_download_hint").
class AiTutorPanel : public QWidget {
    Q_OBJECT
public:
    AiTutorPanel(AppContext &context, Question question, std::optional<QString> initialQuestion = std::nullopt,
                 std::optional<QString> customImageBase64 = std::nullopt, QWidget *parent = nullptr);
    ~AiTutorPanel() override;

    // Opens the panel in a sheet at 80 % of host's height; completes once it closed.
    static QCoro::Task<void> open(QWidget *host, AppContext &context, Question question,
                                  std::optional<QString> initialQuestion = std::nullopt,
                                  std::optional<QString> customImageBase64 = std::nullopt);

    const Json &messages() const { return m_messages; }
    bool isLoading() const { return m_loading; }
    const QString &tutorMode() const { return m_mode; }
    const QString &systemInstruction() const { return _systemInstruction; }
    bool modePresent() const { return m_modelPresent; }
    bool localAnswer() const { return m_localAnswer; }

    void setTutorMode(const QString &mode);
    QCoro::Task<void> sendMessage(QString text, bool initial = false);
    QCoro::Task<void> checkModelStatus();
    QCoro::Task<void> exportChat();
    QCoro::Task<void> openKeyManager();
    QCoro::Task<void> openDownloadDialog();
    QCoro::Task<void> openDeleteDialog();
    void speakAgain(const QString &text);

private:
    void setUp(bool first);
    void render();
    void renderMessages();
    void scrollToEnd();
    void addMessage(const QString &role, const QString &text);
    void sendTyped();
    void showSpeechTip();

    AppContext &m_context;
    Question m_question;
    std::optional<QString> m_initialQuestion;
    std::optional<QString> m_customImage;
    Json m_messages = Json::array();
    bool m_loading = false;
    QString m_locale;
    QString m_mode = QStringLiteral("auto");
    QString _systemInstruction;
    bool m_modelPresent = false;
    bool m_localAnswer = false;
    bool m_initialSent = false;
    Subscription m_download;

    QLabel *m_chip = nullptr;
    QToolButton *m_export = nullptr;
    QToolButton *m_modeMenu = nullptr;
    QToolButton *m_model = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QWidget *m_thinking = nullptr;
    QLabel *m_notice = nullptr;
    QPlainTextEdit *m_input = nullptr;
    QToolButton *m_send = nullptr;
};
