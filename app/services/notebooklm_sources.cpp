/*
 * Fills the study notebook and keeps it on disk: session start-up, the built-in, question, file,
 * note and cloud-pack sources, the search index, and saving. The import and edit methods share one
 * path: change m_session in place, call _rebuildSearchIndex, then persist. File reading, decoding,
 * indexing and writing run on workers, while the session itself is touched by the service's own
 * coroutines. SaveLane and IndexLane hold the state that running jobs need, so a job does not
 * depend on the service still existing. Saves are written in call order; index builds may finish
 * in any order, and generation numbers decide which result stands. initialize() has to come first
 * for the methods that do nothing or throw without a session.
 */
#include "services/notebooklm_service.h"
#include "core/whole_file.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/quit_work.h"
#include "core/serial_queue.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "platform/realtime_database/realtime_database.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/log_service.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Milliseconds since the epoch as text, used to make source ids. Two calls within one millisecond
// give the same text, so importFiles adds the file's name.
QString sourcesNow() { return QString::number(QDateTime::currentMSecsSinceEpoch()); }

std::shared_ptr<NotebookLMService> &installedNotebook()
{
    // Returned by reference, so that instance() and setInstance() work on the same slot.
    static std::shared_ptr<NotebookLMService> service;
    return service;
}

// The strings are UTF-8 bytes and must go through QString::fromUtf8. The label becomes the source
// name inside the chunks, and with it part of their ids.
struct DomainRow {
    // Serves twice: as the source's id in the session and as the name of the note's resource file
    // in domainNote. Changing one means renaming the file, and a session saved earlier would then
    // receive the domain a second time.
    const char *id;
    const char *title;
    const char *description;
    const char *label;
    // Copied to the source as it stands; it is not counted from the chunks the splitter makes.
    int chunkCount;
};

// The position in this table is the index domainNote takes, and also the order in which the
// domains are added to a session.
const DomainRow domainRows[] = {
    {"domain_1_network_fundamentals", "Domain 1: 網路基礎概念 (Network Fundamentals)",
     "涵蓋路由器、交換器、次世代防火牆、TCP/UDP、IPv4 子網路劃分 (/24~/30, VLSM)、IPv6 (GUA/ULA/LLA) 與無線架構。",
     "CCNA Domain 1: Network Fundamentals", 8},
    {"domain_2_network_access", "Domain 2: 網路存取與交換 (Network Access)",
     "VLAN 802.1Q Trunking、Native VLAN、生成樹協定 (STP 802.1D / RSTP 802.1w)、EtherChannel (LACP/PAgP) 與無線 LAN "
     "(WPA2/WPA3)。",
     "CCNA Domain 2: Network Access", 8},
    {"domain_3_ip_connectivity", "Domain 3: IP 路由與連線 (IP Connectivity)",
     "路由表架構、Administrative Distance (AD)、靜態路由與浮動路由、OSPFv2 (單區域/多區域、DR/BDR 選舉與狀態機)。",
     "CCNA Domain 3: IP Connectivity", 8},
    {"domain_4_ip_services", "Domain 4: IP 服務與網管 (IP Services)",
     "NAT/PAT (Inside/Outside Local/Global)、DHCP Relay (DORA)、DNS、SNMPv2c/v3、Syslog 等級 0-7、QoS PHB 與 SSH。",
     "CCNA Domain 4: IP Services", 6},
    {"domain_5_security_fundamentals", "Domain 5: 網路安全防護 (Security Fundamentals)",
     "存取控制清單 (ACL Standard 1-99 vs Extended 100-199)、二層安全 (DHCP Snooping, DAI, Port Security)、AAA "
     "(TACACS+/RADIUS) 與 VPN (IPsec)。",
     "CCNA Domain 5: Security Fundamentals", 6},
    {"domain_6_automation_programmability", "Domain 6: 自動化與網路可程式化 (Automation & Programmability)",
     "傳統網管 vs 控制器架構 (Cisco Catalyst Center)、REST API (HTTP Verbs, Status Codes)、JSON/YAML/XML、組態管理工具 "
     "(Ansible, Puppet, Chef)。",
     "CCNA Domain 6: Automation & Programmability", 6},
};

// Strict UTF-8: Qt's plain conversion would replace malformed bytes silently.
QString decodeUtf8Strictly(const QByteArray &bytes, const QString &name)
{
    // Stateless makes a sequence cut off at the end of the bytes an error. Otherwise the decoder
    // would hold it back, waiting for a next call that does not come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // Meaningful only after the line above: the decoder does its work when its result is converted
    // to a QString.
    if (decoder.hasError())
        throw FormatError(QStringLiteral("%1 is not valid UTF-8 text").arg(name));
    return text;
}

// Takes the shared pointer by value, as saveSessionTo does, so the worker owns a share of the
// store while it runs.
NotebookSessionStore::Loaded loadSession(std::shared_ptr<NotebookSessionStore> store) { return store->load(); }

NotebookSaveFailure saveSessionTo(std::shared_ptr<NotebookSessionStore> store, NotebookSession session)
{
    return store->save(session);
}

// Exceptions do not cross the worker's future: a failure comes back as text, with
// whether it was malformed input.
struct WorkerFailure {
    QString message;
    bool format = false;

    // Rethrows the error to sort it by type. Malformed input, whether FormatError or TypeFailure,
    // keeps its own message; anything else is put into words by SilentReport::describe.
    static WorkerFailure of(const std::exception_ptr &error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const FormatError &e) {
            return {e.message(), true};
        } catch (const TypeFailure &e) {
            return {e.message(), true};
        } catch (...) {
        }
        return {SilentReport::describe(error), false};
    }
    // Throws on the awaiting side what of() recorded on the worker. Two types come back:
    // FormatError for malformed input, including a former TypeFailure, and StateError for the
    // rest.
    [[noreturn]] void raise() const
    {
        if (format)
            throw FormatError(message);
        throw StateError(message);
    }
};

// A worker's result. Look at failure first: when decodePack stops at a bad item, the chunks before
// it are still in the list.
struct ChunksRead {
    QList<RagChunk> chunks;
    QByteArray bytes; // a PDF's, for its own worker
    std::optional<WorkerFailure> failure;
};

// A picked file read, and a text file decoded and cut, away from the window's thread.
ChunksRead readPickedFile(QString path, QString name, bool pdf)
{
    // A PDF is returned as raw bytes, since extractPdfToChunks does its cutting. An empty text
    // file yields neither chunks nor a failure, which importFiles then reports as empty.
    ChunksRead read;
    try {
        QByteArray bytes = NotebookFiles::readWhole(path);
        if (pdf) {
            read.bytes = std::move(bytes);
            return read;
        }
        const QString text = decodeUtf8Strictly(bytes, name);
        if (!text.isEmpty())
            read.chunks = NotebookLM::_splitTextIntoChunks(text, name, 1);
    } catch (...) {
        read.failure = WorkerFailure::of(std::current_exception());
    }
    return read;
}

// A knowledge pack's body as chunks: a JSON list of chunk objects.
ChunksRead decodePack(QByteArray body)
{
    // All or nothing: one item that is not an object, or that fromJson refuses, fails the whole
    // pack, so the session does not receive half of one.
    ChunksRead read;
    try {
        const Json json = parseJson(body);
        if (!json.is_array())
            JsonRead::fail(json, "List<dynamic>");
        read.chunks.reserve(qsizetype(json.size()));
        for (const Json &item : json) {
            if (!item.is_object())
                JsonRead::fail(item, "Map<String, dynamic>");
            read.chunks.append(RagChunk::fromJson(item));
        }
    } catch (...) {
        read.failure = WorkerFailure::of(std::current_exception());
    }
    return read;
}

// NotebookSearchIndex builds from a session, so the chunks are wrapped in a throw-away session
// with a single source. The finished index is shared as const, which lets the lane swap in a newer
// one while a search still holds this one.
std::shared_ptr<const NotebookSearchIndex> indexOf(QList<RagChunk> chunks)
{
    NotebookSource all;
    all.chunks = std::move(chunks);
    NotebookSession session;
    session.sources = {std::move(all)};
    auto index = std::make_shared<NotebookSearchIndex>();
    index->rebuild(session);
    return index;
}

QString packSizeText(qint64 bytes)
{
    constexpr qint64 megabyte = 1024 * 1024;
    // Whole megabytes are shown as such, so 67108864 reads "64 MB". Any other size is given in
    // bytes, so 1500000 reads "1500000 bytes", because rounding would misstate the limit.
    if (bytes >= megabyte && bytes % megabyte == 0)
        return QStringLiteral("%1 MB").arg(bytes / megabyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The correct answer as the compiled text shows it.
QString answerText(const Json &answer)
{
    // A JSON string yields its own characters; other kinds are worded by textOf. signedPackAddress
    // also reads the stored address through this function.
    if (answer.is_string())
        return toQString(answer.get<std::string>());
    return textOf(answer);
}

} // namespace

// What a save needs to finish by itself. The service and each running save hold it by shared
// pointer.
struct NotebookLMService::SaveLane {
    std::shared_ptr<NotebookSessionStore> store;
    SerialQueue queue;
    // Starts with an empty text, meaning that nothing has failed yet.
    Watch<QString> failure{QString()};
    // Saves queued or writing; set again as each one ends, after its failure is published.
    Watch<int> pending{0};

    int inFlight() const { return pending.value().value_or(0); }
};

// The index in use and the number of the rebuild it came from. Both that number and m_indexWanted
// start at 0, so before the first rebuild the empty index counts as current and searches do not
// wait.
struct NotebookLMService::IndexLane {
    std::shared_ptr<const NotebookSearchIndex> index = std::make_shared<NotebookSearchIndex>();
    quint64 generation = 0; // that of the index above
    Watch<quint64> built;
};

namespace {

// Writes one snapshot once the earlier saves are done. Its parameters are by value because the
// coroutine runs on after persist() has spawned it, perhaps after the service is gone.
QCoro::Task<> writeSessionInTurn(std::shared_ptr<NotebookLMService::SaveLane> lane, NotebookSession snapshot,
                                 std::shared_ptr<Watch<NotebookSaveFailure>> outcome)
{
    // The turn is held until the coroutine ends, so the next save starts after this one's results
    // are published. Without it an older snapshot could overwrite a newer one.
    const auto turn = co_await lane->queue.enter();
    // Runs on the WholeFile threads instead of the global pool that file reading, PDF extraction
    // and index builds share, so long work there does not hold up a save.
    QFuture<NotebookSaveFailure> writing = QtConcurrent::run(WholeFile::threads(), &saveSessionTo, lane->store, std::move(snapshot));
    const NotebookSaveFailure failure = co_await writing;
    // The order matters: savesSettled() wakes on pending, and saveAtQuit() then reads failure at
    // once. Were pending lowered first, it could decide on the result of the save before.
    lane->failure.set(failure.text());
    outcome->set(failure);
    lane->pending.set(lane->inFlight() - 1);
}

// Indexes the chunks on a worker and installs the result if it is still the newest. If rebuild 5
// ends before rebuild 4, the lane is at 5 and the result of 4 is dropped.
QCoro::Task<> buildIndex(std::shared_ptr<NotebookLMService::IndexLane> lane, quint64 generation, QList<RagChunk> chunks)
{
    QFuture<std::shared_ptr<const NotebookSearchIndex>> building = QtConcurrent::run(&indexOf, std::move(chunks));
    std::shared_ptr<const NotebookSearchIndex> index = co_await building;
    // A later rebuild may have finished first: the newest wins.
    if (generation <= lane->generation)
        co_return;
    // Index and generation are both in place before built is raised, because indexReady() checks
    // the generation as soon as it wakes and its caller then searches this index.
    lane->index = std::move(index);
    lane->generation = generation;
    lane->built.set(generation);
}

} // namespace

NotebookLMService::NotebookLMService() : NotebookLMService(Dependencies{}) {}

// The store is made from m_deps, so m_deps must stay declared before m_store in the class: members
// are initialised in declaration order, whatever the order written here.
NotebookLMService::NotebookLMService(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_store(std::make_shared<NotebookSessionStore>(m_deps.documentsFolder)),
      m_saves(std::make_shared<SaveLane>()), m_index(std::make_shared<IndexLane>())
{
    // One store serves both the first load and all later saves.
    m_saves->store = m_store;
}

Watch<QString> &NotebookLMService::saveError() { return m_saves->failure; }

bool NotebookLMService::hasUnsavedChanges() const { return !m_saves->failure.value().value_or(QString()).isEmpty(); }

bool NotebookLMService::isSaving() const { return m_saves->inFlight() > 0; }

QCoro::Task<void> NotebookLMService::savesSettled()
{
    // The lane, not the service, is what the saves still running keep alive.
    const std::shared_ptr<SaveLane> lane = m_saves;
    // Checked again after each change, since pending also changes when a save is added. With two
    // in flight, the first to end leaves 1 and the wait goes on.
    while (lane->inFlight() > 0) {
        QCoro::Task<int> ended = lane->pending.next();
        co_await ended;
    }
}

QCoro::Task<NotebookSaveFailure> NotebookLMService::saveAtQuit()
{
    // A save queued or writing now decides whether anything is unsaved: it may fail.
    QCoro::Task<void> settling = savesSettled();
    co_await settling;
    if (!hasUnsavedChanges())
        co_return NotebookSaveFailure();
    LogService::log(QStringLiteral("💾 [NotebookLMService] Saving the changes whose save failed, before quitting..."));
    QCoro::Task<NotebookSaveFailure> saving = persist();
    // One more attempt and no loop: if this save fails too, its failure goes back to the caller
    // and the app can still end.
    co_return co_await saving;
}

QString NotebookLMService::takeBrokenSessionNotice()
{
    // The order of the two tests counts. While there is no broken file the exchange is not
    // reached, so asking before initialize() has finished does not use up the one notice.
    if (m_brokenFile.isEmpty() || std::exchange(m_brokenTold, true))
        return {};
    return m_brokenFile;
}

// Counts up instead of setting a flag, so two changes in a row give two different values.
void NotebookLMService::noteChange() { m_revision.set(m_revision.value().value_or(0) + 1); }

NotebookLMService &NotebookLMService::instance()
{
    // A reference to the slot itself, so the service made here is the one installed() and later
    // calls see.
    auto &service = installedNotebook();
    if (!service)
        service = std::make_shared<NotebookLMService>();
    return *service;
}

std::shared_ptr<NotebookLMService> NotebookLMService::installed() { return installedNotebook(); }

void NotebookLMService::setInstance(std::shared_ptr<NotebookLMService> service)
{
    installedNotebook() = std::move(service);
}

const QList<NotebookLMService::KnowledgePack> &NotebookLMService::knowledgePacks()
{
    // The first row is the fallback of knowledgePack(). The ids must stay stable: a pack imported
    // again finds and replaces its older source by id.
    static const QList<KnowledgePack> packs = {
        {QStringLiteral("master"), QStringLiteral("ccna_master_knowledge_pack.json"),
         QStringLiteral("cloud_ccna_master_knowledge_pack"),
         QStringLiteral("☁️ CCNA 200-301 官方精華全書知識庫 (Vol 1 + Vol 2 + v1.1)"),
         QStringLiteral("由系統自官方教材全書與 v1.1 考綱增修考點中萃取的零雜訊、高品質核心知識切片。")},
        {QStringLiteral("vol1"), QStringLiteral("ccna_vol1_core_knowledge.json"),
         QStringLiteral("cloud_ccna_vol1_core_knowledge"),
         QStringLiteral("☁️ CCNA 200-301 Vol 1 官方精華 (網路基礎/VLAN/IPv4/IPv6/OSPF)"),
         QStringLiteral("官方指南 Vol 1 精選核心教材切片。")},
        {QStringLiteral("vol2"), QStringLiteral("ccna_vol2_core_knowledge.json"),
         QStringLiteral("cloud_ccna_vol2_core_knowledge"),
         QStringLiteral("☁️ CCNA 200-301 Vol 2 官方精華 (無線/ACL/安全/IP服務/自動化)"),
         QStringLiteral("官方指南 Vol 2 精選核心教材切片。")},
        {QStringLiteral("v1_1"), QStringLiteral("ccna_v1_1_updates_knowledge.json"),
         QStringLiteral("cloud_ccna_v1_1_updates_knowledge"),
         QStringLiteral("☁️ CCNA 200-301 v1.1 最新考點 (GenAI/雲端網管/Catalyst Center)"),
         QStringLiteral("最新 v1.1 Blueprint 考綱增修考點。")},
    };
    return packs;
}

const NotebookLMService::KnowledgePack &NotebookLMService::knowledgePack(const QString &key)
{
    for (const KnowledgePack &pack : knowledgePacks()) {
        if (pack.key == key)
            return pack;
    }
    return knowledgePacks().first();
}

// Reads the note from the resources compiled into the app. The index must be 0 to 5, as it is used
// on domainRows unchecked. A note that cannot be opened throws StateError, and the message counts
// from 1.
QString NotebookLM::domainNote(int index)
{
    QFile file(QStringLiteral(":/assets/notebook/%1.txt").arg(QString::fromUtf8(domainRows[index].id)));
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Missing built-in note %1").arg(index + 1));
    return QString::fromUtf8(file.readAll());
}

// Reads and cuts the notes on each call. One missing note throws out of domainNote and no list is
// returned.
QList<NotebookSource> NotebookLMService::officialDomainSources()
{
    QList<NotebookSource> sources;
    for (int i = 0; i < int(std::size(domainRows)); ++i) {
        const DomainRow &row = domainRows[i];
        NotebookSource source;
        source.id = QString::fromUtf8(row.id);
        source.title = QString::fromUtf8(row.title);
        source.type = SourceType::officialDomain;
        source.description = QString::fromUtf8(row.description);
        source.chunks = NotebookLM::_splitTextIntoChunks(NotebookLM::domainNote(i), QString::fromUtf8(row.label), 1);
        source.chunkCount = row.chunkCount;
        sources.append(source);
    }
    return sources;
}

NotebookSession NotebookLMService::session() const
{
    if (m_session)
        return *m_session;
    NotebookSession empty;
    empty.id = QStringLiteral("default_notebooklm_workspace");
    empty.title = QStringLiteral("NotebookLM 學習工作區");
    return empty;
}

// For imports that may run without a loaded session: the built-in domains and the cloud packs.
// Other methods return early or throw instead of creating one.
NotebookSession &NotebookLMService::ensureSession()
{
    if (!m_session)
        m_session = NotebookSession::defaultSession();
    return *m_session;
}

int NotebookLMService::activeSourceCount() const
{
    if (!m_session)
        return 0;
    return int(std::count_if(m_session->sources.cbegin(), m_session->sources.cend(),
                             [](const NotebookSource &s) { return s.isEnabled; }));
}

QList<NotebookSource> NotebookLMService::enabledSources() const
{
    QList<NotebookSource> enabled;
    if (m_session) {
        for (const NotebookSource &source : m_session->sources) {
            if (source.isEnabled)
                enabled.append(source);
        }
    }
    return enabled;
}

// Collects the enabled sources' chunks at once, so activeChunks() is right on return, and leaves
// the indexing to a worker. It must follow each change to the sources or their enabled flags, or
// searches go on using the old set.
void NotebookLMService::_rebuildSearchIndex()
{
    m_activeChunks.clear();
    if (m_session) {
        for (const NotebookSource &source : std::as_const(m_session->sources)) {
            if (source.isEnabled)
                m_activeChunks.append(source.chunks);
        }
    }
    // Each call gets a higher number than the one before. The lane counts as up to date when its
    // generation has reached this one.
    const quint64 generation = ++m_indexWanted;
    if (m_activeChunks.isEmpty()) {
        // Nothing to index: no worker needed.
        m_index->index = std::make_shared<NotebookSearchIndex>();
        // Setting the generation here also defeats a build still running for an earlier call: it
        // finds a lower number of its own and discards its result, so removed sources do not come
        // back.
        m_index->generation = generation;
        m_index->built.set(generation);
        return;
    }
    spawn(buildIndex(m_index, generation, m_activeChunks), QStringLiteral("NotebookLMService index"));
}

QCoro::Task<void> NotebookLMService::indexReady()
{
    const std::shared_ptr<IndexLane> lane = m_index;
    // m_indexWanted is read anew on each turn, so a rebuild asked for during the wait prolongs it
    // until that one is in too.
    while (lane->generation < m_indexWanted) {
        auto next = lane->built.next();
        co_await next;
    }
}

QList<RagChunk> NotebookLMService::searchGroundedChunks(const QString &query, int topK) const
{
    // The lane is behind the session, so a temporary index is built from the current chunks for
    // this one search. It is not stored, and a second early search pays the cost again; awaiting
    // indexReady() first avoids that.
    if (m_index->generation < m_indexWanted)
        return indexOf(m_activeChunks)->search(query, topK);
    return m_index->index->search(query, topK);
}

QCoro::Task<void> NotebookLMService::initialize()
{
    if (m_initialized) {
        // A call during the first one's read waits for its session.
        if (!m_ready.value()) {
            auto ready = m_ready.next();
            co_await ready;
        }
        co_return;
    }
    // Marked at once: a second call while the file is read must not read it again.
    m_initialized = true;
    try {
        LogService::log(QStringLiteral("🧠 [NotebookLMService] Initializing NotebookLM session..."));
        QFuture<NotebookSessionStore::Loaded> reading = QtConcurrent::run(&loadSession, m_store);
        const NotebookSessionStore::Loaded loaded = co_await reading;
        // Stored before the session is chosen, so takeBrokenSessionNotice() can tell where the
        // unreadable file went even though a default session replaces it.
        m_brokenFile = loaded.keptAside;
        m_session = loaded.session ? *loaded.session : NotebookSession::defaultSession();
        _rebuildSearchIndex();
        LogService::log(QStringLiteral("✅ [NotebookLMService] Initialized with %1 sources and %2 active chunks.")
                            .arg(m_session->sources.size())
                            .arg(m_activeChunks.size()));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [NotebookLMService] Initialization failed: ") +
                        SilentReport::describe(std::current_exception()));
        // A failed load still leaves a usable notebook: the default session, indexed like a loaded
        // one. The error goes to the log and not to the caller.
        m_session = NotebookSession::defaultSession();
        _rebuildSearchIndex();
    }
    // Session and index are set by now on both paths, so panels redrawn by the revision, and
    // callers released by m_ready, find them in place.
    noteChange();
    m_ready.set(true);
}

QCoro::Task<void> NotebookLMService::saveSession()
{
    QCoro::Task<NotebookSaveFailure> saving = persist();
    // The result is dropped on purpose: the save has already published its failure in saveError().
    co_await saving;
}

QCoro::Task<NotebookSaveFailure> NotebookLMService::persist()
{
    // Without a session there is nothing to write, and that counts as success. The revision is not
    // raised either.
    if (!m_session)
        co_return NotebookSaveFailure();
    noteChange();
    // Taken now (cheap: the lists are shared), written when the earlier saves are done;
    // run as quit work, so that the app's end waits for it.
    auto outcome = std::make_shared<Watch<NotebookSaveFailure>>();
    // Raised before the save is spawned, so isSaving() is true from the moment of the change, also
    // while the save waits its turn.
    m_saves->pending.set(m_saves->inFlight() + 1);
    QuitWork::spawn(writeSessionInTurn(m_saves, *m_session, outcome), QStringLiteral("NotebookLMService save"));
    // The spawned save may have set its outcome already. It is looked at first, because next()
    // waits for a value still to come.
    if (outcome->value())
        co_return *outcome->value();
    auto done = outcome->next();
    co_return co_await done;
}

// For operations that report their result to the user. The session was changed before this call,
// and a failure does not undo that change.
QCoro::Task<void> NotebookLMService::persistOrThrow()
{
    QCoro::Task<NotebookSaveFailure> saving = persist();
    const NotebookSaveFailure failure = co_await saving;
    if (failure.failed())
        throw StateError(QStringLiteral("The notebook could not be saved: ") + failure.text());
}

QCoro::Task<bool> NotebookLMService::importWrongQuestionsSource(QList<Question> questions)
{
    // Nothing to import leaves an earlier wrong-question source untouched instead of replacing it
    // with an empty one.
    if (questions.isEmpty() || !m_session)
        co_return false;
    // The questions are joined into one text and cut like any other source, so a chunk can hold
    // the end of one question and the start of the next. Options and explanation are left out when
    // absent.
    QString text;
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const Question &q = questions.at(i);
        text += QStringLiteral("--- [錯題第 %1 題]: 題目 #%2 (Domain: %3) ---\n").arg(i + 1).arg(q.id).arg(q.topic);
        text += QStringLiteral("【題目描述】: ") + q.title + QLatin1Char('\n');
        text += QStringLiteral("【正確答案】: ") + answerText(q.correctAnswer) + QLatin1Char('\n');
        if (q.options && !q.options->isEmpty())
            text += QStringLiteral("【考題選項】: ") + q.options->join(QStringLiteral(" | ")) + QLatin1Char('\n');
        if (!q.explanation.isEmpty())
            text += QStringLiteral("【官方詳解與觀念避坑指引】: ") + q.explanation + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    NotebookSource source;
    source.id = QStringLiteral("source_wrong_questions_") + sourcesNow();
    source.title = QStringLiteral("📝 個人歷屆錯題精選 (%1 題)").arg(questions.size());
    source.type = SourceType::wrongQuestions;
    source.description = QStringLiteral("從使用者於 App 內模擬考與練習中答錯的題目提煉出的專屬知識點與避坑解析。");
    source.chunks =
        NotebookLM::_splitTextIntoChunks(text, QStringLiteral("個人歷屆錯題精選 (Personal Wrong Questions)"), 1);
    source.chunkCount = source.chunks.size();
    // Replaced by type, not by id: the id holds the time of import and differs on each run, so a
    // comparison by id would pile up old copies.
    m_session->sources.removeIf([](const NotebookSource &s) { return s.type == SourceType::wrongQuestions; });
    m_session->sources.prepend(source);
    _rebuildSearchIndex();
    LogService::log(QStringLiteral("📚 [NotebookLMService] Imported wrong questions source with %1 chunks.")
                        .arg(source.chunks.size()));
    co_await persistOrThrow();
    co_return true;
}

QCoro::Task<int> NotebookLMService::loadOfficialCcnaDomainSources()
{
    // Built before the session is touched: if a note is missing, this throws and the session stays
    // as it was.
    const QList<NotebookSource> built = officialDomainSources();
    NotebookSession &session = ensureSession();
    int added = 0;
    for (const NotebookSource &source : built) {
        // A source already there is left alone, with its enabled flag. Loading on a session that
        // holds four of the six adds two and returns 2; loading once more returns 0.
        const bool present = std::any_of(session.sources.cbegin(), session.sources.cend(),
                                         [&source](const NotebookSource &s) { return s.id == source.id; });
        if (!present) {
            session.sources.append(source);
            ++added;
        }
    }
    _rebuildSearchIndex();
    LogService::log(QStringLiteral("📚 [NotebookLMService] Loaded %1 official CCNA domain sources.").arg(added));
    co_await persistOrThrow();
    co_return added;
}

QCoro::Task<int> NotebookLMService::importCustomFiles(QList<PickedFile> files, bool autoFilterNoise,
                                                     std::optional<qint64> endPage, std::optional<qint64> startPage)
{
    // The end page comes before the start page here and in importFiles. Both have the same type,
    // so swapping them would compile and read the wrong range.
    QCoro::Task<QList<FileOutcome>> importing = importFiles(std::move(files), autoFilterNoise, endPage, startPage);
    const QList<FileOutcome> outcomes = co_await importing;
    int total = 0;
    // A file with a problem has 0 chunks, so the sum counts what was really added.
    for (const FileOutcome &outcome : outcomes)
        total += outcome.chunks;
    co_return total;
}

// Handles the files one after another and notes an outcome for each. A missing file or a PDF
// without usable text is an outcome and the loop goes on; a read or decoding error ends the loop,
// and is thrown after the earlier files have been saved.
QCoro::Task<QList<NotebookLMService::FileOutcome>> NotebookLMService::importFiles(QList<PickedFile> files,
                                                                                bool autoFilterNoise,
                                                                                std::optional<qint64> endPage,
                                                                                std::optional<qint64> startPage)
{
    QList<FileOutcome> outcomes;
    int total = 0;
    std::exception_ptr failure;
    try {
        for (const PickedFile &file : files) {
            const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
            // Taken after the last dot and in lower case, so "Week.1.PDF" is read as a PDF. Other
            // extensions are treated as UTF-8 text.
            const QString extension = (dot < 0 ? file.name : file.name.mid(dot + 1)).toLower();
            const bool pdf = extension == u"pdf";
            FileOutcome outcome;
            outcome.name = file.name;
            QList<RagChunk> chunks;
            if (!QFileInfo::exists(file.path)) {
                outcome.problem = FileProblem::missing;
            } else {
                QFuture<ChunksRead> reading = QtConcurrent::run(&readPickedFile, file.path, file.name, pdf);
                ChunksRead read = co_await reading;
                // Raised inside the try block, so it reaches the catch below and not the caller
                // directly.
                if (read.failure)
                    read.failure->raise();
                chunks = std::move(read.chunks);
                // True also for a file of blanks, since the splitter trims the text before cutting
                // it.
                if (!pdf && chunks.isEmpty())
                    outcome.problem = FileProblem::empty;
                if (pdf) {
                    NotebookLM::PdfImportRequest request{std::move(read.bytes), file.name, startPage, endPage,
                                                         autoFilterNoise};
                    QCoro::Task<NotebookLM::PdfImportResult> extracting =
                        NotebookLM::extractPdfToChunks(std::move(request));
                    NotebookLM::PdfImportResult extracted = co_await extracting;
                    chunks = std::move(extracted.chunks);
                    outcome.pagesLeftOut = extracted.pagesLeftOut;
                    outcome.detail = extracted.detail;
                    outcome.pageCount = extracted.pageCount;
                    // Filled even when chunks were kept, so a partly readable PDF can be imported
                    // and still name the pages it lost.
                    outcome.pagesUnread = extracted.pagesUnread;
                    switch (extracted.failure) {
                    case NotebookLM::PdfReadFailure::moduleMissing:
                        outcome.problem = FileProblem::pdfModuleMissing;
                        break;
                    case NotebookLM::PdfReadFailure::unreadable:
                        outcome.problem = FileProblem::pdfUnreadable;
                        break;
                    case NotebookLM::PdfReadFailure::noText:
                        outcome.problem = FileProblem::pdfNoText;
                        break;
                    case NotebookLM::PdfReadFailure::emptyRange:
                        outcome.problem = FileProblem::pdfEmptyRange;
                        break;
                    case NotebookLM::PdfReadFailure::none:
                        break;
                    }
                }
            }
            // Without a session nothing can be stored, whatever was read. A problem found earlier
            // is kept, as it says more than nothingKept, which covers text whose chunks were all
            // dropped.
            if (chunks.isEmpty() || !m_session) {
                if (outcome.problem == FileProblem::none)
                    outcome.problem = FileProblem::nothingKept;
                outcomes.append(outcome);
                continue;
            }
            NotebookSource source;
            // The name keeps apart files imported within the same millisecond; blanks become "_"
            // as in chunk ids.
            source.id = QStringLiteral("custom_") + sourcesNow() + QLatin1Char('_') +
                        QString(file.name).replace(QLatin1Char(' '), QLatin1Char('_'));
            source.title = file.name;
            source.type = file.name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? SourceType::pdf
                                                                                        : SourceType::markdown;
            source.description =
                QStringLiteral("使用者匯入的自訂學習檔案 (%1)，包含 %2 個知識切片。")
                                     .arg(file.name, QString::number(chunks.size()));
            source.chunks = chunks;
            source.chunkCount = chunks.size();
            m_session->sources.append(source);
            outcome.chunks = int(chunks.size());
            total += outcome.chunks;
            outcomes.append(outcome);
        }
    } catch (...) {
        // Kept for later, because C++ allows no co_await inside a catch block and the save below
        // needs one.
        failure = std::current_exception();
    }
    // Sources appended before a failing file are indexed and kept all the same.
    if (total > 0) {
        // One rebuild and one save cover all files of the import.
        _rebuildSearchIndex();
        QCoro::Task<NotebookSaveFailure> saving = persist();
        const NotebookSaveFailure unsaved = co_await saving;
        // When a file failed as well, that error is the one thrown; the save's failure can still
        // be read in saveError().
        if (!failure && unsaved.failed())
            throw StateError(QStringLiteral("The notebook could not be saved: ") + unsaved.text());
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return outcomes;
}

QString NotebookLMService::packBaseUrl() const
{
    // An address given in the dependencies wins even when empty. Empty means not configured, and
    // importCloudRagKnowledgePack then throws if it needs the base.
    return m_deps.knowledgePackUrl.value_or(QString::fromUtf8(BuildSettings::knowledgePackUrl));
}

// Looks up the pack's address in the realtime database, signing in anonymously first if nobody is
// signed in. It does not pass its failures on: an empty result means no address, and the caller
// then falls back to the base URL.
QCoro::Task<QString> NotebookLMService::signedPackAddress(QString packType)
{
    QString address;
    try {
        // A function supplied in the dependencies replaces AuthService, for this question and for
        // the sign-in below.
        const bool signedIn = m_deps.isSignedIn ? m_deps.isSignedIn()
                                                : (AuthService::instance() && AuthService::instance()->currentUser());
        if (!signedIn) {
            LogService::log(QStringLiteral(
                "🔐 [NotebookLMService] User not signed in. Authenticating anonymously for secure GCS access..."));
            if (m_deps.signInAnonymously) {
                co_await m_deps.signInAnonymously();
            } else {
                AuthService *auth = AuthService::instance();
                if (!auth)
                    throw StateError(QStringLiteral("No account service"));
                co_await auth->signInAnonymously();
            }
        }
        const std::shared_ptr<RealtimeDatabase> database =
            m_deps.database ? m_deps.database : DatabaseService::defaultDatabase();
        if (!database)
            throw StateError(QStringLiteral("No realtime database"));
        const QString path = QStringLiteral("secure_rag_config/packs/") + packType + QStringLiteral("/url");
        QCoro::Task<Json> reading = database->get(path);
        const Json value = co_await reading;
        // No entry for the pack is not an error: the address stays empty.
        if (!value.is_null()) {
            address = answerText(value);
            LogService::log(QStringLiteral("🔑 [NotebookLMService] Successfully retrieved secure Signed URL from RTDB."));
        }
    } catch (...) {
        // The error text may quote the address, and a signed address grants access by itself, so
        // it is redacted before it is logged.
        LogService::log(QStringLiteral("⚠️ [NotebookLMService] Failed to retrieve secure Signed URL from RTDB: ") +
                        redactSecrets(SilentReport::describe(std::current_exception())));
        address.clear();
    }
    co_return address;
}

QCoro::Task<int> NotebookLMService::importCloudRagKnowledgePack(QString packType, std::optional<QString> customUrl,
                                                               std::optional<QString> customTitle)
{
    QString address;
    NotebookSource source;
    source.type = SourceType::officialDomain;
    // A blank custom address counts as none, and the named pack is fetched instead.
    const QString custom = customUrl.value_or(QString()).trimmed();
    if (!custom.isEmpty()) {
        address = custom;
        source.id = QStringLiteral("custom_gcs_") + sourcesNow();
        const QString title = customTitle.value_or(QString()).trimmed();
        source.title = title.isEmpty() ? defaultPackTitle : title;
        source.description = QStringLiteral("由自訂 Google Cloud Storage 儲存桶匯入之 RAG 知識庫。");
    } else {
        const KnowledgePack &pack = knowledgePack(packType);
        // A fixed id, unlike the timed one of a custom address. It decides below whether an import
        // replaces a source or adds one.
        source.id = pack.id;
        source.title = pack.title;
        source.description = pack.description;
        QCoro::Task<QString> lookup = signedPackAddress(packType);
        address = co_await lookup;
        if (address.isEmpty()) {
            const QString base = packBaseUrl();
            if (base.isEmpty())
                throw NotConfiguredError(QStringLiteral("knowledge-pack store not configured"));
            // The slash is added here, so the base is expected without one at its end.
            address = base + QLatin1Char('/') + pack.file;
        }
    }
    // The checks below apply to an address from any origin: typed in, read from the database or
    // built from the base.
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    // Packs come from object storage; a file or custom scheme would read this machine.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw FormatError(QStringLiteral("Unsupported pack address"));

    // Query, fragment and user part are removed for the log, as a signed URL carries its signature
    // in the query.
    LogService::log(QStringLiteral("🌐 [NotebookLMService] Downloading curated RAG pack from GCS: ") +
                    url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString());
    HttpClient &http = m_deps.http ? *m_deps.http : HttpClient::shared();
    HttpRequest request = HttpRequest::get(url);
    request.withDeadline(packDeadline).withInactivity(packInactivity);
    // Read as it arrives, so that a pack past the limit is stopped, not held whole.
    const qint64 limit = m_deps.packByteLimit;
    const std::unique_ptr<HttpStream> stream = http.openStream(std::move(request));
    QByteArray body;
    bool tooLarge = false;
    HttpStream *reading = stream.get();
    // Cancelled from the event loop: the stream must not end inside its own report.
    const auto refuse = [reading, &body, &tooLarge] {
        // Several blocks may arrive before the queued cancel runs. The exchange lets the first
        // refusal act and makes later ones return.
        if (std::exchange(tooLarge, true))
            return;
        body.clear();
        QMetaObject::invokeMethod(reading, &HttpStream::cancel, Qt::QueuedConnection);
    };
    // Refuses an oversized pack before its body arrives. If the length is absent or not a number,
    // known stays false and the count of received bytes decides.
    QObject::connect(reading, &HttpStream::headersReceived, reading, [reading, limit, refuse](int) {
        bool known = false;
        const qint64 announced = reading->headers().value("content-length").toLongLong(&known);
        if (known && announced > limit)
            refuse();
    });
    QObject::connect(reading, &HttpStream::received, reading, [limit, &body, &tooLarge, refuse](const QByteArray &bytes) {
        if (tooLarge)
            return;
        // Compared before appending, so the body does not grow past the limit. A pack of exactly
        // the limit passes; one byte more is refused.
        if (body.size() + bytes.size() > limit)
            refuse();
        else
            body += bytes;
    });
    QCoro::Task<void> waiting = reading->wait();
    co_await waiting;
    // Tested before the status, so that a download stopped for its size is reported as too large
    // and not as a failed request.
    if (tooLarge) {
        throw FormatError(QStringLiteral("The knowledge pack is larger than %1 and was not imported")
                              .arg(packSizeText(limit)));
    }
    const int status = reading->status();
    if (status != 200)
        throw NetworkError(QStringLiteral("Failed to download RAG pack from GCS (HTTP %1)").arg(status), status);
    // The master pack takes a fifth of a second to decode: a worker does it.
    QFuture<ChunksRead> decoding = QtConcurrent::run(&decodePack, std::move(body));
    ChunksRead decoded = co_await decoding;
    if (decoded.failure)
        decoded.failure->raise();
    const QList<RagChunk> chunks = std::move(decoded.chunks);
    // An empty pack returns before the session is touched, so a source imported earlier under the
    // same id stays.
    if (chunks.isEmpty())
        co_return 0;

    source.description += QStringLiteral(" (包含 %1 個高質量知識切片)").arg(chunks.size());
    source.chunks = chunks;
    source.chunkCount = chunks.size();
    // Fetched after the last wait of the download, so the reference is not held while other work
    // could replace the session.
    NotebookSession &session = ensureSession();
    // A listed pack replaces its earlier import, while a custom address, with its new id, is added
    // beside older ones. The new source does not take over the old one's enabled flag.
    session.sources.removeIf([&source](const NotebookSource &s) { return s.id == source.id; });
    session.sources.prepend(source);
    _rebuildSearchIndex();
    LogService::log(QStringLiteral("✅ [NotebookLMService] Successfully imported %1 chunks from Cloud RAG pack.")
                        .arg(chunks.size()));
    co_await persistOrThrow();
    co_return int(chunks.size());
}

QCoro::Task<void> NotebookLMService::toggleSourceEnabled(QString sourceId, bool enabled)
{
    if (!m_session)
        co_return;
    auto found = std::find_if(m_session->sources.begin(), m_session->sources.end(),
                              [&sourceId](const NotebookSource &s) { return s.id == sourceId; });
    // An unknown id throws before anything changes, so neither a rebuild nor a save is started.
    if (found == m_session->sources.end())
        throw StateError(QStringLiteral("No source with id %1").arg(sourceId));
    found->isEnabled = enabled;
    _rebuildSearchIndex();
    co_await persistOrThrow();
}

QCoro::Task<void> NotebookLMService::removeSource(QString sourceId)
{
    // An id that matches nothing is no error here, unlike in toggleSourceEnabled: the rebuild and
    // the save run all the same.
    if (m_session)
        m_session->sources.removeIf([&sourceId](const NotebookSource &s) { return s.id == sourceId; });
    _rebuildSearchIndex();
    co_await persistOrThrow();
}

QCoro::Task<NotebookSource> NotebookLMService::addCustomNote(QString name, QString content)
{
    if (!m_session)
        throw StateError(QStringLiteral("The notebook is not loaded yet"));
    const QString label = name.trimmed().isEmpty() ? QStringLiteral("自訂重點筆記") : name.trimmed();
    // Built by hand and not by the splitter: the note stays one chunk whatever its length, which
    // is why chunkCount is fixed at 1.
    RagChunk chunk;
    chunk.id = QStringLiteral("custom_%1_c0").arg(QDateTime::currentMSecsSinceEpoch());
    chunk.document = content.trimmed();
    chunk.source = label;
    NotebookSource source;
    source.id = QStringLiteral("custom_text_%1").arg(QDateTime::currentMSecsSinceEpoch());
    source.title = label;
    source.type = SourceType::customText;
    source.description = QStringLiteral("使用者手動輸入的研讀筆記與考點重點。");
    source.chunkCount = 1;
    source.chunks = {chunk};
    m_session->sources.append(source);
    _rebuildSearchIndex();
    // If the save fails this throws and the caller gets no source back, yet the note is already in
    // the session and the index.
    co_await persistOrThrow();
    co_return source;
}

QCoro::Task<void> NotebookLMService::setAllSourcesEnabled(bool enabled)
{
    if (!m_session)
        co_return;
    // Sets all flags first, so one rebuild and one save do for the whole list instead of one pair
    // for each source.
    for (NotebookSource &source : m_session->sources)
        source.isEnabled = enabled;
    _rebuildSearchIndex();
    co_await persistOrThrow();
}
