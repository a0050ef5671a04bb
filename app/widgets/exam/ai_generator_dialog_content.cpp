/*
 * Offers a dialog for managing Gemini API keys and, when opened on a question, for generating
 * explanations with the cloud service or an on-device model. The dialog copies its form into a
 * settings value and hands that to a separate run object, which loads keys and questions, then
 * generates and saves one question at a time. The run holds the dialog weakly: it reports progress
 * and errors through it while it exists and reads its generating flag as the sign to stop. Rights
 * are checked again around each slow step, because account and role can change during a run. On
 * the dialog's side handlers change fields and then call render(), which brings the widgets into
 * line with them.
 */
#include "widgets/exam/ai_generator_dialog_content.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/dialogs.h"
#include "core/ui/app_colors.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "services/ai_generator_service.h"
#include "services/admin_guard.h"
#include "services/ai_prompts.h"
#include "services/gemma_local_service.h"
#include "services/local_cache_service.h"
#include "services/log_service.h"
#include "services/user_windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The exam a run works on when its settings name none.
const QString kDefaultExam = QStringLiteral("cisco-200-301");

// Shared by the key manager and the run, so error text passes through redactSecrets before it
// reaches the log or the red error label.
QString generatorError(std::exception_ptr error) { return redactSecrets(SilentReport::describe(std::move(error))); }

QLabel *generatorCaption(const QString &text, QWidget *parent, const QString &objectName = {})
{
    QLabel *label = plainLabel(text, parent, objectName);
    label->setProperty("role", QStringLiteral("caption"));
    return label;
}

// The on-device service hands back these failures as ordinary answer text, so they can be told
// only by wording. The first is matched by its start, since the error detail follows it, the
// second as a whole. A failure that does not match would be saved as an explanation, so these
// strings must agree with the ones the service produces.
bool onDeviceFailure(const QString &text)
{
    return text.startsWith(QStringLiteral("⚠️ 本地 AI 推理失敗。錯誤: ")) || text == QStringLiteral("⚠️ 本地 AI 回傳了非文字類型。");
}

// The number shown to the user and written to the log; a question without a number of its own goes
// by its id.
QString questionLabel(const Question &question)
{
    return QString::number(question.questionNumber.value_or(question.id));
}

} // namespace

// ---------------------------------------------------------------------------------
// The run.

AiGeneratorRun::AiGeneratorRun(Settings settings, QPointer<AiGeneratorDialogContent> dialog)
    : m_settings(std::move(settings)), m_dialog(std::move(dialog))
{
}

// Tells whether a question can be skipped when overwriting is off. Learn mode looks at the
// learnEnglish field, the other modes at the entry for the language in explanationTexts. Blank
// text counts as missing, so an entry of two spaces is generated anew.
bool AiGeneratorRun::hasTarget(const Question &question, bool learnMode, const QString &language)
{
    if (learnMode)
        return !question.learnEnglish.value_or(QString()).trimmed().isEmpty();
    const Json &texts = question.explanationTexts;
    if (!texts.is_object())
        return false;
    const auto it = texts.find(toStd(language));
    // The type is tested before get, which would throw on a value that is not a string and so end
    // the whole run.
    return it != texts.end() && it->is_string() && !toQString(it->get<std::string>()).trimmed().isEmpty();
}

// Builds the question as it is to be stored, leaving the one passed in untouched. A language
// explanation just replaces its own entry in the texts. Learn mode stores the guide in
// learnEnglish and also merges it into the zh-TW text.
Question AiGeneratorRun::savedCopy(const Question &question, bool learnMode, const QString &language, const QString &result,
                                   bool isAdmin, const std::optional<QString> &authorId)
{
    Json texts = question.explanationTexts.is_object() ? question.explanationTexts : Json::object();
    QuestionPatch patch;
    if (learnMode) {
        // The guide is merged into the existing zh-TW text; where there is none, or it is not a
        // string, the plain explanation serves as the base.
        const auto current = texts.find("zh-TW");
        const QString base = current != texts.end() && current->is_string() ? toQString(current->get<std::string>())
                                                                               : question.explanation;
        texts["zh-TW"] = toStd(AiGeneratorService::mergeExplanations(base, result));
        // Keeps the plain explanation under "en" beside the merged zh-TW text. An "en" entry that
        // is already there is left alone.
        if (!texts.contains("en"))
            texts["en"] = toStd(question.explanation);
        patch.learnEnglish = result;
    } else {
        texts[toStd(language)] = toStd(result);
    }
    patch.explanationTexts = texts;
    // An administrator's text is approved at once. Another user's becomes pending, with its
    // author, only when the exam id contains "supabase"; for other exams the patch carries neither
    // status nor author.
    if (isAdmin) {
        patch.explanationStatus = QStringLiteral("approved");
    } else if (question.examId.contains(QLatin1String("supabase"))) {
        patch.explanationStatus = QStringLiteral("pending");
        if (authorId)
            patch.explanationAuthorId = *authorId;
    }
    return question.copyWith(patch);
}

// Google's APIs signal a spent quota with the status RESOURCE_EXHAUSTED and HTTP code 429; either
// one in the text gives the quota message. Other errors are shown behind a prefix.
QString AiGeneratorRun::failureText(const QString &error)
{
    if (error.contains(QLatin1String("RESOURCE_EXHAUSTED")) || error.contains(QLatin1String("429")))
        return quotaText;
    return QStringLiteral("生成出錯: ") + error;
}

// A dialog that no longer exists does not count as cancelled: the run then carries on to its last
// question. Only a living dialog whose generating flag has been cleared stops it.
bool AiGeneratorRun::cancelled() const { return m_dialog && !m_dialog->isGenerating(); }

// Checks that the account that opened the dialog is still signed in and still has a role that may
// generate. On a refusal it has already logged the reason and told the dialog, so the caller only
// has to return. If the dialog was opened by u1 and u2 is signed in now, the run ends with
// signedOutText even if u2 is an administrator.
bool AiGeneratorRun::mayWrite(const AdminGuard &guard)
{
    const std::optional<AppUser> &user = guard.user();
    const QString opener = m_settings.currentUser ? m_settings.currentUser->account.uid : QString();
    if (!user || user->account.uid != opener) {
        LogService::log(QStringLiteral("⛔ [AiGeneratorService] The account signed out or changed; the run ends"));
        stop(signedOutText);
        return false;
    }
    if (user->role != UserRole::admin && user->role != UserRole::viewer && user->role != UserRole::internalTester) {
        LogService::log(QStringLiteral("⛔ [AiGeneratorService] The role may no longer generate; the run ends"));
        stop(rightsGoneText);
        return false;
    }
    return true;
}

void AiGeneratorRun::report(double progress, const QString &status)
{
    if (m_dialog)
        m_dialog->runReport(progress, status);
}

// Only informs the dialog, and does nothing once that is gone. It does not end the coroutine, so
// run() must follow it with co_return.
void AiGeneratorRun::stop(const QString &error)
{
    if (m_dialog)
        m_dialog->runStopped(error);
}

// Produces the text for one question, with the on-device model or with the cloud service and the
// given keys. No value means the on-device model failed, while an exception from either service
// passes through to the catch in run(). The parameters are references held across a suspension, so
// the caller must keep the arguments alive until the task is done; run() does so by awaiting it
// with them in its own frame.
QCoro::Task<std::optional<QString>> AiGeneratorRun::generate(const Question &question, bool learnMode, const QString &language,
                                                             const QStringList &keys)
{
    if (m_settings.useLocalModel) {
        const QString system = AiPrompts::onDeviceSystemInstruction(question, language, learnMode);
        const QString prompt = AiPrompts::onDevicePrompt(question, language, learnMode);
        const QString answer = co_await GemmaLocalService::instance().runSingleOfflineInference(prompt, system);
        if (answer.isEmpty() || onDeviceFailure(answer))
            co_return std::nullopt;
        // The notice becomes part of the stored text, so a reader can tell later that the answer
        // came from the on-device model.
        co_return localNotice + QStringLiteral("\n\n") + answer;
    }
    AiGeneratorService &generator = AiGeneratorService::instance();
    if (learnMode) {
        auto guide = generator.generateLearnEnglishWithKeys(question, keys);
        co_return co_await guide;
    }
    auto text = generator.generateLanguageExplanationWithKeys(question, language, keys);
    co_return co_await text;
}

// Carries out the whole job: keys or local model first, then the questions, then the loop that
// generates and saves. Each early exit calls stop() first, directly or through mayWrite(), because
// otherwise the dialog would be left with its generating flag set and no message.
QCoro::Task<void> AiGeneratorRun::run()
{
    const QString examId = m_settings.examId.value_or(kDefaultExam);
    report(0, QStringLiteral("正在載入金鑰與考題..."));
    try {
        QStringList keys;
        // Keys are loaded only for the cloud service. An on-device run needs none, but the model
        // must have been found ready when the run was started.
        if (!m_settings.useLocalModel) {
            auto listing = ApiKeyService::instance().getUserApiKeys(true);
            const QList<GeminiApiKey> stored = co_await listing;
            if (stored.isEmpty()) {
                stop(noKeysText);
                co_return;
            }
            for (const GeminiApiKey &key : stored)
                keys << key.key;
        } else if (!m_settings.localModelReady) {
            stop(noLocalModelText);
            co_return;
        }

        report(0, QStringLiteral("正在從資料庫載入考題清單..."));
        QList<Question> questions;
        // Both ends must be whole numbers once trimmed: " 12 " reads as 12, while an empty field
        // or "3a" ends the run with badRangeText before anything is fetched.
        if (m_settings.scope == QLatin1String("range")) {
            bool startOk = false;
            bool endOk = false;
            const qint64 start = m_settings.startText.trimmed().toLongLong(&startOk);
            const qint64 end = m_settings.endText.trimmed().toLongLong(&endOk);
            if (!startOk || !endOk) {
                stop(badRangeText);
                co_return;
            }
            auto loading = AiGeneratorService::instance().fetchQuestionsForRange(examId, start, end);
            questions = co_await loading;
        } else if (m_settings.scope == QLatin1String("all")) {
            auto loading = AiGeneratorService::instance().fetchQuestionsForRange(examId);
            questions = co_await loading;
        } else if (m_settings.question) {
            questions << *m_settings.question;
        }
        if (questions.isEmpty()) {
            stop(emptyRangeText);
            co_return;
        }

        const int total = int(questions.size());
        // A missing target language means learn mode, the same as "learn_english".
        const bool learnMode = !m_settings.targetLanguage || *m_settings.targetLanguage == QLatin1String("learn_english");
        const QString language = m_settings.targetLanguage.value_or(QStringLiteral("learn_english"));
        // Starts as the question the dialog was opened on, so the callback at the end has a value
        // even if that question is skipped, fails or lies outside the chosen range.
        std::optional<Question> updatedCurrent = m_settings.question;
        const std::optional<QString> authorId =
            m_settings.currentUser ? std::optional<QString>(m_settings.currentUser->account.uid) : std::nullopt;
        // Lives in the coroutine frame rather than under the dialog, so rights can still be
        // checked after the dialog has been closed.
        const AdminGuard guard(m_settings.user, nullptr);
        m_done = 0;
        for (const Question &question : std::as_const(questions)) {
            // Leaves the loop instead of returning, so a cancelled run still goes through the
            // closing steps below, with the number of questions handled so far.
            if (cancelled())
                break;
            // Checked before generating too, so that no request is spent on a result that may not
            // be saved.
            if (!mayWrite(guard))
                co_return;
            const QString n = questionLabel(question);
            if (!m_settings.forceOverwrite && hasTarget(question, learnMode, language)) {
                LogService::log(learnMode ? QStringLiteral("ℹ️ [AiGeneratorService] Q# %1 already has explanations. Skipping.").arg(n)
                                          : QStringLiteral("ℹ️ [AiGeneratorService] Q# %1 already has %2 explanation. Skipping.")
                                                .arg(n, language));
                // Skipped questions count as done, as failed ones do below, so the bar can reach
                // its end. With 10 questions, skipping the third sets the bar to 0.3 and the text
                // ends in "(3/10)".
                ++m_done;
                const QString counts = QStringLiteral(" (%1/%2)").arg(m_done).arg(total);
                report(double(m_done) / total,
                       (learnMode ? QStringLiteral("跳過已有解析的考題: Q# ") : QStringLiteral("跳過已有 %1 解析的考題: Q# ").arg(language)) +
                           n + counts);
                continue;
            }
            // The counter still stands at the questions already finished: while the first of 10 is
            // being generated the bar is at 0 and the text reads "(0/10)".
            report(double(m_done) / total, QStringLiteral("正在生成 Q# %1 的解析... (%2/%3)").arg(n).arg(m_done).arg(total));
            auto generating = generate(question, learnMode, language, keys);
            const std::optional<QString> result = co_await generating;
            Question saved = question;
            // A missing or empty result costs only this question: it is logged, saved stays the
            // unchanged original and the loop goes on. An exception, by contrast, ends the run.
            if (!result || result->isEmpty()) {
                LogService::log(QStringLiteral("❌ [AiGeneratorService] Failed to generate for Q# ") + n);
            } else {
                // The generation took a while: rights as they are now decide the write.
                if (!mayWrite(guard))
                    co_return;
                // The device's cache gets the bare result before the databases are tried, so the
                // text is kept locally even if the sync then fails.
                LocalCacheService &cache = LocalCacheService::instance();
                if (learnMode)
                    co_await cache.saveLocalLearnEnglish(question.examId, question.id, *result);
                else
                    co_await cache.saveLocalLangExplanation(question.examId, question.id, language, *result);
                // Each database's write is decided by the rights of that moment.
                const std::optional<QString> author = authorId ? authorId : question.explanationAuthorId;
                // A refusal by the stamp speaks for a single copy only; this flag carries the loss
                // of rights out to the loop, which then ends the run.
                bool ended = false;
                // The stamp captures this frame's variables by reference. That holds because the
                // sync is awaited below, before any of them goes out of scope.
                const std::function<bool(Question &)> stamp = [&](Question &copy) {
                    if (!mayWrite(guard)) {
                        ended = true;
                        return false;
                    }
                    // guard.allowed() is read for each copy, so an administrator who loses that
                    // role midway no longer has later copies marked as approved. The copy is built
                    // from the original question each time, so the learn mode merge is not applied
                    // twice when several databases are written.
                    copy = savedCopy(question, learnMode, language, *result, guard.allowed(), author);
                    saved = copy;
                    return true;
                };
                auto syncing = AiGeneratorService::instance().syncToAllDatabases(question, stamp);
                co_await syncing;
                // mayWrite() has already given the dialog its message.
                if (ended)
                    co_return;
            }
            // Only the question the dialog was opened on is passed back to the opener; the others
            // in the range are just saved.
            if (m_settings.question && question.id == m_settings.question->id)
                updatedCurrent = saved;
            ++m_done;
            // Moves the bar but repeats the present status text, so the line about this question
            // stays until the next one replaces it.
            report(double(m_done) / total, m_dialog ? m_dialog->statusText() : QString());
        }

        if (m_dialog)
            m_dialog->runFinished(1, QStringLiteral("生成完成！共處理 %1 題。").arg(m_done));
        // Runs whether or not the dialog still exists, since the question may have been saved
        // after it was closed.
        if (updatedCurrent && m_settings.onQuestionUpdated)
            m_settings.onQuestionUpdated(*updatedCurrent);
        // Leaves the closing message up for two seconds. The pointer is tested again because the
        // callback has run since the last test. The dialog is the timer's parent, so closing it
        // earlier takes the timer along.
        if (m_dialog) {
            Timer *timer = TimerFactory::orSystem(m_settings.timers).create(m_dialog);
            timer->setSingleShot(true);
            QObject::connect(timer, &Timer::timeout, m_dialog, [dialog = m_dialog] {
                if (dialog)
                    dialog->closeDialog();
            });
            timer->start(std::chrono::seconds(2));
        }
    } catch (...) {
        // Whatever is thrown above ends the run here. The remaining questions are not tried, but
        // those already saved stay saved.
        const QString error = generatorError(std::current_exception());
        LogService::log(QStringLiteral("❌ [AiGeneratorService] Generation run failed: ") + error);
        stop(failureText(error));
    }
}

// ---------------------------------------------------------------------------------
// The dialog.

const QList<std::pair<QString, QString>> &AiGeneratorDialogContent::defaultModels()
{
    // Each pair is the id that is saved and the label that is shown. render() finds the saved
    // model by its id, so an id missing from this list leaves the box blank.
    static const QList<std::pair<QString, QString>> models{
        {QStringLiteral("gemini-3.6-flash"), QStringLiteral("gemini-3.6-flash (官方推薦高速多模態推理模型)")},
        {QStringLiteral("gemini-3.7-flash"), QStringLiteral("gemini-3.7-flash (Google 旗艦思考混合推理模型)")},
        {QStringLiteral("gemini-3.1-pro-preview"), QStringLiteral("gemini-3.1-pro-preview (高精度深度推理分析)")},
        {QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-2.5-flash (極速低延遲動態思考)")}};
    return models;
}

QCoro::Task<void> AiGeneratorDialogContent::open(QWidget *parent, Settings settings)
{
    // With a question the dialog gets both tabs and the larger size; without one it is just the
    // key page.
    const bool full = settings.question.has_value();
    QDialog *dialog = makeDialog(parent, QStringLiteral("ai_generator_dialog"), keyPageTitle, true);
    // The user's keys, and runs under their rights: it closes with the session, and an
    // administrator's generator closes with the role.
    UserWindows::mark(dialog);
    if (full && settings.isAdmin) {
        AdminGuard::markAdminDialog(dialog);
        auto *guard = new AdminGuard(settings.user, dialog);
        // The guard is a child of the dialog, so it keeps watching for as long as the dialog
        // exists and goes with it.
        QObject::connect(guard, &AdminGuard::changed, dialog, [dialog](bool allowed) {
            if (!allowed)
                dialog->reject();
        });
    }
    auto *layout = new QVBoxLayout(dialog);
    auto *content = new AiGeneratorDialogContent(std::move(settings), dialog);
    layout->addWidget(content);
    if (full)
        dialog->resize(560, 620);
    else
        dialog->resize(400, 380);
    co_await awaitDialog(dialog);
}

// The texts for KeyManager are given by position, so their order matters. Its started signal wipes
// the previous error. Its finished signal rebuilds the key rows on success; on failure it leaves
// them as they are and shows the message.
AiGeneratorDialogContent::AiGeneratorDialogContent(Settings settings, QWidget *parent)
    : QWidget(parent), m_settings(std::move(settings)),
      m_keys(new KeyManager({QStringLiteral("解鎖金鑰失敗: "), QStringLiteral("新增金鑰失敗: "),
                             QStringLiteral("刪除金鑰失敗: "), QString(), QString(),
                             QStringLiteral("刪除金鑰")},
                            &generatorError, this))
{
    setObjectName(QStringLiteral("ai_generator_content"));
    connect(m_keys, &KeyManager::started, this, [this] {
        _errorText.clear();
        render();
    });
    connect(m_keys, &KeyManager::finished, this, [this](bool ok, const QString &message) {
        if (ok)
            renderKeys();
        else
            _errorText = message;
        render();
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_settings.question) {
        m_tabs = new QTabWidget(this);
        m_tabs->setObjectName(QStringLiteral("ai_generator_tabs"));
        m_tabs->addTab(buildKeyPage(), MaterialIcons::icon(QStringLiteral("vpn_key"), AppColors::text, 18), keyPageTitle);
        m_tabs->addTab(buildGenerationPage(), MaterialIcons::icon(QStringLiteral("psychology"), AppColors::text, 18),
                       QStringLiteral("AI 解析生成"));
        // The dialog opens on the generation tab, although the key page comes first.
        m_tabs->setCurrentIndex(1);
        layout->addWidget(m_tabs, 1);
    } else {
        layout->addWidget(dialogTitle(keyPageTitle, this));
        layout->addWidget(buildKeyPage(), 1);
    }
    auto *buttons = new QDialogButtonBox(this);
    m_close = dialogButton(buttons, QStringLiteral("ai_generator_close"), QStringLiteral("關閉"), QDialogButtonBox::RejectRole);
    connect(m_close, &QPushButton::clicked, this, &AiGeneratorDialogContent::closeDialog);
    layout->addWidget(buttons);
    // Has to come after the pages and the close button are built, because render() uses those
    // widgets without testing them.
    render();
    // Side by side; each writes only its own field.
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->_checkLocalModel();
    }, QStringLiteral("AiGeneratorDialog._checkLocalModel"));
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->_loadSelectedModel();
    }, QStringLiteral("AiGeneratorDialog._loadSelectedModel"));
}

AiGeneratorDialogContent::~AiGeneratorDialogContent() = default;

// Builds the model picker, the locked and unlocked panels and an error label. Both panels sit in
// the same column and render() shows one of them, depending on whether the keys are unlocked. The
// page is created without a parent; the tab widget or layout it is added to takes it over.
QWidget *AiGeneratorDialogContent::buildKeyPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("key_page"));
    auto *column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->addWidget(plainLabel(QStringLiteral("選擇預設雲端 AI 模型:"), page));
    m_model = new QComboBox(page);
    m_model->setObjectName(QStringLiteral("default_cloud_model"));
    m_model->setAccessibleName(QStringLiteral("選擇預設雲端 AI 模型"));
    for (const auto &[value, label] : defaultModels())
        m_model->addItem(label, value);
    // Adding the first item selected it, which would look like a saved choice. The box stays blank
    // until _loadSelectedModel() has an answer.
    m_model->setCurrentIndex(-1);
    // The activated signal comes only from a choice by the user, so the setCurrentIndex() call in
    // render() does not save the model again.
    connect(m_model, &QComboBox::activated, this, [this](int index) {
        const QString model = m_model->itemData(index).toString();
        spawn([self = QPointer(this), model]() -> QCoro::Task<> {
            if (self)
                co_await self->_onModelChanged(model);
        }, QStringLiteral("AiGeneratorDialog._onModelChanged"));
    });
    column->addWidget(m_model);

    m_locked = new QWidget(page);
    auto *locked = new QVBoxLayout(m_locked);
    locked->addStretch();
    QLabel *note = centredText(QStringLiteral("unlock_note"),
                               QStringLiteral("為了您的隱私與金鑰安全，\n請解鎖生物識別驗證以管理您的 API 金鑰。"), m_locked);
    note->setProperty("role", QStringLiteral("caption"));
    locked->addWidget(note);
    auto *unlock = new QPushButton(MaterialIcons::icon(QStringLiteral("fingerprint"), AppColors::blue, 18),
                                   QStringLiteral("解鎖金鑰管理"), m_locked);
    unlock->setObjectName(QStringLiteral("unlock_keys"));
    connect(unlock, &QPushButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_unlockAndLoadKeys();
        }, QStringLiteral("AiGeneratorDialog._unlockAndLoadKeys"));
    });
    locked->addWidget(unlock, 0, Qt::AlignCenter);
    locked->addStretch();
    column->addWidget(m_locked, 1);

    m_unlocked = new QWidget(page);
    auto *unlocked = new QVBoxLayout(m_unlocked);
    unlocked->setContentsMargins(0, 0, 0, 0);
    auto *listHost = new QWidget;
    listHost->setObjectName(QStringLiteral("key_list"));
    m_keyList = new QVBoxLayout(listHost);
    m_keyList->setContentsMargins(0, 0, 0, 0);
    // This stretch keeps the rows at the top and must remain the last item: renderKeys() inserts
    // before it and leaves it in place when clearing.
    m_keyList->addStretch();
    auto *scroll = new QScrollArea(m_unlocked);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(listHost);
    unlocked->addWidget(scroll, 1);
    auto *addRow = new QHBoxLayout;
    _newKeyController = new QLineEdit(m_unlocked);
    _newKeyController->setObjectName(QStringLiteral("new_gemini_key"));
    _newKeyController->setEchoMode(QLineEdit::Password);
    _newKeyController->setPlaceholderText(QStringLiteral("輸入新 Gemini API 金鑰"));
    _newKeyController->setAccessibleName(QStringLiteral("輸入新 Gemini API 金鑰"));
    addRow->addWidget(_newKeyController, 1);
    m_addKey = new QPushButton(QStringLiteral("新增"), m_unlocked);
    m_addKey->setObjectName(QStringLiteral("add_key"));
    m_keys->bindAdd(_newKeyController, m_addKey);
    addRow->addWidget(m_addKey);
    unlocked->addLayout(addRow);
    column->addWidget(m_unlocked, 1);

    QLabel *error = plainLabel(QString(), page, QStringLiteral("generator_error"));
    setTextColour(error, AppColors::red);
    // Each page has its own label; render() gives them the same text, so an error can be read on
    // either tab.
    m_errorLabels << error;
    column->addWidget(error);
    return page;
}

// Builds a stack of two pages, the form at index 0 and the progress view at index 1; render()
// switches by those numbers. It is called only when there is a question, so in a dialog for keys
// alone m_generation stays null and render() leaves this part out.
QWidget *AiGeneratorDialogContent::buildGenerationPage()
{
    m_generation = new QStackedWidget;
    m_generation->setObjectName(QStringLiteral("generation_page"));

    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setSpacing(8);
    column->addWidget(plainLabel(QStringLiteral("選擇生成考題範圍:"), form));
    m_scope = new QComboBox(form);
    m_scope->setObjectName(QStringLiteral("generation_scope"));
    m_scope->setAccessibleName(QStringLiteral("選擇生成考題範圍"));
    m_scope->addItem(QStringLiteral("僅生成此考題"), QStringLiteral("onlyThis"));
    m_scope->addItem(QStringLiteral("指定區間題號"), QStringLiteral("range"));
    m_scope->addItem(QStringLiteral("生成全部考題"), QStringLiteral("all"));
    // Connected only after the items are in. The first addItem() moves the index from -1 to 0, and
    // the handler would then call render() before m_range and m_cancel exist.
    connect(m_scope, &QComboBox::currentIndexChanged, this, [this](int index) {
        _scope = m_scope->itemData(index).toString();
        render();
    });
    column->addWidget(m_scope);
    m_range = new QWidget(form);
    auto *range = new QHBoxLayout(m_range);
    range->setContentsMargins(0, 0, 0, 0);
    _startController = new QLineEdit(m_range);
    _startController->setObjectName(QStringLiteral("range_start"));
    _startController->setPlaceholderText(QStringLiteral("起始題號"));
    _startController->setAccessibleName(QStringLiteral("起始題號"));
    _endController = new QLineEdit(m_range);
    _endController->setObjectName(QStringLiteral("range_end"));
    _endController->setPlaceholderText(QStringLiteral("結束題號"));
    _endController->setAccessibleName(QStringLiteral("結束題號"));
    range->addWidget(_startController);
    range->addWidget(_endController);
    column->addWidget(m_range);
    m_force = new QCheckBox(QStringLiteral("強制覆蓋原本已生成的內容"), form);
    m_force->setObjectName(QStringLiteral("force_overwrite"));
    connect(m_force, &QCheckBox::toggled, this, [this](bool on) { _forceOverwrite = on; });
    column->addWidget(m_force);
    column->addWidget(generatorCaption(QStringLiteral("若未勾選，已存在的內容將會被略過。"), form));
    m_useLocal = new QCheckBox(QStringLiteral("使用本地離線 AI 生成 (Gemma 4)"), form);
    m_useLocal->setObjectName(QStringLiteral("use_local_model"));
    connect(m_useLocal, &QCheckBox::toggled, this, [this](bool on) {
        _useLocalModel = on;
        render();
    });
    column->addWidget(m_useLocal);
    m_localNote = generatorCaption(QString(), form, QStringLiteral("local_model_note"));
    column->addWidget(m_localNote);
    m_localWarning = plainLabel(QStringLiteral("離線 AI 無法看圖，所以當題目有圖片時，有可能因為缺乏背景而答非所問。"), form,
                                QStringLiteral("local_model_warning"));
    m_localWarning->setProperty("role", QStringLiteral("banner"));
    m_localWarning->setProperty("tone", QStringLiteral("warning"));
    column->addWidget(m_localWarning);
    QLabel *error = plainLabel(QString(), form, QStringLiteral("generator_error"));
    setTextColour(error, AppColors::red);
    m_errorLabels << error;
    column->addWidget(error);
    column->addStretch();
    auto *startButton = new QPushButton(MaterialIcons::icon(QStringLiteral("bolt"), Qt::white, 18),
                                        QStringLiteral("開始 AI 生成"), form);
    startButton->setObjectName(QStringLiteral("start_generation"));
    startButton->setDefault(true);
    connect(startButton, &QPushButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_startGeneration();
        }, QStringLiteral("AiGeneratorDialog._startGeneration"));
    });
    column->addWidget(startButton);
    m_generation->addWidget(form);

    auto *running = new QWidget;
    auto *runColumn = new QVBoxLayout(running);
    runColumn->addStretch();
    m_status = centredText(QStringLiteral("generation_status"), QString(), running);
    runColumn->addWidget(m_status);
    m_progressBar = new QProgressBar(running);
    m_progressBar->setObjectName(QStringLiteral("generation_progress"));
    // A thousand steps let the bar move by a tenth of a percent, which shows in runs over many
    // questions.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->setAccessibleName(QStringLiteral("生成進度"));
    runColumn->addWidget(m_progressBar);
    m_percent = centredText(QStringLiteral("generation_percent"), QString(), running);
    runColumn->addWidget(m_percent);
    auto *cancel = new QPushButton(QStringLiteral("取消生成"), running);
    m_cancel = cancel;
    cancel->setObjectName(QStringLiteral("cancel_generation"));
    // Read by the run once per question: the question under way still completes.
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Clears the flag and nothing else. m_runActive stays set until the run returns, so the
        // progress page remains, with the cancel button disabled.
        _isGenerating = false;
        render();
    });
    runColumn->addWidget(cancel, 0, Qt::AlignCenter);
    runColumn->addStretch();
    m_generation->addWidget(running);
    return m_generation;
}

// Brings the widgets into line with the fields; handlers change a field and then call this. It may
// be called at any time after construction and as often as needed.
void AiGeneratorDialogContent::render()
{
    if (m_model) {
        // findData() gives -1 for an id that is not in the list, which clears the selection.
        const int index = m_model->findData(_selectedModel);
        if (m_model->currentIndex() != index)
            m_model->setCurrentIndex(index);
    }
    m_locked->setVisible(!keysUnlocked());
    m_unlocked->setVisible(keysUnlocked());
    m_addKey->setEnabled(!isKeyBusy());
    for (QLabel *label : std::as_const(m_errorLabels)) {
        label->setText(_errorText);
        label->setVisible(!_errorText.isEmpty());
    }
    if (m_generation) {
        // Covers three stretches: the run is going, it was cancelled but its last question is
        // still under way, or it has finished and the dialog is about to close. The form comes
        // back only when all three are over.
        const bool running = _isGenerating || m_runActive || m_closing;
        m_generation->setCurrentIndex(running ? 1 : 0);
        m_cancel->setVisible(!m_closing);
        m_cancel->setEnabled(_isGenerating);
        m_range->setVisible(_scope == QLatin1String("range"));
        m_useLocal->setEnabled(_localModelReady);
        // Without an engine no download would help: say so rather than send the user to one.
        m_localNote->setText(_localModelReady ? QStringLiteral("使用本機 CPU 運算，無需網路與 API 金鑰。")
                             : GemmaLocalService::instance().canInfer() ? QStringLiteral("本機模型未下載，請先至 AI 助教聊天室下載模型。")
                                                                        : GemmaLocalService::noRuntimeText);
        m_localWarning->setVisible(_useLocalModel);
        m_status->setText(_statusText);
        // A progress of 0.333 gives 333 of 1000 on the bar and "33%" in the text.
        m_progressBar->setValue(int(_progress * 1000));
        m_percent->setText(QString::number(_progress * 100, 'f', 0) + QLatin1Char('%'));
        // Locked on its page while a run goes.
        m_tabs->tabBar()->setEnabled(!running);
        // Close is hidden during a run, leaving cancel as the button to use, and returns for the
        // two seconds before the dialog closes by itself.
        m_close->setVisible(!running || m_closing);
        return;
    }
    m_close->setVisible(true);
}

// Throws away the rows and builds them again from the unlocked keys, so it need not work out which
// key was added or removed.
void AiGeneratorDialogContent::renderKeys()
{
    // Stops at one item, which is the stretch at the end.
    while (m_keyList->count() > 1) {
        QLayoutItem *item = m_keyList->takeAt(0);
        // Deleted later rather than at once, because the click that led here may have come from
        // the delete button inside this very row. Deleting the layout item does not delete its
        // widget, so both steps are needed.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    int row = 0;
    for (const GeminiApiKey &key : keys()) {
        auto *frame = new QFrame;
        frame->setObjectName(QStringLiteral("key_row"));
        auto *layout = new QHBoxLayout(frame);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(MaterialIcons::label(QStringLiteral("vpn_key"), AppColors::grey, 18, frame));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        QLabel *masked = plainLabel(maskApiKey(key.key, 8, QStringLiteral("...")), frame, QStringLiteral("key_masked"));
        masked->setProperty("role", QStringLiteral("strong"));
        texts->addWidget(masked);
        // Only the first eight characters of the owner's id are shown: "abcdefghijkl" becomes
        // "abcdefgh...".
        texts->addWidget(generatorCaption(QStringLiteral("Owner: ") + key.ownerUid.left(8) + QStringLiteral("..."), frame,
                                          QStringLiteral("key_owner")));
        layout->addLayout(texts, 1);
        layout->addWidget(m_keys->removeButton(QStringLiteral("delete_key"), key.id, frame));
        // Inserting at the running row number keeps the order of the keys and puts each row before
        // the stretch.
        m_keyList->insertWidget(row++, frame);
    }
}

QCoro::Task<void> AiGeneratorDialogContent::_checkLocalModel()
{
    QPointer self(this);
    auto checking = GemmaLocalService::instance().hasUsableModel();
    const bool ready = co_await checking;
    // The dialog can be destroyed while the check is pending, so this guard has to stay between
    // the co_await and the first use of a member. The other coroutines here that touch members
    // after waiting follow the same pattern.
    SIMTRIAL_GUARD(self);
    _localModelReady = ready;
    render();
}

QCoro::Task<void> AiGeneratorDialogContent::_loadSelectedModel()
{
    QPointer self(this);
    const QString model = co_await LocalCacheService::instance().getSelectedModel();
    SIMTRIAL_GUARD(self);
    _selectedModel = model;
    render();
}

// Takes the id by value, since the coroutine still needs it after the wait. The field changes only
// after the save has come through, so _selectedModel holds what was stored.
QCoro::Task<void> AiGeneratorDialogContent::_onModelChanged(QString model)
{
    QPointer self(this);
    if (model.isEmpty())
        co_return;
    co_await LocalCacheService::instance().saveSelectedModel(model);
    SIMTRIAL_GUARD(self);
    _selectedModel = model;
    render();
}

QCoro::Task<void> AiGeneratorDialogContent::_unlockAndLoadKeys()
{
    co_await m_keys->unlock();
}

QCoro::Task<void> AiGeneratorDialogContent::_addKey()
{
    co_await m_keys->add(_newKeyController);
}

QCoro::Task<void> AiGeneratorDialogContent::_deleteKey(QString keyId)
{
    co_await m_keys->remove(std::move(keyId));
}

// Starts a run from the form as it stands now. The flags are set before the first co_await, so a
// second click finds them and returns.
QCoro::Task<void> AiGeneratorDialogContent::_startGeneration()
{
    QPointer self(this);
    // One run at a time: a cancelled one still finishes its question.
    if (_isGenerating || m_runActive || m_closing)
        co_return;
    m_runActive = true;
    _isGenerating = true;
    _errorText.clear();
    _progress = 0;
    _statusText = QStringLiteral("正在載入金鑰與考題...");
    render();
    // The run works on a copy, so changes made to the dialog's fields later do not reach a run
    // already under way.
    Settings settings = m_settings;
    settings.scope = _scope;
    settings.startText = _startController->text();
    settings.endText = _endController->text();
    settings.forceOverwrite = _forceOverwrite;
    settings.useLocalModel = _useLocalModel;
    settings.localModelReady = _localModelReady;
    // The run is its own object: it goes on saving when the dialog is closed under it.
    auto run = std::make_shared<AiGeneratorRun>(std::move(settings), QPointer(this));
    co_await run->run();
    SIMTRIAL_GUARD(self);
    // Cleared only once the run has really returned, cancelled or not; from then on a new run can
    // start, unless the dialog is already closing.
    m_runActive = false;
    render();
}

void AiGeneratorDialogContent::runReport(double progress, const QString &status)
{
    _progress = progress;
    // An empty status moves the bar alone and leaves the last text standing.
    if (!status.isEmpty())
        _statusText = status;
    render();
}

// Ends a run with an error. The message is set now, but the form page that shows it returns only
// when _startGeneration() resumes and clears m_runActive.
void AiGeneratorDialogContent::runStopped(const QString &error)
{
    _isGenerating = false;
    _errorText = error;
    render();
}

void AiGeneratorDialogContent::runFinished(double progress, const QString &status)
{
    _isGenerating = false;
    // Set before _startGeneration() clears m_runActive, so the progress page stays up without a
    // gap. Nothing here resets it: from now on no new run starts and the dialog waits to be
    // closed.
    m_closing = true;
    _progress = progress;
    _statusText = status;
    render();
}

void AiGeneratorDialogContent::closeDialog()
{
    // Used by the close button and by the timer at the end of a run. The content is a plain widget
    // inside the dialog, so it has to go through its window; if that is not a QDialog, nothing
    // happens.
    if (auto *dialog = qobject_cast<QDialog *>(window()))
        dialog->reject();
}
