#include "platform/ssh/ssh_connection.h"

#include "platform/module_loader.h"
#include "platform/ssh/ssh_worker.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>

namespace {
// Opened at the first connection; the module stays loaded until exit.
const ModuleEntry<SshWorkerMakeFunction> &sshModule()
{
    static const auto module =
        moduleEntryBesidePlatform<SshWorkerMakeFunction>(QStringLiteral(SIMTRIAL_SSH_MODULE), sshWorkerMakeSymbol);
    return module;
}

// Without the module every login fails with the reason, as an unreachable host would.
class UnavailableSshWorker final : public SshWorker {
public:
    explicit UnavailableSshWorker(QString problem) : m_problem(std::move(problem)) {}
    SshResult login(const SshLogin &) override { return {false, QStringLiteral("SSH is not available: ") + m_problem, -1}; }
    SshResult openShell(const QByteArray &, int, int) override { return {false, QStringLiteral("not connected"), -1}; }
    void write(int, const QByteArray &) override {}
    void resize(int, int, int) override {}
    void closeChannel(int) override {}
    void shutdown() override {}

private:
    QString m_problem;
};

SshWorker *makeSshWorker()
{
    const ModuleEntry<SshWorkerMakeFunction> &module = sshModule();
    if (module.entry)
        if (SshWorker *worker = module.entry())
            return worker;
    return new UnavailableSshWorker(module.problem);
}
} // namespace

SshConnection::SshConnection(QObject *parent) : QObject(parent), m_thread(new QThread), m_worker(makeSshWorker())
{
    m_thread->setObjectName(QStringLiteral("ssh"));
    m_worker->moveToThread(m_thread);
    QObject::connect(m_worker, &SshWorker::data, this, &SshConnection::data);
    QObject::connect(m_worker, &SshWorker::channelClosed, this, &SshConnection::channelClosed);
    QObject::connect(m_worker, &SshWorker::connectionLost, this, [this](const QString &error) {
        m_connected = false;
        Q_EMIT connectionLost(error);
    });
    m_thread->start();
}

SshConnection::~SshConnection()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->shutdown(); }, Qt::QueuedConnection);
    m_thread->quit();
    m_thread->wait();
    // Drops what was still queued; waiting callers get a failure (see post()).
    delete m_worker;
    delete m_thread;
}

namespace {
// Settles the caller's future even when the worker never runs the call.
struct PendingReply {
    QPromise<SshResult> promise;
    bool settled = false;
    void settle(SshResult result)
    {
        promise.addResult(std::move(result));
        promise.finish();
        settled = true;
    }
    ~PendingReply()
    {
        if (!settled)
            settle({false, QStringLiteral("connection closed"), -1});
    }
};
} // namespace

QFuture<SshResult> SshConnection::post(std::function<SshResult(SshWorker &)> call)
{
    auto reply = std::make_shared<PendingReply>();
    reply->promise.start();
    QFuture<SshResult> future = reply->promise.future();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, reply, call = std::move(call)] { reply->settle(call(*worker)); },
        Qt::QueuedConnection);
    return future;
}

void SshConnection::postOneWay(std::function<void(SshWorker &)> call)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, call = std::move(call)] { call(*worker); },
                              Qt::QueuedConnection);
}

QCoro::Task<SshResult> SshConnection::login(SshLogin login)
{
    m_connected = false;
    QPointer self(this);
    auto future = post([login](SshWorker &worker) { return worker.login(login); });
    SshResult result = co_await future;
    if (self)
        m_connected = result.ok;
    co_return result;
}

QCoro::Task<SshResult> SshConnection::openShell(QByteArray term, int cols, int rows)
{
    auto future = post([term, cols, rows](SshWorker &worker) { return worker.openShell(term, cols, rows); });
    co_return co_await future;
}

void SshConnection::write(int channel, QByteArray bytes)
{
    postOneWay([channel, bytes](SshWorker &worker) { worker.write(channel, bytes); });
}

void SshConnection::resize(int channel, int cols, int rows)
{
    postOneWay([channel, cols, rows](SshWorker &worker) { worker.resize(channel, cols, rows); });
}

void SshConnection::closeChannel(int channel)
{
    postOneWay([channel](SshWorker &worker) { worker.closeChannel(channel); });
}

void SshConnection::close()
{
    m_connected = false;
    postOneWay([](SshWorker &worker) { worker.shutdown(); });
}

