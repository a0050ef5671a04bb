#pragma once

#include "core/json.h"
#include "core/serial_queue.h"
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

// One page's part of the import, given the page's extracted text (pageIndex is 0-based):
// classified, chunked and scored. Apart so that its cost can be told from extraction's.
QList<RagChunk> _chunksOfPdfPage(const QString &pageText, qint64 pageIndex, qint64 pageCount,
                                 const QString &fileName, bool autoFilterNoise);

// Extracts, classifies, chunks and scores the pages; keeps chunks of quality 0.25 and
// more, in page order. Runs on any thread and shares nothing. A failure (no PDF, an
// encrypted or page-less document) is logged and ends the work with the chunks kept
// so far; it never throws.
QList<RagChunk> _extractPdfToChunksIsolate(PdfImportRequest request);

// The same on a worker thread, awaited without blocking the event loop.
QCoro::Task<QList<RagChunk>> extractPdfToChunks(PdfImportRequest request);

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

} // namespace NotebookLM

// The study notebook: the workspace session, its search index, the sources that fill
// it, grounded chat and the studio outputs. One instance, used on the UI thread.
// Every change to the session is saved in call order on a worker thread.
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

    Watch<bool> &isGeneratingNotifier() { return m_generating; }
    bool isGenerating() const { return m_generating.value().value_or(false); }
    bool isInitialized() const { return m_initialized; }
    int activeSourceCount() const;
    const QList<RagChunk> &activeChunks() const { return m_index.activeChunks(); }

    QCoro::Task<void> initialize();
    // Writes the session as it is now; saves finish in call order. Never fails.
    QCoro::Task<void> saveSession();
    void _rebuildSearchIndex();
    QList<RagChunk> searchGroundedChunks(const QString &query, int topK) const;

    // --- sources
    QCoro::Task<void> importWrongQuestionsSource(QList<Question> questions);
    QCoro::Task<int> loadOfficialCcnaDomainSources();
    QCoro::Task<int> importCustomFiles(QList<PickedFile> files, bool autoFilterNoise = true,
                                       std::optional<qint64> endPage = std::nullopt,
                                       std::optional<qint64> startPage = std::nullopt);
    QCoro::Task<int> importCloudRagKnowledgePack(QString packType = QStringLiteral("master"),
                                                 std::optional<QString> customUrl = std::nullopt,
                                                 std::optional<QString> customTitle = std::nullopt);
    // Throws StateError for an id that names no source.
    QCoro::Task<void> toggleSourceEnabled(QString sourceId, bool enabled);
    QCoro::Task<void> removeSource(QString sourceId);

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

    QString _buildAggregatedSourceContext(const QList<NotebookSource> &enabledSources,
                                          const std::optional<QString> &focus) const;
    QCoro::Task<QString> _callAiGenerator(QString prompt, QString role, std::optional<QString> focus);

private:
    QCoro::Task<StudioArtifact> runTool(const ToolSpec &tool, std::optional<QString> focus);
    QCoro::Task<StudioArtifact> storeArtifact(StudioArtifact artifact);
    QList<NotebookSource> enabledSources() const;
    NotebookSession &ensureSession();
    QCoro::Task<QString> signedPackAddress(QString packType);
    QString packBaseUrl() const;

    Dependencies m_deps;
    std::shared_ptr<NotebookSessionStore> m_store;
    SerialQueue m_saves;
    std::optional<NotebookSession> m_session;
    NotebookSearchIndex m_index;
    Watch<bool> m_generating{false};
    bool m_initialized = false;
    Watch<bool> m_ready; // set once the first initialize() has a session
    QString m_brokenFile;
};
