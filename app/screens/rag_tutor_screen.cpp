/*
 * Builds the notebook workspace page, whose sources, chat and studio panels stand side by side in
 * a wide body and move into tabs in a narrow one. The constructor places the panels behind a
 * loading page and starts initialize(), which loads the two services and reveals the layout that
 * fits; after that, resizes of the body drive placePanels(). Import, export and the debug report
 * are coroutines started from title bar buttons, and they hold a QPointer because the page can be
 * deleted while they are suspended. The sheets they open are gathered in m_sheets, so hiding or
 * destroying the page can close them.
 */
#include "screens/rag_tutor_screen.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/page_stack.h"
#include "core/ui/snack_bar.h"
#include "core/ui/widget_kit.h"
#include "platform/share_sheet.h"
#include "repositories/exam_repository.h"
#include "repositories/repository_factory.h"
#include "services/admin_guard.h"
#include "services/log_service.h"
#include "services/notebooklm_service.h"
#include "services/rag_knowledge_service.h"
#include "services/wrong_questions_service.h"
#include "utils/notebook_export.h"
#include "widgets/ai_environment_setup_dialog.h"
#include "widgets/card_frame.h"
#include "widgets/notebooklm/notebook_chat_panel.h"
#include "widgets/notebooklm/notebook_sources_panel.h"
#include "widgets/notebooklm/notebook_studio_panel.h"
#include "widgets/notebooklm/podcast_player_widget.h"
#include "widgets/notebooklm/notebook_sheets.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

const QColor kRagTutorText(0x1f, 0x23, 0x28);
const QColor kRagTutorAccent(0x00, 0x69, 0x5c);

// Describes the exception first and redacts afterwards, so the same cleaned text can go to both
// the log and a snack bar.
QString workspaceError(std::exception_ptr error) { return redactSecrets(SilentReport::describe(std::move(error))); }

// Composed anew on each call, which lets retranslate() change the language of a visible banner
// just by calling showSaveFailure() again.
QString saveFailureText(const QString &failure)
{
    return l10n(QStringLiteral("notebook_save_failed"),
                QStringLiteral("The notebook could not be saved: {0}. Your changes stay in the app and are saved with "
                               "the next change; closing the app tries once more and asks before any is lost."),
                failure);
}

QString workspaceTitle()
{
    return l10n(QStringLiteral("notebook_workspace_title"), QStringLiteral("Study Notebook Workspace"));
}

// The key looks up the translation, builtIn is the text passed along as its default, and icon is a
// Material icon name. All three are read with fromLatin1(), so they must stay within Latin-1.
struct TabText {
    const char *key;
    const char *builtIn;
    const char *icon;
};
// The order must match panels[] in placePanels(): one index picks the panel, its text and its
// icon, and retranslate() relies on the same index.
const TabText kRagTutorTabs[3] = {
    {"notebook_tab_sources", "Sources", "source"},
    {"notebook_tab_chat", "Chat", "chat"},
    {"notebook_tab_studio", "Studio", "auto_awesome"},
};

QFrame *columnDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedWidth(1);
    return line;
}

// One entry of the export sheet: icon, title and a line under it; Enter, Space or a click chooses it.
CardFrame *exportEntry(const QString &objectName, const QString &icon, const QColor &colour, const QString &title,
                       const QString &subtitle, QWidget *parent)
{
    auto *card = new CardFrame(parent);
    card->setObjectName(objectName);
    // The visible texts are separate child labels, so the card itself, which takes the focus,
    // needs its own name and description for assistive technology.
    card->setAccessibleName(title);
    card->setAccessibleDescription(subtitle);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(MaterialIcons::label(icon, colour, 28, card));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *head = plainLabel(title, card);
    head->setProperty("role", QStringLiteral("strong"));
    texts->addWidget(head);
    QLabel *line = plainLabel(subtitle, card);
    line->setProperty("role", QStringLiteral("caption"));
    texts->addWidget(line);
    row->addLayout(texts, 1);
    return card;
}

} // namespace

// With empty options the import uses the shared RepositoryFactory and the export uses the system
// clock.
RagTutorScreen::RagTutorScreen(AppContext &context, QWidget *parent) : RagTutorScreen(context, Options{}, parent) {}

// The order of the steps matters: followRights() needs the debug button from buildTitleBar(),
// showSaveFailure() needs the banner, and placePanels() needs the stacked pages as well as the
// panels. initialize() comes last because it works on all of them.
RagTutorScreen::RagTutorScreen(AppContext &context, Options options, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_options(std::move(options))
    , m_notebook(NotebookLMService::instance())
    , m_legacy(RagKnowledgeService::instance())
    , m_wrongQuestions(WrongQuestionsService::instance())
    , m_guard(new AdminGuard(context, this))
{
    setObjectName(QStringLiteral("rag_tutor_screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());
    m_saveBanner = plainLabel(QString(), this, QStringLiteral("notebook_save_failed"));
    m_saveBanner->setProperty("role", QStringLiteral("banner"));
    m_saveBanner->setProperty("tone", QStringLiteral("danger"));
    m_saveBanner->setContentsMargins(8, 0, 8, 0);
    m_saveBanner->hide();
    layout->addWidget(m_saveBanner);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("notebook_body"));
    m_loading = WidgetText::loadingPage(QString(), m_body, QStringLiteral("notebook_init_progress"));
    m_body->addWidget(m_loading);

    m_columns = new QWidget(m_body);
    m_columns->setObjectName(QStringLiteral("notebook_columns"));
    // The fixed columns must not keep a narrowing window at their width: below 900 the tabs take over.
    m_columns->setMinimumSize(1, 1);
    m_columnsLayout = new QHBoxLayout(m_columns);
    m_columnsLayout->setContentsMargins(0, 0, 0, 0);
    m_columnsLayout->setSpacing(0);
    m_body->addWidget(m_columns);

    m_tabs = new QTabWidget(m_body);
    m_tabs->setObjectName(QStringLiteral("notebook_tabs"));
    m_tabs->setDocumentMode(true);
    m_body->addWidget(m_tabs);
    layout->addWidget(m_body, 1);

    buildPanels();
    // Straight into the columns, the width most windows have: the narrow tabs are made
    // only when a narrow width is seen, not first for the body's size before its layout.
    placePanels(true);
    // Resizes seen before initialize() ends are ignored by the filter; initialize() reads the
    // width itself once loading is over.
    m_body->installEventFilter(this);
    m_body->setCurrentWidget(m_loading);

    // Applies the present right at once, as the connection below only brings later changes.
    followRights(m_guard->allowed());
    connect(m_guard, &AdminGuard::changed, this, &RagTutorScreen::followRights);
    connect(&Localization::instance(), &LocalizationSignals::localeChanged, this, &RagTutorScreen::retranslate);
    // The delivered text is ignored because showSaveFailure() reads the current value itself, so
    // the banner has a single source.
    m_saveFailures = m_notebook.saveError().subscribe(this, [this](const QString &) { showSaveFailure(); });
    // Shows a failure that was already standing when the page opened.
    showSaveFailure();
    spawn(initialize(), QStringLiteral("RagTutorScreen.initialize"));
}

RagTutorScreen::~RagTutorScreen() { closeSheets(); }

// Can run more than once for one page, first when it is hidden and again from the destructor. It
// needs all three panels, since each one closes the sheets it opened itself.
void RagTutorScreen::closeSheets()
{
    // The sheets sit on the window, not on this page: they go with it.
    closeOpenedSheets(m_sheets);
    m_sources->closeSheets();
    m_chat->closeSheets();
    m_studio->closeSheets();
}

// A spontaneous hide comes from the window system, for example when the window is minimised; the
// sheets stay open then and are there when it returns.
void RagTutorScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Another page took the window (a pop, a reroute): nothing of this one stays over it.
    if (!event->spontaneous())
        closeSheets();
}

void RagTutorScreen::showSaveFailure()
{
    // Shown for as long as saves fail, not once: each change made meanwhile is at stake.
    const QString failure = m_notebook.saveError().value().value_or(QString());
    // No failure and an empty failure text count alike: both hide the banner.
    m_saveBanner->setVisible(!failure.isEmpty());
    if (!failure.isEmpty())
        m_saveBanner->setText(saveFailureText(failure));
}

QWidget *RagTutorScreen::buildTitleBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("notebook_title_bar"));
    bar->setProperty("role", QStringLiteral("top_bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);

    QToolButton *back = iconButton(QStringLiteral("rag_tutor_back"), QStringLiteral("arrow_back"), kRagTutorText,
                                   l10n(QStringLiteral("back"), QStringLiteral("Back")), bar, 24);
    back->setProperty("trKey", QStringLiteral("back"));
    connect(back, &QToolButton::clicked, this, &RagTutorScreen::leave);
    row->addWidget(back);

    auto *badge = new QLabel(QStringLiteral("NotebookLM"), bar);
    badge->setObjectName(QStringLiteral("notebook_badge"));
    badge->setTextFormat(Qt::PlainText);
    badge->setProperty("role", QStringLiteral("badge"));
    badge->setProperty("tone", QStringLiteral("teal"));
    row->addWidget(badge, 0, Qt::AlignVCenter);
    // Takes the stretch of the row, so it is the title that gives up width in a narrow window and
    // the buttons keep theirs.
    auto *title = new ElidedLabel(workspaceTitle(), bar);
    title->setObjectName(QStringLiteral("notebook_workspace_title"));
    title->setProperty("role", QStringLiteral("title"));
    m_title = title;
    row->addWidget(title, 1);

    m_import = iconButton(QStringLiteral("notebook_import_wrong_questions"), QStringLiteral("assignment_late"),
                          kRagTutorAccent, QStringLiteral("一鍵匯入個人模擬考錯題本"), bar);
    // A child of the button and in no layout, so it has no useful position until setImporting()
    // sets its geometry.
    m_importSpinner = new QProgressBar(m_import);
    m_importSpinner->setObjectName(QStringLiteral("notebook_import_spinner"));
    m_importSpinner->setAccessibleName(QStringLiteral("匯入中"));
    // Equal minimum and maximum put QProgressBar into its busy state, as the import has no known
    // length.
    m_importSpinner->setRange(0, 0);
    m_importSpinner->setTextVisible(false);
    m_importSpinner->hide();
    connect(m_import, &QToolButton::clicked, this,
            [this] { spawn(_importWrongQuestions(), QStringLiteral("RagTutorScreen._importWrongQuestions")); });
    row->addWidget(m_import);

    m_export = iconButton(QStringLiteral("notebook_export"), QStringLiteral("save_alt"), kRagTutorAccent,
                          QStringLiteral("匯出學習成果 (PDF/Markdown)"), bar);
    connect(m_export, &QToolButton::clicked, this,
            [this] { spawn(_showExportSheet(), QStringLiteral("RagTutorScreen._showExportSheet")); });
    row->addWidget(m_export);

    m_aiSetup = iconButton(QStringLiteral("notebook_ai_setup"), QStringLiteral("settings_suggest"), kRagTutorAccent,
                           QStringLiteral("AI 環境建置 (API 金鑰 / 離線模型 / 參數設定)"), bar);
    connect(m_aiSetup, &QToolButton::clicked, this, [this] {
        spawn(AiEnvironmentSetupDialog::show(this, m_context), QStringLiteral("AiEnvironmentSetupDialog.show"));
    });
    row->addWidget(m_aiSetup);

    // Hidden or shown by followRights(). The handler asks the guard again, so the button's
    // visibility is not the only check.
    m_debug = iconButton(QStringLiteral("notebook_admin_debug"), QStringLiteral("bug_report"), kRagTutorAccent,
                         QStringLiteral("知識庫管理 / Debug Logs"), bar);
    connect(m_debug, &QToolButton::clicked, this,
            [this] { spawn(_showAdminDebugSheet(), QStringLiteral("RagTutorScreen._showAdminDebugSheet")); });
    row->addWidget(m_debug);
    return bar;
}

// Makes the panels as children of the columns page, without putting them into a layout;
// placePanels() does that. Both callbacks hold a QPointer, so a panel job that reports after the
// page is gone does nothing.
void RagTutorScreen::buildPanels()
{
    QPointer self(this);
    auto changed = [self] {
        if (self)
            self->_onSessionChanged();
    };
    auto snack = [self](QString text) {
        if (self)
            self->_showSnackBar(text);
    };
    m_sources = new NotebookSourcesPanel(m_context, changed, snack, m_columns);
    m_chat = new NotebookChatPanel(m_context, changed, snack, m_columns);
    // Speech engines are optional in the context; without them the studio panel receives an empty
    // factory.
    const auto engines = m_context.get<NotebookStudioPanel::SpeechEngines>();
    m_studio = new NotebookStudioPanel(changed, snack, m_columns,
                                       engines ? engines->make : NotebookStudioPanel::EngineFactory());
}

// Loads the notebook and then the older knowledge service, and opens the workspace whether or not
// that worked. If the first load throws, the second is not started.
QCoro::Task<void> RagTutorScreen::initialize()
{
    QPointer self(this);
    // Local references keep the code between the suspensions off the page's members, as the page
    // may be deleted while a load is running.
    NotebookLMService &notebook = m_notebook;
    RagKnowledgeService &legacy = m_legacy;
    try {
        auto starting = notebook.initialize();
        co_await starting;
        auto loading = legacy.initialize();
        co_await loading;
    } catch (...) {
        LogService::log(QStringLiteral("❌ [RagTutorScreen] Workspace init failed: ") + workspaceError(std::current_exception()));
    }
    SIMTRIAL_GUARD(self);
    // Must be cleared before placePanels(), which otherwise keeps the loading page in front, and
    // before the event filter can react to resizes.
    m_initializing = false;
    // A body its layout has not sized yet keeps the columns until its first resize.
    placePanels(m_body->testAttribute(Qt::WA_Resized) ? m_body->width() >= kWideLayout : m_wide);
    // placePanels() returns early when the layout is already right, as it usually is after the
    // constructor's placement, so the loading page has to be replaced here.
    m_body->setCurrentWidget(m_wide ? m_columns : static_cast<QWidget *>(m_tabs));
    // The sources and studio redraw from the session's revision; the chat's mode also
    // follows the knowledge base loaded just now.
    m_chat->refresh();
    // Told once per run, not at every opening.
    const QString broken = notebook.takeBrokenSessionNotice();
    if (!broken.isEmpty())
        m_context.showSnackBar(l10n(QStringLiteral("notebook_session_broken"),
                                    QStringLiteral("The saved notebook could not be read. It was kept as {0}; a new "
                                                   "notebook was started."),
                                    QDir::toNativeSeparators(broken)),
                               SnackBar::Kind::Error, 8s);
}

// Only watches: the event goes on to the base class, so the body still handles its own resize.
// With a limit of 900, a body 900 wide gets columns and one 899 wide gets tabs.
bool RagTutorScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::Resize && !m_initializing)
        placePanels(m_body->width() >= kWideLayout);
    return QWidget::eventFilter(watched, event);
}

// Moves the same three panel objects between the two layouts, so their contents and state survive.
// Calls that change nothing return at once, which makes it cheap on every resize; m_placed lets
// the very first call through even if m_wide already has the wanted value.
void RagTutorScreen::placePanels(bool wide)
{
    if (m_placed && wide == m_wide)
        return;
    // Moving a widget takes the keyboard focus away: give it back to the same field.
    QPointer<QWidget> focused = QApplication::focusWidget();
    // Focus that lies outside this page is not this method's to restore.
    if (focused && !isAncestorOf(focused))
        focused = nullptr;
    QWidget *panels[3] = {m_sources, m_chat, m_studio};
    if (wide) {
        // On the first placement the tabs are still empty and their current index is -1, which
        // must not replace the remembered tab.
        if (m_placed)
            m_tabIndex = m_tabs->currentIndex();
        // removeTab() takes the page out without deleting it, and the later tabs move down, so
        // index 0 is removed until none is left.
        while (m_tabs->count() > 0)
            m_tabs->removeTab(0);
        // Sources and studio get fixed widths; the chat, added with stretch 1, takes what is left.
        m_sources->setFixedWidth(kSourcesWidth);
        m_studio->setFixedWidth(kStudioWidth);
        m_columnsLayout->addWidget(m_sources);
        // The two lines are made once and stay in this layout while the tabs are shown. Adding one
        // again moves it to the end, which restores the order sources, line, chat, line, studio.
        m_dividers[0] = m_dividers[0] ? m_dividers[0] : columnDivider(m_columns);
        m_columnsLayout->addWidget(m_dividers[0]);
        m_columnsLayout->addWidget(m_chat, 1);
        m_dividers[1] = m_dividers[1] ? m_dividers[1] : columnDivider(m_columns);
        m_columnsLayout->addWidget(m_dividers[1]);
        m_columnsLayout->addWidget(m_studio);
        // Back from the tabs, which hid them; when first placed they show with the columns,
        // and a show now would lay them out at a size they never have.
        if (m_placed) {
            for (QWidget *panel : panels)
                panel->show();
        }
        m_body->setCurrentWidget(m_initializing ? m_loading : m_columns);
    } else {
        // setFixedWidth() set both the minimum and the maximum. Unless both are released, a panel
        // would keep its column width inside the tab.
        for (QWidget *panel : panels) {
            m_columnsLayout->removeWidget(panel);
            panel->setMinimumWidth(0);
            panel->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        for (int i = 0; i < 3; ++i)
            m_tabs->addTab(panels[i], MaterialIcons::icon(QString::fromLatin1(kRagTutorTabs[i].icon), kRagTutorText, 18),
                           literalText(l10n(QString::fromLatin1(kRagTutorTabs[i].key),
                                            QString::fromLatin1(kRagTutorTabs[i].builtIn))));
        // Adding the first tab makes it current, so the remembered one is chosen afterwards. With
        // Chat open (index 1), widening the window stores 1, and narrowing it again comes back to
        // Chat.
        m_tabs->setCurrentIndex(m_tabIndex);
        m_body->setCurrentWidget(m_initializing ? m_loading : m_tabs);
    }
    m_wide = wide;
    m_placed = true;
    // A field that ended up in a tab behind the current one is not visible and does not get the
    // focus back.
    if (focused && focused->isVisible())
        focused->setFocus();
}

void RagTutorScreen::_onSessionChanged()
{
    // Nothing to redraw here: every change reaches the panels through the service's
    // revision, also changes made while this page was away.
}

void RagTutorScreen::_showSnackBar(const QString &text)
{
    if (!isOnStack())
        return;
    // The kind is read from the text, so wording matters: "PDF 匯出失敗: ..." has no cross but
    // contains 失敗 and shows as an error, while "📚 已成功匯入 3 題..." shows as information.
    const bool failure = text.startsWith(QStringLiteral("❌")) || text.contains(QStringLiteral("失敗"));
    m_context.showSnackBar(text, failure ? SnackBar::Kind::Error : SnackBar::Kind::Info, 3s);
}

void RagTutorScreen::setImporting(bool importing)
{
    m_importing = importing;
    m_import->setEnabled(!importing);
    m_import->setIcon(importing ? QIcon() : MaterialIcons::icon(QStringLiteral("assignment_late"), kRagTutorAccent, 22));
    if (importing) {
        const int side = 18;
        // Centres the spinner by hand at the button's present size: in a button 40 wide, it starts
        // at (40 - 18) / 2 = 11.
        m_importSpinner->setGeometry((m_import->width() - side) / 2, (m_import->height() - side) / 2, side, side);
    }
    m_importSpinner->setVisible(importing);
}

// Walks the exams that have wrong questions, fetches each question from the backend of its exam,
// and hands them all to the notebook in one import. A second click during a run returns at once.
QCoro::Task<void> RagTutorScreen::_importWrongQuestions()
{
    if (m_importing)
        co_return;
    QPointer self(this);
    setImporting(true);
    // Everything the loops need is taken from the page before the first suspension, the provider
    // even as a copy, so the import can go on if the page is deleted.
    WrongQuestionsService &store = m_wrongQuestions;
    NotebookLMService &notebook = m_notebook;
    const RepositoryProvider repositories = m_options.repositories;
    QString failure;
    int imported = 0;
    try {
        // The session must be there: an import before it would add nothing.
        auto starting = notebook.initialize();
        co_await starting;
        auto listing = store.getExamsWithWrongQuestions();
        const QStringList exams = co_await listing;
        QList<Question> questions;
        for (const QString &examId : exams) {
            auto keying = store.getWrongQuestionKeys(examId);
            const QStringList keys = co_await keying;
            if (keys.isEmpty())
                continue;
            // A provider from the options takes precedence over the shared factory, and it is
            // asked once for each exam.
            const std::shared_ptr<ExamRepository> repository =
                repositories ? repositories(examId) : RepositoryFactory::shared().getRepository(examId);
            // A missing backend ends the whole import with an error, unlike a single question that
            // cannot be fetched.
            if (!repository)
                throw NotConfiguredError(QStringLiteral("No question backend for ") + examId);
            for (const QString &key : keys) {
                std::optional<Question> question;
                try {
                    auto fetching = repository->getQuestion(key, examId);
                    question = co_await fetching;
                } catch (...) {
                    // A question that fails to load is left out and the rest continue: with five
                    // keys and two failures, three questions are imported and the message says 3.
                    question.reset();
                }
                if (question)
                    questions.append(*question);
            }
        }
        if (!questions.isEmpty()) {
            auto importing = notebook.importWrongQuestionsSource(questions);
            const bool stored = co_await importing;
            // Turns the refusal into an exception, so it takes the same path to the log and the
            // snack bar as the other failures.
            if (!stored)
                throw StateError(QStringLiteral("The notebook is not loaded"));
            imported = int(questions.size());
        }
    } catch (...) {
        failure = workspaceError(std::current_exception());
        LogService::log(QStringLiteral("❌ [RagTutorScreen] Import wrong questions error: ") + failure);
    }
    SIMTRIAL_GUARD(self);
    if (!failure.isEmpty())
        _showSnackBar(QStringLiteral("❌ 匯入錯題失敗: ") + failure);
    else if (imported > 0) {
        _showSnackBar(QStringLiteral("📚 已成功匯入 %1 題個人歷屆錯題至資料來源！").arg(imported));
    } else
        _showSnackBar(QStringLiteral("🎉 太棒了！您目前沒有任何模擬考錯題記錄。"));
    // Reached after success and failure alike, because the catch above ends the exception;
    // otherwise the button would stay disabled.
    setImporting(false);
}

QCoro::Task<void> RagTutorScreen::_showExportSheet()
{
    QPointer self(this);
    const QDateTime now = m_options.now ? m_options.now() : QDateTime::currentDateTime();
    // The text and the file name are fixed before the sheet opens and share one time, so changes
    // to the session while the user chooses do not enter the export.
    const QString markdown = NotebookExport::markdown(m_notebook.session(), now);
    const QString baseName = NotebookExport::baseName(now);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("notebook_export_sheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    QLabel *head = plainLabel(QStringLiteral("💾 匯出學習筆記做為留存"), content, QStringLiteral("notebook_export_title"));
    head->setProperty("role", QStringLiteral("title"));
    column->addWidget(head);
    CardFrame *asMarkdown = exportEntry(QStringLiteral("notebook_export_markdown"), QStringLiteral("description"),
                                        AppColors::blue, QStringLiteral("匯出為 Markdown (.md) 檔案"),
                                        QStringLiteral("保留完整章節與 Markdown 表格結構"), content);
    CardFrame *asPdf = exportEntry(QStringLiteral("notebook_export_pdf"), QStringLiteral("picture_as_pdf"),
                                   AppColors::red, QStringLiteral("匯出為 PDF 文件 (.pdf)"),
                                   QStringLiteral("以 PDF 排版引擎將筆記轉成 PDF 文件"), content);
    column->addWidget(asMarkdown);
    column->addWidget(asPdf);
    // Captures only the content, not the page. The text given to closeWith() comes back as the
    // result awaited below.
    asMarkdown->setOnClick([content] {
        if (BottomSheet *sheet = BottomSheet::of(content))
            sheet->closeWith(QStringLiteral("md"));
    });
    asPdf->setOnClick([content] {
        if (BottomSheet *sheet = BottomSheet::of(content))
            sheet->closeWith(QStringLiteral("pdf"));
    });
    auto *sheet = new BottomSheet(window() ? window() : this, content);
    m_sheets.append(sheet);
    asMarkdown->setFocus();
    // Any result other than the two texts, such as an invalid QVariant, matches neither branch and
    // exports nothing.
    const QVariant chosen = co_await sheet->result();
    SIMTRIAL_GUARD(self);
    if (chosen.toString() == QStringLiteral("md")) {
        auto exporting = _exportMarkdown(markdown, baseName);
        co_await exporting;
    } else if (chosen.toString() == QStringLiteral("pdf")) {
        auto exporting = _exportPdf(markdown, baseName);
        co_await exporting;
    }
}

// Writes the bytes to a temporary file and passes its path to the share sheet. It throws on
// failure; both exporters catch that and report it in their own words.
QCoro::Task<void> RagTutorScreen::share(QByteArray bytes, QString fileName, QString text)
{
    QPointer self(this);
    const std::shared_ptr<ShareSheet> sheet = m_context.get<ShareSheet>();
    if (!sheet)
        throw NotConfiguredError(QStringLiteral("Sharing is not available"));
    // A private folder (owner only), gone once shared: the notes never lie in a shared temporary folder.
    QTemporaryDir folder;
    if (!folder.isValid())
        throw AppError(QStringLiteral("No temporary folder: ") + folder.errorString());
    const QString path = folder.filePath(fileName);
    QFile file(path);
    // write() may only fill a buffer, so flush() is part of the check: a full disk then shows up
    // here and not after a truncated file has been shared.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw AppError(QStringLiteral("Could not write ") + fileName + QStringLiteral(": ") + file.errorString());
    file.close();
    // The page may be gone by now, and then the sheet is called without a parent.
    QWidget *parent = self ? self.data() : nullptr;
    auto sharing = sheet->shareFile(parent, path, text);
    // The folder is a local of this coroutine and is deleted when it ends, so the sharing must be
    // awaited here; a detached call could lose its file.
    co_await sharing;
}

QCoro::Task<void> RagTutorScreen::_exportMarkdown(QString markdown, QString baseName)
{
    QPointer self(this);
    QString failure;
    try {
        auto sharing = share(markdown.toUtf8(), baseName + QStringLiteral(".md"),
                             QStringLiteral("分享 CCNA NotebookLM 學習筆記: ") + baseName);
        co_await sharing;
    } catch (...) {
        failure = workspaceError(std::current_exception());
    }
    if (failure.isEmpty())
        co_return;
    // Logged before the guard, so a failure is recorded even when the page is gone and no snack
    // bar can be shown.
    LogService::log(QStringLiteral("❌ [RagTutorScreen] Markdown export error: ") + failure);
    SIMTRIAL_GUARD(self);
    _showSnackBar(QStringLiteral("Markdown 匯出失敗: ") + failure);
}

QCoro::Task<void> RagTutorScreen::_exportPdf(QString markdown, QString baseName)
{
    QPointer self(this);
    QString failure;
    try {
        // The PDF is drawn in the background from the coroutine's own copy of the text.
        auto drawing = NotebookExport::pdfInBackground(markdown);
        const QByteArray bytes = co_await drawing;
        // share() is a member function, so the page must still exist before it is called.
        SIMTRIAL_GUARD(self);
        auto sharing = share(bytes, baseName + QStringLiteral(".pdf"), QStringLiteral("分享 CCNA PDF 學習筆記: ") + baseName);
        co_await sharing;
    } catch (...) {
        failure = workspaceError(std::current_exception());
    }
    if (failure.isEmpty())
        co_return;
    LogService::log(QStringLiteral("❌ [RagTutorScreen] PDF export error: ") + failure);
    SIMTRIAL_GUARD(self);
    _showSnackBar(QStringLiteral("PDF 匯出失敗: ") + failure);
}

QCoro::Task<void> RagTutorScreen::_showAdminDebugSheet()
{
    if (!m_guard->permits(QStringLiteral("notebook debug report")))
        co_return;
    // One debug sheet at a time: another click while it is open does nothing.
    if (m_debugSheet)
        co_return;
    QPointer self(this);
    const QString rule(42, QLatin1Char('='));
    // Joins the reports of both services into one snapshot, the older service's part under a
    // heading between two lines of 42 equal signs. The view and the copy button use this same
    // text, so what is copied is what was shown.
    const QString report = m_notebook.exportAdminDebugLog() + QStringLiteral("\n") + QStringLiteral("\n") + rule
                           + QStringLiteral("\n📚 [Legacy RAG Service History]\n") + rule + QStringLiteral("\n")
                           + m_legacy.formatAllDebugLogsHistory() + QStringLiteral("\n");

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("notebook_debug_sheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 16);
    column->addWidget(new NotebookSheetGrip(QStringLiteral("notebook_debug_grip"), content));
    const auto [copy, close] = addNotebookSheetHead(
        column,
        plainLabel(QStringLiteral("🐞 CCNA RAG / NotebookLM Admin Debug"), content, QStringLiteral("notebook_debug_title")),
        QStringLiteral("notebook_debug"), QStringLiteral("copy_all"), QStringLiteral("複製全部 Debug Logs"));
    auto *text = new QPlainTextEdit(content);
    text->setObjectName(QStringLiteral("notebook_debug_text"));
    text->setAccessibleName(QStringLiteral("Debug Logs"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(report);
    column->addWidget(text, 1);

    connect(copy, &QToolButton::clicked, this, [this, report] {
        QApplication::clipboard()->setText(report);
        _showSnackBar(QStringLiteral("已複製 Debug Log 紀錄！"));
    });
    // Uses the content as its context, so the connection goes away together with the sheet's
    // content.
    connect(close, &QToolButton::clicked, content, [content] {
        if (BottomSheet *sheet = BottomSheet::of(content))
            sheet->closeWith();
    });
    auto *sheet = new BottomSheet(window() ? window() : this, content);
    sheet->setObjectName(QStringLiteral("notebook_debug_bottom_sheet"));
    sheet->setHeightFraction(0.85);
    // Kept apart from m_sheets as well, so followRights() can close just this sheet when the right
    // is lost.
    m_debugSheet = sheet;
    m_sheets.append(sheet);
    text->setFocus();
    co_await sheet->result();
}

// Runs once from the constructor with the present right and again on each change.
void RagTutorScreen::followRights(bool admin)
{
    m_debug->setVisible(admin);
    // A demoted user keeps no administrator view open.
    if (!admin && m_debugSheet)
        m_debugSheet->closeWith();
}

void RagTutorScreen::retranslate()
{
    showSaveFailure();
    // m_title is not held as an ElidedLabel, so the cast is needed to reach setFullText().
    if (auto *title = qobject_cast<ElidedLabel *>(m_title))
        title->setFullText(workspaceTitle());
    // In the wide layout there are no tabs and the loop does nothing; placePanels() looks the
    // texts up again when it makes the tabs.
    for (int i = 0; i < m_tabs->count() && i < 3; ++i)
        m_tabs->setTabText(i, literalText(l10n(QString::fromLatin1(kRagTutorTabs[i].key),
                                               QString::fromLatin1(kRagTutorTabs[i].builtIn))));
}

// Qt offers a key to the focused widget first and passes it up only if that ignores it, so Escape
// leaves the page only when no child has used it.
void RagTutorScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool RagTutorScreen::isOnStack() const { return isPageOnStack(m_context.navigator(), this); }

// Shared by the back button and the Escape key, so both leave in the same way.
void RagTutorScreen::leave() { leavePage(m_context.navigator(), this); }
