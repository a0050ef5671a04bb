/*
 * Shows administrators how many questions are approved in four core databases, on one tab, and per
 * subject in Supabase (B), on the other. One pass of _fetchAll resets the state, starts five
 * independent reads and waits for them all. Each read gathers its figures in local variables,
 * checks that the page still exists, and only then writes its result and redraws its tab. The
 * cards and text reports are built from these stored rows, so the two lists and the loading and
 * error flags are the single source for everything shown or copied.
 */
#include "screens/approval_status_screen.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/console.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/material_icons.h"
#include "core/ui/snack_bar.h"
#include "core/ui/widget_kit.h"
#include "platform/realtime_database/realtime_database.h"
#include "platform/supabase_client.h"
#include "repositories/firebase_exam_repository.h"
#include "screens/admin_screen_kit.h"
#include "services/admin_guard.h"
#include "services/database_service.h"
#include "services/log_service.h"
#include "services/mongodb_worker_service.h"
#include "services/powersync_service.h"
#include "services/supabase_service.h"
#include "utils/exam_title_helper.h"
#include "widgets/card_frame.h"
#include "core/ui/elided_label.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace {

const QString kFirebaseExam = QStringLiteral("cisco-200-301");
const QString kPowerSyncExam = QStringLiteral("mongodb-powersync-cisco-200-301");
const QString kSupabaseAExam = QStringLiteral("supabase-cisco-200-301");
// Limit handed to runBounded for the approval reads, of which there is one for every question key.
constexpr int kFirebaseBatch = 200;

// The digits of a key as a whole number, when there are any.
std::optional<qint64> digitsOf(const QString &text)
{
    // Digits are joined across other characters, so "q12a3" gives 123. Text without digits, or a
    // number too large for 64 bits, fails the conversion and gives nothing.
    QString digits;
    // QChar::isDigit also accepts digits of other scripts; the second test keeps only 0 to 9.
    for (const QChar c : text)
        if (c.isDigit() && c.unicode() < 128)
            digits.append(c);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Stricter than digitsOf: apart from surrounding spaces the whole text must be a number, so " 42 "
// gives 42 but "q42" gives nothing.
std::optional<qint64> wholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A number of the RPC's answer cut to a whole number; 0 when missing or no number.
qint64 countOf(const Json &entry, const char *key)
{
    // The key must be known to exist before the lookup below, because a const object cannot add a
    // missing entry.
    if (!entry.is_object() || !entry.contains(key))
        return 0;
    const Json &value = entry[key];
    // Integers are read directly to keep them exact. Only other numbers go through double, where
    // 12.9 becomes 12.
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number())
        return qint64(value.get<double>());
    return 0;
}

// A missing or null id becomes an empty string, which _fetchSupabaseB uses as the sign to skip the
// row.
QString examIdOf(const Json &row)
{
    if (!row.is_object() || !row.contains("exam_id") || row["exam_id"].is_null())
        return {};
    return textOf(row["exam_id"]);
}

// A failed read counts as not approved.
QCoro::Task<bool> isApprovedAt(std::shared_ptr<RealtimeDatabase> database, QString path)
{
    bool approved = false;
    try {
        auto reading = database->get(path);
        const Json value = co_await reading;
        // Only the JSON value true counts; a text "true" or the number 1 does not.
        approved = value.is_boolean() && value.get<bool>();
    } catch (...) {
        approved = false;
    }
    co_return approved;
}

// Builds a finished row for one Supabase (B) subject. It sets no question ids, so its card shows
// the figures without a number list.
DbApprovalResult secondaryRow(const QString &examId, qint64 total, qint64 approved)
{
    // Both prefixes are removed and one is put back for the title lookup: "supabase-cisco-350-401"
    // becomes "350-401", then "cisco-350-401". The row itself keeps the unchanged id.
    QString code = examId;
    code.remove(QStringLiteral("cisco-"));
    code.remove(QStringLiteral("supabase-"));
    DbApprovalResult row{examId, ExamTitleHelper::getExamTitle(QStringLiteral("cisco-") + code), QColor(0x39, 0x49, 0xab),
                         QStringLiteral("school")};
    // The figures are already known here, so _buildDbCard must draw them and not a spinner.
    row.isLoading = false;
    row.totalQuestions = total;
    row.approvedCount = approved;
    return row;
}

QProgressBar *ratioBar(qint64 approved, qint64 total, const QColor &color, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setRange(0, 1000);
    // The bar counts in thousandths: 50 of 200 gives 0.25 and so 250. A total below 1 gives 0
    // without dividing, and the clamp keeps a ratio above 1 inside the range.
    bar->setValue(total < 1 ? 0 : int(std::clamp<double>(double(approved) / double(total), 0.0, 1.0) * 1000));
    // The chunk takes the database's own colour, which comes with the data.
    bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: %1; }").arg(color.name()));
    return bar;
}

// Stacks an icon and number over a caption. The number's label gets the chip's name plus "_value",
// so it can be found apart from the chip.
QWidget *statChip(const QString &name, const QString &icon, qint64 value, const QString &caption, const QColor &color,
                  QWidget *parent)
{
    auto *chip = new QFrame(parent);
    chip->setObjectName(name);
    auto *layout = new QVBoxLayout(chip);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(MaterialIcons::label(icon, color, 18, chip));
    auto *number = AdminKit::plain(QString::number(value), chip, name + QStringLiteral("_value"), color, true);
    number->setWordWrap(false);
    top->addWidget(number);
    top->addStretch();
    layout->addLayout(top);
    auto *label = AdminKit::plain(caption, chip, {}, AdminKit::grey);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return chip;
}

} // namespace

ApprovalStatusSources ApprovalStatusSources::resolved() const
{
    // Works on a copy and fills only the entries left empty, so a caller can replace a single
    // source and keep the usual ones for the rest.
    ApprovalStatusSources s = *this;
    if (!s.realtime)
        s.realtime = DatabaseService::defaultDatabase();
    // These defaults fetch the service instance when they are called, not when the sources are
    // resolved.
    if (!s.mongoAllIds)
        s.mongoAllIds = [] { return MongoDBWorkerService::instance().getAllQuestionIds(); };
    if (!s.mongoApprovedIds)
        s.mongoApprovedIds = [] { return MongoDBWorkerService::instance().getApprovedQuestionIds(); };
    if (!s.powerSyncInitialized)
        s.powerSyncInitialized = [] { return PowerSyncService::instance().isInitialized(); };
    if (!s.powerSyncInitialize)
        s.powerSyncInitialize = [] { return PowerSyncService::instance().initialize(); };
    if (!s.powerSyncQuestions)
        s.powerSyncQuestions = [](QString examId) { return PowerSyncService::instance().getQuestions(std::move(examId)); };
    return s;
}

ApprovalStatusScreen::ApprovalStatusScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_guard(new AdminGuard(context, this))
{
    setObjectName(QStringLiteral("approval_status_screen"));
    // Sources placed in the context take precedence; either way resolved() fills the gaps before
    // any read uses them.
    if (const auto sources = context.get<ApprovalStatusSources>())
        m_sources = sources->resolved();
    else
        m_sources = ApprovalStatusSources{}.resolved();
    // The order is fixed: each fetch writes its result by position, 0 for Firebase, 1 for MongoDB,
    // 2 for PowerSync and 3 for Supabase (A). Moving a row here means changing the index in its
    // fetch too.
    _coreResults = {
        {QStringLiteral("Firebase Realtime DB"), QStringLiteral("CCNA 200-301 核心題庫"), QColor(0xef, 0x6c, 0x00),
         QStringLiteral("local_fire_department")},
        {QStringLiteral("MongoDB (Worker Proxy)"), QStringLiteral("CCNA 200-301 安全代理連線"), QColor(0x38, 0x8e, 0x3c),
         QStringLiteral("storage")},
        {QStringLiteral("PowerSync (Local SQLite)"), QStringLiteral("CCNA 200-301 本地離線加密庫"), QColor(0x1e, 0x88, 0xe5),
         QStringLiteral("sync_lock")},
        {QStringLiteral("Supabase (A)"), QStringLiteral("CCNA 200-301 一號雲端資料庫"), QColor(0x00, 0x89, 0x7b),
         QStringLiteral("cloud")},
    };
    // Must come after the rows above are set, because building the page already draws a card for
    // each of them.
    buildPage();
    // Without administrator rights no database is queried at all.
    if (m_guard->allowed())
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            // The page may be destroyed before the task gets to run, so the pointer is checked
            // before the member is called.
            if (self)
                co_await self->_fetchAll();
        }, QStringLiteral("ApprovalStatusScreen._fetchAll"));
}

ApprovalStatusScreen::~ApprovalStatusScreen() = default;

// Builds the title bar first, which is shown with or without rights, then the actions and the two
// tabs for administrators, and finally draws the starting state.
void ApprovalStatusScreen::buildPage()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    QHBoxLayout *row = nullptr;
    QWidget *titleBar = AdminKit::titleBar(this, QStringLiteral("approval_status_bar"),
                                           l10n(QStringLiteral("approval_status"), QStringLiteral("approval_status")), row, QStringLiteral("approval_status"));
    page->addWidget(titleBar);
    // It only reads: what is still being fetched lands on the hidden body.
    AdminKit::followRights(this, m_guard, titleBar);
    // Returning here leaves the tab lists unset, which is the case the null checks in showCore and
    // showSecondary cover.
    if (!m_guard->allowed()) {
        page->addWidget(AdminKit::notAllowed(this), 1);
        return;
    }
    auto *copy = AdminKit::barAction(this, QStringLiteral("copy_full_report"), QStringLiteral("copy_all"),
                                     QStringLiteral("Copy Full Report"));
    connect(copy, &QPushButton::clicked, this, &ApprovalStatusScreen::copyFullReport);
    row->addWidget(copy);
    m_refreshButton = AdminKit::barAction(this, QStringLiteral("refresh_all"), QStringLiteral("refresh"), QStringLiteral("Refresh All"));
    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        // A press while a pass is still running is dropped, since the running pass will bring
        // fresh figures anyway.
        if (!_isRefreshing)
            refreshFromUser();
    });
    row->addWidget(m_refreshButton);
    // The desktop's pull-down refresh.
    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this, &ApprovalStatusScreen::refreshFromUser);

    _tabController = new QTabWidget(this);
    _tabController->setObjectName(QStringLiteral("approval_tabs"));
    _tabController->setDocumentMode(true);
    // Returns the scroll area for the tab and hands the inner layout back through the reference,
    // so that later redraws can refill it.
    auto makeTab = [this](QVBoxLayout *&list, const QString &name) {
        auto *content = new QWidget;
        content->setObjectName(name);
        list = new QVBoxLayout(content);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(12);
        // On a wide window the cards stop growing at 900 pixels and stay centred.
        content->setMaximumWidth(900);
        QScrollArea *scroll = WidgetText::centredScroll(content, 16, _tabController);
        return scroll;
    };
    _tabController->addTab(makeTab(m_coreList, QStringLiteral("approval_core_tab")),
                           MaterialIcons::icon(QStringLiteral("hub"), AdminKit::text, 18), QStringLiteral("CCNA 核心四大庫"));
    // The title is left empty because showSecondary writes it, together with the number of
    // subjects.
    _tabController->addTab(makeTab(m_secondaryList, QStringLiteral("approval_secondary_tab")),
                           MaterialIcons::icon(QStringLiteral("bookmark"), AdminKit::text, 18), QString());
    page->addWidget(_tabController, 1);
    // Fills both tabs once before any data has arrived, so the page is not blank while the first
    // pass starts.
    showCore();
    showSecondary();
}

// A slot cannot await, so the pass is handed to spawn as a detached task that first checks the
// page still exists.
void ApprovalStatusScreen::refreshFromUser()
{
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->_fetchAll();
    }, QStringLiteral("ApprovalStatusScreen._fetchAll"));
}

// Runs one complete pass over all sources. The flags and rows are reset before the first await, so
// the page shows the loading state at once.
QCoro::Task<void> ApprovalStatusScreen::_fetchAll()
{
    QPointer self(this);
    _isRefreshing = true;
    _isLoadingB = true;
    _supabaseBError.reset();
    for (DbApprovalResult &row : _coreResults) {
        // Loading, error and figures are reset together; otherwise a row that fails now could
        // still carry numbers from the previous pass.
        row.isLoading = true;
        row.error.reset();
        row.totalQuestions = 0;
        row.approvedCount = 0;
        row.approvedIds.clear();
    }
    // Draws the spinners and disables the refresh button before the reads begin.
    showCore();
    showSecondary();
    // Each fetch catches its own failures, so one row never stops the others.
    auto firebase = _fetchFirebase();
    // A QCoro task starts running when it is called, so the five reads overlap. The awaits below
    // only collect them, and the pass takes about as long as its slowest read.
    auto mongo = _fetchMongoDB();
    auto powerSync = _fetchPowerSync();
    auto supabaseA = _fetchSupabaseA();
    auto supabaseB = _fetchSupabaseB();
    co_await firebase;
    co_await mongo;
    co_await powerSync;
    co_await supabaseA;
    co_await supabaseB;
    // The page may have been closed during the awaits, so members are used again only after this
    // check.
    SIMTRIAL_GUARD(self);
    _isRefreshing = false;
    // The cards were already redrawn as each read settled; this redraw is needed to enable the
    // refresh button again.
    showCore();
}

// Lists the question keys first, then reads the approval flag of each one separately, so the
// number of reads grows with the number of questions.
QCoro::Task<void> ApprovalStatusScreen::_fetchFirebase()
{
    QPointer self(this);
    LogService::log(QStringLiteral("📊 [ApprovalStatus] Querying FirebaseDB..."));
    // The local copy keeps the database alive and reachable across the awaits, even when the page
    // is destroyed meanwhile.
    const std::shared_ptr<RealtimeDatabase> database = m_sources.realtime;
    std::optional<QString> failure;
    QStringList keys;
    QList<qint64> ids;
    qint64 approved = 0;
    try {
        // Thrown inside the try block so that a missing database ends up as this row's error, like
        // a failed read.
        if (!database)
            throw StateError(QStringLiteral("No realtime database"));
        FirebaseExamRepository repository(database);
        auto listing = repository.getQuestionKeys(kFirebaseExam);
        keys = co_await listing;
        // Holds functions and not running tasks: nothing is read until runBounded calls them,
        // which is what lets it hold back the excess.
        std::vector<std::function<QCoro::Task<bool>()>> reads;
        reads.reserve(size_t(keys.size()));
        for (const QString &key : keys) {
            const QString path = kFirebaseExam + QLatin1Char('/') + key + QStringLiteral("/isApproved");
            // Captures by value, because the call happens after this loop step has ended and its
            // path is gone.
            reads.push_back([database, path]() { return isApprovedAt(database, path); });
        }
        auto reading = runBounded(std::move(reads), kFirebaseBatch);
        // The flags are matched to the keys by position below, so they must come back in the order
        // in which the reads were added.
        const std::vector<bool> flags = co_await reading;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (!flags[size_t(i)])
                continue;
            // Counted before the number is looked for, so an approved key without digits still
            // counts but is missing from the list of numbers.
            ++approved;
            if (const auto number = digitsOf(keys[i]))
                ids.append(*number);
        }
        std::sort(ids.begin(), ids.end());
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    // Everything up to here used local variables only; from here on the page itself is needed.
    SIMTRIAL_GUARD(self);
    settleCoreRow(0, QStringLiteral("FirebaseDB"), failure, keys.size(), approved, ids);
}

// Reads the full id list and the approved id list one after the other; the total is simply the
// length of the first.
QCoro::Task<void> ApprovalStatusScreen::_fetchMongoDB()
{
    QPointer self(this);
    LogService::log(QStringLiteral("📊 [ApprovalStatus] Querying MongoDB via WorkerService..."));
    // Copies of the functions stay valid across the awaits, whereas the members would disappear
    // with the page.
    const auto allIds = m_sources.mongoAllIds;
    const auto approvedIds = m_sources.mongoApprovedIds;
    std::optional<QString> failure;
    QStringList all;
    QList<qint64> ids;
    try {
        all = co_await allIds();
        const QStringList approved = co_await approvedIds();
        // Ids that are not whole numbers are left out, and the approved figure passed on below is
        // the length of this parsed list.
        for (const QString &id : approved)
            if (const auto number = wholeNumber(id))
                ids.append(*number);
        std::sort(ids.begin(), ids.end());
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    settleCoreRow(1, QStringLiteral("MongoDB"), failure, all.size(), ids.size(), ids);
}

// Tries to initialize the local database when needed, then counts in memory over the full question
// list. It can end in three ways: figures, an error, or a "not ready" message.
QCoro::Task<void> ApprovalStatusScreen::_fetchPowerSync()
{
    QPointer self(this);
    LogService::log(QStringLiteral("📊 [ApprovalStatus] Querying PowerSync..."));
    const auto initialized = m_sources.powerSyncInitialized;
    const auto initialize = m_sources.powerSyncInitialize;
    const auto questionsOf = m_sources.powerSyncQuestions;
    std::optional<QString> failure;
    bool notReady = false;
    qint64 total = 0;
    qint64 approved = 0;
    QList<qint64> ids;
    try {
        if (!initialized()) {
            // A failed initialization is only logged. Whether the read can go on is decided by
            // asking for the state again below, not by this exception.
            try {
                co_await initialize();
            } catch (...) {
                LogService::log(QStringLiteral("⚠️ [ApprovalStatus] PowerSync init attempt: ") + AdminKit::errorText(std::current_exception()));
            }
        }
        // Asked a second time because the attempt above may have changed the answer.
        if (!initialized()) {
            notReady = true;
        } else {
            auto reading = questionsOf(kPowerSyncExam);
            const QList<Question> questions = co_await reading;
            total = questions.size();
            for (const Question &question : questions) {
                if (!question.isApproved)
                    continue;
                // Every approved question adds a number here, its question number or else its id,
                // so count and list have the same length.
                ++approved;
                ids.append(question.questionNumber.value_or(question.id));
            }
            std::sort(ids.begin(), ids.end());
        }
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    // Handled apart from settleCoreRow so that the row tells the user what to do. Its figures stay
    // at the zeros set by _fetchAll.
    if (notReady) {
        DbApprovalResult &row = _coreResults[2];
        row.isLoading = false;
        row.error = QStringLiteral("PowerSync 尚未初始化，請先開啟一次 PowerSync 考題。");
        showCore();
        co_return;
    }
    settleCoreRow(2, QStringLiteral("PowerSync"), failure, total, approved, ids);
}

// Reads id and approval of all rows of one exam and counts them here, so no separate count query
// is needed.
QCoro::Task<void> ApprovalStatusScreen::_fetchSupabaseA()
{
    QPointer self(this);
    LogService::log(QStringLiteral("📊 [ApprovalStatus] Querying Supabase (A)..."));
    std::optional<QString> failure;
    qint64 total = 0;
    qint64 approved = 0;
    QList<qint64> ids;
    try {
        const std::shared_ptr<SupabaseClient> client = SupabaseService().sharedClientA();
        // readAllPages gets a function that builds the query, not a finished query, so it can
        // create a new one whenever it needs to.
        std::function<PostgrestQuery()> build = [client] {
            PostgrestQuery query = client->from(QStringLiteral("questions"));
            // The fixed order by id keeps rows from being repeated or skipped between pages, as a
            // database promises no order without it.
            query.select(QStringLiteral("id,is_approved")).eq(QStringLiteral("exam_id"), toJson(kSupabaseAExam)).order(QStringLiteral("id"));
            return query;
        };
        auto reading = SupabaseService::readAllPages(build);
        const Json rows = co_await reading;
        for (const Json &row : rows) {
            ++total;
            // The row is already in the total. A missing, null or non-boolean flag leaves it there
            // as unapproved.
            if (!row.is_object() || !row.contains("is_approved") || !row["is_approved"].is_boolean() || !row["is_approved"].get<bool>())
                continue;
            ++approved;
            // An approved row whose id is not an integer stays in the count but cannot be listed.
            if (row.contains("id") && row["id"].is_number_integer())
                ids.append(row["id"].get<qint64>());
        }
        std::sort(ids.begin(), ids.end());
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    settleCoreRow(3, QStringLiteral("Supabase (A)"), failure, total, approved, ids);
}

// Common end of the core fetches: stores either the failure or the figures in one row and redraws.
// Callers must first make sure the page still exists.
void ApprovalStatusScreen::settleCoreRow(size_t index, const QString &source, const std::optional<QString> &failure, qint64 total,
                                         qint64 approved, const QList<qint64> &ids)
{
    // The index is not checked, so it must be one of the four positions filled in the constructor.
    DbApprovalResult &row = _coreResults[index];
    // Cleared for success and failure alike, so the spinner ends in both cases.
    row.isLoading = false;
    if (failure) {
        LogService::log(QStringLiteral("❌ [ApprovalStatus] %1 error: ").arg(source) + *failure);
        // The figures handed in are ignored here, since a read that broke off may have counted
        // only part of the questions.
        row.error = failure;
    } else {
        row.error.reset();
        row.totalQuestions = total;
        row.approvedCount = approved;
        row.approvedIds = ids;
        LogService::log(QStringLiteral("✅ [ApprovalStatus] %1: %2/%3 approved").arg(source).arg(approved).arg(total));
    }
    // Redraws after every single source, so a fast database shows its figures while slower ones
    // are still loading.
    showCore();
}

// Asks the server for ready-made counts first and counts the question table itself only when that
// gives nothing usable. Both ways produce the same kind of rows.
QCoro::Task<void> ApprovalStatusScreen::_fetchSupabaseB()
{
    QPointer self(this);
    LogService::log(QStringLiteral("📊 [ApprovalStatus] Querying Supabase (B) subjects..."));
    std::optional<QString> failure;
    std::vector<DbApprovalResult> rows;
    try {
        const std::shared_ptr<SupabaseClient> client = SupabaseService().sharedClientB();
        Json result;
        // This inner try keeps a failed call from failing the whole fetch; the empty result set in
        // the handler leads to the table count below.
        try {
            auto calling = client->rpc(QStringLiteral("get_exam_approval_stats"));
            result = co_await calling;
        } catch (...) {
            LogService::log(QStringLiteral("ℹ️ [ApprovalStatus] Supabase B RPC fallback: ") + AdminKit::errorText(std::current_exception()));
            result = Json();
        }
        // An empty array is treated like a failed call, so the table is still asked before the
        // subjects are taken to be none.
        if (result.is_array() && !result.empty()) {
            for (const Json &entry : result) {
                const QString examId = examIdOf(entry);
                // Entries without an id are dropped, and so is "CCNA"; the table count below
                // applies the same filter so that both ways list the same subjects.
                if (examId.isEmpty() || examId == QLatin1String("CCNA"))
                    continue;
                rows.push_back(secondaryRow(examId, countOf(entry, "total"), countOf(entry, "approved")));
            }
        } else {
            std::function<PostgrestQuery()> build = [client] {
                PostgrestQuery query = client->from(QStringLiteral("questions"));
                query.select(QStringLiteral("exam_id,is_approved"));
                return query;
            };
            auto reading = SupabaseService::readAllPages(build);
            const Json table = co_await reading;
            // Holds the total first and the approved count second for each exam id. Three rows of
            // one exam flagged true, false and null end as 3 and 1.
            std::map<QString, std::pair<qint64, qint64>> counts;
            for (const Json &row : table) {
                const QString examId = examIdOf(row);
                if (examId.isEmpty() || examId == QLatin1String("CCNA"))
                    continue;
                // The first row of an exam creates its entry with both counts at zero.
                auto &count = counts[examId];
                ++count.first;
                if (row.contains("is_approved") && row["is_approved"].is_boolean() && row["is_approved"].get<bool>())
                    ++count.second;
            }
            for (const auto &[examId, count] : counts)
                rows.push_back(secondaryRow(examId, count.first, count.second));
        }
        // Gives the rows a steady order by exam id whichever way they were obtained; rows with
        // equal ids keep their order.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const DbApprovalResult &a, const DbApprovalResult &b) { return a.examId < b.examId; });
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    // Logged before the page check because it uses only local data, so a failure is recorded even
    // when the page has been closed.
    if (failure)
        LogService::log(QStringLiteral("❌ [ApprovalStatus] Supabase (B) error: ") + *failure);
    SIMTRIAL_GUARD(self);
    _isLoadingB = false;
    if (failure) {
        _supabaseBError = failure;
    } else {
        // Only a successful read replaces the list. After a failure the earlier rows are kept, but
        // showSecondary draws the error in their place.
        _supabaseBResults = std::move(rows);
        _supabaseBError.reset();
        LogService::log(QStringLiteral("✅ [ApprovalStatus] Supabase (B): Loaded %1 exam subjects.").arg(_supabaseBResults.size()));
    }
    showSecondary();
}

// Writes sorted ids as runs: 7, 1, 2, 3, 9 becomes "1-3, 7, 9".
QString ApprovalStatusScreen::_compressIds(const QList<qint64> &ids)
{
    if (ids.isEmpty())
        return QStringLiteral("None");
    // A list of exactly 500 ids is still written out; 501 gives only the count and a note.
    if (ids.size() > 500)
        return QString::number(ids.size()) + QStringLiteral(" questions (too many to list)");
    // Sorts a copy, so runs are found whatever order the caller passes and the caller's list stays
    // as it is.
    QList<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    QStringList runs;
    qint64 start = sorted.first();
    qint64 end = start;
    // Captures by reference, so each call writes the run as start and end stand at that moment. A
    // run of one number has no dash.
    auto close = [&] { runs << (start == end ? QString::number(start) : QString::number(start) + QLatin1Char('-') + QString::number(end)); };
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        // Only the direct successor extends a run. A repeated id starts a new one, so 5, 5, 6
        // gives "5, 5-6".
        if (sorted[i] == end + 1) {
            end = sorted[i];
            continue;
        }
        close();
        start = end = sorted[i];
    }
    // The loop writes a run only when the next one begins, so the last run is still open here.
    close();
    return runs.join(QStringLiteral(", "));
}

// Gives one decimal and no percent sign, which callers add: 1 of 3 is "33.3". A total below 1
// gives "0.0" and avoids a division by zero.
QString ApprovalStatusScreen::percentText(qint64 approved, qint64 total)
{
    if (total < 1)
        return QStringLiteral("0.0");
    return QString::number(double(approved) / double(total) * 100.0, 'f', 1);
}

QString ApprovalStatusScreen::_buildSingleDbReport(const DbApprovalResult &row)
{
    QStringList lines;
    lines << QStringLiteral("═══ ") + row.examId + QStringLiteral(" ═══");
    lines << QStringLiteral("Subject: ") + row.label;
    // An error replaces all figures, so the zeros of a failed row are not reported as a real
    // result.
    if (row.error) {
        lines << QStringLiteral("Status: Error - ") + *row.error;
    } else {
        lines << QStringLiteral("Approved: %1 / %2 (%3%)").arg(row.approvedCount).arg(row.totalQuestions).arg(percentText(row.approvedCount, row.totalQuestions));
        // Unapproved is not stored anywhere; here and on the card it is the total minus the
        // approved count.
        lines << QStringLiteral("Unapproved: %1").arg(row.totalQuestions - row.approvedCount);
        if (!row.approvedIds.isEmpty())
            lines << QStringLiteral("Approved IDs: ") + _compressIds(row.approvedIds);
    }
    return lines.join(QLatin1Char('\n'));
}

// Depends only on its arguments, including the time, so the same rows and time always give the
// same text.
QString ApprovalStatusScreen::_buildFullReport(const std::vector<DbApprovalResult> &core,
                                               const std::vector<DbApprovalResult> &secondary, const QDateTime &at)
{
    QString out;
    out += QStringLiteral("╔") + QString(40, QChar(0x2550)) + QStringLiteral("╗\n");
    out += QStringLiteral("║    Approval Status Full Report         ║\n");
    out += QStringLiteral("║    ") + at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("     ║\n");
    out += QStringLiteral("╚") + QString(40, QChar(0x2550)) + QStringLiteral("╝\n");
    out += QStringLiteral("\n--- [1] CCNA 200-301 Core Databases ---\n");
    for (const DbApprovalResult &row : core)
        out += _buildSingleDbReport(row) + QStringLiteral("\n\n");
    out += QStringLiteral("\n--- [2] Supabase (B) Cisco Specialist Exams ---\n");
    for (const DbApprovalResult &row : secondary)
        out += _buildSingleDbReport(row) + QStringLiteral("\n\n");
    return out;
}

// Uses the rows as they are held at the moment of the click and starts no new read.
void ApprovalStatusScreen::copyFullReport()
{
    QApplication::clipboard()->setText(_buildFullReport(_coreResults, _supabaseBResults, QDateTime::currentDateTime()));
    m_context.showSnackBar(l10n(QStringLiteral("all_results_copied"), QStringLiteral("all_results_copied")),
                           SnackBar::Kind::Info, std::chrono::milliseconds(2000));
}

// Rebuilds the core tab from the stored rows. It must run after each change to a row or to
// _isRefreshing, because nothing on the page updates by itself.
void ApprovalStatusScreen::showCore()
{
    // On a page without administrator rights the tabs were never built.
    if (!m_coreList)
        return;
    if (m_refreshButton)
        m_refreshButton->setEnabled(!_isRefreshing);
    if (m_refreshButton)
        m_refreshButton->setText(_isRefreshing ? QStringLiteral("Refresh All …") : QStringLiteral("Refresh All"));
    // Cards are replaced, not updated, so a number list the user had opened is closed again after
    // a redraw.
    AdminKit::clearLayout(m_coreList);
    QWidget *parent = m_coreList->parentWidget();
    for (const DbApprovalResult &row : _coreResults)
        m_coreList->addWidget(_buildDbCard(row, parent));
    // Takes up the spare height, so the cards stay together at the top.
    m_coreList->addStretch();
}

// Draws exactly one of four states, tested in this order: loading, error, no subjects, or the
// summary with its cards. Loading comes first, so it hides an error or rows that are still stored.
void ApprovalStatusScreen::showSecondary()
{
    if (!m_secondaryList)
        return;
    // Set ahead of the state test, so during a new pass the title keeps the number of subjects
    // from the last successful one.
    _tabController->setTabText(1, QStringLiteral("Supabase (B) 各科目 (%1)").arg(_supabaseBResults.size()));
    AdminKit::clearLayout(m_secondaryList);
    QWidget *parent = m_secondaryList->parentWidget();
    if (_isLoadingB) {
        auto *spinner = new QProgressBar(parent);
        spinner->setObjectName(QStringLiteral("secondary_loading_spinner"));
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(200);
        m_secondaryList->addWidget(spinner, 0, Qt::AlignHCenter);
        auto *label = AdminKit::plain(l10n(QStringLiteral("loading"), QStringLiteral("loading")), parent,
                                      QStringLiteral("secondary_loading"));
        label->setAlignment(Qt::AlignCenter);
        m_secondaryList->addWidget(label);
    } else if (_supabaseBError) {
        m_secondaryList->addWidget(MaterialIcons::label(QStringLiteral("error_outline"), AdminKit::red, 48, parent), 0,
                                   Qt::AlignHCenter);
        auto *label = AdminKit::plain(QStringLiteral("載入 Supabase (B) 失敗:\n") + WidgetText::breakable(*_supabaseBError), parent,
                                      QStringLiteral("secondary_error"), AdminKit::red);
        label->setAlignment(Qt::AlignCenter);
        m_secondaryList->addWidget(label);
        auto *retry = new QPushButton(literalText(l10n(QStringLiteral("retry"), QStringLiteral("retry"))), parent);
        retry->setObjectName(QStringLiteral("retry"));
        // Repeats only the Supabase (B) read and leaves the core rows alone. The page is checked
        // again when the task runs.
        connect(retry, &QPushButton::clicked, this, [self = QPointer(this)] {
            spawn([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->_fetchSupabaseB();
            }, QStringLiteral("ApprovalStatusScreen._fetchSupabaseB"));
        });
        m_secondaryList->addWidget(retry, 0, Qt::AlignHCenter);
    } else if (_supabaseBResults.empty()) {
        auto *label = AdminKit::plain(QStringLiteral("目前 Supabase (B) 無任何考題科目"), parent, QStringLiteral("secondary_empty"),
                                      AdminKit::grey);
        label->setAlignment(Qt::AlignCenter);
        m_secondaryList->addWidget(label);
    } else {
        // Questions are summed over all subjects before the ratio is taken, so large subjects
        // weigh more: 10 of 10 and 0 of 90 give 10.0 percent, not 50.
        qint64 total = 0;
        qint64 approved = 0;
        for (const DbApprovalResult &row : _supabaseBResults) {
            total += row.totalQuestions;
            approved += row.approvedCount;
        }
        QVBoxLayout *box = nullptr;
        CardFrame *summary = AdminKit::card(parent, box);
        summary->setObjectName(QStringLiteral("secondary_summary"));
        box->addWidget(AdminKit::plain(QStringLiteral("Supabase (B) 全科目審核總覽"), summary, {}, AdminKit::text, true));
        auto *line = new QHBoxLayout;
        line->addWidget(AdminKit::plain(QStringLiteral("共 %1 個 Cisco 專業認證科目").arg(_supabaseBResults.size()), summary), 1);
        auto *numbers = AdminKit::plain(QStringLiteral("%1 / %2 (%3%)").arg(approved).arg(total).arg(percentText(approved, total)),
                                        summary, QStringLiteral("secondary_summary_numbers"), QColor(0x39, 0x49, 0xab), true);
        numbers->setWordWrap(false);
        line->addWidget(numbers);
        box->addLayout(line);
        box->addWidget(ratioBar(approved, total, QColor(0x39, 0x49, 0xab), summary));
        m_secondaryList->addWidget(summary);
        for (const DbApprovalResult &row : _supabaseBResults)
            m_secondaryList->addWidget(_buildDbCard(row, parent));
    }
    m_secondaryList->addStretch();
}

// Builds the card for either tab. The coloured band is always added, while the body stops early
// for a loading row, a failed row and a row without ids.
QWidget *ApprovalStatusScreen::_buildDbCard(const DbApprovalResult &row, QWidget *parent)
{
    auto *card = new CardFrame(parent);
    card->setObjectName(QStringLiteral("db_card"));
    // All cards share one object name, so this property is what tells them apart.
    card->setProperty("examId", row.examId);
    card->setLook(Qt::white, QColor(0xd0, 0xd7, 0xde), 1, 10);
    auto *layout = new QVBoxLayout(card);
    // One pixel is left free around the coloured band so that it does not cover the card's edge.
    layout->setContentsMargins(1, 1, 1, 12);
    layout->setSpacing(8);

    auto *band = new QFrame(card);
    // The style sheet below selects by this name, which keeps the tint on the band and off the
    // labels inside it.
    band->setObjectName(QStringLiteral("db_card_band"));
    QColor tint = row.color;
    // 28 of 255 is about 11 percent, pale enough for the title in the full colour to stand out.
    tint.setAlpha(28);
    // A tint of the database's own colour, which comes with the data.
    band->setStyleSheet(QStringLiteral("#db_card_band { background-color: rgba(%1,%2,%3,%4); border-top-left-radius: 10px; "
                                       "border-top-right-radius: 10px; }")
                            .arg(tint.red()).arg(tint.green()).arg(tint.blue()).arg(tint.alpha()));
    auto *bandRow = new QHBoxLayout(band);
    bandRow->setContentsMargins(14, 10, 14, 10);
    bandRow->setSpacing(10);
    bandRow->addWidget(MaterialIcons::label(row.icon, row.color, 26, band));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(AdminKit::oneLine(row.examId, band, QStringLiteral("db_card_title"), row.color, true));
    titles->addWidget(AdminKit::oneLine(row.label, band, QStringLiteral("db_card_label"), AdminKit::grey));
    bandRow->addLayout(titles, 1);
    // Loading is tested before the error here and in the body below, so both parts of the card
    // show the same state.
    if (row.isLoading) {
        auto *spinner = new QProgressBar(band);
        spinner->setObjectName(QStringLiteral("db_card_spinner"));
        spinner->setRange(0, 0);
        spinner->setFixedWidth(36);
        bandRow->addWidget(spinner);
    } else if (row.error) {
        auto *warning = MaterialIcons::label(QStringLiteral("warning"), AdminKit::orange, 22, band);
        warning->setObjectName(QStringLiteral("db_card_warning"));
        bandRow->addWidget(warning);
    } else {
        auto *badge = AdminKit::plain(QStringLiteral("%1 / %2").arg(row.approvedCount).arg(row.totalQuestions), band,
                                      QStringLiteral("db_card_badge"), Qt::white, true);
        badge->setWordWrap(false);
        // Filled with the database's own colour, which comes with the data.
        badge->setStyleSheet(QStringLiteral("color: white; background-color: %1; border-radius: 10px; padding: 2px 10px;")
                                 .arg(row.color.name()));
        bandRow->addWidget(badge);
    }
    layout->addWidget(band);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(14, 0, 14, 0);
    body->setSpacing(10);
    layout->addLayout(body);
    // Ends the card before any figures are drawn, because the row holds only the zeros set at the
    // start of the pass.
    if (row.isLoading) {
        body->addWidget(AdminKit::plain(l10n(QStringLiteral("loading"), QStringLiteral("loading")), card,
                                        QStringLiteral("db_card_loading"), AdminKit::grey));
        return card;
    }
    if (row.error) {
        auto *line = new QHBoxLayout;
        line->addWidget(MaterialIcons::label(QStringLiteral("warning"), AdminKit::red, 20, card), 0, Qt::AlignTop);
        line->addWidget(AdminKit::plain(WidgetText::breakable(*row.error), card, QStringLiteral("db_card_error"), AdminKit::red), 1);
        body->addLayout(line);
        return card;
    }
    auto *barRow = new QHBoxLayout;
    barRow->addWidget(ratioBar(row.approvedCount, row.totalQuestions, row.color, card), 1);
    auto *percent = AdminKit::plain(percentText(row.approvedCount, row.totalQuestions) + QLatin1Char('%'), card,
                                    QStringLiteral("db_card_percent"), row.color, true);
    percent->setWordWrap(false);
    barRow->addWidget(percent);
    body->addLayout(barRow);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(statChip(QStringLiteral("stat_approved"), QStringLiteral("check_circle"), row.approvedCount,
                              QStringLiteral("Approved"), AdminKit::green, card), 1);
    chips->addWidget(statChip(QStringLiteral("stat_unapproved"), QStringLiteral("cancel"), row.totalQuestions - row.approvedCount,
                              QStringLiteral("Unapproved"), AdminKit::red, card), 1);
    chips->addWidget(statChip(QStringLiteral("stat_total"), QStringLiteral("functions"), row.totalQuestions, QStringLiteral("Total"),
                              AdminKit::grey, card), 1);
    body->addLayout(chips);
    // Without ids there is nothing to unfold, so the list and the copy button are both left out.
    // This is where the cards of Supabase (B) subjects end.
    if (row.approvedIds.isEmpty())
        return card;

    auto *header = new QHBoxLayout;
    auto *toggle = new QToolButton(card);
    toggle->setObjectName(QStringLiteral("approved_numbers_toggle"));
    toggle->setText(QStringLiteral("Approved Question Numbers"));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    header->addWidget(toggle, 1, Qt::AlignLeft);
    auto *copy = new QPushButton(card);
    copy->setObjectName(QStringLiteral("copy_row_report"));
    copy->setIcon(MaterialIcons::icon(QStringLiteral("copy"), AdminKit::blue, 20));
    copy->setToolTip(literalToolTip(QStringLiteral("Copy ") + row.examId + QStringLiteral(" Result")));
    copy->setAccessibleName(copy->toolTip());
    copy->setFlat(true);
    // The text is fixed while the card is built. The click must not use the row itself, which is a
    // reference to an entry that a later pass changes or replaces.
    const QString report = _buildSingleDbReport(row);
    const QString examId = row.examId;
    connect(copy, &QPushButton::clicked, this, [this, report, examId] {
        QApplication::clipboard()->setText(report);
        m_context.showSnackBar(examId + QStringLiteral(" result copied!"), SnackBar::Kind::Info, std::chrono::milliseconds(1000));
    });
    header->addWidget(copy);
    body->addLayout(header);
    // The list is built in full but hidden until the toggle is pressed, and its text can be
    // selected with the mouse.
    auto *numbers = AdminKit::plain(_compressIds(row.approvedIds), card, QStringLiteral("approved_numbers"));
    numbers->setFont(WidgetText::monospace());
    numbers->setTextInteractionFlags(Qt::TextSelectableByMouse);
    numbers->setVisible(false);
    body->addWidget(numbers);
    // The label is the receiver, so the connection ends with it; toggle and label belong to the
    // same card.
    connect(toggle, &QToolButton::toggled, numbers, [numbers, toggle](bool open) {
        numbers->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return card;
}
