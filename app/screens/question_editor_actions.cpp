/*
 * Redraws the lab card and the image list from m_form, and runs the editor's longer actions as
 * coroutines. An action typically sets a busy flag, redraws its button, awaits a service or
 * dialog, then clears the flag and stores or reports the outcome. The screen can be closed during
 * an await, so a QPointer to it is checked before members are used again. Clicks start these
 * coroutines through _spawnAction with a label for each. The lab card and image list are never
 * patched: a change to the form is followed by a full rebuild of the part that shows it.
 */
#include "screens/question_editor_screen.h"
#include "screens/question_editor_parts.h"
#include "screens/admin_screen_kit.h"
#include "services/admin_guard.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "services/api_key_service.h"
#include "services/question_generators.h"
#include "services/supabase_service.h"
#include "widgets/card_frame.h"
#include "widgets/exam/safe_image_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

// The editor's lab card and images, and the actions that reach beyond the form: AI
// explanations, videos and labs, their dialogs, and picking an image.

using namespace std::chrono_literals;
using namespace QuestionEditorParts;

namespace {

// Replaces the raw error text when an explanation fails with RESOURCE_EXHAUSTED or 429 in its
// message.
const QString kQuotaMessage = QStringLiteral("Gemini API 配額暫時用盡 (429)，請稍候再試或更換 API Key");
const QString kNoLabLogs = QStringLiteral("尚無任何 CML LAB 生成執行日誌。請點擊「AI 生成 CML LAB」後再次檢視。");

// A dialog of a title, a text and closing buttons; each button closes it with its
// position + 1 as the result (0 for a tap outside or Esc).
QDialog *messageDialog(QWidget *parent, const QString &name, const QString &title, const QString &text,
                       const QStringList &buttons)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(name);
    // The dialog deletes itself once closed, so callers keep only the awaited result and do not
    // touch the pointer afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *titleLabel = WidgetText::plain(title, kEditorText, true, 1.15, dialog);
    // Child names derive from the dialog's: "video_choice" gives "video_choice_title",
    // "video_choice_text" and "video_choice_button_0".
    titleLabel->setObjectName(name + QStringLiteral("_title"));
    layout->addWidget(titleLabel);
    auto *textLabel = WidgetText::plain(text, kEditorText, false, 1.0, dialog);
    textLabel->setObjectName(name + QStringLiteral("_text"));
    textLabel->setMaximumWidth(560);
    layout->addWidget(textLabel);
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (int i = 0; i < buttons.size(); ++i) {
        auto *button = new QPushButton(buttons.at(i), dialog);
        button->setObjectName(name + QStringLiteral("_button_%1").arg(i));
        // Push buttons in a QDialog are auto-default, so Enter would press one of them. With
        // several choices Enter must not pick for the user; only a lone button is made the
        // default.
        button->setAutoDefault(false);
        if (i == buttons.size() - 1 && buttons.size() == 1)
            button->setDefault(true);
        // The shift by one keeps the first button apart from QDialog::Rejected, which is 0. For
        // three buttons the results are 1, 2 and 3.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(i + 1); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    return dialog;
}

} // namespace

// ---- The lab card and the images ----

void QuestionEditorScreen::_rebuildLabCard()
{
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. This rebuild can run inside the click handler of one of the card's own buttons,
    // as with "lab_remove", which is why the widget goes through WidgetText::retire and is not
    // deleted on the spot.
    while (QLayoutItem *item = m_labCardLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            WidgetText::retire(widget);
        delete item;
    }
    // The cast is unchecked: m_labCard must have been created as a CardFrame.
    auto *frame = static_cast<CardFrame *>(m_labCard);
    frame->setLook(m_form.cmlLab ? QColor(0xf3, 0xf8, 0xff) : QColor(Qt::white), m_form.cmlLab ? kEditorBlue : kEditorBorder, m_form.cmlLab ? 2 : 1, 10);

    auto *top = new QWidget(frame);
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    const QString title = m_form.cmlLab ? QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (已配置 %1 台設備)").arg(m_form.cmlLab->devices.size())
                                  : kLabTitleEmpty;
    auto *titleLabel = heading(title, top);
    titleLabel->setObjectName(QStringLiteral("lab_heading"));
    topRow->addWidget(titleLabel, 1);
    // Without a LabGenerator in the context the card has neither the generate nor the log button,
    // but a lab already in the form is still shown and can be removed.
    const auto generator = m_context.get<LabGenerator>();
    if (generator) {
        auto *generate = new QPushButton(top);
        generate->setObjectName(QStringLiteral("lab_generate"));
        generate->setText(_isGeneratingLab ? QStringLiteral("生成中...") : QStringLiteral("AI 生成 CML LAB"));
        // The flag is read only here, while building, so _generateCmlLab() has to rebuild the card
        // both after setting it and after clearing it.
        generate->setEnabled(!_isGeneratingLab);
        generate->setIcon(MaterialIcons::icon(_isGeneratingLab ? QStringLiteral("hourglass_top") : QStringLiteral("auto_awesome"),
                                              kEditorBlue, 18));
        connect(generate, &QPushButton::clicked, this,
                [this] { _spawnAction(_generateCmlLab(), QStringLiteral("QuestionEditor.lab")); });
        topRow->addWidget(generate);
        // The log button depends on the logs present at this moment; logs written later show up at
        // the next rebuild.
        if (!generator->lastCmlLabLogs().isEmpty()) {
            auto *log = iconButton(QStringLiteral("lab_log"), QStringLiteral("terminal"), kEditorBlue, kLabLogTooltip, top);
            connect(log, &QToolButton::clicked, this, [this] { _showLabLogLater(); });
            topRow->addWidget(log);
        }
    }
    m_labCardLayout->addWidget(top);
    auto *note = WidgetText::plain(
        QStringLiteral("依據本題英文題幹、答案與實作腳本，自動產出符合 CML 2.10 Free（白名單 IOL、節點 <= 5、初始零洩漏、英文 "
                       "Task、show/ping 查核指令）的專屬實驗室。"),
        kEditorGrey, false, 0.85, frame);
    m_labCardLayout->addWidget(note);
    if (!m_form.cmlLab)
        return;

    // This reference points into m_form and ends with the lab, so the click handlers below capture
    // only this and read m_form afresh.
    const PracticalLabQuestion &lab = *m_form.cmlLab;
    QStringList lines;
    lines << QStringLiteral("設備白名單：") + lab.devices.join(QStringLiteral(", "));
    lines << QStringLiteral("節點規格：") + lab.nodeDefinitionType;
    // A missing list and an empty one are treated alike: the heading is left out too. The empty
    // QString added before each heading becomes a blank line in the joined text.
    if (lab.taskInstructionsEnglish && !lab.taskInstructionsEnglish->isEmpty()) {
        lines << QString() << QStringLiteral("原廠英文任務清單 (Original English Tasks)：");
        for (const QString &task : *lab.taskInstructionsEnglish)
            lines << QStringLiteral("• ") + task;
    }
    if (!lab.verificationSteps.isEmpty()) {
        lines << QString() << QStringLiteral("動態查核驗證步驟 (Verification Commands)：");
        // A step for node R1 with command "show vlan", pattern "active" and 5 points reads: • [R1]
        // 指令: `show vlan` ➔ 驗證特徵: `active` (5分). The pattern is shown as its source text, not
        // applied.
        for (const LabVerificationStep &step : lab.verificationSteps)
            lines << QStringLiteral("• [") + step.targetNode + QStringLiteral("] 指令: `") + step.command
                         + QStringLiteral("` ➔ 驗證特徵: `") + step.checkPattern.pattern() + QStringLiteral("` (")
                         + QString::number(step.points) + QStringLiteral("分)");
    }
    auto *details = WidgetText::plain(lines.join(u'\n'), kEditorText, false, 0.9, frame);
    details->setObjectName(QStringLiteral("lab_details"));
    // Lets the commands and patterns be copied out of the label.
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_labCardLayout->addWidget(details);

    auto *buttons = new QWidget(frame);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto *yaml = new QPushButton(QStringLiteral("查看 Topology YAML"), buttons);
    yaml->setObjectName(QStringLiteral("lab_yaml"));
    connect(yaml, &QPushButton::clicked, this, [this] { _spawnAction(_showTopologyYaml(), QStringLiteral("QuestionEditor.yaml")); });
    auto *remove = new QPushButton(QStringLiteral("移除專屬 LAB"), buttons);
    remove->setObjectName(QStringLiteral("lab_remove"));
    // Removes the lab from the form in memory; nothing is saved here. The rebuild also disposes of
    // the button that sent this click.
    connect(remove, &QPushButton::clicked, this, [this] {
        m_form.cmlLab.reset();
        _rebuildLabCard();
    });
    buttonRow->addWidget(yaml);
    buttonRow->addWidget(remove);
    buttonRow->addStretch();
    m_labCardLayout->addWidget(buttons);
}

void QuestionEditorScreen::_rebuildImages()
{
    clearLayout(m_imagesList);
    // m_imagesList must have a QVBoxLayout, since the cast is unchecked. clearLayout() empties
    // that layout and it is filled again here.
    auto *list = static_cast<QVBoxLayout *>(m_imagesList->layout());
    if (m_form.imageSources.isEmpty()) {
        auto *none = WidgetText::plain(QStringLiteral("No images added"), kEditorGrey, false, 1.0, m_imagesList);
        none->setObjectName(QStringLiteral("no_images"));
        list->addWidget(none);
        return;
    }
    // Tiles are named and wired by position. With images 0, 1 and 2, removing 1 turns the former 2
    // into tile 1, so its captured index would be wrong if only the removed tile were taken away.
    for (int i = 0; i < m_form.imageSources.size(); ++i) {
        auto *tile = new QWidget(m_imagesList);
        tile->setObjectName(QStringLiteral("image_tile_%1").arg(i));
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 4);
        SafeImageOptions options;
        options.height = 200;
        options.zoomEnabled = true;
        auto *image = new SafeImageWidget(m_form.imageSources.at(i), options, tile);
        image->setObjectName(QStringLiteral("image_%1").arg(i));
        tileLayout->addWidget(image);
        auto *remove = new QPushButton(QStringLiteral("Remove"), tile);
        remove->setObjectName(QStringLiteral("image_remove_%1").arg(i));
        remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), kEditorRed, 18));
        connect(remove, &QPushButton::clicked, this, [this, i] { _removeImage(i); });
        tileLayout->addWidget(remove, 0, Qt::AlignRight);
        list->addWidget(tile);
    }
}

void QuestionEditorScreen::_removeImage(int position)
{
    // A position outside the list changes nothing and causes no rebuild.
    if (position < 0 || position >= m_form.imageSources.size())
        return;
    m_form.imageSources.removeAt(position);
    _rebuildImages();
}

// Appends the file to the form as a data URI. On failure the user sees the file's error, the form
// stays as it was and the result is false.
bool QuestionEditorScreen::_addImageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_context.showSnackBar(QStringLiteral("Error picking image: ") + file.errorString(), SnackBar::Kind::Error);
        return false;
    }
    // The whole file is held in memory and then grows by a third as Base64: 3 MB of image become
    // about 4 MB of text in the form.
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own and may return only part of the data, so the
    // error state is checked before anything is stored.
    if (file.error() != QFileDevice::NoError) {
        m_context.showSnackBar(QStringLiteral("Error picking image: ") + file.errorString(), SnackBar::Kind::Error);
        return false;
    }
    // Labelled PNG whatever the file holds; the bytes are kept as picked.
    m_form.imageSources.append(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()));
    _rebuildImages();
    return true;
}

// ---- Actions ----

QCoro::Task<QStringList> QuestionEditorScreen::_gatherKeys()
{
    // A failed read only leaves the list without those keys.
    QStringList keys;
    try {
        keys = co_await ApiKeyService::instance().getGenerationKeys();
    } catch (...) {
    }
    // Callers cannot tell a failed read from having no keys: both give an empty list, which they
    // answer with noKeyMessage.
    co_return keys;
}

// The language code is taken by value because the coroutine still needs it after its awaits, when
// a caller's string may be gone.
QCoro::Task<> QuestionEditorScreen::_generateAiExplanation(QString languageCode)
{
    QPointer self(this);
    const auto generator = m_context.get<ExplanationGenerator>();
    if (!generator)
        co_return;
    // The busy mark is kept per language, so one language's run does not mark the others. The
    // no-key, success and failure branches all meet at the end, where it is cleared.
    _generatingExplanations[languageCode] = true;
    _updateExplanationButtons();
    const QStringList keys = co_await _gatherKeys();
    SIMTRIAL_GUARD(self);
    if (keys.isEmpty()) {
        m_context.showSnackBar(noKeyMessage, SnackBar::Kind::Info, 4000ms);
    } else {
        // Built after the keys have arrived, so edits made during that wait are included; edits
        // made while the generator runs are not.
        const Question record = _buildExplanationRecord();
        std::optional<QString> result;
        // An empty failure text marks success. A missing or empty answer therefore has to set it
        // as well, or the branch below would write nothing into the editor and report success.
        QString failure;
        try {
            result = co_await generator->generateExplanationWithKeys(record, languageCode, keys);
            if (!result || result->isEmpty())
                failure = QStringLiteral("AI 回傳空結果");
        } catch (...) {
            // Error text from a request can carry a key, and this text ends up on screen, so it
            // passes through redactSecrets first.
            failure = redactSecrets(SilentReport::describe(std::current_exception()));
        }
        SIMTRIAL_GUARD(self);
        if (failure.isEmpty()) {
            // Replaces whatever the field held. The language must have an entry in
            // _explanationControllers, because the looked-up editor is used without a check.
            _explanationControllers.value(languageCode)->setPlainText(*result);
            m_context.showSnackBar(QStringLiteral("已成功自動產生 ") + _getLanguageLabel(languageCode) + QStringLiteral(" 解析！"),
                                   SnackBar::Kind::Success);
        } else if (failure.contains(QLatin1String("RESOURCE_EXHAUSTED")) || failure.contains(QLatin1String("429"))) {
            m_context.showSnackBar(kQuotaMessage, SnackBar::Kind::Error);
        } else {
            m_context.showSnackBar(QStringLiteral("AI 解析產生失敗: ") + failure, SnackBar::Kind::Error);
        }
    }
    _generatingExplanations[languageCode] = false;
    _updateExplanationButtons();
}

QCoro::Task<> QuestionEditorScreen::_generateAiVideo()
{
    QPointer self(this);
    // The keys serve only as a gate here: without one the choice is not offered, and they are not
    // handed on to either kind of video.
    const QStringList keys = co_await _gatherKeys();
    SIMTRIAL_GUARD(self);
    if (keys.isEmpty()) {
        m_context.showSnackBar(noKeyMessage, SnackBar::Kind::Info, 4000ms);
        co_return;
    }
    QDialog *choice = messageDialog(this, QStringLiteral("video_choice"), QStringLiteral("AI 影片生成選擇"),
                                    QStringLiteral("請選擇您要產生的影片類型：\n\n"
                                                   "1. 標準版：利用 Gemini 語音與網頁 Canvas 本地端打包（免費且快速）。\n"
                                                   "2. 高畫質版：使用者自備 API Key 呼叫 veo-3.1 產生 YouTube 精緻教學影片。"),
                                    {QStringLiteral("標準版"), QStringLiteral("高畫質版 (Veo)"), QStringLiteral("取消")});
    // 1 is the standard version and 2 the Veo version. 3, the cancel button, and 0, a dismissed
    // dialog, match neither branch and end the action.
    const int answer = co_await awaitDialog(choice);
    SIMTRIAL_GUARD(self);
    if (answer == 1) {
        QDialog *limit = messageDialog(this, QStringLiteral("video_platform_limit"), QStringLiteral("平台限制"),
                                       QStringLiteral("標準版 Canvas 視訊壓製與打包技術需要 HTML5 瀏覽器環境。請在 Web "
                                                      "版管理端執行此影片生成，Android 行動端僅提供播放與下載功能。"),
                                       {QStringLiteral("確定")});
        co_await awaitDialog(limit);
    } else if (answer == 2) {
        // Started as an action of its own and not awaited, so it is tracked under its own label
        // and this coroutine can finish.
        _spawnAction(_generateHqVeoVideo(), QStringLiteral("QuestionEditor.hqVideo"));
    }
}

QCoro::Task<> QuestionEditorScreen::_generateHqVeoVideo()
{
    QPointer self(this);
    // The request identifies the question by its id, so a new question or one with an id below 1
    // has to be saved first.
    if (!m_question || m_question->id < 1) {
        QDialog *hint = messageDialog(this, QStringLiteral("video_not_saved"), QStringLiteral("提示"),
                                      QStringLiteral("此考題尚未儲存至雲端，請先儲存考題後，再發起影片生成任務。"),
                                      {QStringLiteral("確定")});
        co_await awaitDialog(hint);
        co_return;
    }
    // Checked before the busy flag is set, so a refusal has nothing to undo.
    if (!m_guard->permits(QStringLiteral("video generation"))) {
        m_context.showSnackBar(AdminKit::notAllowedText(), SnackBar::Kind::Error);
        co_return;
    }
    _isGeneratingVideo = true;
    _updateVideoButton();
    m_context.showSnackBar(QStringLiteral("⏳ 正在向雲端發送高畫質影片生成請求，請稍候..."), SnackBar::Kind::Info, 4000ms);
    const QString locale = Localization::instance().locale();
    // Keeps the part before the first underscore: "en_US" gives "en", and "en" stays "en". An
    // empty locale falls back to "zh-TW".
    const QString language = locale.isEmpty() ? QStringLiteral("zh-TW") : locale.section(u'_', 0, 0);
    const QString questionId = QString::number(m_question->id);
    QString failure;
    try {
        SupabaseService supabase;
        // True means only that the job was started; the video itself is made later in the
        // background, as the closing dialog explains.
        const bool started = co_await supabase.generateAiVideo(questionId, language);
        if (!started)
            failure = QStringLiteral("後端 API 回傳錯誤");
    } catch (...) {
        failure = redactSecrets(SilentReport::describe(std::current_exception()));
    }
    SIMTRIAL_GUARD(self);
    // Cleared ahead of the failure check, so the button comes back after a refused or failed
    // request too.
    _isGeneratingVideo = false;
    _updateVideoButton();
    if (!failure.isEmpty()) {
        m_context.showSnackBar(QStringLiteral("Veo 影片生成失敗: ") + failure, SnackBar::Kind::Error);
        co_return;
    }
    QDialog *started = messageDialog(
        this, QStringLiteral("video_started"), QStringLiteral("影片生成任務已啟動"),
        QStringLiteral("後端影片生成任務已在雲端背景成功啟動！\n\n💡 提醒：生成高畫質影片通常需要 10~60 "
                       "秒的背景運算時間。生成完成後，網址會自動儲存至資料庫，且 PowerSync "
                       "會同步更新。您可於題目解說頁面中直接觀看影片。"),
        {QStringLiteral("確定")});
    co_await awaitDialog(started);
}

QCoro::Task<> QuestionEditorScreen::_generateCmlLab()
{
    QPointer self(this);
    const auto generator = m_context.get<LabGenerator>();
    // The button is disabled during a run, but only through the rebuilt card; this check also
    // stops a second run started in any other way.
    if (!generator || _isGeneratingLab)
        co_return;
    _isGeneratingLab = true;
    _rebuildLabCard();
    m_context.showSnackBar(QStringLiteral("🤖 正在透過 Gemini AI 依據原題英文、解析與答案生成專屬 CML 實作 LAB..."),
                           SnackBar::Kind::Info, 4000ms);
    // The generator gets a record built from the form before the await, so later edits do not
    // reach the running request.
    const Question record = _buildLabRecord();
    std::optional<PracticalLabQuestion> lab;
    try {
        lab = co_await generator->generatePracticalCmlLab(record);
    } catch (...) {
        // The exception is reported quietly and lab stays empty, so a thrown error and a generator
        // that returns nothing share the failure path below.
        SilentReport::report(std::current_exception(), QStringLiteral("QuestionEditor.lab"));
    }
    SIMTRIAL_GUARD(self);
    // Stored in both outcomes: an empty result also replaces a lab the form held before. The lab
    // and the flag must both be set before the rebuild, which reads them for the card's look, its
    // button and its details.
    m_form.cmlLab = lab;
    _isGeneratingLab = false;
    _rebuildLabCard();
    // Long-lived bars: they stay until dismissed.
    constexpr SnackBar::Duration untilDismissed{std::chrono::hours(24)};
    if (!lab) {
        m_context.showSnackBar(QStringLiteral("❌ 生成失敗，點擊「詳細日誌」檢視原因。"), SnackBar::Kind::Error, untilDismissed,
                               {QStringLiteral("詳細日誌"), [self] {
                                    if (self)
                                        self->_showLabLogLater();
                                }});
        // After a failure the log opens at once; the bar's button is for opening it again later.
        _showLabLogLater();
        co_return;
    }
    // For devices R1 and SW1 with four verification steps the bar names "R1, SW1" and 4 項.
    m_context.showSnackBar(QStringLiteral("🎉 成功生成專屬 CML LAB！包含 ") + lab->devices.join(QStringLiteral(", "))
                               + QStringLiteral(" 及 ") + QString::number(lab->verificationSteps.size())
                               + QStringLiteral(" 項查核指令。"),
                           SnackBar::Kind::Success, untilDismissed, {QStringLiteral("查看日誌"), [self] {
                                                                         if (self)
                                                                             self->_showLabLogLater();
                                                                     }});
}

void QuestionEditorScreen::_showLabLogLater()
{
    // Starts the dialog without waiting for it, which lets plain click handlers and snack bar
    // actions open it.
    _spawnAction(_showCmlDebugLogDialog(), QStringLiteral("QuestionEditor.labLog"));
}

QCoro::Task<> QuestionEditorScreen::_showCmlDebugLogDialog()
{
    QPointer self(this);
    const auto generator = m_context.get<LabGenerator>();
    // The log is read once, when the dialog opens. Lines added by a later run appear only after it
    // is reopened, and without a generator the placeholder text is shown.
    const QStringList lines = generator ? generator->lastCmlLabLogs() : QStringList();
    const QString log = lines.isEmpty() ? kNoLabLogs : lines.join(u'\n');

    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("cml_log_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("CML LAB 生成詳細診斷日誌 (Debug Log)"));
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(WidgetText::plain(QStringLiteral("CML LAB 生成詳細診斷日誌 (Debug Log)"), kEditorText, true, 1.15, dialog));
    layout->addWidget(WidgetText::plain(QStringLiteral("此日誌記錄了金鑰來源檢測、模型選用、API "
                                                       "回應狀態與錯誤細節，您可以點擊下方按鈕複製完整日誌以供除錯。"),
                                        kEditorGrey, false, 0.9, dialog));
    auto *box = new QPlainTextEdit(log, dialog);
    box->setObjectName(QStringLiteral("cml_log_text"));
    box->setReadOnly(true);
    box->setFont(WidgetText::monospace(0.9));
    box->setFixedHeight(280);
    layout->addWidget(box);
    auto *row = new QHBoxLayout;
    auto *setup = new QPushButton(QStringLiteral("設定個人 API Key"), dialog);
    setup->setObjectName(QStringLiteral("cml_log_setup"));
    auto *copy = new QPushButton(QStringLiteral("複製完整 Log"), dialog);
    copy->setObjectName(QStringLiteral("cml_log_copy"));
    auto *close = new QPushButton(QStringLiteral("關閉"), dialog);
    close->setObjectName(QStringLiteral("cml_log_close"));
    row->addWidget(setup);
    row->addStretch();
    row->addWidget(copy);
    row->addWidget(close);
    layout->addLayout(row);
    // 2 is neither Rejected (0) nor Accepted (1), so it marks the request for setup unmistakably.
    connect(setup, &QPushButton::clicked, dialog, [dialog] { dialog->done(2); });
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // Copying leaves the dialog open. The text is captured by value, so the whole log is copied
    // exactly as it was displayed.
    connect(copy, &QPushButton::clicked, dialog, [this, log] {
        QApplication::clipboard()->setText(log);
        m_context.showSnackBar(QStringLiteral("📋 Debug Log 已複製到剪貼簿！"), SnackBar::Kind::Success, 2000ms);
    });
    const int result = co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
    // The setup opens only after the log dialog has closed, so the two are not stacked. The
    // generator is checked again because the dialog also opens without one.
    if (result == 2 && generator)
        co_await generator->showEnvironmentSetup(this);
}

QCoro::Task<> QuestionEditorScreen::_showTopologyYaml()
{
    if (!m_form.cmlLab)
        co_return;
    // Copied out of the form before the dialog opens, so removing or regenerating the lab
    // meanwhile does not affect the preview.
    const QString yaml = m_form.cmlLab->topologyYamlContent.value_or(QString());
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("topology_yaml_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Topology YAML 拓撲預覽"));
    dialog->setMinimumSize(420, 320);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(WidgetText::plain(QStringLiteral("Topology YAML 拓撲預覽"), kEditorText, true, 1.15, dialog));
    // A lab without a topology and one with an empty topology both show the placeholder.
    auto *text = new QPlainTextEdit(yaml.isEmpty() ? QStringLiteral("（拓撲由雲端資料庫直接調度，無本機資產）") : yaml, dialog);
    text->setObjectName(QStringLiteral("topology_yaml_text"));
    text->setReadOnly(true);
    text->setFont(WidgetText::monospace(0.9));
    layout->addWidget(text, 1);
    auto *close = new QPushButton(QStringLiteral("關閉"), dialog);
    close->setObjectName(QStringLiteral("topology_yaml_close"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    // Nothing of the screen is used after this await, so no check of its lifetime follows.
    co_await awaitDialog(dialog);
}

QCoro::Task<> QuestionEditorScreen::_pickImage()
{
    QPointer self(this);
    auto *dialog = new QFileDialog(this, l10n(QStringLiteral("add_image"), QStringLiteral("Add Image")));
    dialog->setObjectName(QStringLiteral("image_picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    // The selection is read through the callback because the dialog deletes itself on closing and
    // may be gone when the coroutine resumes.
    auto choosing = awaitDialogChoice(dialog, [dialog] { return dialog->selectedFiles(); });
    const std::optional<QStringList> chosen = co_await choosing;
    SIMTRIAL_GUARD(self);
    // No choice and an empty selection both leave the form untouched, without a message.
    if (!chosen || chosen->isEmpty())
        co_return;
    // ExistingFile mode allows one file, so the first is the only one. The result can be ignored
    // because _addImageFile() reports its own failures.
    _addImageFile(chosen->first());
}
