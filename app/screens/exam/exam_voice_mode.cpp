#include "screens/exam/exam_voice_mode.h"

#include "controllers/exam_controller.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "screens/exam/exam_tutor_entry.h"
#include "screens/exam_screen.h"
#include "services/gemma_local_service.h"
#include "services/log_service.h"
#include "services/networking_terms.h"
#include "services/tts_service.h"
#include "widgets/card_frame.h"
#include "widgets/enhanced_security_watermark.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

const QColor kVoiceRed(0xf4, 0x43, 0x36);
const QColor kVoiceRedAccent(0xff, 0x52, 0x52);
const QColor kVoiceGreenAccent(0x69, 0xf0, 0xae);
const QColor kVoiceGrey(0x9e, 0x9e, 0x9e);
const QColor kVoiceAmber(0xff, 0xd7, 0x40);
const QString kEnglishVoice = QStringLiteral("en-US");

Sleeper *g_voiceSleeper = nullptr;

ExamVoiceMode::Translate &voiceTranslator()
{
    static ExamVoiceMode::Translate translate;
    return translate;
}

QCoro::Task<QString> translateForVoice(QString text, QString locale)
{
    // A translation that fails is spoken untranslated.
    QString translated = text;
    try {
        if (const ExamVoiceMode::Translate &translate = voiceTranslator()) {
            auto translating = translate(text, std::move(locale));
            translated = co_await translating;
        } else {
            auto translating = GemmaLocalService::instance().translateText(text, std::move(locale));
            translated = co_await translating;
        }
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [VoiceMode] Translation failed: ") + SilentReport::describe(std::current_exception()));
        translated = text;
    }
    co_return translated;
}

QCoro::Task<> voicePause(std::chrono::milliseconds duration)
{
    auto sleeping = Sleeper::orSystem(g_voiceSleeper).sleep(duration);
    co_await sleeping;
}

struct OptionWords {
    QString letter;
    // Chinese and Japanese patterns, matched with blanks removed.
    QStringList contains;
    QStringList equals;
};

const QList<OptionWords> &optionWords()
{
    static const QList<OptionWords> table = [] {
        const QStringList alike[] = {{QStringLiteral("欸"), QStringLiteral("誒")},
                                     {QStringLiteral("逼"), QStringLiteral("必")},
                                     {QStringLiteral("西"), QStringLiteral("吸")},
                                     {QStringLiteral("豬"), QStringLiteral("低")}};
        QList<OptionWords> rows;
        for (int i = 0; i < 4; ++i) {
            const QString letter(QChar(u'a' + i));
            OptionWords row;
            row.letter = letter;
            row.contains = {QStringLiteral("選") + letter, QStringLiteral("選項") + letter, letter + QStringLiteral("選項"),
                            QStringLiteral("答案是") + letter, QStringLiteral("答案") + letter};
            row.equals = QStringList{letter} + alike[i];
            rows << row;
        }
        return rows;
    }();
    return table;
}

bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3040 && u <= 0x30ff) || (u >= 0x3400 && u <= 0x4dbf) || (u >= 0x4e00 && u <= 0x9fff);
}

// Words that carry nothing of what is asked: articles and interjections. A steady hum is
// heard as "mm".
bool isUnsaid(const QString &word)
{
    static const QSet<QString> unsaid = {QStringLiteral("a"),   QStringLiteral("an"),  QStringLiteral("the"),
                                         QStringLiteral("ah"),  QStringLiteral("oh"),  QStringLiteral("uh"),
                                         QStringLiteral("um"),  QStringLiteral("hmm"), QStringLiteral("hm"),
                                         QStringLiteral("mm"),  QStringLiteral("mmm"), QStringLiteral("mhm"),
                                         QStringLiteral("er"),  QStringLiteral("erm")};
    return unsaid.contains(word);
}

// Each Chinese or Japanese character counts as a word of its own.
int wordCount(const QStringList &said)
{
    int count = 0;
    for (const QString &word : said) {
        bool inWord = false;
        for (const QChar c : word) {
            if (isCjk(c)) {
                ++count;
                inWord = false;
            } else if (!inWord) {
                ++count;
                inWord = true;
            }
        }
    }
    return count;
}

// "what's" is "what", "doesn't" "does", "can't" "can", "won't" "will".
QString withoutContraction(const QString &word)
{
    const qsizetype apostrophe = word.indexOf(QLatin1Char('\''));
    if (apostrophe <= 0)
        return word;
    if (word == QLatin1String("can't"))
        return QStringLiteral("can");
    if (word == QLatin1String("won't"))
        return QStringLiteral("will");
    if (word.mid(apostrophe) == QLatin1String("'t") && word.at(apostrophe - 1) == QLatin1Char('n'))
        return word.left(apostrophe - 1);
    return word.left(apostrophe);
}

bool isLetterWord(const QString &word) { return word.size() == 1 && word.at(0) >= u'a' && word.at(0) <= u'd'; }

// A term the app teaches, as said alone, as a plural or as a possessive ("vlans", "ospf's"),
// or an empty string.
QString subjectTerm(const QString &word)
{
    static const QSet<QString> terms = [] {
        const QStringList &all = NetworkingTerms::all();
        return QSet<QString>(all.cbegin(), all.cend());
    }();
    const QString plain = withoutContraction(word);
    if (terms.contains(plain))
        return plain;
    for (const QLatin1String ending : {QLatin1String("es"), QLatin1String("s")})
        if (plain.endsWith(ending) && terms.contains(plain.chopped(ending.size())))
            return plain.chopped(ending.size());
    return {};
}

// Words a sentence opens with before what it asks ("so what is a bpdu", "okay how ...").
bool isOpener(const QString &word)
{
    static const QSet<QString> openers = {QStringLiteral("so"),   QStringLiteral("okay"),  QStringLiteral("ok"),
                                          QStringLiteral("and"),  QStringLiteral("well"),  QStringLiteral("but"),
                                          QStringLiteral("now"),  QStringLiteral("then"),  QStringLiteral("hey"),
                                          QStringLiteral("also"), QStringLiteral("alright"), QStringLiteral("right")};
    return openers.contains(word);
}

// The sentence's first word after its openers, contractions undone.
QString openingWord(const QStringList &said)
{
    const auto first = std::find_if_not(said.cbegin(), said.cend(), isOpener);
    return first == said.cend() ? QString() : withoutContraction(*first);
}

bool isQuestionWord(const QString &word)
{
    static const QSet<QString> words = {QStringLiteral("what"),  QStringLiteral("how"),   QStringLiteral("why"),
                                        QStringLiteral("when"),  QStringLiteral("where"), QStringLiteral("which"),
                                        QStringLiteral("who"),   QStringLiteral("whose")};
    return words.contains(withoutContraction(word));
}

// Whether the sentence asks or requests: a question word or a request anywhere, or an
// auxiliary that opens it ("is rip still used", "can you compare ..."). An auxiliary
// further in ("a little bit late to have ...") asks nothing, and neither does "mean" but
// in "what does ... mean", which its "what" already asks.
bool asks(const QStringList &said)
{
    static const QSet<QString> requests = {
        QStringLiteral("tell"),     QStringLiteral("show"),    QStringLiteral("help"),    QStringLiteral("teach"),
        QStringLiteral("give"),     QStringLiteral("describe"), QStringLiteral("compare"), QStringLiteral("define"),
        QStringLiteral("explain"),  QStringLiteral("difference"), QStringLiteral("example")};
    static const QSet<QString> auxiliaries = {
        QStringLiteral("is"),    QStringLiteral("are"),   QStringLiteral("was"),   QStringLiteral("were"),
        QStringLiteral("do"),    QStringLiteral("does"),  QStringLiteral("did"),   QStringLiteral("can"),
        QStringLiteral("could"), QStringLiteral("would"), QStringLiteral("should"), QStringLiteral("will")};
    if (auxiliaries.contains(openingWord(said)))
        return true;
    return std::any_of(said.cbegin(), said.cend(), [](const QString &word) {
        return isQuestionWord(word) || requests.contains(withoutContraction(word));
    });
}

// Sentences about the app itself, not the subject: moving on, the microphone, the sound,
// the subtitles ("can you switch to the next question", "how do I enable the microphone").
// "next hop" is the subject's.
bool aboutApp(const QStringList &said)
{
    static const QSet<QString> words = {QStringLiteral("next"),      QStringLiteral("previous"),
                                        QStringLiteral("question"),  QStringLiteral("questions"),
                                        QStringLiteral("microphone"), QStringLiteral("mic"),
                                        QStringLiteral("volume"),    QStringLiteral("subtitles"),
                                        QStringLiteral("subtitle")};
    for (qsizetype i = 0; i < said.size(); ++i) {
        if (!words.contains(said[i]))
            continue;
        if (said[i] == QLatin1String("next") && i + 1 < said.size() && said[i + 1].startsWith(QLatin1String("hop")))
            continue;
        return true;
    }
    return false;
}

// Whether the sentence is about a term the app teaches. A term that is also a word of
// everyday English (the recogniser's dictionary holds it as one) turns up in ordinary
// talk and in misheard commands ("switch it off", "rip it", "rest of it"), and a term
// taught as letters ("l s a") in letter sounds and babble ("maybe lsa and bravo"): both
// count only in a question or a request. The other terms (protocol names said as words)
// count alone.
bool namesSubject(const QStringList &said)
{
    bool needsAsking = false;
    for (const QString &word : said) {
        const QString term = subjectTerm(word);
        if (term.isEmpty())
            continue;
        if (!NetworkingTerms::everyday().contains(term) && !NetworkingTerms::isSpelled(term))
            return true;
        needsAsking = true;
    }
    return needsAsking && asks(said);
}

// A question about the question on screen: opened by a question word, about its options,
// its answer or its explanation ("what does this option do", "why is b wrong").
bool asksAboutScreen(const QStringList &said)
{
    static const QSet<QString> screen = {
        QStringLiteral("option"),   QStringLiteral("options"),  QStringLiteral("answer"),  QStringLiteral("answers"),
        QStringLiteral("choice"),   QStringLiteral("choices"),  QStringLiteral("explanation"), QStringLiteral("wrong"),
        QStringLiteral("correct"),  QStringLiteral("incorrect")};
    if (wordCount(said) < 3 || !isQuestionWord(openingWord(said)))
        return false;
    return std::any_of(said.cbegin(), said.cend(),
                       [](const QString &word) { return screen.contains(word) || isLetterWord(word); });
}

// "explain", "explained", "explanation", and "don't understand" with its kin.
bool asksForExplanation(const QStringList &words)
{
    static const QStringList negations = {QStringLiteral("don't"), QStringLiteral("not"), QStringLiteral("didn't"),
                                          QStringLiteral("can't"), QStringLiteral("cannot"), QStringLiteral("doesn't")};
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (word.startsWith(QLatin1String("explain")) || word.startsWith(QLatin1String("explanation")))
            return true;
        if (word == QLatin1String("understand") && i > 0 && negations.contains(words[i - 1]))
            return true;
    }
    return false;
}

// What a final sentence is. Only one about the subject is sent on: it names a term the
// app teaches, asks about the question on screen or asks for an explanation, whatever it
// opens with ("so what is a bpdu", "help me with subnetting", "I want an explanation").
// The dictation of an open vocabulary turns a misheard command into random words ("what
// should be", "fast if"), sometimes shaped as a question, rarely holding a term of the
// subject.
enum class SentenceKind { TooShort, AnswerAttempt, AboutSubject, Other };

SentenceKind readSentence(const QStringList &words)
{
    QStringList said;
    for (const QString &word : words)
        if (!isUnsaid(word) && word != QLatin1String("please"))
            said << word;
    if (wordCount(said) < 2)
        return SentenceKind::TooShort;
    // Chinese and Japanese place their question words anywhere; no recogniser here hears
    // them, so their sentences keep the plain rule: any of two words or more.
    const QString joined = said.join(QString());
    if (std::any_of(joined.cbegin(), joined.cend(), isCjk))
        return SentenceKind::AboutSubject;
    if (aboutApp(said))
        return SentenceKind::Other;
    // An answer said as words, misheard or not: the option word with at most one short
    // word after it, a letter standing as a word ("is it b", "I think it's c"; "a" is
    // read as the article), "option" and a letter, "the answer is ...", "I think ...".
    // A question word before the letter asks about it ("why is b wrong").
    constexpr qsizetype shortWord = 5;
    const QString &first = said.first();
    const QString &second = said.at(1);
    const bool optionWord = first == QLatin1String("option") || first == QLatin1String("options");
    bool namesALetter = std::any_of(said.cbegin(), said.cend(), isLetterWord);
    for (qsizetype i = 0; i + 1 < words.size(); ++i)
        namesALetter = namesALetter || (words[i].startsWith(QLatin1String("option")) && isLetterWord(words[i + 1]));
    const bool questioned = isQuestionWord(openingWord(said));
    if ((optionWord && said.size() <= 2 && said.last().size() <= shortWord) || (namesALetter && !questioned)
        || (first == QLatin1String("answer") && second == QLatin1String("is"))
        || (first == QLatin1String("i") && second == QLatin1String("think")))
        return SentenceKind::AnswerAttempt;
    if (namesSubject(said) || asksAboutScreen(said) || asksForExplanation(said))
        return SentenceKind::AboutSubject;
    return SentenceKind::Other;
}

// Whether an utterance holding "explain" asks to explain a subject ("can you explain
// vlsm", "explain vlans to me", "解釋ospf"): it names a term the app teaches.
bool explainsSubject(const QString &heard)
{
    static const QRegularExpression latinWords(QStringLiteral("[a-z0-9']+"));
    for (QRegularExpressionMatchIterator it = latinWords.globalMatch(heard); it.hasNext();)
        if (!subjectTerm(it.next().captured()).isEmpty())
            return true;
    return false;
}

} // namespace

VoiceIntent classifyUtterance(const QString &heard, const QString &locale, bool isFinal)
{
    Q_UNUSED(locale);
    if (heard.isEmpty())
        return {};
    QString compact;
    compact.reserve(heard.size());
    for (const QChar c : heard)
        if (!c.isSpace())
            compact.append(c);
    static const QStringList explainWords = {QStringLiteral("explain"), QStringLiteral("解釋"), QStringLiteral("解释"),
                                             QStringLiteral("說明"),    QStringLiteral("说明"), QStringLiteral("解析"),
                                             QStringLiteral("解説"),    QStringLiteral("かいせつ")};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = heard.split(blanks, Qt::SkipEmptyParts);
    // Any utterance holding "explain" asks for the explanation shown ("explain option a",
    // "please explain this"), unless it asks to explain a subject, which is the tutor's.
    for (const QString &word : explainWords) {
        if (!compact.contains(word))
            continue;
        if (explainsSubject(heard))
            return isFinal ? VoiceIntent{VoiceIntent::Kind::AskTutor} : VoiceIntent{};
        return {VoiceIntent::Kind::Explain};
    }
    const QList<OptionWords> &options = optionWords();
    for (int i = 0; i < options.size(); ++i) {
        for (qsizetype w = 0; w + 1 < words.size(); ++w)
            if (words[w] == QLatin1String("option") && words[w + 1] == options[i].letter)
                return {VoiceIntent::Kind::Option, i};
        for (const QString &pattern : options[i].contains)
            if (compact.contains(pattern))
                return {VoiceIntent::Kind::Option, i};
        // A lone "a" is as likely the start of a sentence still being said.
        if (isFinal && options[i].equals.contains(compact))
            return {VoiceIntent::Kind::Option, i};
    }
    if (!isFinal || readSentence(words) != SentenceKind::AboutSubject)
        return {};
    return {VoiceIntent::Kind::AskTutor};
}

VoiceIntent voiceIntent(const SpeechRecognizer::Result &result, const QString &locale)
{
    // The command's own words, heard for sure, and nothing else.
    const QString command = result.command.toLower().trimmed();
    if (!command.isEmpty() && result.confidence >= ExamVoiceMode::commandConfidence
        && result.words.toLower().simplified() == command) {
        const VoiceIntent commanded = classifyUtterance(command, locale, true);
        if (commanded.kind == VoiceIntent::Kind::Explain || commanded.kind == VoiceIntent::Kind::Option)
            return commanded;
    }
    const QString words = result.words.toLower().trimmed();
    const VoiceIntent heard = classifyUtterance(words, locale, result.isFinal);
    if (heard.kind == VoiceIntent::Kind::AskTutor && result.confidence >= ExamVoiceMode::tutorConfidence)
        return heard;
    // A sentence holding "explain", sure as a sentence; a command's own words are sure
    // only as the command.
    if (heard.kind == VoiceIntent::Kind::Explain && result.isFinal && result.confidence >= ExamVoiceMode::tutorConfidence
        && !ExamVoiceMode::commands.contains(words.simplified()))
        return heard;
    // An answer or "explain" the recogniser is not sure of does nothing, and neither does
    // a question it may have misheard.
    return {};
}

bool tellsNothingDone(const SpeechRecognizer::Result &result, const QString &locale)
{
    const QString heard = result.words.toLower().trimmed();
    if (heard.isEmpty() || !(result.isFinal || result.paused))
        return false;
    // Judged at a pause, words that will act once final are no failure.
    SpeechRecognizer::Result judged = result;
    judged.isFinal = true;
    if (voiceIntent(result, locale).kind != VoiceIntent::Kind::Ignore
        || voiceIntent(judged, locale).kind != VoiceIntent::Kind::Ignore)
        return false;
    if (result.confidence >= ExamVoiceMode::tutorConfidence)
        return true;
    const VoiceIntent read = classifyUtterance(heard, locale, true);
    if (read.kind == VoiceIntent::Kind::Option || read.kind == VoiceIntent::Kind::Explain)
        return true;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList said;
    for (const QString &word : heard.split(blanks, Qt::SkipEmptyParts))
        if (!isUnsaid(word))
            said << word;
    return !said.isEmpty() && wordCount(said) <= 2;
}

VoiceTexts voiceTexts(const QString &locale)
{
    const bool english = locale.startsWith(QLatin1String("en"));
    const bool japanese = locale.contains(QLatin1String("ja"));
    const bool simplified = locale.contains(QLatin1String("zh_CN"));
    const bool chinese = locale.contains(QLatin1String("zh"));
    const QString ja = QStringLiteral("ja-JP");
    const QString zhCN = QStringLiteral("zh-CN");
    const QString zhTW = QStringLiteral("zh-TW");

    VoiceTexts texts;
    texts.translate = !english;
    texts.translationVoice = japanese ? ja : zhCN;
    // Only English is heard: the other languages ask for the English words.
    if (english)
        texts.prompt = {QStringLiteral("Please say your answer, or say explain."), kEnglishVoice};
    else if (japanese)
        texts.prompt = {QStringLiteral("英語で「option A」のように答えを言うか、「explain」と言ってください。"), ja};
    else
        texts.prompt = {QStringLiteral("請用英文說出答案，例如「option A」，或者說「explain」。"), zhCN};

    if (japanese)
        texts.explain = {QStringLiteral("解説を表示します"), ja};
    else if (simplified)
        texts.explain = {QStringLiteral("正在为您显示解析"), zhCN};
    else if (chinese)
        texts.explain = {QStringLiteral("正在為您顯示解析"), zhTW};
    else
        texts.explain = {QStringLiteral("Showing explanation"), kEnglishVoice};

    if (simplified)
        texts.askTutor = {QStringLiteral("正在为您询问 AI 助教..."), zhCN};
    else if (chinese)
        texts.askTutor = {QStringLiteral("正在為您詢問 AI 助教..."), zhTW};
    else if (japanese)
        texts.askTutor = {QStringLiteral("AIチューターにお問い合わせしています..."), ja};
    else
        texts.askTutor = {QStringLiteral("Asking AI Tutor..."), kEnglishVoice};

    if (english)
        texts.selected = {QStringLiteral("You selected option "), kEnglishVoice};
    else if (simplified)
        texts.selected = {QStringLiteral("您选择了选项 "), zhCN};
    else if (japanese)
        texts.selected = {QStringLiteral("選択しました：オプション "), ja};
    else
        texts.selected = {QStringLiteral("您選擇了選項 "), zhTW};
    return texts;
}

ExamVoiceMode::ExamVoiceMode(AppContext &context, ExamScreenContent *screen, TimerFactory *timers)
    : QObject(screen)
    , m_context(context)
    , m_screen(screen)
    , m_timers(timers)
    , m_recognizer(context.get<SpeechRecognizer>())
{
    m_slot = screen->findChild<QWidget *>(QStringLiteral("slot_voice_mode"));
    if (m_slot) {
        m_button = iconButton(QStringLiteral("voice_mode"), QStringLiteral("mic_none"), Qt::white,
                              l10n(QStringLiteral("voice_mode"), QStringLiteral("Voice mode")), m_slot);
        connect(m_button, &QAbstractButton::clicked, this, &ExamVoiceMode::toggle);
        auto *layout = new QHBoxLayout(m_slot);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_button);
        m_slot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_slot->show();
    }

    // A dark card floating over the lower part of the page.
    m_overlay = new CardFrame(screen);
    m_overlay->setObjectName(QStringLiteral("voice_overlay"));
    m_overlay->setLook(QColor(0x21, 0x21, 0x21, 0xe6), QColor(0x42, 0x42, 0x42), 1, 12);
    auto *row = new QHBoxLayout(m_overlay);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    m_micIcon = MaterialIcons::label(QStringLiteral("mic_off"), kVoiceGrey, 28, m_overlay);
    row->addWidget(m_micIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_status = WidgetText::plain(QString(), Qt::white, true, 1.0, m_overlay);
    m_status->setObjectName(QStringLiteral("voice_status"));
    texts->addWidget(m_status);
    m_heard = WidgetText::plain(QString(), kVoiceGreenAccent, false, 1.0, m_overlay);
    m_heard->setObjectName(QStringLiteral("voice_heard"));
    texts->addWidget(m_heard);
    m_hint = WidgetText::plain(QString(), kVoiceAmber, false, 1.0, m_overlay);
    m_hint->setObjectName(QStringLiteral("voice_hint"));
    texts->addWidget(m_hint);
    row->addLayout(texts, 1);
    m_overlay->hide();
    screen->installEventFilter(this);
    connect(&Localization::instance(), &LocalizationSignals::localeChanged, this, &ExamVoiceMode::renderControls);
    renderControls();
}

// Nothing listens while one lives: the recogniser stops when the first is made, and
// listening resumes when the last goes.
class ExamVoiceMode::Quiet {
public:
    explicit Quiet(ExamVoiceMode *voice) : m_voice(voice)
    {
        if (m_voice && m_voice->m_quiet++ == 0)
            m_voice->endSession();
    }
    ~Quiet()
    {
        if (m_voice && --m_voice->m_quiet == 0)
            m_voice->resumeListening();
    }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

private:
    QPointer<ExamVoiceMode> m_voice;
};

// Leaving the page turns the microphone off.
ExamVoiceMode::~ExamVoiceMode()
{
    // The page is going: what the recogniser still reports is ignored.
    m_screen = nullptr;
    if (_isVoiceMode)
        endSession();
}

void ExamVoiceMode::setSleeper(Sleeper *sleeper) { g_voiceSleeper = sleeper; }

void ExamVoiceMode::setTranslator(Translate translate) { voiceTranslator() = std::move(translate); }

ExamController *ExamVoiceMode::controller() const { return m_screen ? m_screen->controller() : nullptr; }

bool ExamVoiceMode::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the screen's own destruction sends events here too, and reading
    // the guard then would cast an object that is no longer a screen.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && watched == m_screen)
        placeOverlay();
    return QObject::eventFilter(watched, event);
}

void ExamVoiceMode::placeOverlay()
{
    if (!m_screen || !m_overlay)
        return;
    // 16 from the sides and 100 above the bottom, as tall as its text needs.
    const int width = std::max(0, m_screen->width() - 32);
    const int height = m_overlay->hasHeightForWidth() ? m_overlay->heightForWidth(width) : m_overlay->sizeHint().height();
    m_overlay->setGeometry(16, std::max(0, m_screen->height() - 100 - height), width, height);
}

void ExamVoiceMode::renderControls()
{
    if (m_button) {
        m_button->setIcon(_isVoiceMode ? MaterialIcons::icon(QStringLiteral("mic"), kVoiceRed, 22)
                                       : MaterialIcons::icon(QStringLiteral("mic_none"), Qt::white, 22));
        m_button->setProperty("active", _isVoiceMode);
        const QString name = l10n(QStringLiteral("voice_mode"), QStringLiteral("Voice mode"));
        m_button->setToolTip(name);
        m_button->setAccessibleName(name);
    }
    if (!m_overlay)
        return;
    m_micIcon->setPixmap(_isListening
                             ? MaterialIcons::pixmap(QStringLiteral("mic"), kVoiceRedAccent, 28, m_micIcon->devicePixelRatioF())
                             : MaterialIcons::pixmap(QStringLiteral("mic_off"), kVoiceGrey, 28, m_micIcon->devicePixelRatioF()));
    QString status;
    if (_isListening)
        status = l10n(QStringLiteral("voice_listening"), QStringLiteral("Listening (say your answer or \"explain\")..."));
    else if (m_unavailable && m_noMicrophone)
        status = l10n(QStringLiteral("voice_no_microphone"), QStringLiteral("No microphone: voice mode only reads aloud"));
    else if (m_unavailable)
        status = l10n(QStringLiteral("voice_no_recognition"), QStringLiteral("No speech recognition: voice mode only reads aloud"));
    else
        status = l10n(QStringLiteral("voice_preparing"), QStringLiteral("Getting ready to listen..."));
    m_status->setText(status);
    m_overlay->setAccessibleName(status);
    // Words that did nothing stay on the card after listening starts again.
    const QString heard = _lastWords.isEmpty() ? m_unheeded : _lastWords;
    m_heard->setText(l10n(QStringLiteral("voice_you_said"), QStringLiteral("You said: {0}"), heard));
    m_heard->setVisible(!heard.isEmpty());
    m_hint->setText(l10n(QStringLiteral("voice_not_acted"),
                         QStringLiteral("Nothing was done. Say \"option B\", or ask about a topic.")));
    m_hint->setVisible(!m_unheeded.isEmpty());
    m_overlay->setVisible(_isVoiceMode);
    if (_isVoiceMode) {
        placeOverlay();
        // Above the page and under the watermark, which stays on top of everything. Raising
        // the watermark after the card repainted the whole page at every word heard.
        const QList<EnhancedSecurityWatermark *> watermarks =
            m_screen->findChildren<EnhancedSecurityWatermark *>(Qt::FindDirectChildrenOnly);
        if (watermarks.isEmpty())
            m_overlay->raise();
        else
            m_overlay->stackUnder(watermarks.first());
    }
}

void ExamVoiceMode::render()
{
    renderControls();
    ExamController *exam = controller();
    if (!_isVoiceMode || !exam || !exam->currentQuestion() || _lastReadIndex == exam->currentIndex())
        return;
    _lastReadIndex = exam->currentIndex();
    m_unheeded.clear();
    spawn(_readQuestionAndListen(exam), QStringLiteral("VoiceMode reading"));
}

void ExamVoiceMode::toggle()
{
    _isVoiceMode = !_isVoiceMode;
    ++_voiceGeneration;
    m_unheeded.clear();
    if (_isVoiceMode) {
        // A question still loading is read by the rebuild once it is there.
        ExamController *exam = controller();
        if (exam && exam->currentQuestion())
            _lastReadIndex = exam->currentIndex();
        else
            _lastReadIndex.reset();
        m_failures = 0;
        // Queued first: heard whole before the reading starts.
        sayQuietly({activatedText, kEnglishVoice});
        spawn(_readQuestionAndListen(controller()), QStringLiteral("VoiceMode reading"));
        // The recogniser gets ready while the question is read, so the card can say
        // early when nothing will listen.
        if (!_speechEnabled && !m_initializing)
            spawn(_prepareListening(), QStringLiteral("VoiceMode speech input"));
    } else {
        endSession();
        spawn(switchOff(), QStringLiteral("VoiceMode off"));
    }
    renderControls();
}

QCoro::Task<> ExamVoiceMode::switchOff()
{
    TtsService &tts = TtsService::instance();
    auto quiet = tts.stop();
    co_await quiet;
    auto saying = tts.speak(deactivatedText);
    co_await saying;
}

QCoro::Task<> ExamVoiceMode::_readQuestionAndListen(QPointer<ExamController> controller)
{
    QPointer<ExamVoiceMode> self(this);
    const int generation = ++_voiceGeneration;
    if (!controller || !controller->currentQuestion() || !_isVoiceMode)
        co_return;
    // Listening resumes when the reading ends, unless a newer one goes on.
    Quiet reading(this);
    const Question question = *controller->currentQuestion();
    const QString locale = Localization::instance().locale();
    const VoiceTexts texts = voiceTexts(locale);
    const auto current = [&self, generation] { return self && self->_voiceGeneration == generation && self->_isVoiceMode; };
    // Each step speaks a text queued and waits for its end, or pauses, or translates;
    // the reading goes on only while it is still the current one.
    bool going = true;
    const auto say = [&](const QString &text, const QString &voice) -> QCoro::Task<> {
        if (!going)
            co_return;
        auto speaking = TtsService::instance().speakAwait(text, voice);
        co_await speaking;
        going = current();
    };
    const auto pause = [&](std::chrono::milliseconds duration) -> QCoro::Task<> {
        if (!going)
            co_return;
        auto waiting = voicePause(duration);
        co_await waiting;
        going = current();
    };
    const auto sayTranslated = [&](const QString &text) -> QCoro::Task<> {
        if (!going)
            co_return;
        auto translating = translateForVoice(text, locale);
        const QString translated = co_await translating;
        going = current();
        auto speaking = say(translated, texts.translationVoice);
        co_await speaking;
    };

    auto title = say(question.title, kEnglishVoice);
    co_await title;
    if (texts.translate) {
        auto before = pause(readingPause);
        co_await before;
        auto translation = sayTranslated(question.title);
        co_await translation;
    }
    const QStringList options = question.options.value_or(QStringList());
    for (int i = 0; going && i < options.size(); ++i) {
        auto before = pause(readingPause);
        co_await before;
        const QString line = QStringLiteral("Option %1: %2").arg(QChar(u'A' + i), options[i]);
        auto option = say(line, kEnglishVoice);
        co_await option;
        if (texts.translate) {
            auto gap = pause(translationPause);
            co_await gap;
            auto translation = sayTranslated(options[i]);
            co_await translation;
        }
    }
    auto beforePrompt = pause(readingPause);
    co_await beforePrompt;
    auto prompt = say(texts.prompt.text, texts.prompt.voice);
    co_await prompt;
    // The pause lets the prompt's last sound die away before the microphone opens.
    auto beforeListening = pause(readingPause);
    co_await beforeListening;
}

QCoro::Task<> ExamVoiceMode::_prepareListening()
{
    QPointer<ExamVoiceMode> self(this);
    auto initializing = _initSpeech();
    co_await initializing;
    SIMTRIAL_GUARD(self);
    resumeListening();
}

QCoro::Task<> ExamVoiceMode::_startVoiceListening(QPointer<ExamController> controller)
{
    Q_UNUSED(controller);
    QPointer<ExamVoiceMode> self(this);
    // The initialisation under way resumes listening itself when it is done.
    if (m_initializing)
        co_return;
    if (!_speechEnabled) {
        auto initializing = _initSpeech();
        co_await initializing;
        SIMTRIAL_GUARD(self);
    }
    // Voice mode may have gone off, or the page started speaking, while the recogniser
    // got ready; a session already open goes on.
    if (!_speechEnabled || !m_recognizer || !m_screen || !_isVoiceMode || m_quiet > 0 || m_recognizer->isListening())
        co_return;
    _lastWords.clear();
    renderControls();
    const quint64 session = ++m_sessions;
    m_session = session;
    m_sessionFailed = false;
    SpeechRecognizer::ListenOptions options;
    options.commands = commands;
    auto listening = m_recognizer->listen(
        [self, session](const SpeechRecognizer::Result &result) {
            if (self)
                self->onResult(session, result);
        },
        options);
    co_await listening;
}

QCoro::Task<> ExamVoiceMode::_initSpeech()
{
    QPointer<ExamVoiceMode> self(this);
    std::shared_ptr<SpeechRecognizer> speech = m_recognizer;
    m_initializing = true;
    bool available = false;
    QString failure;
    try {
        if (!speech)
            throw StateError(QStringLiteral("No speech recognition on this machine"));
        QList<SpeechRecognizer::Term> terms;
        for (const QString &term : NetworkingTerms::all())
            terms.append({term, NetworkingTerms::saidAs(term)});
        speech->setVocabulary(std::move(terms));
        auto initializing = speech->initialize(
            [self](const QString &error) {
                if (self)
                    self->onError(error);
            },
            [self](const QString &status) {
                if (self)
                    self->onStatus(status);
            });
        available = co_await initializing;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    if (!failure.isEmpty())
        LogService::log(QStringLiteral("❌ [SpeechToText] Initialization failed: ") + failure);
    SIMTRIAL_GUARD(self);
    m_initializing = false;
    _speechEnabled = available;
    m_unavailable = !available;
    m_noMicrophone = !available && speech && speech->microphoneMissing();
    renderControls();
}

void ExamVoiceMode::onError(const QString &error)
{
    m_sessionFailed = true;
    // A start that keeps failing says each kind of failure once.
    if (m_errorsSaid.contains(error))
        return;
    m_errorsSaid.insert(error);
    LogService::log(QStringLiteral("⚠️ [SpeechToText] Error: ") + error);
}

void ExamVoiceMode::onStatus(const QString &status)
{
    const bool ended = status == SpeechRecognizer::done || status == SpeechRecognizer::notListening;
    // The first end of a session tells whether it failed.
    if (ended && m_endedSession != m_sessions) {
        m_endedSession = m_sessions;
        m_failures = m_sessionFailed ? m_failures + 1 : 0;
    }
    if (m_failures == 0)
        LogService::log(QStringLiteral("ℹ️ [SpeechToText] Status: ") + status);
    if (!m_screen)
        return;
    _isListening = status == SpeechRecognizer::listening;
    renderControls();
    if (ended && _isVoiceMode && m_recognizer && !m_recognizer->isListening())
        scheduleRestart();
}

// Listening restarts by itself while voice mode is on, once the end has settled; after
// failed starts the wait doubles each time.
void ExamVoiceMode::scheduleRestart()
{
    if (m_restartPending)
        return;
    m_restartPending = true;
    std::chrono::milliseconds delay = restartDelay;
    for (int i = 1; i < m_failures && delay < longestRetry; ++i)
        delay *= 2;
    Timer *timer = TimerFactory::orSystem(m_timers).create(this);
    timer->setSingleShot(true);
    connect(timer, &Timer::timeout, this, [this, timer] {
        timer->deleteLater();
        m_restartPending = false;
        resumeListening();
    });
    timer->start(std::min(delay, longestRetry));
}

void ExamVoiceMode::endSession()
{
    m_session = 0;
    std::shared_ptr<SpeechRecognizer> speech = m_recognizer;
    if (!speech || !speech->isListening())
        return;
    spawn(
        [speech]() -> QCoro::Task<> {
            auto stopping = speech->stop();
            co_await stopping;
        },
        QStringLiteral("VoiceMode stop listening"));
}

// Listens again when nothing keeps it quiet and the question shown has been read.
void ExamVoiceMode::resumeListening()
{
    ExamController *exam = controller();
    if (!m_screen || !_isVoiceMode || m_quiet > 0 || !exam || !exam->currentQuestion() || _lastReadIndex != exam->currentIndex())
        return;
    if (m_recognizer && m_recognizer->isListening())
        return;
    spawn(_startVoiceListening(exam), QStringLiteral("VoiceMode listening"));
}

void ExamVoiceMode::sayQuietly(const SpokenText &spoken)
{
    QPointer<ExamVoiceMode> self(this);
    spawn(
        [self, spoken]() -> QCoro::Task<> {
            Quiet quiet(self.data());
            auto speaking = TtsService::instance().speakAwait(spoken.text, spoken.voice);
            co_await speaking;
        },
        QStringLiteral("VoiceMode speech"));
}

void ExamVoiceMode::onResult(quint64 session, const SpeechRecognizer::Result &result)
{
    if (!m_screen || !_isVoiceMode || session == 0 || session != m_session)
        return;
    _lastWords = result.words.toLower().trimmed();
    if (_lastWords.isEmpty()) {
        renderControls();
        return;
    }
    LogService::log(QStringLiteral("🧠 [VoiceMode] Heard: ") + _lastWords);
    const QString locale = Localization::instance().locale();
    const VoiceIntent intent = voiceIntent(result, locale);
    // Told until other words come: a guess while words still come clears it.
    m_unheeded = intent.kind == VoiceIntent::Kind::Ignore && tellsNothingDone(result, locale) ? _lastWords : QString();
    renderControls();
    if (intent.kind == VoiceIntent::Kind::Ignore)
        return;
    // One action per session: whatever it still reports is ignored.
    m_session = 0;
    QPointer<ExamController> exam(controller());
    switch (intent.kind) {
    case VoiceIntent::Kind::Ignore:
        return;
    case VoiceIntent::Kind::Explain:
        explain(exam);
        return;
    case VoiceIntent::Kind::Option:
        spawn(_selectVoiceAnswer(exam, intent.option), QStringLiteral("VoiceMode answer"));
        return;
    case VoiceIntent::Kind::AskTutor:
        spawn(_askTutor(exam, _lastWords), QStringLiteral("VoiceMode tutor"));
        return;
    }
}

void ExamVoiceMode::explain(ExamController *controller)
{
    // The confirmation is heard whole before listening resumes.
    sayQuietly(voiceTexts(Localization::instance().locale()).explain);
    if (controller)
        controller->toggleShowAnswer();
}

QCoro::Task<> ExamVoiceMode::_askTutor(QPointer<ExamController> controller, QString heard)
{
    // Quiet until the tutor's panel closes: what is said meanwhile is not a new question.
    Quiet quiet(this);
    sayQuietly(voiceTexts(Localization::instance().locale()).askTutor);
    if (!controller || !controller->currentQuestion() || !m_screen || !m_screen->tutorEntry())
        co_return;
    auto asking = m_screen->tutorEntry()->tutorSheet(*controller->currentQuestion(), heard);
    co_await asking;
}

QCoro::Task<> ExamVoiceMode::_selectVoiceAnswer(QPointer<ExamController> controller, int index)
{
    QPointer<ExamVoiceMode> self(this);
    QPointer<ExamScreenContent> screen(m_screen);
    // Quiet until the comparison dialog closes and the practice moved on.
    Quiet quiet(this);
    if (controller)
        controller->setAnswer(Json(index));
    const SpokenText spoken = voiceTexts(Localization::instance().locale()).selectedOption(QChar(u'A' + index));
    auto speaking = TtsService::instance().speakAwait(spoken.text, spoken.voice);
    co_await speaking;
    SIMTRIAL_GUARD(self);
    SIMTRIAL_GUARD(screen);
    auto moving = screen->_showComparisonAndNavigate(true);
    co_await moving;
}
