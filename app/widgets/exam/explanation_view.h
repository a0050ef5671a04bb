#pragma once

#include "core/watch.h"
#include "models/app_user.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class AppContext;
class MarkdownView;
class QButtonGroup;
class QVBoxLayout;

// The explanation of one question in five tabs (four languages and the English-learning
// note), drawn as Markdown whose links speak, translate or look words up; a generation
// prompt where a tab has no text; the tutorial-video row; and, for administrators, the
// publish button for texts generated on this device. The host owns the chosen tab: the
// view shows the code it is given and reports a tab choice through onLanguageChanged.
// Light or dark by its palette's window colour.
//
// Object names: "explanation_chips" with one chip per code ("en", "zh-TW", "zh-CN",
// "ja", "learn_english"), "explanation_prompt" ("no_english_explanation",
// "learn_english_hint_desc", "generate_now"), "explanation_content" ("pending_badge",
// "explanation_markdown", "ai_notice", "video_row", "regenerate_explanation",
// "publish_explanation"); the video row's cards "video_generating", "video_ready"
// ("play_video"), "video_generate" ("generate_video").
class ExplanationView : public QWidget {
    Q_OBJECT
public:
    using LanguageChanged = std::function<void(const QString &code)>;
    // Waited for while the publish button runs.
    using Publish = std::function<QCoro::Task<void>(Question question)>;
    using QuestionUpdated = std::function<void(const Question &question)>;

    // The sites whose links open in the app, and the video service's addresses; empty
    // ones match no link.
    struct Sites {
        QString translateUrl;
        QString dictionaryUrl;
        QString videoServiceUrl;
        QString videoShortLinkUrl;
        static Sites fromBuildSettings();
    };
    // Tests set their own; none brings back the build settings.
    static void setSites(std::optional<Sites> sites);
    static Sites sites();

    // The tab codes in their order.
    static const QStringList &languageCodes();

    ExplanationView(AppContext &context, Question question, QString language, LanguageChanged onLanguageChanged,
                    Publish onPublish = {}, QuestionUpdated onQuestionUpdated = {}, QWidget *parent = nullptr);
    ~ExplanationView() override;

    // The host's new inputs: a question with another id or exam id drops the device
    // texts and loads them again; a new copy of the same question or another language
    // keeps them.
    void setInputs(Question question, QString language);
    void setOnPublish(Publish onPublish);
    void setOnQuestionUpdated(QuestionUpdated onQuestionUpdated);

    const Question &question() const { return m_question; }
    const QString &language() const { return m_language; }
    const std::optional<QString> &localLearnEnglish() const { return _localLearnEnglish; }
    const QMap<QString, QString> &localLangExplanations() const { return _localLangExplanations; }
    // The text the current tab shows, and whether the generation prompt stands instead.
    QString shownText() const;
    bool showsPrompt() const;
    // Whether the view draws in its dark look.
    bool isDark() const;

    // The translated label of a tab code (its upper-case form for unknown codes).
    static QString _getLanguageLabel(const QString &code);
    // Where a tapped link leads.
    QCoro::Task<void> _handleLinkTap(QString address);
    QCoro::Task<void> _loadLocalCache();
    QCoro::Task<void> _showGeneratorDialog();
    QCoro::Task<void> _generateVideo();
    QCoro::Task<void> _playVideo();

protected:
    void changeEvent(QEvent *event) override;

private:
    std::optional<AppUser> currentUser() const;
    QString textFor(const QString &code) const;
    bool promptFor(const QString &code) const;
    void rebuild();
    void syncChips();
    QWidget *_buildAiGenerationPrompt();
    QWidget *_buildContent();
    QWidget *_buildVideoActionRow();
    QWidget *buildPublishButton();
    void showSnackBar(const QString &text, int kind);
    QCoro::Task<void> publish(Question question);
    // False when there is no page stack or the address is no web address.
    bool openInAppPage(const QString &address, const QString &title);
    QCoro::Task<void> openExternally(QString address);
    // A ".webm" address (any case) plays in the video dialog, others in the narrated presenter.
    void openVideoPlayer(const QString &signedUrl, const QString &email);

    AppContext &m_context;
    Question m_question;
    QString m_language;
    LanguageChanged m_onLanguageChanged;
    Publish m_onPublish;
    QuestionUpdated m_onQuestionUpdated;

    std::optional<QString> _localLearnEnglish;
    QMap<QString, QString> _localLangExplanations;
    // Each load carries the number of its start; only the latest one is applied.
    quint64 m_loadGeneration = 0;

    std::optional<AppUser> m_user;
    Subscription m_userSubscription;

    QButtonGroup *m_chips = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QPointer<QWidget> m_body;
    bool m_rebuilding = false;
};
