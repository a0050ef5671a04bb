#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/notebook_models.h"
#include "models/question.h"
#include "platform/file_picker.h"
#include "services/notebook_search_index.h"
#include "services/notebook_session_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

enum class PdfPageType;
class HttpClient;
class RealtimeDatabase;

namespace NotebookLM {

// Cuts source text into overlapping chunks of at most 650 UTF-16 units, preferring to
// cut after a line break, "。" or "." past the window's middle. Ids are the label with
// blanks as "_", then "_p<page>_c<n>"; quality 1.0.
QList<RagChunk> _splitTextIntoChunks(const QString &text, const QString &sourceLabel, qint64 pageNumber = 1);

// One PDF file to turn into chunks. Pages are 1-based and inclusive; none reads from
// the first or to the last page.
struct PdfImportRequest {
    QByteArray bytes;
    QString fileName; // the chunks' source label
    std::optional<qint64> startPage;
    std::optional<qint64> endPage;
    bool autoFilterNoise = true;
};

// Why a PDF gave no text at all.
enum class PdfReadFailure {
    none,
    moduleMissing, // this machine cannot read PDFs: the PDF text module did not load
    unreadable,    // no PDF, a damaged one, or one that needs a password
    noText,        // no page of the range holds text (pictures of pages)
    emptyRange,    // the first page asked for comes after the last
};

// What the import made of one PDF. Page numbers count from 1.
struct PdfImportResult {
    QList<RagChunk> chunks;       // kept, in page order
    qint64 pagesWithText = 0;     // pages of the range with enough text to judge
    QList<qint64> pagesLeftOut;   // of those, the pages the noise filter judged not content
    PdfReadFailure failure = PdfReadFailure::none;
    QString detail;               // the failure in the reader's words; the module's problem when it is missing
    qint64 pageCount = 0;         // the document's pages, once it opened
    QList<qint64> pagesUnread;    // pages of the range whose text could not be read (a cut-off file)
};

// Whether an extracted page holds enough text to judge and keep (30 units, trimmed).
bool _pageHasText(const QString &pageText);
// One page's part of the import after classification, given the page's extracted text
// and kind (pageIndex is 0-based): chunked and scored, nothing for the kinds the filter
// drops. Apart so that its cost can be told from extraction's.
QList<RagChunk> _chunksOfPdfPage(const QString &pageText, qint64 pageIndex, const QString &fileName, PdfPageType kind);

// Extracts the pages, classifies them (classifyPdfPages, with the filter on), chunks and
// scores them; keeps chunks of quality 0.25 and more, in page order. Runs on any thread
// and shares nothing. A failure (no PDF, an encrypted or page-less document) is logged
// and ends the work; a page that cannot be read is noted and the next one read, so a
// cut-off file keeps what it holds. It never throws.
PdfImportResult _extractPdfToChunksIsolate(PdfImportRequest request);

// The same on a worker thread, awaited without blocking the event loop.
QCoro::Task<PdfImportResult> extractPdfToChunks(PdfImportRequest request);

// Which kind of answer a chat question gets: {"mode": "hybrid" | "expert", "label": ...}.
QMap<QString, QString> responseMode(int enabledSources, qsizetype activeChunks);
// The expert persona for a text: the first of nine topic patterns that matches.
QString detectQueryDomain(const QString &text);
// The model's history for a question: the last four stored messages that are neither
// the welcome message, the message with `placeholderId` nor still generating, oldest
// first, as {"role": "user" | "model", "text"}.
Json chatHistory(const QList<NotebookChatMessage> &messages, const QString &placeholderId);
// Positions of the chunks a source contributes to an excerpt without focus: all of
// them up to 15, else 15 spread evenly (floor(n / 15 x j) in reals).
QList<qsizetype> samplePositions(qsizetype chunkCount);
// " (" + the first 12 UTF-16 units of the trimmed focus + "...)", or "" without one.
QString titleSuffix(const std::optional<QString> &focus);
// The dialogue lines of a podcast answer: "Alex:" / "Taylor:" lines (either colon).
QList<PodcastDialogueLine> parsePodcastScript(const QString &text);

// The text of one built-in exam-domain note (index 0 to 5).
QString domainNote(int index);

// A failed model call's text ("❌ ..." or the routing's "⚠️ ...") as the reason the
// studio gives: without its sign.
QString generationFailure(const QString &text);

} // namespace NotebookLM

// The study notebook: the workspace session, its search index, the sources that fill
// it, grounded chat and the studio outputs. One instance, used on the UI thread.
//
// Every change to the session raises sessionRevision() at once (the panels redraw from
// it, also panels made after the change began) and is saved in call order on a worker
// thread, as quit work: a save still queued when the app ends is finished first. The
// last save's failure is published in saveError(); operations that report an outcome
// throw when their change could not be saved (the change stays in memory and goes to
// disk with the next save that succeeds, or with the one more save tried at quit). The search index is rebuilt on a worker;
// searches made for the chat and the studio wait for it.
class NotebookLMService {
public:
    struct Dependencies {
        QString documentsFolder;                     // empty: the platform's documents folder
        std::shared_ptr<RealtimeDatabase> database;  // null: DatabaseService::defaultDatabase()
        HttpClient *http = nullptr;                  // null: HttpClient::shared()
        std::optional<QString> knowledgePackUrl;     // none: the build setting
        // Whether an account is signed in, and an anonymous sign-in; empty: AuthService.
        std::function<bool()> isSignedIn;
        std::function<QCoro::Task<void>()> signInAnonymously;
        // A knowledge pack larger than this is refused.
        qint64 packByteLimit = 64LL * 1024 * 1024;
    };

    // A studio tool's run as the service publishes it: once when it starts (running)
    // and once when it ends, with the artefact made (listed also when the model
    // failed) and why it failed, if it did.
    struct StudioRun {
        bool running = false;
        ArtifactType type = ArtifactType::custom;
        QString title;
        std::optional<StudioArtifact> artifact;
        QString failure;
    };

    // What a file import made of one file.
    enum class FileProblem {
        none,             // imported
        missing,          // no file at the path
        empty,            // a text file without text
        pdfModuleMissing, // this machine cannot read PDFs (detail: why)
        pdfUnreadable,    // a damaged PDF, or one that needs a password
        pdfNoText,        // a PDF without text: pictures of pages
        pdfEmptyRange,    // the page range asked for holds no page
        nothingKept,      // text, but no passage good enough to keep (see pagesLeftOut)
    };
    struct FileOutcome {
        QString name;
        int chunks = 0;
        QList<qint64> pagesLeftOut; // PDF pages the noise filter judged not content
        FileProblem problem = FileProblem::none;
        QString detail;          // the PDF reader's words for its failure
        qint64 pageCount = 0;       // the PDF's pages
        QList<qint64> pagesUnread;  // PDF pages that could not be read; the rest was imported
    };

    struct KnowledgePack {
        QString key;
        QString file;
        QString id;
        QString title;
        QString description;
    };

    // One studio tool: its artefact, model role and prompt parts.
    struct ToolSpec {
        ArtifactType type;
        const char *idPrefix;
        const char *title;
        const char *role;
        const char *opening;
        const char *focusBefore;
        const char *focusAfter;
        QString rules;
    };

    static inline const QString defaultPackTitle = QStringLiteral("☁️ 自訂 GCS 雲端知識庫");
    static constexpr std::chrono::minutes packDeadline{5};
    static constexpr std::chrono::seconds packInactivity{30};

    NotebookLMService();
    explicit NotebookLMService(Dependencies dependencies);

    static NotebookLMService &instance();
    // The process's service if one was made; null before the first instance().
    static std::shared_ptr<NotebookLMService> installed();
    // Tests replace the process's service; null restores a fresh one on next use.
    static void setInstance(std::shared_ptr<NotebookLMService> service);

    static const QList<KnowledgePack> &knowledgePacks();
    // The row of a key; "master" for an unknown one.
    static const KnowledgePack &knowledgePack(const QString &key);
    // The six built-in exam-domain sources, freshly made.
    static QList<NotebookSource> officialDomainSources();

    // The session; before initialize a throw-away empty one.
    NotebookSession session() const;
    bool hasSession() const { return m_session.has_value(); }
    // The session to change in place (then _rebuildSearchIndex and saveSession); null
    // before initialize.
    NotebookSession *mutableSession() { return m_session ? &*m_session : nullptr; }
    // Set when initialize found an unreadable session file: where it was kept aside.
    const QString &brokenSessionFile() const { return m_brokenFile; }
    // That file's path the first time it is asked for, then empty: told once per run.
    QString takeBrokenSessionNotice();

    // The number of changes made to the session so far.
    Watch<quint64> &sessionRevision() { return m_revision; }
    // The last save's failure; empty after a save that succeeded. While it is set, the
    // session in memory holds changes that are not on disk.
    Watch<QString> &saveError();
    // Whether the last save that ended failed. A save still queued or writing may change
    // the answer: see isSaving().
    bool hasUnsavedChanges() const;
    // A save is queued or writing: whether anything is unsaved is not known yet.
    bool isSaving() const;
    // Completes once no save is queued or writing (at once when none is).
    QCoro::Task<void> savesSettled();
    // At quit: waits for the saves in flight, then, when the last one failed, saves once
    // more, as quit work. Its failure; none when it worked or nothing was unsaved. The
    // caller bounds the wait (the quit work's bound).
    QCoro::Task<NotebookSaveFailure> saveAtQuit();

    Watch<bool> &isGeneratingNotifier() { return m_generating; }
    bool isGenerating() const { return m_generating.value().value_or(false); }
    bool isInitialized() const { return m_initialized; }
    int activeSourceCount() const;
    // The chunks of the enabled sources as of the last _rebuildSearchIndex.
    const QList<RagChunk> &activeChunks() const { return m_activeChunks; }

    QCoro::Task<void> initialize();
    // Writes the session as it is now; saves finish in call order. Never fails: a
    // failure is published in saveError().
    QCoro::Task<void> saveSession();
    // Takes the enabled sources' chunks now and indexes them on a worker.
    void _rebuildSearchIndex();
    // Completes once the index covers the last _rebuildSearchIndex.
    QCoro::Task<void> indexReady();
    // On the current index; before indexReady() it indexes here, on the caller's thread.
    QList<RagChunk> searchGroundedChunks(const QString &query, int topK) const;

    // --- sources
    // Whether a source was stored: none without questions or without a session.
    QCoro::Task<bool> importWrongQuestionsSource(QList<Question> questions);
    QCoro::Task<int> loadOfficialCcnaDomainSources();
    // The number of chunks added.
    QCoro::Task<int> importCustomFiles(QList<PickedFile> files, bool autoFilterNoise = true,
                                       std::optional<qint64> endPage = std::nullopt,
                                       std::optional<qint64> startPage = std::nullopt);
    // The same, telling what became of each file. A file that cannot be read, or text
    // that is not UTF-8, ends the import with that error (the files before it stay).
    QCoro::Task<QList<FileOutcome>> importFiles(QList<PickedFile> files, bool autoFilterNoise = true,
                                                std::optional<qint64> endPage = std::nullopt,
                                                std::optional<qint64> startPage = std::nullopt);
    QCoro::Task<int> importCloudRagKnowledgePack(QString packType = QStringLiteral("master"),
                                                 std::optional<QString> customUrl = std::nullopt,
                                                 std::optional<QString> customTitle = std::nullopt);
    // Throws StateError for an id that names no source.
    QCoro::Task<void> toggleSourceEnabled(QString sourceId, bool enabled);
    QCoro::Task<void> removeSource(QString sourceId);
    // A note typed by the user as a source of one chunk (a blank name reads as
    // "自訂重點筆記"); throws StateError without a session.
    QCoro::Task<NotebookSource> addCustomNote(QString name, QString content);
    // Every source on or off at once.
    QCoro::Task<void> setAllSourcesEnabled(bool enabled);

    // --- chat
    QMap<QString, QString> determineResponseMode() const;
    static QString _detectQueryDomain(const QString &text) { return NotebookLM::detectQueryDomain(text); }
    QCoro::Task<NotebookChatMessage> askNotebook(QString question);
    QCoro::Task<void> saveUserNote(QString title, QString content);
    QCoro::Task<void> clearChatMessages();
    QString exportAdminDebugLog() const;

    // --- studio
    QCoro::Task<StudioArtifact> generateStudyGuide(std::optional<QString> focus = std::nullopt);
    QCoro::Task<StudioArtifact> generateFaqAndTraps(std::optional<QString> focus = std::nullopt);
    QCoro::Task<StudioArtifact> generateCliCheatSheet(std::optional<QString> focus = std::nullopt);
    QCoro::Task<StudioArtifact> generatePracticeQuiz(std::optional<QString> focus = std::nullopt);
    QCoro::Task<StudioArtifact> generatePodcastAudioOverview(std::optional<QString> focus = std::nullopt);
    QCoro::Task<StudioArtifact> generateCustomArtifact(QString instructions, QString title);
    QCoro::Task<void> deleteArtifact(QString artifactId);
    // Runs one studio tool (custom: the focus is the instructions) unless one runs
    // already, publishing its start and its end in studioRun(). Never throws.
    QCoro::Task<void> runStudioTool(ArtifactType type, QString title, std::optional<QString> focus);
    Watch<StudioRun> &studioRun() { return m_studio; }
    bool isStudioGenerating() const { return m_studio.value() && m_studio.value()->running; }

    QString _buildAggregatedSourceContext(const QList<NotebookSource> &enabledSources,
                                          const std::optional<QString> &focus) const;
    QCoro::Task<QString> _callAiGenerator(QString prompt, QString role, std::optional<QString> focus);

    // A model call's text and whether the call failed: it threw, gave nothing, or the
    // routing answered with its own failure text. What the text looks like decides nothing.
    struct Generated {
        QString text;
        bool failed = false;
    };
    // A studio output and why it failed (empty for an answer).
    struct StudioOutcome {
        StudioArtifact artifact;
        QString failure;
    };

    struct SaveLane;
    struct IndexLane;

private:
    QCoro::Task<Generated> generate(QString prompt, QString role, std::optional<QString> focus);
    QCoro::Task<StudioOutcome> runTool(const ToolSpec &tool, std::optional<QString> focus);
    QCoro::Task<StudioOutcome> customTool(QString instructions, QString title);
    QCoro::Task<StudioOutcome> callTool(ArtifactType type, QString title, std::optional<QString> focus);
    // Stores the artefact; the outcome names the call's failure, if it failed.
    QCoro::Task<StudioOutcome> keepOutcome(StudioArtifact artifact, Generated generated);
    QCoro::Task<StudioArtifact> artifactOf(QCoro::Task<StudioOutcome> run);
    // Raises the revision and queues a save of the session as it is now; the save's
    // failure, if any.
    QCoro::Task<NotebookSaveFailure> persist();
    // persist(), throwing StateError when the save failed.
    QCoro::Task<void> persistOrThrow();
    void noteChange();
    QCoro::Task<StudioArtifact> storeArtifact(StudioArtifact artifact);
    QList<NotebookSource> enabledSources() const;
    NotebookSession &ensureSession();
    QCoro::Task<QString> signedPackAddress(QString packType);
    QString packBaseUrl() const;

    Dependencies m_deps;
    std::shared_ptr<NotebookSessionStore> m_store;
    // Shared with the saves and index builds still running, which may outlive the service.
    std::shared_ptr<SaveLane> m_saves;
    std::shared_ptr<IndexLane> m_index;
    quint64 m_indexWanted = 0; // the generation the last _rebuildSearchIndex asked for
    std::optional<NotebookSession> m_session;
    QList<RagChunk> m_activeChunks;
    Watch<quint64> m_revision{0};
    Watch<bool> m_generating{false};
    Watch<StudioRun> m_studio;
    bool m_initialized = false;
    Watch<bool> m_ready; // set once the first initialize() has a session
    QString m_brokenFile;
    bool m_brokenTold = false;
};
