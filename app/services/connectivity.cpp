/*
 * Decides whether the device counts as online by resolving one host name and reducing the outcome
 * to a bool. isOnline asks the HostLookup for the host fixed at construction and bounds the wait.
 * SystemHostLookup turns QHostInfo's callback into an awaitable task and reports failure by
 * throwing. The process-wide object is made on first use unless one was set before.
 */
#include "services/connectivity.h"

#include "build_settings.h"
#include "core/async.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QHostInfo>
#include <QPromise>

namespace {

std::shared_ptr<Connectivity> &connectivityInstance()
{
    static std::shared_ptr<Connectivity> connectivity;
    return connectivity;
}

} // namespace

QCoro::Task<QList<QHostAddress>> SystemHostLookup::lookup(QString host)
{
    // Shared with the callback, so the promise outlives this coroutine frame if the caller gives
    // up before the answer comes.
    auto promise = std::make_shared<QPromise<QHostInfo>>();
    QFuture<QHostInfo> result = promise->future();
    promise->start();
    QHostInfo::lookupHost(host, QCoreApplication::instance(), [promise](const QHostInfo &info) {
        promise->addResult(info);
        promise->finish();
    });
    const QHostInfo info = co_await result;
    if (info.error() != QHostInfo::NoError)
        throw NetworkError(QStringLiteral("Failed host lookup: '%1' (%2)").arg(host, info.errorString()));
    co_return info.addresses();
}

Connectivity::Connectivity(std::shared_ptr<HostLookup> lookup, QString host, TimerFactory *timers)
    : m_lookup(lookup ? std::move(lookup) : std::make_shared<SystemHostLookup>()), m_host(std::move(host)),
      m_timers(timers)
{
    // The build setting may itself be empty, so the second check is what applies defaultHost.
    if (m_host.isEmpty())
        m_host = QString::fromUtf8(BuildSettings::connectivityTestHost);
    if (m_host.isEmpty())
        m_host = defaultHost;
}

Connectivity &Connectivity::instance()
{
    auto &connectivity = connectivityInstance();
    if (!connectivity)
        connectivity = std::make_shared<Connectivity>();
    return *connectivity;
}

void Connectivity::setInstance(std::shared_ptr<Connectivity> connectivity)
{
    connectivityInstance() = std::move(connectivity);
}

QCoro::Task<bool> Connectivity::isOnline()
{
    try {
        auto lookup = m_lookup->lookup(m_host);
        const QList<QHostAddress> addresses = co_await withTimeout(std::move(lookup), limit, m_timers);
        co_return !addresses.isEmpty() && !addresses.first().isNull();
    } catch (...) {
        co_return false;
    }
}
