#include "platform/crash_reports.h"

#include "build_settings.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/redaction.h"
#include "core/whole_file.h"

#include <QCoro/QCoroFuture>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>
#include <atomic>

namespace {
// Off the window's thread.
QCoro::Task<void> writeReportFile(QString path, QByteArray bytes)
{
    QFuture<WholeFile::Outcome> writing = WholeFile::writeInTurn(path, std::move(bytes));
    const WholeFile::Outcome written = co_await writing;
    if (written.failed())
        throw AppError(QStringLiteral("Could not write %1: %2").arg(path, written.reason));
}
} // namespace

QString CrashReports::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Crash:
        return QStringLiteral("crash");
    case Kind::Silent:
        return QStringLiteral("silent_report");
    case Kind::BugReport:
        break;
    }
    return QStringLiteral("bug_report");
}

QString CrashReports::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/reports");
}

LocalCrashReports::LocalCrashReports(QString folder) : m_folder(std::move(folder)) {}

QCoro::Task<CrashReports::Receipt> LocalCrashReports::write(Kind kind, Json report, QByteArray screenshotPng)
{
    static std::atomic<int> sequence{0};
    if (!QDir().mkpath(m_folder))
        throw AppError(QStringLiteral("Could not create the report folder %1").arg(m_folder));
    const QString base = QStringLiteral("%1/%2-%3-%4")
                             .arg(m_folder, kindName(kind),
                                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
                             .arg(++sequence);
    // The picture first: a report file never points at a missing screenshot, and a
    // picture whose report could not be written goes with it.
    const QString picture = base + QStringLiteral(".png");
    if (!screenshotPng.isEmpty())
        co_await writeReportFile(picture, screenshotPng);
    std::exception_ptr failure;
    try {
        co_await writeReportFile(base + QStringLiteral(".json"), QByteArray::fromStdString(report.dump(2)));
    } catch (const AppError &) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!screenshotPng.isEmpty()) {
            QFuture<WholeFile::Outcome> removing = WholeFile::removeInTurn(picture);
            co_await removing;
        }
        std::rethrow_exception(failure);
    }
    co_return Receipt{false, base + QStringLiteral(".json")};
}

QCoro::Task<CrashReports::Receipt> LocalCrashReports::submit(Kind kind, Json report, QByteArray screenshotPng)
{
    co_return co_await write(kind, std::move(report), std::move(screenshotPng));
}

EndpointCrashReports::EndpointCrashReports(Config config, std::shared_ptr<LocalCrashReports> fallback, HttpClient *http)
    : m_config(std::move(config)), m_fallback(std::move(fallback)), m_http(http)
{
}

QCoro::Task<CrashReports::Receipt> EndpointCrashReports::submit(Kind kind, Json report, QByteArray screenshotPng)
{
    const QUrl url = kind == Kind::Crash ? m_config.crashUrl : m_config.bugReportUrl;
    if (url.isValid() && !url.isEmpty()) {
        Json body = report;
        if (!screenshotPng.isEmpty())
            body["screenshot_png"] = screenshotPng.toBase64().toStdString();
        HttpRequest request = HttpRequest::postJson(url, body);
        if (!m_config.apiKey.isEmpty())
            request.withHeader("X-Api-Key", m_config.apiKey.toUtf8());
        try {
            HttpClient &http = m_http ? *m_http : HttpClient::shared();
            const HttpResponse response = co_await http.send(std::move(request));
            if (response.ok())
                co_return Receipt{true, {}};
            Console::print(QStringLiteral("Report endpoint answered %1; keeping the report locally.").arg(response.status));
        } catch (const AppError &e) {
            Console::print(QStringLiteral("Report endpoint unreachable (%1); keeping the report locally.")
                               .arg(redactSecrets(e.message())));
        }
    }
    co_return co_await m_fallback->write(kind, std::move(report), std::move(screenshotPng));
}

std::shared_ptr<CrashReports> makeCrashReports()
{
    auto local = std::make_shared<LocalCrashReports>();
    const QString crash = QString::fromUtf8(BuildSettings::crashReportUrl);
    const QString bug = QString::fromUtf8(BuildSettings::bugReportUrl);
    if (crash.isEmpty() && bug.isEmpty())
        return local;
    return std::make_shared<EndpointCrashReports>(
        EndpointCrashReports::Config{QUrl(crash), QUrl(bug), QString::fromUtf8(BuildSettings::bugReportApiKey)}, local);
}
