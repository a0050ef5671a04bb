/*
 * Shows the explanation of one exam question in a chosen language, or a card offering to generate
 * one when that language has no text. A row of language chips stays for the life of the view,
 * while the body below is thrown away and built anew by rebuild() whenever the question, language,
 * user, palette, publish callback or cached texts change. Text comes from two places, the question
 * itself and this device's cache, which a coroutine reads after the first build. Longer work such
 * as dialogs, video requests, links and publishing also runs in coroutines started with spawn().
 * Since the view can be destroyed or given another question while one is suspended, they copy what
 * they need and check a QPointer before using members again.
 */
#include "widgets/exam/explanation_view.h"
#include "widgets/exam/ai_generator_dialog_content.h"
#include "widgets/exam/ai_video_generator_widget.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/localization.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/markdown_view.h"
#include "core/ui/material_icons.h"
#include "core/ui/modal_progress.h"
#include "core/ui/page_navigator.h"
#include "platform/audio_player.h"
#include "platform/url_launcher.h"
#include "services/local_cache_service.h"
#include "services/provided_user.h"
#include "services/supabase_service.h"
#include "services/tts_service.h"
#include "services/user_windows.h"
#include "utils/exam_title_helper.h"
#include "utils/explanation_links.h"
#include "widgets/card_frame.h"
#include "widgets/page_targets.h"
#include "widgets/tutor_video_player.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

constexpr SnackBar::Duration kSnackDuration = 4000ms;

QString setting(const char *value) { return QString::fromUtf8(value); }

// Filled by position in markdownStyleFor, so the order of the fields here must match the order of
// the colours in both of its initialisers.
struct MarkdownStyle {
    QColor body;
    QColor heading;
    QColor inlineCode;
    QColor codeFill;
};

QLabel *textLabel(const QString &text, const QColor &color, bool bold = false, qreal scale = 1.0)
{
    QLabel *label = WidgetText::plain(text, color, bold, scale);
    setTextColour(label, color);
    return label;
}

// tone: "" (blue), "success", "danger" or "warning".
QPushButton *filledButton(const QString &name, const QString &text, const QString &tone, QWidget *parent = nullptr)
{
    auto *button = new QPushButton(literalText(text), parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    setStyleProperty(button, "role", QStringLiteral("filled"));
    setStyleProperty(button, "tone", tone);
    return button;
}

} // namespace

namespace {
// Holds one override shared by all views in the process. It is a local static, so it exists from
// the first call on, whatever the order of static initialisation. Empty means the build settings
// apply.
std::optional<ExplanationView::Sites> &siteOverride()
{
    static std::optional<ExplanationView::Sites> sites;
    return sites;
}
} // namespace

ExplanationView::Sites ExplanationView::Sites::fromBuildSettings()
{
    // Positional as well: the four settings must stay in the order in which Sites declares its
    // members.
    return {setting(BuildSettings::translateUrl), setting(BuildSettings::dictionaryUrl),
            setting(BuildSettings::videoServiceUrl), setting(BuildSettings::videoShortLinkUrl)};
}

// Passing std::nullopt removes the override and brings the build settings back. Views read the
// sites when a link or video is opened, so a change takes effect without a rebuild.
void ExplanationView::setSites(std::optional<Sites> sites) { siteOverride() = std::move(sites); }

// Returns a copy, which lets a coroutine keep a consistent set of addresses across its suspensions
// even if setSites is called meanwhile.
ExplanationView::Sites ExplanationView::sites() { return siteOverride().value_or(Sites::fromBuildSettings()); }

// The order here is the order of the chips. The last entry is not a language: its text lives in a
// field of its own, which is why textFor, promptFor and buildPublishButton treat it apart. A
// further language also needs a label in _getLanguageLabel and an entry in the list that
// _loadLocalCache walks.
const QStringList &ExplanationView::languageCodes()
{
    static const QStringList codes{QStringLiteral("en"), QStringLiteral("zh-TW"), QStringLiteral("zh-CN"),
                                   QStringLiteral("ja"), QStringLiteral("learn_english")};
    return codes;
}

// Builds the fixed chip row and an empty slot for the body, then fills the slot at once from the
// question's own texts. The cache is read afterwards and triggers a second build, so the view
// doesn't wait for storage before showing something.
ExplanationView::ExplanationView(AppContext &context, Question question, QString language,
                                 LanguageChanged onLanguageChanged, Publish onPublish, QuestionUpdated onQuestionUpdated,
                                 QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_question(std::move(question))
    , m_language(std::move(language))
    , m_onLanguageChanged(std::move(onLanguageChanged))
    , m_onPublish(std::move(onPublish))
    , m_onQuestionUpdated(std::move(onQuestionUpdated))
{
    setObjectName(QStringLiteral("explanation_view"));
    // The current user has to be read here, because the subscription further down asks for new
    // values only and would not report the one already present.
    if (auto provided = context.get<ProvidedUser>(); provided && provided->value())
        m_user = *provided->value();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *chipScroll = new QScrollArea(this);
    chipScroll->setObjectName(QStringLiteral("explanation_chips"));
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *chipRow = new QWidget;
    chipRow->setObjectName(QStringLiteral("explanation_chip_row"));
    chipRow->setAttribute(Qt::WA_TranslucentBackground);
    auto *chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(8);
    m_chips = new QButtonGroup(this);
    m_chips->setExclusive(true);
    for (const QString &code : languageCodes()) {
        auto *chip = new QPushButton(literalText(_getLanguageLabel(code)), chipRow);
        // The object name doubles as the chip's language code: syncChips compares it with
        // m_language to decide which chip is checked.
        chip->setObjectName(code);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        m_chips->addButton(chip);
        chipLayout->addWidget(chip);
        // Qt has already checked the clicked chip when this runs, but m_language changes only if
        // the host answers with setInputs. With "en" active and "ja" clicked, a host that ignores
        // the request gets "en" checked again by syncChips. The callback may also destroy the
        // view, hence the QPointer test before touching it.
        connect(chip, &QPushButton::clicked, this, [this, code] {
            QPointer<ExplanationView> self(this);
            if (code != m_language && m_onLanguageChanged)
                m_onLanguageChanged(code);
            if (self)
                syncChips();
        });
    }
    chipLayout->addStretch(1);
    chipScroll->setWidget(chipRow);
    // Measured after all the chips are in the row, since the size hint depends on them. A row 30
    // pixels high gives a scroll area of 44.
    chipScroll->setFixedHeight(chipRow->sizeHint().height() + 14);
    layout->addWidget(chipScroll);

    // The body has a layout to itself, so rebuild can swap its single widget without disturbing
    // the chip row.
    m_bodyLayout = new QVBoxLayout;
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_bodyLayout);

    // The user decides the pending badge, the publish button and the video row, so a sign-in,
    // sign-out or change of role needs a new body.
    if (auto provided = context.get<ProvidedUser>())
        m_userSubscription = provided->subscribe(
            this,
            [this](const std::optional<AppUser> &user) {
                m_user = user;
                rebuild();
            },
            WatchReplay::NewOnly);

    rebuild();
    spawn(_loadLocalCache(), QStringLiteral("ExplanationView._loadLocalCache"));
}

ExplanationView::~ExplanationView() = default;

// Called by the host with the current question and language. Equal inputs return early, which
// keeps the existing body instead of replacing it for nothing.
void ExplanationView::setInputs(Question question, QString language)
{
    if (question == m_question && language == m_language)
        return;
    // Must be worked out before the moves below overwrite the old question. Identity is the id
    // together with the exam id. New contents for the same question, or just another language,
    // keep the cached texts, because one load fetches them for all languages.
    const bool other = question.id != m_question.id || question.examId != m_question.examId;
    m_question = std::move(question);
    m_language = std::move(language);
    if (other) {
        _localLearnEnglish.reset();
        _localLangExplanations.clear();
        // A load still running belongs to the old question.
        ++m_loadGeneration;
    }
    // When the question is another one, this first build sees an empty cache and so shows only
    // what the question carries. The load started next rebuilds once more with the cached texts.
    rebuild();
    if (other)
        spawn(_loadLocalCache(), QStringLiteral("ExplanationView._loadLocalCache"));
}

// Rebuilds because the publish button exists only while there is a callback to call.
void ExplanationView::setOnPublish(Publish onPublish)
{
    m_onPublish = std::move(onPublish);
    rebuild();
}

// Needs no rebuild: nothing in the body depends on this callback, and it is looked up at the
// moment the generator reports an updated question.
void ExplanationView::setOnQuestionUpdated(QuestionUpdated onQuestionUpdated)
{
    m_onQuestionUpdated = std::move(onQuestionUpdated);
}

std::optional<AppUser> ExplanationView::currentUser() const { return m_user; }

// A code without a label falls through to its upper-case form, so "fr" would read "FR". The
// constructor asks once for each chip, and rebuild leaves the chip texts as they are.
QString ExplanationView::_getLanguageLabel(const QString &code)
{
    if (code == QLatin1String("en"))
        return l10n(QStringLiteral("english"), QStringLiteral("English"));
    if (code == QLatin1String("zh-TW"))
        return l10n(QStringLiteral("traditional_chinese"), QStringLiteral("Traditional Chinese"));
    if (code == QLatin1String("zh-CN"))
        return l10n(QStringLiteral("simplified_chinese"), QStringLiteral("Simplified Chinese"));
    if (code == QLatin1String("ja"))
        return l10n(QStringLiteral("japanese"), QStringLiteral("Japanese"));
    if (code == QLatin1String("learn_english"))
        return l10n(QStringLiteral("learn_english"), QStringLiteral("Learn English"));
    return code.toUpper();
}

// The two sources rank differently by kind. For "learn_english" a text carried by the question
// wins over the cached one; for the languages the cached text wins, so a freshly generated
// explanation shows before it is published. An empty result means that neither source has a text.
QString ExplanationView::textFor(const QString &code) const
{
    if (code == QLatin1String("learn_english")) {
        if (m_question.learnEnglish)
            return *m_question.learnEnglish;
        return _localLearnEnglish.value_or(QString());
    }
    // QMap::value gives an empty string for a missing key, and the loader stores no empty texts,
    // so empty here always means "not cached".
    const QString local = _localLangExplanations.value(code);
    if (!local.isEmpty())
        return local;
    const Json &texts = m_question.explanationTexts;
    if (texts.is_object()) {
        // A JSON null counts as no text, just like a missing key. A value that is not a string is
        // turned into text by textOf rather than passed to get<std::string>, which would throw.
        const auto it = texts.find(toStd(code));
        if (it != texts.end() && !it->is_null())
            return it->is_string() ? toQString(it->get<std::string>()) : textOf(*it);
    }
    return {};
}

// Decides between the generation card and the content. A text of blanks and line breaks alone
// counts as missing for "learn_english", but as content for the languages.
bool ExplanationView::promptFor(const QString &code) const
{
    if (code == QLatin1String("learn_english"))
        return textFor(code).trimmed().isEmpty();
    return textFor(code).isEmpty();
}

QString ExplanationView::shownText() const { return textFor(m_language); }

bool ExplanationView::showsPrompt() const { return promptFor(m_language); }

// Takes the theme from the palette rather than from a setting. Lightness runs from 0 to 255 and is
// the mean of the largest and smallest channel: #1e232a gives (42 + 30) / 2 = 36, which is dark,
// while white gives 255.
bool ExplanationView::isDark() const { return palette().color(QPalette::Window).lightness() < 128; }

// Colours are fixed while the widgets are built, so a switch between light and dark takes a full
// rebuild. A palette change arriving during a rebuild is ignored, as it would otherwise start a
// second one inside the first.
void ExplanationView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_rebuilding)
        rebuild();
}

// Makes the chips agree with m_language and the theme. It uses setChecked, which does not emit
// clicked, so the language callback isn't triggered from here. A language that matches no chip
// leaves them all unchecked.
void ExplanationView::syncChips()
{
    const QString theme = isDark() ? QStringLiteral("dark") : QString();
    // The group stays exclusive, so "none chosen" needs it switched off for a moment.
    m_chips->setExclusive(false);
    for (QAbstractButton *chip : m_chips->buttons()) {
        chip->setChecked(chip->objectName() == m_language);
        // Styled only here: the row above is measured with the plain button's height.
        setStyleProperty(chip, "role", QStringLiteral("language_chip"));
        setStyleProperty(chip, "theme", theme);
    }
    m_chips->setExclusive(true);
}

// The one place where the body is replaced. It reads all of its state from members, so callers
// update those first and then call it. Pointers into the old body must not be relied on
// afterwards.
void ExplanationView::rebuild()
{
    m_rebuilding = true;
    syncChips();
    // There is no body yet on the first call, which comes from the constructor.
    if (m_body) {
        m_bodyLayout->removeWidget(m_body);
        WidgetText::retire(m_body);
    }
    // Both builders return a widget without a parent; adding it to the layout hands it over to
    // this view.
    m_body = showsPrompt() ? _buildAiGenerationPrompt() : _buildContent();
    m_bodyLayout->addWidget(m_body);
    // Shown now rather than on the next event-loop turn.
    m_body->show();
    m_rebuilding = false;
}

// Stands in for the content when the chosen language has no text. Its button opens the same dialog
// as the regenerate button in _buildContent, and the check of exam and role happens there rather
// than here, so the card itself looks the same to everyone.
QWidget *ExplanationView::_buildAiGenerationPrompt()
{
    const bool dark = isDark();
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("explanation_prompt"));
    card->setLook(dark ? QColor(0x1e, 0x23, 0x2a) : QColor(0xf3, 0xf6, 0xfb), dark ? QColor(0x3d, 0x44, 0x4d) : QColor(0xd0, 0xd7, 0xde),
                  1, 12);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->addWidget(MaterialIcons::label(QStringLiteral("auto_awesome"), QColor(0x1a, 0x73, 0xe8), 22));
    QLabel *title = textLabel(l10n(QStringLiteral("no_english_explanation"), QStringLiteral("No explanation yet")),
                              dark ? Qt::white : QColor(0x1f, 0x23, 0x28), true, 1.1);
    title->setObjectName(QStringLiteral("no_english_explanation"));
    head->addWidget(title, 1);
    layout->addLayout(head);
    QLabel *hint = textLabel(l10n(QStringLiteral("learn_english_hint_desc"),
                                  QStringLiteral("Generate an explanation with AI.")),
                             dark ? QColor(255, 255, 255, 179) : QColor(0x57, 0x60, 0x6a));
    hint->setObjectName(QStringLiteral("learn_english_hint_desc"));
    layout->addWidget(hint);
    QPushButton *generate = filledButton(QStringLiteral("generate_now"),
                                         l10n(QStringLiteral("generate_now"), QStringLiteral("Generate now")),
                                         QString(), card);
    generate->setIcon(MaterialIcons::icon(QStringLiteral("auto_awesome"), Qt::white, 18));
    connect(generate, &QPushButton::clicked, this,
            [this] { spawn(_showGeneratorDialog(), QStringLiteral("ExplanationView._showGeneratorDialog")); });
    layout->addWidget(generate);
    return card;
}

namespace {

// The fourth value of a colour is its opacity out of 255: 179 is about 70 %, 20 about 8 % and 26
// about 10 %. The code fill is therefore a faint tint over whatever background lies behind the
// text.
MarkdownStyle markdownStyleFor(bool dark)
{
    if (dark)
        return {QColor(255, 255, 255, 179), Qt::white, QColor(0xff, 0xd7, 0x40), QColor(255, 255, 255, 20)};
    return {QColor(0x21, 0x21, 0x21), Qt::black, QColor(0x3f, 0x51, 0xb5), QColor(158, 158, 158, 26)};
}

// Qt's Markdown reader gives formats but no style sheet: the look goes onto the
// document's blocks and fragments afterwards.
void styleDocument(QTextDocument *document, const MarkdownStyle &style)
{
    QFont base(QStringList{QStringLiteral("Roboto"), QStringLiteral("Helvetica"), QStringLiteral("Arial"),
                           QStringLiteral("sans-serif")});
    base.setPixelSize(15);
    document->setDefaultFont(base);
    QTextCursor cursor(document);
    // Groups all the format changes into one edit, so that the document reports a single change at
    // the end instead of one for each fragment.
    cursor.beginEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Starts from the block's existing format because setBlockFormat replaces the whole of it.
        // A fresh format would lose the heading level, margins and indents that the Markdown
        // reader set.
        QTextBlockFormat blockFormat = block.blockFormat();
        // Code with a fence carries the fence property; the test for non-breaking lines also takes
        // in code blocks without one.
        const bool codeBlock = blockFormat.hasProperty(QTextFormat::BlockCodeFence)
                               || blockFormat.nonBreakableLines();
        const int heading = blockFormat.headingLevel();
        if (codeBlock)
            blockFormat.setBackground(style.codeFill);
        else
            blockFormat.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(blockFormat);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            // Copied for the same reason as the block format: italics and the target of a link
            // have to survive the recolouring.
            QTextCharFormat format = fragment.charFormat();
            // Fixed pitch is how inline code is recognised. The order of the branches sets the
            // priority: code first, then links, then headings and bold, then plain text. Inline
            // code in a heading thus takes the code colour, and a bold link turns blue but stays
            // bold.
            const bool code = format.fontFixedPitch() || codeBlock;
            if (code) {
                format.setFontFamilies(WidgetText::monospace().families());
                format.setFontFixedPitch(true);
                if (!codeBlock) {
                    format.setForeground(style.inlineCode);
                    format.setFontWeight(QFont::Bold);
                    // Inline code stands out by colour and weight alone; the tint is kept for
                    // whole code blocks.
                    format.clearBackground();
                } else {
                    format.setForeground(style.body);
                }
            } else if (format.isAnchor()) {
                format.setForeground(QColor(0x42, 0x85, 0xf4));
            } else if (heading >= 1 || format.fontWeight() >= QFont::Bold) {
                format.setForeground(style.heading);
                format.setFontWeight(QFont::Bold);
            } else {
                format.setForeground(style.body);
            }
            // Selects exactly this fragment, so that setCharFormat touches nothing else: one at
            // position 10 with length 5 selects 10 to 15.
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    cursor.endEditBlock();
}

} // namespace

// Builds the body for a language that has text, from top to bottom: badge, Markdown, AI notice,
// video row, regenerate button and publish button. Badge, video row and publish button depend on
// the user and the question and may be absent.
QWidget *ExplanationView::_buildContent()
{
    const bool dark = isDark();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("explanation_content"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // Authors don't see the pending badge on their own explanation. With nobody signed in the id
    // is empty, so a pending text that has an author shows the badge.
    const std::optional<QString> uid = m_user ? std::optional<QString>(m_user->account.uid) : std::nullopt;
    if (m_question.explanationStatus.value_or(QString()) == QLatin1String("pending")
        && m_question.explanationAuthorId != uid) {
        auto *badge = new QLabel(QString::fromUtf8("社群貢獻搶先看 (Pending)"));
        badge->setObjectName(QStringLiteral("pending_badge"));
        badge->setTextFormat(Qt::PlainText);
        layout->addWidget(badge, 0, Qt::AlignLeft);
    }

    auto *markdown = new MarkdownView;
    markdown->setObjectName(QStringLiteral("explanation_markdown"));
    markdown->setFrameShape(QFrame::NoFrame);
    markdown->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    markdown->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Links can be followed by mouse or keyboard, but the text can't be selected or edited.
    markdown->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    markdown->viewport()->setAutoFillBackground(false);
    // Has to come before the styling, because setting the Markdown replaces the document's
    // contents along with their formats.
    markdown->setMarkdown(shownText());
    styleDocument(markdown->document(), markdownStyleFor(dark));
    // The fully encoded form keeps escapes such as %20 in place. _handleLinkTap parses speech
    // links strictly, and a bare blank would make such an address invalid.
    markdown->setLinkHandler([this](const QUrl &url) {
        spawn(_handleLinkTap(url.toString(QUrl::FullyEncoded)), QStringLiteral("ExplanationView._handleLinkTap"));
    });
    // Grows with its text: the page scrolls, not the view.
    const auto fit = [markdown] { markdown->setFixedHeight(int(markdown->document()->size().height()) + 6); };
    // A new width wraps the text differently and changes the document's height, which brings the
    // call back here. The direct call to fit() below covers the size the document has already. A
    // height of 120.7 is cut to 120 and gives a view of 126 pixels.
    connect(markdown->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, markdown, fit);
    fit();
    layout->addWidget(markdown);

    auto *notice = new QWidget;
    notice->setObjectName(QStringLiteral("ai_notice"));
    auto *noticeLayout = new QHBoxLayout(notice);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    noticeLayout->setSpacing(6);
    const QColor orange(0xff, 0x98, 0x00);
    noticeLayout->addWidget(MaterialIcons::label(QStringLiteral("info_outline"), orange, 16));
    noticeLayout->addWidget(textLabel(QString::fromUtf8("AI，有時可能會出錯。"), orange, false, 0.9), 1);
    layout->addWidget(notice);

    if (QWidget *row = _buildVideoActionRow())
        layout->addWidget(row);

    auto *regenerate = new QPushButton(
        MaterialIcons::icon(QStringLiteral("refresh"), dark ? QColor(0x90, 0xca, 0xf9) : QColor(0x1a, 0x73, 0xe8), 18),
        literalText(l10n(QStringLiteral("regenerate_explanation"), QStringLiteral("Regenerate explanation"))));
    regenerate->setObjectName(QStringLiteral("regenerate_explanation"));
    regenerate->setCursor(Qt::PointingHandCursor);
    setStyleProperty(regenerate, "theme", dark ? QStringLiteral("dark") : QString());
    connect(regenerate, &QPushButton::clicked, this,
            [this] { spawn(_showGeneratorDialog(), QStringLiteral("ExplanationView._showGeneratorDialog")); });
    layout->addWidget(regenerate);

    if (QWidget *publish = buildPublishButton())
        layout->addWidget(publish);
    return content;
}

// Returns null unless an admin is signed in, a publish callback is set and there is a text to
// publish. For "learn_english" that is the text on display; for the languages it must come from
// this device's cache, so a text that only the question carries offers no button.
QWidget *ExplanationView::buildPublishButton()
{
    if (!m_user || m_user->role != UserRole::admin || !m_onPublish)
        return nullptr;
    // The button publishes this snapshot, taken when the body was built. Later texts reach it
    // through rebuild, which makes a new button with a new snapshot.
    Question copy = m_question;
    if (m_language == QLatin1String("learn_english")) {
        const QString text = shownText();
        if (text.isEmpty())
            return nullptr;
        copy.learnEnglish = text;
    } else {
        const QString local = _localLangExplanations.value(m_language);
        if (local.isEmpty())
            return nullptr;
        // Adds to the existing texts so that publishing one language keeps the others: {"en": "A"}
        // with a cached "ja" text "B" becomes {"en": "A", "ja": "B"}. If the question holds no
        // JSON object, a new one is started.
        Json texts = m_question.explanationTexts.is_object() ? m_question.explanationTexts : Json::object();
        texts[toStd(m_language)] = toStd(local);
        copy.explanationTexts = texts;
    }
    // Only the wording depends on the exam; the same callback is used either way.
    const QString label = ExamTitleHelper::isCcna200301(m_question.examId)
                              ? l10n(QStringLiteral("publish_to_clouds"), QStringLiteral("Publish to clouds"))
                              : l10n(QStringLiteral("publish_to_supabase_b"), QStringLiteral("Publish to Supabase B"));
    QPushButton *button = filledButton(QStringLiteral("publish_explanation"), label, QStringLiteral("success"));
    button->setIcon(MaterialIcons::icon(QStringLiteral("cloud_upload"), Qt::white, 18));
    // Publishing can lead to a rebuild that discards this button while the coroutine is still
    // waiting, so it is reached through a QPointer.
    QPointer<QPushButton> guard(button);
    connect(button, &QPushButton::clicked, this, [this, copy, guard] {
        // Disabled until publishing has ended, so that a second click can't send the same text
        // again.
        if (guard)
            guard->setEnabled(false);
        spawn([this, copy, guard]() -> QCoro::Task<> {
            co_await publish(copy);
            if (guard)
                guard->setEnabled(true);
        }, QStringLiteral("ExplanationView.publish"));
    });
    return button;
}

QCoro::Task<void> ExplanationView::publish(Question question)
{
    // The copy lives in the coroutine's frame. Calling the member directly would leave the running
    // callback without its captured state if setOnPublish replaced it during the wait.
    Publish onPublish = m_onPublish;
    if (onPublish)
        co_await onPublish(std::move(question));
}

// Picks one of four outcomes in a fixed order: a job in progress, a video to play, an offer to
// generate, or null for no row. A question marked "generating" shows progress even if it still has
// an older address, and one marked "failed" that has an address offers playback.
QWidget *ExplanationView::_buildVideoActionRow()
{
    const bool dark = isDark();
    const QString status = m_question.videoStatus.value_or(QString());
    const QString address = m_question.videoUrl.value_or(QString());
    const QColor ink = dark ? Qt::white : QColor(0x1f, 0x23, 0x28);
    const QColor soft = dark ? QColor(255, 255, 255, 179) : QColor(0x57, 0x60, 0x6a);

    // The fill passed in applies to the light theme only. Dark cards share one fill and differ by
    // their border.
    const auto card = [dark](const QString &name, const QColor &fill, const QColor &border) {
        auto *frame = new CardFrame;
        frame->setObjectName(name);
        frame->setLook(dark ? QColor(0x1e, 0x23, 0x2a) : fill, border, 1, 12);
        return frame;
    };
    // Captures by reference, so it is meant for use within this call only. The stretch of 1 gives
    // the texts all the spare width, which pushes a button added later to the right edge.
    const auto texts = [&](QBoxLayout *row, const QString &title, const QString &text, const QString &titleName) {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        QLabel *titleLabel = textLabel(title, ink, true);
        titleLabel->setObjectName(titleName);
        column->addWidget(titleLabel);
        column->addWidget(textLabel(text, soft, false, 0.9));
        row->addLayout(column, 1);
    };

    if (status == QLatin1String("generating")) {
        CardFrame *frame = card(QStringLiteral("video_generating"), QColor(0xe3, 0xf2, 0xfd), QColor(0x90, 0xca, 0xf9));
        auto *row = new QHBoxLayout(frame);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        auto *progress = new QProgressBar(frame);
        // A range from 0 to 0 makes Qt show a busy indicator, as there is no percentage to report.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(32);
        row->addWidget(progress, 0, Qt::AlignVCenter);
        texts(row, QString::fromUtf8("影片正在 AI 製作中... ⏳"),
              QString::fromUtf8("此任務由雲端後端背景處理，完成後將會自動同步並在此顯示播放。您可以先繼續練習其他題目。"),
              QStringLiteral("video_generating_title"));
        return frame;
    }
    if (!address.isEmpty()) {
        CardFrame *frame = card(QStringLiteral("video_ready"), QColor(0xe8, 0xf5, 0xe9), QColor(0xa5, 0xd6, 0xa7));
        auto *row = new QHBoxLayout(frame);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        row->addWidget(MaterialIcons::label(QStringLiteral("play_circle_fill"), QColor(0x2e, 0x7d, 0x32), 32));
        texts(row, l10n(QStringLiteral("has_tutorial_video"), QStringLiteral("Tutorial video available")),
              l10n(QStringLiteral("click_to_play_video"), QStringLiteral("Click to play the video explanation")),
              QStringLiteral("has_tutorial_video"));
        QPushButton *play = filledButton(QStringLiteral("play_video"),
                                         l10n(QStringLiteral("play_video"), QStringLiteral("Play")),
                                         QStringLiteral("success"), frame);
        connect(play, &QPushButton::clicked, this, [this] { spawn(_playVideo(), QStringLiteral("ExplanationView.play")); });
        row->addWidget(play, 0, Qt::AlignVCenter);
        return frame;
    }
    // Watching is open to everyone; the offer to generate is limited to these three roles, and
    // other users get no row at all.
    const bool mayGenerate = m_user
                             && (m_user->role == UserRole::admin || m_user->role == UserRole::viewer
                                 || m_user->role == UserRole::internalTester);
    if (!mayGenerate)
        return nullptr;
    const bool failed = status == QLatin1String("failed");
    CardFrame *frame = failed ? card(QStringLiteral("video_generate"), QColor(0xff, 0xeb, 0xee), QColor(0xef, 0x9a, 0x9a))
                              : card(QStringLiteral("video_generate"), QColor(0xff, 0xf3, 0xe0), QColor(0xff, 0xcc, 0x80));
    // Both variants have the same object name, so this property is what tells a retry card from a
    // first offer.
    frame->setProperty("failed", failed);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    if (failed) {
        row->addWidget(MaterialIcons::label(QStringLiteral("error_outline"), QColor(0xd3, 0x2f, 0x2f), 28));
        texts(row, QString::fromUtf8("AI 影片生成失敗"),
              QString::fromUtf8("先前嘗試在雲端生成影片時發生了錯誤。您可以點擊右側重試。"),
              QStringLiteral("video_generate_title"));
    } else {
        row->addWidget(MaterialIcons::label(QStringLiteral("movie_creation"), QColor(0xef, 0x6c, 0x00), 28));
        texts(row, QString::fromUtf8("尚未有教學影音解說"),
              QString::fromUtf8("點擊右側的按鈕，系統將自動啟動雲端後端 AI 原生影片與語音生成任務。"),
              QStringLiteral("video_generate_title"));
    }
    QPushButton *generate = filledButton(QStringLiteral("generate_video"),
                                         failed ? QString::fromUtf8("重新生成") : QString::fromUtf8("一鍵生成影片"),
                                         failed ? QStringLiteral("danger") : QStringLiteral("warning"), frame);
    connect(generate, &QPushButton::clicked, this,
            [this] { spawn(_generateVideo(), QStringLiteral("ExplanationView.generateVideo")); });
    row->addWidget(generate, 0, Qt::AlignVCenter);
    return frame;
}

// The kind is the number of a SnackBar::Kind: callers cast the value to int and it is cast back
// here.
void ExplanationView::showSnackBar(const QString &text, int kind)
{
    m_context.showSnackBar(text, SnackBar::Kind(kind), kSnackDuration);
}

// Reads the cached texts of the current question into local variables and puts them into the
// members in one step at the end. A half-finished load is never on display, and a failed read
// simply counts as no text.
QCoro::Task<void> ExplanationView::_loadLocalCache()
{
    QPointer<ExplanationView> self(this);
    // Taken before the first wait. Starting a newer load or moving to another question raises the
    // counter, which marks this run as outdated.
    const quint64 generation = ++m_loadGeneration;
    // Copied because setInputs may replace m_question while this coroutine is suspended; all reads
    // must be for the same question.
    const QString examId = m_question.examId;
    const qint64 id = m_question.id;
    LocalCacheService &cache = LocalCacheService::instance();
    std::optional<QString> learnEnglish;
    try {
        learnEnglish = co_await cache.getLocalLearnEnglish(examId, id);
    } catch (...) {
        learnEnglish.reset();
    }
    SIMTRIAL_GUARD(self);
    QMap<QString, QString> texts;
    // Fetches the languages one after another, whichever is active, so switching chips later needs
    // no further read.
    for (const char *code : {"en", "zh-TW", "zh-CN", "ja"}) {
        const QString language = QString::fromLatin1(code);
        std::optional<QString> text;
        try {
            text = co_await cache.getLocalLangExplanation(examId, id, language);
        } catch (...) {
            text.reset();
        }
        SIMTRIAL_GUARD(self);
        // Keeps the map free of empty texts, which textFor and buildPublishButton rely on.
        if (text && !text->isEmpty())
            texts.insert(language, *text);
    }
    // If this run took number 3, a change of question raises the counter to 4 and its own load to
    // 5. The old run then finds 3 against 5 and drops its result, so texts of the earlier question
    // can't appear under the new one.
    if (generation != m_loadGeneration)
        co_return;
    // Both members are replaced rather than merged, so a text that has gone from the cache also
    // disappears from the view.
    _localLearnEnglish = learnEnglish;
    _localLangExplanations = texts;
    rebuild();
}

// Opens the generator for the prompt card and the regenerate button alike. Exam and role are
// checked on each click, and either check failing leads to the same notice.
QCoro::Task<void> ExplanationView::_showGeneratorDialog()
{
    const QString examId = m_question.examId;
    // "cisco-" must stand at the very start of the exam id, while "supabase" may occur anywhere in
    // it. Both comparisons are case-sensitive.
    const bool generatorBackend =
        examId.contains(QLatin1String("supabase")) || examId.startsWith(QLatin1String("cisco-"));
    const std::optional<AppUser> user = currentUser();
    const bool entitled = user && (user->role == UserRole::admin || user->role == UserRole::viewer ||
                                   user->role == UserRole::internalTester);
    if (!generatorBackend || !entitled) {
        showSnackBar(QString::fromUtf8("非 Supabase 資料庫之解析功能開發中 (Under Development)"), int(SnackBar::Kind::Info));
        co_return;
    }
    // The callback handed to the dialog can be called after this view has gone, so it holds a
    // QPointer instead of a plain this.
    QPointer<ExplanationView> self(this);
    AiGeneratorRun::Settings settings;
    settings.isAdmin = user->role == UserRole::admin;
    settings.currentUser = user;
    settings.user = m_context.get<ProvidedUser>();
    settings.question = m_question;
    settings.examId = examId;
    settings.targetLanguage = m_language;
    // Reload this device's texts, then tell the host about the new copy.
    settings.onQuestionUpdated = [self](const Question &question) {
        if (!self)
            return;
        // Checks the pointer again inside, since the host's callback or other events may remove
        // the view before the coroutine gets to run.
        spawn([self]() -> QCoro::Task<> {
            if (self)
                co_await self->_loadLocalCache();
        }, QStringLiteral("ExplanationView._loadLocalCache"));
        if (self->m_onQuestionUpdated)
            self->m_onQuestionUpdated(question);
    };
    auto opening = AiGeneratorDialogContent::open(this, std::move(settings));
    // Nothing after this wait uses the view, so no further check is needed.
    co_await opening;
}

// Asks for confirmation, sends the request and reports whether the job was accepted. The card
// itself doesn't change here: it follows videoStatus, which reaches the view with a new question
// through setInputs.
QCoro::Task<void> ExplanationView::_generateVideo()
{
    QPointer<ExplanationView> self(this);
    const bool failed = m_question.videoStatus.value_or(QString()) == QLatin1String("failed");
    const QString title = failed ? QString::fromUtf8("重新生成影片解說") : QString::fromUtf8("生成 AI 原生影片解說");
    const bool yes = co_await confirm(
        this, title,
        QString::fromUtf8("您確定要為此題發起雲端 AI 影片生成任務嗎？\n\n💡 提醒：此功能將在後端呼叫 Google 影片生成模型 (Gemini "
                          "Omni / Veo)，需要耗費約 10~60 秒的背景運算時間。生成成功後，影片將自動發佈至 YouTube (Unlisted) "
                          "並透過 PowerSync 同步回您的 App 畫面。"),
        QString::fromUtf8("確定生成"), QString::fromUtf8("取消"));
    SIMTRIAL_GUARD(self);
    if (!yes)
        co_return;
    showSnackBar(QString::fromUtf8("⏳ 正在向雲端發送影片生成請求，請稍候..."), int(SnackBar::Kind::Info));
    // Read after the confirmation, so the request goes out for the question and language that are
    // current when the user agrees.
    const QString questionId = QString::number(m_question.id);
    const QString language = m_language;
    bool started = false;
    // An exception is treated like a refusal by the service, so both end in the same error
    // message.
    try {
        SupabaseService supabase;
        started = co_await supabase.generateAiVideo(questionId, language);
    } catch (...) {
        started = false;
    }
    SIMTRIAL_GUARD(self);
    if (started)
        showSnackBar(QString::fromUtf8("🎉 影片生成任務已成功在雲端背景啟動！系統將於完成後自動同步畫面。"),
                     int(SnackBar::Kind::Success));
    else
        showSnackBar(QString::fromUtf8("❌ 啟動影片生成失敗，請確認您的帳號權限或網路連線。"), int(SnackBar::Kind::Error));
}

// Returns false without opening anything if there is no navigator, no page target or the address
// is not a web link. Callers have to handle that: _handleLinkTap falls back to the external
// launcher, and _playVideo reports an error.
bool ExplanationView::openInAppPage(const QString &address, const QString &title)
{
    PageNavigator *navigator = m_context.navigator();
    const auto pages = m_context.get<PageTargets>();
    const QUrl url(address);
    if (!navigator || !pages || !pages->webPage || !ExplanationLinks::isWebLink(url))
        return false;
    // The builder captures the arguments by reference, so it is valid only while this function is
    // running.
    navigator->push([&] { return pages->webPage(url, title, m_user); });
    return true;
}

// Takes the address by value because the coroutine needs it after suspending, when a caller's
// string may be gone.
QCoro::Task<void> ExplanationView::openExternally(QString address)
{
    const QUrl url(address);
    // Refuses other kinds of address before they reach the system, and logs just the scheme.
    if (!ExplanationLinks::isWebLink(url)) {
        Console::print(QStringLiteral("Not opening a link that is not a web address: ") + url.scheme());
        co_return;
    }
    // Holding the shared pointer keeps the launcher alive during the wait, even if the context
    // lets go of it.
    std::shared_ptr<UrlLauncher> launcher = m_context.get<UrlLauncher>();
    try {
        if (launcher) {
            auto launching = launcher->launch(url);
            co_await launching;
        } else {
            // Stands in when the context provides no launcher. It lives in the coroutine's frame
            // and so lasts until the launch has finished.
            DesktopUrlLauncher desktop;
            auto launching = desktop.launch(url);
            co_await launching;
        }
    } catch (...) {
        Console::print(QStringLiteral("Could not launch ") + address + QStringLiteral(": ") +
                       SilentReport::describe(std::current_exception()));
    }
}

// Plays the question's video in one of two ways, depending on its host. Addresses on the video
// service or its short-link host open as a page in the app; any other address is first exchanged
// for a signed one and then given to openVideoPlayer.
QCoro::Task<void> ExplanationView::_playVideo()
{
    QPointer<ExplanationView> self(this);
    const QString email = m_user ? m_user->email() : QString();
    const QString address = m_question.videoUrl.value_or(QString());
    const Sites configured = sites();
    const QString mainAddress = configured.videoServiceUrl;
    const QString mainHost = ExplanationLinks::siteHost(mainAddress);
    const QString shortHost = ExplanationLinks::siteHost(configured.videoShortLinkUrl);
    // Owned by the coroutine, so leaving by any path also ends the progress display. It is reset
    // by hand before a page, player or message appears, so that it doesn't cover them.
    auto progress = std::make_unique<ModalProgress>(this, QString());
    try {
        const QUrl url(address);
        if (ExplanationLinks::onSite(url, mainHost) || ExplanationLinks::onSite(url, shortHost)) {
            progress.reset();
            const QString player = ExplanationLinks::embedAddress(address, shortHost, mainAddress);
            // Throwing sends the missing page through the same error message as other failures.
            if (!openInAppPage(player, QString::fromUtf8("教學影音解說")))
                throw StateError(QStringLiteral("page not available"));
            co_return;
        }
        SupabaseService supabase;
        const std::optional<QString> signedUrl = co_await supabase.createSignedVideoUrl(address);
        SIMTRIAL_GUARD(self);
        progress.reset();
        if (!signedUrl || signedUrl->isEmpty()) {
            showSnackBar(QString::fromUtf8("影片載入失敗，請確認網路連線"), int(SnackBar::Kind::Error));
            co_return;
        }
        openVideoPlayer(*signedUrl, email);
    } catch (...) {
        // Described first, while the exception is still the current one. The text goes through
        // redactSecrets before display because it may quote the address that failed.
        const QString error = SilentReport::describe(std::current_exception());
        progress.reset();
        if (self)
            showSnackBar(QString::fromUtf8("影片播放出錯: ") + redactSecrets(error), int(SnackBar::Kind::Error));
    }
}

// A path such as /clips/a.WEBM opens the video player whatever query follows, because the
// comparison skips the query and ignores case.
void ExplanationView::openVideoPlayer(const QString &signedUrl, const QString &email)
{
    // The signing adds a query: the kind is in the path.
    if (QUrl(signedUrl).path().endsWith(QLatin1String(".webm"), Qt::CaseInsensitive)) {
        TutorVideoPlayer::open(m_context, this, signedUrl, email);
    } else {
        // Any other track is narration: the presenter full-screen, black, without insets.
        QDialog *dialog = makeDialog(window(), QStringLiteral("ai_video_presenter_dialog"),
                                     l10n(QStringLiteral("ai_tutor_explanation"), QStringLiteral("AI Tutor Explanation")));
        UserWindows::mark(dialog);
        auto *layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        AiVideoGeneratorWidget::Dependencies dependencies;
        dependencies.players = m_context.get<AudioPlayerFactory>();
        auto *presenter = new AiVideoGeneratorWidget(
            m_question, [dialog = QPointer<QDialog>(dialog)] {
                if (dialog)
                    dialog->reject();
            },
            signedUrl, std::move(dependencies), dialog);
        layout->addWidget(presenter);
        // Adds the full-screen flag and keeps the other window states.
        dialog->setWindowState(dialog->windowState() | Qt::WindowFullScreen);
        // open() shows the dialog as modal to its window and returns at once, so this function
        // ends while the presenter is still running.
        dialog->open();
    }
}

// Sorts a tapped link into one of three routes: speech for tts addresses, a page in the app for
// the translation and dictionary sites, and the external launcher for the rest.
QCoro::Task<void> ExplanationView::_handleLinkTap(QString address)
{
    if (address.isEmpty())
        co_return;
    if (address.startsWith(QLatin1String("tts://"))) {
        // Strict parsing rejects a malformed address instead of repairing it, so a wrong text
        // isn't read aloud.
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid()) {
            Console::print(QStringLiteral("Failed to parse TTS link: ") + url.errorString());
            co_return;
        }
        if (url.host() == QLatin1String("speak")) {
            auto speaking = TtsService::instance().speak(ExplanationLinks::queryValue(url, QStringLiteral("text")));
            co_await speaking;
        }
        co_return;
    }

    const Sites configured = sites();
    const QString translateHost = ExplanationLinks::siteHost(configured.translateUrl.trimmed());
    const QString dictionaryHost = ExplanationLinks::siteHost(configured.dictionaryUrl);
    // The target may differ from the tapped address, so the host checks below look at the target.
    const QString target = ExplanationLinks::linkTarget(address, configured.dictionaryUrl, configured.translateUrl);

    const QUrl targetUrl(target);
    bool opened = false;
    if (ExplanationLinks::onSite(targetUrl, translateHost))
        opened = openInAppPage(target, l10n(QStringLiteral("google_translate"), QStringLiteral("Google Translate")));
    else if (ExplanationLinks::onSite(targetUrl, dictionaryHost))
        opened = openInAppPage(target, l10n(QStringLiteral("cambridge_dictionary"), QStringLiteral("Cambridge Dictionary")));
    // Reached for other sites and also when the app page could not be opened. It passes on the
    // address as tapped, not the target worked out for the app page.
    if (!opened)
        co_await openExternally(address);
}
