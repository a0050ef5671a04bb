#include "services/github_notes_service.h"

#include "core/console.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/silent_report.h"

GitHubNotesService::GitHubNotesService() : GitHubNotesService(MongoDBWorkerService::instance().config()) {}

GitHubNotesService::GitHubNotesService(Config config, HttpClient *http) : m_config(std::move(config)), m_http(http) {}

HttpClient &GitHubNotesService::http() const { return m_http ? *m_http : HttpClient::shared(); }

QString GitHubNotesService::redacted(const QString &text) const
{
    QString out = text;
    // A peer may echo the key back without naming it.
    if (!m_config.apiKey.isEmpty())
        out.replace(m_config.apiKey, kRedacted);
    return redactSecrets(out);
}

QCoro::Task<void> GitHubNotesService::uploadNote(QString content, QString fileName)
{
    co_await _uploadViaProxy(std::move(content), std::move(fileName));
}

QCoro::Task<void> GitHubNotesService::_uploadViaProxy(QString content, QString fileName)
{
    Console::print(QStringLiteral("🌐 [GitHubNotesService] Uploading via Proxy: ") + fileName);
    std::exception_ptr failure;
    try {
        if (!m_config.isConfigured())
            throw NotConfiguredError(QStringLiteral("The worker proxy is not configured"));
        const Json body = {{"action", "uploadToGithub"},
                           {"payload",
                            {{"fileName", toStd(fileName)},
                             {"content", content.toUtf8().toBase64().toStdString()},
                             {"message", toStd(uploadMessage)}}}};
        const HttpResponse response = co_await http().send(
            HttpRequest::postJson(QUrl(m_config.workerUrl), body).withHeader("X-Api-Key", m_config.apiKey.toUtf8()));
        if (response.status != 200 && response.status != 201)
            throw NetworkError(redacted(QStringLiteral("Proxy Upload Failed: %1 - %2").arg(response.status).arg(response.text())),
                               response.status);
        Console::print(QStringLiteral("✅ [GitHubNotesService] Proxy upload success"));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    Console::print(QStringLiteral("❌ [GitHubNotesService] Proxy exception: ") + redacted(SilentReport::describe(failure)));
    std::rethrow_exception(failure);
}
