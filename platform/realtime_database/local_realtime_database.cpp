#include "platform/realtime_database/local_realtime_database.h"

#include "core/async.h"
#include "core/console.h"
#include "core/quit_work.h"
#include "core/silent_report.h"
#include "core/whole_file.h"

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {
const QString tag = QStringLiteral("[RealtimeDatabase] ");
}

struct LocalRealtimeDatabase::Listener : WatchDetail::Node {
    RealtimeSegments path;
    RealtimeQuery query;
    ValueCallback onValue;
    Json last;
};

LocalRealtimeDatabase::LocalRealtimeDatabase() : LocalRealtimeDatabase(Options{}) {}

LocalRealtimeDatabase::LocalRealtimeDatabase(Options options, QObject *parent)
    : RealtimeDatabase(parent), m_options(std::move(options)), m_clock(Clock::orSystem(m_options.clock)),
      m_pushIds(m_options.clock, m_options.random),
      m_saveTimer(TimerFactory::orSystem(m_options.timers).create(this))
{
    m_saveTimer->setSingleShot(true);
    // The write runs on the writers' thread; its failure is told by the console.
    connect(m_saveTimer, &Timer::timeout, this, [this] { startWrite(); });
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { startWrite(); });
    open(m_options);
}

LocalRealtimeDatabase::~LocalRealtimeDatabase()
{
    // No await here: what is pending is written in turn after the writes in flight,
    // and waited for within the app's quit bound, or what the app's end has left of it.
    const bool writing = startWrite() || (m_writing.isValid() && !m_writing.isFinished());
    const std::chrono::milliseconds bound = QuitWork::left();
    if (writing && !WholeFile::waitForTurns(m_filePath, bound))
        Console::print(QStringLiteral("⚠️ ") + tag +
                       QStringLiteral("Still saving %1 after %2 ms; the changes are not on disk yet.")
                           .arg(m_filePath)
                           .arg(bound.count()));
    for (auto &l : m_listeners)
        l->active = false;
}

void LocalRealtimeDatabase::open(const Options &options)
{
    m_filePath = options.filePath;
    if (m_filePath.isEmpty())
        m_filePath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
                     QString::fromLatin1(fileName);

    QFile file(m_filePath);
    if (!file.exists()) {
        loadSeed(options);
        return;
    }
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        try {
            const Json stored = parseJson(file.readAll());
            if (!stored.is_object())
                throw FormatError(QStringLiteral("the top level is not a map"));
            m_tree.load(stored);
            return;
        } catch (const AppError &e) {
            problem = e.message();
        }
    }
    file.close();

    // Keep the damaged file for inspection and start afresh beside it.
    const QString aside = m_filePath + QStringLiteral(".corrupt-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (QFile::rename(m_filePath, aside)) {
        m_setAsidePath = aside;
        Console::print(QStringLiteral("⚠️ ") + tag + QStringLiteral("The store %1 could not be read (%2); it was kept as %3 and the database starts from its seed.")
                           .arg(m_filePath, problem, aside));
    } else {
        // Never write over a file we could not move away: run from memory this time.
        m_canSave = false;
        Console::print(QStringLiteral("❌ ") + tag + QStringLiteral("The store %1 could not be read (%2) nor moved aside; changes in this session will not be saved.")
                           .arg(m_filePath, problem));
    }
    loadSeed(options);
}

void LocalRealtimeDatabase::loadSeed(const Options &options)
{
    QByteArray bytes;
    if (options.seed) {
        bytes = *options.seed;
    } else {
        QFile seed(options.seedPath);
        if (!seed.open(QIODevice::ReadOnly)) {
            Console::print(QStringLiteral("⚠️ ") + tag + QStringLiteral("No seed at %1 (%2); starting empty.")
                               .arg(options.seedPath, seed.errorString()));
            return;
        }
        bytes = seed.readAll();
    }
    try {
        m_tree.load(parseJson(bytes));
    } catch (const AppError &e) {
        Console::print(QStringLiteral("⚠️ ") + tag + QStringLiteral("The seed could not be read (%1); starting empty.").arg(e.message()));
        return;
    }
    m_dirty = true;
    scheduleSave();
}

void LocalRealtimeDatabase::scheduleSave()
{
    if (!m_canSave)
        return;
    if (!m_saveTimer->isActive())
        m_saveTimer->start(std::max(m_options.saveDelay, std::chrono::milliseconds(0)));
}

namespace {
// The end of one write of the store: a failure is told, and what it held stays pending.
QCoro::Task<> settleWrite(QPointer<LocalRealtimeDatabase> database, QFuture<WholeFile::Outcome> writing,
                          std::function<void()> keepPending, QString path)
{
    const WholeFile::Outcome written = co_await writing;
    if (!written.failed())
        co_return;
    Console::print(QStringLiteral("❌ ") + tag + QStringLiteral("Could not save %1: %2; the changes stay in memory and are saved with the next change.")
                       .arg(path, written.reason));
    if (database)
        keepPending();
}
} // namespace

bool LocalRealtimeDatabase::startWrite()
{
    m_saveTimer->stop();
    if (!m_dirty || !m_canSave)
        return false;
    // The tree as it is now goes to disk off the window's thread, after the writes
    // started before it; changes made meanwhile make the store pending again.
    m_dirty = false;
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // A copy costs the window's thread a fraction of the text, which is made on the writers' thread.
    auto tree = std::make_shared<const Json>(m_tree.raw());
    m_writing = WholeFile::writeInTurn(m_filePath, [tree] { return dumpJson(*tree); });
    spawn(settleWrite(QPointer(this), m_writing, [this] { m_dirty = true; }, m_filePath),
          QStringLiteral("realtime database save"));
    return true;
}

QCoro::Task<bool> LocalRealtimeDatabase::flush()
{
    startWrite();
    if (!m_writing.isValid())
        co_return true;
    QFuture<WholeFile::Outcome> writing = m_writing;
    const WholeFile::Outcome written = co_await writing;
    co_return !written.failed();
}

void LocalRealtimeDatabase::changed(const std::vector<RealtimeSegments> &paths)
{
    m_dirty = true;
    scheduleSave();
    std::erase_if(m_listeners, [](const auto &l) { return !l->alive(); });
    for (const auto &l : m_listeners) {
        bool touched = false;
        for (const auto &p : paths)
            if (RealtimePath::related(l->path, p)) {
                touched = true;
                break;
            }
        if (!touched)
            continue;
        Json value = m_tree.query(l->path, l->query);
        if (value == l->last)
            continue;
        l->last = value;
        deliver(l, std::move(value));
    }
}

void LocalRealtimeDatabase::deliver(const std::shared_ptr<Listener> &listener, Json value)
{
    // Queued, so callbacks never run inside a write and may write themselves.
    std::weak_ptr<Listener> weak = listener;
    QMetaObject::invokeMethod(
        this,
        [weak, value = std::move(value)] {
            auto l = weak.lock();
            if (!l || !l->alive())
                return;
            try {
                l->onValue(value);
            } catch (...) {
                SilentReport::report(std::current_exception(), QStringLiteral("Realtime database listener"));
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<Json> LocalRealtimeDatabase::get(QString path, RealtimeQuery query)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    co_return m_tree.query(segments, query);
}

QCoro::Task<void> LocalRealtimeDatabase::set(QString path, Json value)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    if (value.is_null())
        requireChild(segments, "remove");
    m_tree.set(segments, value, now());
    changed({segments});
    co_return;
}

QCoro::Task<void> LocalRealtimeDatabase::update(QString path, Json changes)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    changed(m_tree.update(segments, changes, now()));
    co_return;
}

QCoro::Task<QString> LocalRealtimeDatabase::push(QString path, Json value)
{
    RealtimeSegments segments = RealtimePath::parse(path);
    const QString key = m_pushIds.next(now());
    segments.push_back(key.toStdString());
    m_tree.set(segments, value, now());
    changed({segments});
    co_return key;
}

QCoro::Task<void> LocalRealtimeDatabase::remove(QString path)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    requireChild(segments, "remove");
    m_tree.remove(segments);
    changed({segments});
    co_return;
}

Subscription LocalRealtimeDatabase::listen(QString path, RealtimeQuery query, QObject *context, ValueCallback onValue,
                                           ErrorCallback onError)
{
    Q_UNUSED(onError); // nothing here ends a listener: there are no rules or connections
    auto listener = std::make_shared<Listener>();
    listener->path = RealtimePath::parse(path);
    query.validate();
    listener->query = std::move(query);
    listener->onValue = std::move(onValue);
    listener->hasContext = context != nullptr;
    listener->context = context;
    listener->last = m_tree.query(listener->path, listener->query);
    std::erase_if(m_listeners, [](const auto &l) { return !l->alive(); });
    m_listeners.push_back(listener);
    deliver(listener, listener->last);
    return Subscription(std::weak_ptr<WatchDetail::Node>(listener));
}
