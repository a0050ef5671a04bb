/*
 * Runs the chat panel in which a user asks an AI tutor about one exam question. The free functions
 * in AiTutorText build the prompt and the texts to show, speak or export; the panel keeps the
 * history in m_messages and redraws its bubbles from it. A typed or initial question goes through
 * sendMessage, which adds it, waits for GemmaLocalService and adds the answer or a failure text.
 * checkModelStatus sets the flags that render shows. The panel can close during a wait, so
 * coroutines that use it afterwards hold a QPointer to it.
 */
#include "widgets/exam/ai_tutor_panel.h"

#include "core/async.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/dialogs.h"
#include "core/ui/l10n.h"
#include "core/ui/markdown_view.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "core/localization.h"
#include "platform/share_sheet.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "services/connectivity.h"
#include "services/gemma_local_service.h"
#include "services/log_service.h"
#include "services/provided_user.h"
#include "services/tts_service.h"
#include "widgets/exam/ai_generator_dialog_content.h"

#include <QAbstractTextDocumentLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace AiTutorText {

// The part of the prompt that depends on the question type. A choice question without an option
// list gives an empty string, while the other types write "None" for what they lack, so the model
// is told that it is absent.
QString optionsBlock(const Question &question)
{
    switch (question.type) {
    case QuestionType::SINGLE_CHOICE:
    case QuestionType::MULTIPLE_CHOICE: {
        if (!question.options)
            return {};
        QStringList lines;
        // Letters follow the list position: index 0 becomes "A. ", index 2 becomes "C. ". The
        // order of the options must therefore match the letters used in the correct answer.
        for (int i = 0; i < question.options->size(); ++i)
            lines << QString(QChar(char16_t(u'A' + i))) + QStringLiteral(". ") + question.options->at(i);
        return QStringLiteral("Options:\n") + lines.join(QLatin1Char('\n'));
    }
    case QuestionType::DRAG_AND_DROP: {
        QStringList items;
        for (const DragAndDropOption &item : question.draggables.value_or(QList<DragAndDropOption>()))
            items << item.content;
        QStringList labels;
        for (const DropTarget &target : question.targets.value_or(QList<DropTarget>()))
            labels << target.label;
        // "None" stands for a list that is not set; a list that is set but empty leaves nothing
        // after the colon.
        return QStringLiteral("Draggables: ") + (question.draggables ? items.join(QStringLiteral(", ")) : QStringLiteral("None")) +
               QStringLiteral("\nTargets: ") + (question.targets ? labels.join(QStringLiteral(", ")) : QStringLiteral("None"));
    }
    case QuestionType::SIMULATION:
        return QStringLiteral("CLI Commands Solution: ") + question.practicalSolution.value_or(QStringLiteral("None"));
    }
    // Reached for a value outside the cases above. Without a default label, a compiler that warns
    // about switches can point out a newly added question type.
    return {};
}

// Maps an app locale to the key under which explanationTexts holds a translation. "zh_TW" gives
// "zh-TW", "zh_HK" gives "zh-CN" and "ja_JP" gives "ja"; a locale that matches no rule, such as
// "ko_KR", is returned unchanged and looked up as it is.
QString languageKey(const QString &locale)
{
    if (locale.startsWith(QLatin1String("zh_TW")))
        return QStringLiteral("zh-TW");
    // The Taiwan check above has to come first. Here other Chinese locales fall back to the
    // simplified key, except those that mention TW somewhere else in their code.
    if (locale.startsWith(QLatin1String("zh_CN")) || (locale.startsWith(QLatin1String("zh")) && !locale.contains(QLatin1String("TW"))))
        return QStringLiteral("zh-CN");
    if (locale.startsWith(QLatin1String("ja")))
        return QStringLiteral("ja");
    if (locale.startsWith(QLatin1String("en")))
        return QStringLiteral("en");
    return locale;
}

// Chooses between two backgrounds. A stored explanation in the user's language replaces title,
// options and English explanation; otherwise these are spelled out. The official answer is not
// lost in the first case, as systemInstruction adds it again through consistencyRule.
QString questionBackground(const Question &question, const QString &locale)
{
    const QString key = languageKey(locale);
    const Json &texts = question.explanationTexts;
    // The map may be null or of another kind, and a value may be something other than a string.
    // Both are checked before reading, because get<std::string>() throws on a wrong type.
    if (texts.is_object()) {
        const auto it = texts.find(toStd(key));
        if (it != texts.end() && it->is_string()) {
            const QString text = toQString(it->get<std::string>()).trimmed();
            // An explanation of nothing but white space counts as missing, so the model gets the
            // full question instead of an empty explanation.
            if (!text.isEmpty())
                return QStringLiteral("This question already has a detailed explanation in the user's selected language (") + key +
                       QStringLiteral("):\n") + text + QStringLiteral("\n");
        }
    }
    return QStringLiteral("Question Title: ") + question.title + QStringLiteral("\nQuestion Type: ") + questionTypeName(question.type) +
           QStringLiteral("\n") + optionsBlock(question) + QStringLiteral("\nCorrect Answer: ") + textOf(question.correctAnswer) +
           QStringLiteral("\nExplanation (English): ") + question.explanation + QStringLiteral("\n");
}

// The exam's name as shown to the user and the model: "mongodb-powersync-ccna" and "supabase-ccna"
// both become "CCNA". Upper-casing comes last, since remove() is case-sensitive and the markers
// are in lower case.
QString examCode(const QString &examId)
{
    QString code = examId;
    code.remove(QStringLiteral("supabase-"));
    code.remove(QStringLiteral("mongodb-powersync-"));
    code.remove(QStringLiteral("firebase-"));
    return code.toUpper();
}

namespace {
// These three pick the wording for languageRules and greeting, which ask them in the order
// traditional, simplified, Japanese and use English for the rest.
bool traditional(const QString &locale) { return locale.startsWith(QLatin1String("zh_TW")); }
// Takes the Chinese locales that traditional() leaves over, so "zh_HK" and a bare "zh" get the
// simplified wording.
bool simplified(const QString &locale) { return !traditional(locale) && (locale.startsWith(QLatin1String("zh_CN")) || locale.startsWith(QLatin1String("zh"))); }
bool japanese(const QString &locale) { return locale.startsWith(QLatin1String("ja")); }
} // namespace

// The tutor's role and its vocabulary in one language, with the exam code put into the first
// sentence. The term lists exist because the same network term differs between regions: a packet
// is 「封包」 in the Taiwan text and 「数据包」 in the mainland one.
QString languageRules(const QString &locale, const QString &code)
{
    if (traditional(locale))
        return QStringLiteral("您現在扮演本場 ") + code +
               QStringLiteral(" 考試的專屬輔導助教。\n重要語言與專業術語規範：\n1. 請完全以「台灣繁體中文 (zh-TW)」回答，禁止使用簡體中文與大陸地區術語。\n"
                              "2. 專業術語請「務必」使用台灣當地的資通訊技術專業術語：\n   - router 翻譯為「路由器」 (絕不使用路由器以外的名稱，如路由)\n"
                              "   - switch 翻譯為「交換器」 (絕不使用交換機)\n   - packet 翻譯為「封包」 (絕不使用數據包)\n"
                              "   - subnet 翻譯為「子網路」 (絕不使用子網)\n   - port 翻譯為「連接埠」 (絕不使用端口)\n"
                              "   - IP address 翻譯為「IP 位址」 (絕不使用IP地址)\n   - gateway 翻譯為「預設閘道」 (絕不使用網關)\n"
                              "   - broadcast 翻譯為「廣播」\n   - multicast 翻譯為「群播」或「多播」\n   - unicast 翻譯為「單播」\n"
                              "   - routing table 翻譯為「路由表」\n3. 請使用台灣當地的自然口吻與句尾助詞 (例如：喔、呢、吧、啊、啦)。");
    if (simplified(locale))
        return QStringLiteral("您現在扮演本場 ") + code +
               QStringLiteral(" 考試的專屬輔導助教。\n重要語言與專業術語規範：\n1. 請完全以「简体中文 (zh-CN)」回答。\n"
                              "2. 專業術語請「務必」使用中國大陸當地的資通訊技術專業術語：\n   - router 翻译为「路由器」\n"
                              "   - switch 翻译为「交换机」\n   - packet 翻译为「数据包」\n   - subnet 翻译为「子网」\n"
                              "   - port 翻译为「端口」\n   - IP address 翻译为「IP 地址」\n   - gateway 翻译为「网关」\n"
                              "   - broadcast 翻译为「广播」\n   - multicast 翻译为「组播」\n   - unicast 翻译为「单播」\n"
                              "   - routing table 翻译为「路由表」\n3. 请使用中国大陆当地的自然口口吻进行回答。");
    if (japanese(locale))
        return QStringLiteral("あなたは本 ") + code +
               QStringLiteral(" 試験の専属チューターです。\n重要な言語および専門用語の規範：\n1. すべて日本語（ja-JP）で回答してください。\n"
                              "2. 専門用語は日本のIT業界の標準的な表現を使用してください：\n   - router 翻訳：「ルーター」\n"
                              "   - switch 翻訳：「スイッチ」\n   - packet 翻訳：「パケット」\n   - subnet 翻訳：「サブネット」\n"
                              "   - port 翻訳：「ポート」\n   - IP address 翻訳：「IPアドレス」\n"
                              "   - gateway 翻訳：「ゲートウェイ」 (またはデフォルトゲートウェイ)\n"
                              "   - routing table 翻訳：「ルーティングテーブル」\n3. 日本語の自然なトーンで回答してください。");
    return QStringLiteral("You are the dedicated exam tutor for this ") + code +
           QStringLiteral(" certification.\nCore requirements:\n1. Respond fully in English.\n2. Use standard industry terms for "
                          "networking concepts (e.g., router, switch, packet, subnet, port, IP address, gateway).\n3. Be "
                          "supportive, clear, and professional in your tone.");
}

// Tells the model what the official answer is and makes it add a warning when its own reasoning
// ends elsewhere. The answer is inserted three times: as the fact, in the comparison and in the
// warning the model is to copy.
QString consistencyRule(const QString &answer)
{
    return QStringLiteral("[CRITICAL TRUTH & CONSISTENCY RULE]\n- The official correct answer for this question is: ") + answer +
           QStringLiteral(".\n- Review the correct answer and compare it with your own reasoning. If your reasoning leads to an "
                          "answer or conclusion that is different from or conflicts with the official correct answer (") +
           answer +
           QStringLiteral("), you MUST append a warning section at the absolute bottom of your response in the user's selected "
                          "language:\n🚨 [警告：AI 推導答案與官方正確答案不同]\n官方正確答案為：") +
           answer +
           QStringLiteral("。\n我（AI）的推導與官方正確答案不同的原因：[說明為什麼有差異與原因]。\n佐證資料：[必須提供實際有的來源出處、Wiki "
                          "或官方網頁的 URL，方便使用者求證]。\n(如果你不確定或無法佐證，必須說明原因，例如：\"此差異我目前無法提供確切佐證，原因為："
                          "...\")\n- If your reasoning is fully consistent with the official correct answer, DO NOT append this "
                          "warning section.\n");
}

// Joins the whole system prompt: expert persona, role and language rules, teaching goal,
// background of the question, answer rule. It depends on question and locale alone and not on the
// chat, so setUp builds it once per language and sendMessage reuses it.
QString systemInstruction(const Question &question, const QString &locale)
{
    return AiGeneratorService::getDynamicExpertPersona(question, locale) + QStringLiteral("\n") +
           languageRules(locale, examCode(question.examId)) +
           QStringLiteral("\n\n您的目標是幫助使用者理解考題背後的概念，而不僅僅是給出答案。請用提示和解釋來引導他們。這是他們正在看的考題背景：\n\n") +
           questionBackground(question, locale) + QStringLiteral("\n\n") + consistencyRule(textOf(question.correctAnswer));
}

// The first bubble of a new chat. It follows the same order of locale checks as languageRules, so
// the greeting and the rules for the answers agree on the language.
QString greeting(const QString &locale, const QString &code)
{
    if (traditional(locale))
        return QStringLiteral("哈囉！我是您的 ") + code + QStringLiteral(" 考試助教 🤖\n對這題有任何不懂的地方，或是需要觀念提示嗎？隨時問我喔！");
    if (simplified(locale))
        return QStringLiteral("哈罗！我是您的 ") + code + QStringLiteral(" 考试助教 🤖\n对这道题有任何不懂的地方，或是需要概念提示吗？随时问我哦！");
    if (japanese(locale))
        return QStringLiteral("こんにちは！私は ") + code +
               QStringLiteral(" 試験のチューターです 🤖\nこの問題について何か質問はありますか？理解を深めるお手伝いをします！");
    return QStringLiteral("Hello! I am your ") + code +
           QStringLiteral(" Exam Tutor 🤖\nDo you have any questions about this? I can guide you through the concepts!");
}

// Turns Markdown into text fit for reading aloud by applying the patterns one after another, each
// to the result of the one before. The order matters: icon links go completely before the general
// link rule would keep their label, and double markers go before single ones. With the single rule
// first, "**a**" would become "*a*" and not "a".
QString stripMarkdown(const QString &input)
{
    using RE = QRegularExpression;
    // Lets ^ and $ match at each line and not just at the ends of the whole text; headings,
    // quotes, list marks and rulers need that.
    static const RE::PatternOptions lines = RE::MultilineOption;
    // Static, so the expressions are built on the first call and reused after it. An empty
    // replacement deletes the match; "\\1" keeps the text between the markers.
    static const std::vector<std::pair<RE, QString>> steps = {
        {RE(QStringLiteral("\\[(?:🔊|🌐|📖)\\]\\([^)]*\\)")), QString()},
        {RE(QStringLiteral("\\[([^\\]]*)\\]\\([^)]*\\)")), QStringLiteral("\\1")},
        {RE(QStringLiteral("^#+[ \\t]*"), lines), QString()},
        {RE(QStringLiteral("\\*{2,}([^*]+)\\*{2,}")), QStringLiteral("\\1")},
        {RE(QStringLiteral("\\*([^*]+)\\*")), QStringLiteral("\\1")},
        {RE(QStringLiteral("_{2,}([^_]+)_{2,}")), QStringLiteral("\\1")},
        {RE(QStringLiteral("_([^_]+)_")), QStringLiteral("\\1")},
        {RE(QStringLiteral("`([^`]+)`")), QStringLiteral("\\1")},
        {RE(QStringLiteral("^>[ \\t]*"), lines), QString()},
        {RE(QStringLiteral("^[ \\t]*[-*+][ \\t]+"), lines), QString()},
        {RE(QStringLiteral("^[ \\t]*\\d+\\.[ \\t]+"), lines), QString()},
        {RE(QStringLiteral("^[ \\t]*[-*_]{3,}[ \\t]*$"), lines), QString()},
    };
    QString text = input;
    for (const auto &[pattern, replacement] : steps)
        text.replace(pattern, replacement);
    // Trimmed at the end, since removed marks leave blanks behind. A text that is nothing but
    // "---" comes back empty, which speakAgain checks for.
    return text.trimmed();
}

// Guesses the voice from the characters, as an answer need not be in the app's language. One kana
// settles Japanese at once, even after ideographs, because Japanese mixes both. Ideographs without
// kana give Chinese, so a Japanese text written in kanji alone is read as Chinese; with neither,
// the voice is English.
QString speechLanguage(const QString &text)
{
    bool ideograph = false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // The ranges of hiragana and of katakana.
        if ((u >= 0x3040 && u <= 0x309F) || (u >= 0x30A0 && u <= 0x30FF))
            return QStringLiteral("ja-JP");
        // Remembered without returning, because a kana may still follow: 「設定する」 starts with two
        // ideographs and is Japanese.
        if (u >= 0x4E00 && u <= 0x9FFF)
            ideograph = true;
    }
    return ideograph ? QStringLiteral("zh-CN") : QStringLiteral("en-US");
}

// Writes the chat as Markdown notes. The time is passed in and not read here, so the same input
// gives the same text. Message texts are copied as they are, and their own Markdown stays in force
// in the file.
QString exportMarkdown(const Question &question, const Json &messages, const QDateTime &now)
{
    QString out = QStringLiteral("# AI 助教學習筆記 (") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(")\n");
    out += QStringLiteral("\n**考題標題**: ") + question.title + QStringLiteral("\n");
    out += QStringLiteral("\n---\n\n");
    for (const Json &message : messages) {
        const bool model = message.value("role", std::string()) == "model";
        // contains() must come first: on a const JSON object, operator[] with a missing key is
        // undefined behaviour and does not return null. A text that is missing or not a string is
        // written as an empty message.
        const QString text = message.contains("text") && message["text"].is_string() ? toQString(message["text"].get<std::string>())
                                                                                      : QString();
        out += QStringLiteral("### ") + (model ? QStringLiteral("🤖 AI 助教") : QStringLiteral("🧑 使用者")) + QStringLiteral(":\n") +
               text + QStringLiteral("\n") + QStringLiteral("\n") + QStringLiteral("---\n") + QStringLiteral("\n");
    }
    return out;
}

// For exam "mongodb-powersync-ccna" and question 12 the name is
// "AI_Tutor_PowerSyncDB_Question_Number_12.md". A question without a number uses its id.
QString exportFileName(const Question &question)
{
    const QString &exam = question.examId;
    QString database = QStringLiteral("FirebaseDB");
    // Tested before the "mongodb-" prefix, which such an id can also have; the other order would
    // label it MongoDB. An id that fits none of the tests keeps FirebaseDB.
    if (exam.contains(QLatin1String("powersync")))
        database = QStringLiteral("PowerSyncDB");
    else if (exam.startsWith(QLatin1String("mongodb-")))
        database = QStringLiteral("MongoDB");
    else if (exam.startsWith(QLatin1String("supabase-")))
        database = QStringLiteral("Supabase");
    return QStringLiteral("AI_Tutor_") + database + QStringLiteral("_Question_Number_") +
           QString::number(question.questionNumber.value_or(question.id)) + QStringLiteral(".md");
}

// The label for the mode in use. A forced mode ignores localAnswer; with "auto" that flag tells
// which side is expected to answer.
QString modeChip(const QString &mode, bool localAnswer)
{
    if (mode == QLatin1String("local"))
        return QStringLiteral("本地離線 AI (強制)");
    if (mode == QLatin1String("cloud"))
        return QStringLiteral("雲端 AI (強制)");
    return localAnswer ? QStringLiteral("本地離線 AI (自動)") : QStringLiteral("雲端 AI (自動)");
}

// Shows the warning that images are not seen whenever the local model is forced or expected under
// "auto". It has to follow the same cases as modeChip, since render sets both from the same two
// values.
QString notice(const QString &mode, bool localAnswer)
{
    if (mode == QLatin1String("local") || (mode == QLatin1String("auto") && localAnswer))
        return QStringLiteral("離線 AI 無法看圖，所以當題目有圖片時，有可能因為缺乏背景而答非所問。AI，有時可能會出錯。");
    return QStringLiteral("雲端 AI 運作中。AI，有時可能會出錯。");
}

// Turns an error into the text of a chat bubble. An error that mentions keys is replaced by the
// service's own text about a missing key, and the original words are dropped; others are shown
// with a hint behind them.
QString failureMessage(const QString &error)
{
    // The list has Chinese markers as well, so the bytes are read as UTF-8. The comparison is
    // case-sensitive, so "API key" with a small k matches none of them.
    for (const char *marker : {"API Key", "api_key", "API 金鑰", "找不到任何配置"})
        if (error.contains(QString::fromUtf8(marker)))
            return GemmaLocalService::noKeyText;
    return QStringLiteral("⚠️ 錯誤: ") + error + QStringLiteral("\n(請確認您的 API 金鑰是否有效或離線模型已下載)");
}

// Decides whether a bubble gets the button for the key settings. The hint that failureMessage adds
// contains 「API 金鑰」, so a general failure offers the button too, as does an answer that happens to
// speak of API keys.
bool mentionsKeys(const QString &text)
{
    return text.contains(QLatin1String("tutor_no_api_key")) || text.contains(QStringLiteral("API 金鑰")) ||
           text.contains(QLatin1String("API key"));
}

} // namespace AiTutorText

namespace {

// Enter sends; Shift+Enter breaks the line.
class TutorInputFilter : public QObject {
public:
    // The text field is both the parent and the watched object, so the filter and its callback
    // into the panel end together with the field.
    TutorInputFilter(QObject *parent, std::function<void()> send) : QObject(parent), m_send(std::move(send)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Key_Return is the main key and Key_Enter the one on the number pad.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
                m_send();
                // Swallows the key. Passed on, it would also put a line break into the field that
                // send has just cleared.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_send;
};

// Error text for the chat, the snack bar and the log. It goes through redactSecrets first, because
// a failed request may carry an API key in its message.
QString tutorError(std::exception_ptr error) { return redactSecrets(SilentReport::describe(std::move(error))); }

} // namespace

// Arguments are taken by value, as a coroutine outlives the call that started it and references to
// temporaries would dangle. The task completes when the sheet has its result, so a caller can wait
// for the chat to close.
QCoro::Task<void> AiTutorPanel::open(QWidget *host, AppContext &context, Question question,
                                     std::optional<QString> initialQuestion, std::optional<QString> customImageBase64)
{
    auto *panel = new AiTutorPanel(context, std::move(question), std::move(initialQuestion), std::move(customImageBase64));
    auto *sheet = new BottomSheet(host, panel);
    sheet->setHeightFraction(0.8);
    co_await sheet->result();
}

// Builds the widgets from top to bottom and then fills them through setUp. Button handlers that
// need a coroutine start it with spawn and a QPointer, because a slot cannot wait.
AiTutorPanel::AiTutorPanel(AppContext &context, Question question, std::optional<QString> initialQuestion,
                           std::optional<QString> customImageBase64, QWidget *parent)
    : QWidget(parent), m_context(context), m_question(std::move(question)), m_initialQuestion(std::move(initialQuestion)),
      m_customImage(std::move(customImageBase64))
{
    setObjectName(QStringLiteral("ai_tutor_panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 10);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->addWidget(MaterialIcons::label(QStringLiteral("assistant"), AppColors::blue, 22, this));
    QLabel *title = plainLabel(QStringLiteral("AI 助教聊天室"), this);
    title->setWordWrap(false);
    title->setProperty("role", QStringLiteral("strong"));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(title);
    m_chip = new QLabel(this);
    m_chip->setObjectName(QStringLiteral("tutor_mode_chip"));
    m_chip->setTextFormat(Qt::PlainText);
    m_chip->setProperty("role", QStringLiteral("badge"));
    m_chip->setProperty("tone", QStringLiteral("current"));
    titles->addWidget(m_chip, 0, Qt::AlignLeft);
    header->addLayout(titles);
    header->addStretch();
    m_export = iconButton(QStringLiteral("tutor_export"), QStringLiteral("share"), AppColors::text,
                          QStringLiteral("匯出學習筆記 (Markdown)"), this);
    connect(m_export, &QToolButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->exportChat();
        }, QStringLiteral("AiTutorPanel.export"));
    });
    header->addWidget(m_export);
    m_modeMenu = iconButton(QStringLiteral("tutor_mode_menu"), QStringLiteral("tune"), AppColors::text,
                            QStringLiteral("設定 AI 助教模式"), this);
    m_modeMenu->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_modeMenu);
    for (const auto &[mode, label] : {std::pair{QStringLiteral("auto"), QStringLiteral("自動適應 (雲端優先)")},
                                      std::pair{QStringLiteral("cloud"), QStringLiteral("強制雲端 AI (Cloud Only)")},
                                      std::pair{QStringLiteral("local"), QStringLiteral("強制離線 AI (Local Only)")}}) {
        QAction *action = menu->addAction(label);
        // The object name holds the mode key, and render compares it with m_mode. The visible
        // label can change freely; this name cannot.
        action->setObjectName(mode);
        // A click toggles a checkable action by itself, so choosing the current mode would clear
        // its mark. The render call in setTutorMode sets the marks again from m_mode.
        action->setCheckable(true);
        const QString chosen = mode;
        connect(action, &QAction::triggered, this, [this, chosen] { setTutorMode(chosen); });
    }
    m_modeMenu->setMenu(menu);
    header->addWidget(m_modeMenu);
    m_model = iconButton(QStringLiteral("tutor_model"), QStringLiteral("download"), AppColors::text, QStringLiteral("下載離線 AI 模型"), this);
    connect(m_model, &QToolButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // Decided at the click and not when connecting, since one button serves both purposes
            // and m_modelPresent changes after a download or a deletion.
            if (self->m_modelPresent)
                co_await self->openDeleteDialog();
            else
                co_await self->openDownloadDialog();
        }, QStringLiteral("AiTutorPanel model"));
    });
    header->addWidget(m_model);
    QToolButton *close = iconButton(QStringLiteral("tutor_close"), QStringLiteral("close"), AppColors::text, QStringLiteral("關閉"), this);
    connect(close, &QToolButton::clicked, this, [this] {
        if (BottomSheet *sheet = BottomSheet::of(this))
            sheet->closeWith();
    });
    header->addWidget(close);
    column->addLayout(header);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto *listHost = new QWidget;
    listHost->setObjectName(QStringLiteral("tutor_messages"));
    m_list = new QVBoxLayout(listHost);
    m_list->setSpacing(10);
    // This stretch stays the last item of the list and pushes a short chat to the top.
    // renderMessages relies on it when it clears down to one item and inserts before it.
    m_list->addStretch();
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(listHost);
    column->addWidget(m_scroll, 1);

    m_thinking = new QWidget(this);
    m_thinking->setObjectName(QStringLiteral("tutor_thinking"));
    auto *thinking = new QHBoxLayout(m_thinking);
    thinking->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(m_thinking);
    // Equal limits turn the bar into a busy indicator, since the length of an answer's wait is
    // unknown.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(60);
    spinner->setAccessibleName(QStringLiteral("助教正在思考中..."));
    thinking->addWidget(spinner);
    thinking->addWidget(plainLabel(QStringLiteral("助教正在思考中..."), m_thinking), 1);
    column->addWidget(m_thinking);
    m_notice = plainLabel(QString(), this, QStringLiteral("tutor_notice"));
    m_notice->setProperty("role", QStringLiteral("caption"));
    column->addWidget(m_notice);

    auto *inputRow = new QHBoxLayout;
    QToolButton *tip = iconButton(QStringLiteral("tutor_speech_tip"), QStringLiteral("mic"), AppColors::grey,
                                  QStringLiteral("語音輸入提示"), this);
    connect(tip, &QToolButton::clicked, this, &AiTutorPanel::showSpeechTip);
    inputRow->addWidget(tip);
    m_input = new QPlainTextEdit(this);
    m_input->setObjectName(QStringLiteral("tutor_input"));
    m_input->setPlaceholderText(QStringLiteral("輸入訊息問助教..."));
    m_input->setAccessibleName(QStringLiteral("輸入訊息問助教..."));
    // Tab leaves the field and does not insert a tab character, so the send button can be reached
    // by keyboard.
    m_input->setTabChangesFocus(true);
    m_input->setMaximumHeight(90);
    m_input->installEventFilter(new TutorInputFilter(m_input, [this] { sendTyped(); }));
    inputRow->addWidget(m_input, 1);
    QToolButton *send = iconButton(QStringLiteral("tutor_send"), QStringLiteral("send"), AppColors::blue,
                                   l10n(QStringLiteral("tutor_send"), QStringLiteral("Send")), this);
    m_send = send;
    connect(send, &QToolButton::clicked, this, &AiTutorPanel::sendTyped);
    inputRow->addWidget(send);
    column->addLayout(inputRow);

    // A language change passes false, so the question the panel was opened with is not asked a
    // second time.
    connect(&Localization::instance(), &LocalizationSignals::localeChanged, this, [this] { setUp(false); });
    // Has to stay last: it renders at once and uses the send button, the chip, the mode menu and
    // the message list created above.
    setUp(true);
}

// Ends the progress subscription, then stops speech, which would otherwise go on after the chat
// has closed. A destructor cannot wait, so stopping is handed to spawn.
AiTutorPanel::~AiTutorPanel()
{
    m_download.cancel();
    spawn(TtsService::instance().stop(), QStringLiteral("TtsService.stop"));
}

// Runs once from the constructor and again on each language change. The new language takes effect
// in the system prompt and the send button, while messages already in the chat stay as they were
// written.
void AiTutorPanel::setUp(bool first)
{
    m_locale = Localization::instance().locale();
    m_send->setToolTip(l10n(QStringLiteral("tutor_send"), QStringLiteral("Send")));
    m_send->setAccessibleName(m_send->toolTip());
    _systemInstruction = AiTutorText::systemInstruction(m_question, m_locale);
    // Greets an empty chat only. After a language change the list already holds the first
    // greeting, and a second one would land in the middle of the talk.
    if (m_messages.empty())
        addMessage(QStringLiteral("model"), AiTutorText::greeting(m_locale, AiTutorText::examCode(m_question.examId)));
    render();
    // Runs beside the rest, so the panel appears without waiting for the network or the keys; the
    // chip and the model button are corrected when the result arrives.
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->checkModelStatus();
    }, QStringLiteral("AiTutorPanel.checkModelStatus"));
    // m_initialSent is set before the timer is started, so the question is sent once even if setUp
    // runs again before the timer fires.
    if (first && m_initialQuestion && !m_initialSent) {
        m_initialSent = true;
        // After this frame, as the panel is first drawn.
        QTimer::singleShot(0, this, [this] {
            const QString text = *m_initialQuestion;
            spawn([self = QPointer(this), text]() -> QCoro::Task<> {
                if (self)
                    co_await self->sendMessage(text, true);
            }, QStringLiteral("AiTutorPanel.initialQuestion"));
        });
    }
}

// Brings the controls in line with m_mode, m_localAnswer, m_loading and m_modelPresent. It changes
// no state and can be repeated; code that changes one of these fields calls it afterwards. The
// bubbles are left to renderMessages.
void AiTutorPanel::render()
{
    m_chip->setText(AiTutorText::modeChip(m_mode, m_localAnswer));
    m_notice->setText(AiTutorText::notice(m_mode, m_localAnswer));
    m_export->setVisible(!m_messages.empty());
    m_thinking->setVisible(m_loading);
    for (QAction *action : m_modeMenu->menu()->actions()) {
        action->setChecked(action->objectName() == m_mode);
        // The local mode can be chosen only with a model present; setTutorMode repeats this check
        // for calls that do not come from the menu.
        if (action->objectName() == QLatin1String("local"))
            action->setEnabled(m_modelPresent);
    }
    m_model->setIcon(MaterialIcons::icon(m_modelPresent ? QStringLiteral("offline_pin") : QStringLiteral("download"),
                                         m_modelPresent ? AppColors::green : AppColors::text, 22));
    m_model->setToolTip(m_modelPresent ? QStringLiteral("已下載模型 (點選可管理)") : QStringLiteral("下載離線 AI 模型"));
    m_model->setAccessibleName(m_model->toolTip());
}

// Appends to the history, then redraws from it. m_messages is also what sendMessage passes to the
// model and what exportChat writes, so whatever is added here, failure texts included, appears in
// both.
void AiTutorPanel::addMessage(const QString &role, const QString &text)
{
    m_messages.push_back(Json{{"role", toStd(role)}, {"text", toStd(text)}});
    renderMessages();
    render();
}

// Rebuilds the whole list from m_messages and does not patch it, so bubbles and history cannot
// drift apart. Pointers to bubble widgets must not be kept across a call.
void AiTutorPanel::renderMessages()
{
    // Stops at one item, the stretch at the end.
    while (m_list->count() > 1) {
        QLayoutItem *item = m_list->takeAt(0);
        // takeAt gives the layout item to the caller, but deleting the item does not delete its
        // widget, so both are released. The widget goes through deleteLater because one of its own
        // signals may still be running.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    int row = 0;
    for (const Json &message : m_messages) {
        const bool model = message.value("role", std::string()) == "model";
        const QString text = toQString(message.value("text", std::string()));
        auto *bubble = new QWidget;
        bubble->setObjectName(model ? QStringLiteral("tutor_message_model") : QStringLiteral("tutor_message_user"));
        auto *line = new QHBoxLayout(bubble);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel *avatar = MaterialIcons::label(model ? QStringLiteral("smart_toy") : QStringLiteral("person"),
                                              model ? AppColors::blue : AppColors::grey, 22, bubble);
        if (model) {
            line->addWidget(avatar, 0, Qt::AlignTop);
            auto *body = new QVBoxLayout;
            auto *markdown = new MarkdownView(bubble);
            markdown->setObjectName(QStringLiteral("tutor_markdown"));
            markdown->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            markdown->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            markdown->setMarkdown(text);
            // Grows with its text: the list scrolls, not the bubble.
            const auto fit = [markdown] { markdown->setFixedHeight(int(markdown->document()->size().height()) + 8); };
            // Text wraps again when the width changes, and its height with it. The bubble has no
            // scroll bar, so a height that did not follow would cut the text off.
            connect(markdown->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, markdown, fit);
            // The text was set before the connection was made, so the first size has to be applied
            // by hand.
            fit();
            body->addWidget(markdown);
            auto *actions = new QHBoxLayout;
            auto *speak = new QPushButton(MaterialIcons::icon(QStringLiteral("volume_up"), AppColors::blue, 16),
                                          QStringLiteral("播放語音"), bubble);
            speak->setObjectName(QStringLiteral("tutor_speak"));
            speak->setProperty("role", QStringLiteral("flat"));
            // Captures the text by value: the loop variable ends with this pass, while the button
            // can be clicked much later.
            connect(speak, &QPushButton::clicked, this, [this, text] { speakAgain(text); });
            actions->addWidget(speak);
            if (AiTutorText::mentionsKeys(text)) {
                auto *keys = new QPushButton(MaterialIcons::icon(QStringLiteral("vpn_key"), AppColors::orange, 16),
                                             QStringLiteral("設定 Gemini API 金鑰 🔑"), bubble);
                keys->setObjectName(QStringLiteral("tutor_key_settings"));
                connect(keys, &QPushButton::clicked, this, [this] {
                    spawn([self = QPointer(this)]() -> QCoro::Task<> {
                        if (self)
                            co_await self->openKeyManager();
                    }, QStringLiteral("AiTutorPanel.openKeyManager"));
                });
                actions->addWidget(keys);
            }
            actions->addStretch();
            body->addLayout(actions);
            line->addLayout(body, 1);
        } else {
            line->addStretch();
            QLabel *label = plainLabel(text, bubble, QStringLiteral("tutor_user_text"));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            line->addWidget(label, 3);
            line->addWidget(avatar, 0, Qt::AlignTop);
        }
        // Inserting by row keeps the bubbles in the order of the history and ahead of the stretch;
        // adding at the end would put them below it.
        m_list->insertWidget(row++, bubble);
    }
}

// Waits for one pass of the event loop, because the scroll bar's maximum does not yet include
// bubbles just inserted.
void AiTutorPanel::scrollToEnd()
{
    QTimer::singleShot(0, this, [self = QPointer(this)] {
        if (!self || !self->isVisible())
            return;
        QScrollBar *bar = self->m_scroll->verticalScrollBar();
        // Without a start value the animation begins where the bar stands. The bar owns it, so it
        // cannot run on after the bar is gone, and it deletes itself when done.
        auto *glide = new QPropertyAnimation(bar, "value", bar);
        glide->setDuration(300);
        glide->setEasingCurve(QEasingCurve::OutCubic);
        glide->setEndValue(bar->maximum());
        glide->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Takes "auto", "cloud" or "local". The choice applies from the next message on: a request under
// way keeps the mode it was started with.
void AiTutorPanel::setTutorMode(const QString &mode)
{
    // Without a model, a forced local mode could answer nothing.
    if (mode == QLatin1String("local") && !m_modelPresent)
        return;
    m_mode = mode;
    render();
    const QString text = mode == QLatin1String("local")   ? QStringLiteral("已切換為：強制使用本地離線 AI 模式")
                         : mode == QLatin1String("cloud") ? QStringLiteral("已切換為：強制使用雲端 AI 模式")
                                                          : QStringLiteral("已切換為：自動適應模式");
    m_context.showSnackBar(text, SnackBar::Kind::Info, std::chrono::seconds(2));
}

void AiTutorPanel::sendTyped()
{
    const QString text = m_input->toPlainText().trimmed();
    // White space alone is not sent and stays in the field, since the field is cleared only after
    // this check.
    if (text.isEmpty())
        return;
    m_input->clear();
    spawn([self = QPointer(this), text]() -> QCoro::Task<> {
        if (self)
            co_await self->sendMessage(text, false);
    }, QStringLiteral("AiTutorPanel.send"));
}

// One round of the chat: show the user's message, ask, show the answer or the failure. initial
// marks the question the panel was opened with, which alone carries the custom image and has its
// answer read aloud.
QCoro::Task<void> AiTutorPanel::sendMessage(QString text, bool initial)
{
    QPointer self(this);
    addMessage(QStringLiteral("user"), text);
    m_loading = true;
    render();
    scrollToEnd();
    GemmaLocalService::TutorOptions options;
    // Passes the mode and not m_localAnswer. That flag serves the chip and the notice; with "auto"
    // the service itself decides who answers.
    options.tutorMode = m_mode;
    options.question = m_question;
    if (initial)
        options.customImageBase64 = m_customImage;
    // Copies taken before the wait, as the history can grow and a language change can replace the
    // instruction meanwhile. The new user message is already the last entry here.
    const Json conversation = m_messages;
    const QString instruction = _systemInstruction;
    std::optional<QString> answer;
    QString error;
    try {
        auto asking = GemmaLocalService::instance().getExplanationTutor(conversation, instruction, options);
        const QString reply = co_await asking;
        // An empty reply is treated as a failure, so the user sees a text and not an empty bubble.
        // This one matches no key marker and is shown behind 「⚠️ 錯誤: 」.
        if (reply.isEmpty())
            error = QStringLiteral("Exception: 助教沒有回應，請重試");
        else
            answer = reply;
    } catch (...) {
        error = tutorError(std::current_exception());
    }
    // The panel may have been closed while the answer was on its way; from here on its members are
    // used again.
    SIMTRIAL_GUARD(self);
    if (answer) {
        addMessage(QStringLiteral("model"), *answer);
        if (initial) {
            // Stripped before the voice is chosen, so link targets and marks are neither read
            // aloud nor examined by speechLanguage.
            const QString spoken = AiTutorText::stripMarkdown(*answer);
            spawn(TtsService::instance().speakWithLanguage(spoken, AiTutorText::speechLanguage(spoken)),
                  QStringLiteral("TtsService.speakWithLanguage"));
        }
    } else {
        addMessage(QStringLiteral("model"), AiTutorText::failureMessage(error));
    }
    // Reached after an answer and after a failure alike, since errors were turned into text above.
    // Leaving early between the two render calls would keep the thinking row visible.
    m_loading = false;
    render();
    scrollToEnd();
}

// Reads one bubble again. The language is worked out from the text each time, so older messages
// keep a fitting voice after the app's language has changed.
void AiTutorPanel::speakAgain(const QString &text)
{
    const QString spoken = AiTutorText::stripMarkdown(text);
    if (spoken.isEmpty())
        return;
    spawn(TtsService::instance().speakAwait(spoken, AiTutorText::speechLanguage(spoken)), QStringLiteral("TtsService.speakAwait"));
}

// Finds out whether a model is present and who would answer under "auto". The results are gathered
// in locals and written together at the end, so the controls do not show a half-updated state and
// a single check of the panel is enough.
QCoro::Task<void> AiTutorPanel::checkModelStatus()
{
    QPointer self(this);
    GemmaLocalService &gemma = GemmaLocalService::instance();
    auto checking = gemma.hasUsableModel();
    const bool present = co_await checking;
    bool online = false;
    try {
        auto probing = Connectivity::instance().isOnline();
        online = co_await probing;
    } catch (...) {
        online = false;
    }
    bool keyPresent = false;
    try {
        auto listing = ApiKeyService::instance().getUserApiKeys(false);
        const QList<GeminiApiKey> keys = co_await listing;
        keyPresent = !keys.isEmpty();
        // The single key is asked for only when the list is empty; either source is enough. An
        // error in one of them counts as having no key.
        if (!keyPresent) {
            auto single = ApiKeyService::instance().getUserApiKey();
            const std::optional<QString> key = co_await single;
            keyPresent = key && !key->isEmpty();
        }
    } catch (...) {
        keyPresent = false;
    }
    SIMTRIAL_GUARD(self);
    m_modelPresent = present;
    // Offline means local, whether or not a model is there. Online, a key means cloud; without a
    // key the answer is local exactly when a model is present. So online, no key and a model gives
    // true, and the same with a key gives false.
    m_localAnswer = !online ? true : (keyPresent ? false : present);
    render();
}

// Writes the chat to a temporary file and hands it to the share sheet. Text and name are fixed
// before the wait, so messages that arrive while sharing are not part of the file.
QCoro::Task<void> AiTutorPanel::exportChat()
{
    QPointer self(this);
    const QString markdown = AiTutorText::exportMarkdown(m_question, m_messages, QDateTime::currentDateTime());
    const QString name = AiTutorText::exportFileName(m_question);
    auto sheet = m_context.get<ShareSheet>();
    QString failure;
    try {
        if (!sheet)
            throw AppError(QStringLiteral("Sharing is not available"));
        // A private folder, gone once shared: the notes never lie in a shared temporary folder.
        QTemporaryDir folder;
        if (!folder.isValid())
            throw AppError(QStringLiteral("No temporary folder: ") + folder.errorString());
        const QString path = folder.filePath(name);
        QFile file(path);
        // Flushed and checked: a full disk fails the flush, not the buffered write.
        const QByteArray bytes = markdown.toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
            throw AppError(QStringLiteral("Could not write ") + name + QStringLiteral(": ") + file.errorString());
        file.close();
        auto sharing = sheet->shareFile(this, path, QStringLiteral("匯出 CCNA AI 助教學習筆記"));
        // Waited for inside the block that owns the folder. Leaving the block earlier would delete
        // the file while it is still being shared.
        co_await sharing;
    } catch (...) {
        failure = tutorError(std::current_exception());
    }
    if (failure.isEmpty())
        co_return;
    // Logged before the panel is checked, so a failure is recorded even if the chat has been
    // closed; the snack bar needs the panel.
    LogService::log(QStringLiteral("❌ Failed to export chat: ") + failure);
    SIMTRIAL_GUARD(self);
    m_context.showSnackBar(QStringLiteral("匯出失敗: ") + failure, SnackBar::Kind::Error);
}

// Opens the key dialog from a bubble. No question is put into the settings, so the dialog serves
// the keys and not the generation of explanations.
QCoro::Task<void> AiTutorPanel::openKeyManager()
{
    AiGeneratorRun::Settings settings;
    // Without a provider or a signed-in user the defaults stay: no account and no administrator
    // rights.
    if (auto provided = m_context.get<ProvidedUser>(); provided && provided->value()) {
        settings.currentUser = *provided->value();
        settings.isAdmin = settings.currentUser->role == UserRole::admin;
    }
    // An empty std::function throws when called, so a callback that does nothing is set instead of
    // leaving the member empty.
    settings.onQuestionUpdated = [](const Question &) {};
    settings.examId = m_question.examId;
    auto opening = AiGeneratorDialogContent::open(this, std::move(settings));
    co_await opening;
}

void AiTutorPanel::showSpeechTip()
{
    QDialog *dialog = makeDialog(this, QStringLiteral("tutor_speech_tip_dialog"), QStringLiteral("語音輸入提示"));
    auto *layout = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    head->addWidget(MaterialIcons::label(QStringLiteral("mic"), AppColors::blue, 22, dialog));
    head->addWidget(dialogTitle(QStringLiteral("語音輸入提示"), dialog), 1);
    layout->addLayout(head);
    layout->addWidget(plainLabel(QStringLiteral("本系統支援高相容性的鍵盤語音功能！\n\n您只需點選輸入欄位，並點擊手機虛擬鍵盤內建的「麥克風」圖示，"
                                                "即可直接透過說話進行語音轉文字輸入喔！"),
                                 dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = dialogButton(buttons, QStringLiteral("tutor_speech_tip_ok"), QStringLiteral("確定"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // Returns at once and leaves the dialog open; nothing here waits for its result.
    dialog->open();
}

// Offers the model for download and shows its progress. The dialog and the panel can go away
// independently during the download, so each has its own QPointer, and both are checked before
// use.
QCoro::Task<void> AiTutorPanel::openDownloadDialog()
{
    QPointer self(this);
    GemmaLocalService &gemma = GemmaLocalService::instance();
    QDialog *dialog = makeDialog(this, QStringLiteral("tutor_download_dialog"), QStringLiteral("離線 AI 助教下載"), true);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogTitle(QStringLiteral("離線 AI 助教下載"), dialog));
    layout->addWidget(plainLabel(QStringLiteral("要使用離線 AI 助教，需要下載 Gemma 4 模型檔案 (%1)。").arg(GemmaLocalService::modelSizeText),
                                 dialog));
    // No engine here: say so instead of offering a download that could never answer.
    const bool usable = gemma.canInfer();
    QLabel *hint = plainLabel(usable ? QStringLiteral("建議連線至 Wi-Fi 後進行下載。") : GemmaLocalService::noRuntimeText, dialog,
                              QStringLiteral("tutor_download_hint"));
    hint->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(hint);
    auto *bar = new QProgressBar(dialog);
    bar->setObjectName(QStringLiteral("tutor_download_progress"));
    // A thousand steps make the bar move more finely than whole percents: a value of 0.4567 sets
    // it to 456, and the text shows 45.7%.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setAccessibleName(QStringLiteral("下載進度"));
    bar->hide();
    layout->addWidget(bar);
    QLabel *progress = plainLabel(QString(), dialog, QStringLiteral("tutor_download_text"));
    progress->hide();
    layout->addWidget(progress);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = dialogButton(buttons, QStringLiteral("tutor_download_cancel"), QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QPushButton *start = dialogButton(buttons, QStringLiteral("tutor_download_start"), QStringLiteral("下載並啟用"), QDialogButtonBox::AcceptRole);
    start->setDefault(true);
    start->setVisible(usable);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<QDialog> shown(dialog);
    // Ends the progress display. It can run twice for one download, from the last progress value
    // and from the finished task, so each step may be repeated. The raw widget pointers belong to
    // the dialog and are valid only while shown is set.
    const auto endDownloading = [self, shown, bar, progress, cancel, hint] {
        if (self)
            self->m_download.cancel();
        if (!shown)
            return;
        bar->hide();
        progress->hide();
        hint->show();
        cancel->setEnabled(true);
    };
    connect(start, &QPushButton::clicked, dialog, [this, shown, start, cancel, bar, progress, hint, endDownloading] {
        start->hide();
        cancel->setEnabled(false);
        hint->hide();
        bar->show();
        progress->show();
        // Subscribed before the download starts, so early values are not missed. NewOnly leaves
        // out a value kept from before: a 1.0 from an earlier download would end the display at
        // once.
        m_download = GemmaLocalService::instance().downloadProgress().subscribe(
            shown, [shown, bar, progress, endDownloading](const double &value) {
                if (!shown)
                    return;
                // Values from 0 up to but not including 1 are progress; 1 or more and negative
                // ones mean that the download is over. Success is not judged here but by the
                // result of downloadGemmaModel.
                if (value >= 1.0 || value < 0) {
                    endDownloading();
                    return;
                }
                bar->setValue(int(value * 1000));
                progress->setText(QStringLiteral("下載進度: %1%").arg(value * 100, 0, 'f', 1));
            },
            WatchReplay::NewOnly);
        spawn([self = QPointer(this), shown, endDownloading]() -> QCoro::Task<> {
            auto downloading = GemmaLocalService::instance().downloadGemmaModel();
            const bool ok = co_await downloading;
            endDownloading();
            // After a failure the dialog stays open with its hint and an enabled cancel button.
            if (!ok || !self)
                co_return;
            // Comes before closing, so the model button and the local mode are already up to date
            // when the user is back in the chat.
            co_await self->checkModelStatus();
            if (shown) {
                shown->accept();
                // Checked again, because accept() runs the handlers of the closing dialog, and the
                // panel may have gone during the wait before it.
                if (self)
                    self->m_context.showSnackBar(QStringLiteral("🎉 離線 AI 模型下載並啟用成功！"), SnackBar::Kind::Success);
            }
        }, QStringLiteral("AiTutorPanel.download"));
    });
    co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
}

// Deletes the model after a confirmation. The panel is checked after each wait, as it can close
// during the question, the deletion or the new status check.
QCoro::Task<void> AiTutorPanel::openDeleteDialog()
{
    QPointer self(this);
    const bool yes = co_await confirm(this, QStringLiteral("刪除離線 AI 模型"),
                                      QStringLiteral("確定要刪除本地下載的離線 AI 模型嗎？這將會釋放約 1.0 GB 的儲存空間，但離線時將無法使用 AI 助教。"),
                                      QStringLiteral("刪除"), QStringLiteral("取消"), true);
    SIMTRIAL_GUARD(self);
    if (!yes)
        co_return;
    co_await GemmaLocalService::instance().deleteModel();
    SIMTRIAL_GUARD(self);
    // Asks for the state again and does not just clear m_modelPresent, because the expected
    // answerer under "auto" can change with the model. The message follows once the controls show
    // the result.
    co_await checkModelStatus();
    SIMTRIAL_GUARD(self);
    m_context.showSnackBar(QStringLiteral("🗑️ 本地離線模型已刪除。"), SnackBar::Kind::Info);
}
