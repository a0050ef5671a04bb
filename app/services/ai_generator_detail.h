#pragma once

#include "core/errors.h"
#include "core/http_request.h"
#include "core/json.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "services/log_service.h"

#include <QString>
#include <exception>

// Small helpers shared by the AiGeneratorService source files.
namespace AiGeneratorDetail {

inline QString errorText(const std::exception_ptr &error) { return SilentReport::describe(error); }
// The failure's text as it may be logged or shown: secrets removed.
inline QString safeErrorText(const std::exception_ptr &error) { return redactSecrets(errorText(error)); }
inline void log(const QString &message) { LogService::log(message); }
inline Json textPart(const QString &text) { return Json{{"text", toStd(text)}}; }

// A model's error answer: logged, and thrown as "RESOURCE_EXHAUSTED" or "UNAVAILABLE"
// where it says so; otherwise the body, secrets removed, for the caller's own error.
inline QString checkModelErrorAnswer(const HttpResponse &response, const QString &model)
{
    const QString reply = redactSecrets(response.text());
    log(QStringLiteral("❌ [AiGeneratorService] HTTP %1 from model %2: %3").arg(response.status).arg(model, reply));
    if (response.status == 429 || reply.contains(QLatin1String("RESOURCE_EXHAUSTED")))
        throw NetworkError(QStringLiteral("RESOURCE_EXHAUSTED"), response.status);
    if (response.status == 503 || reply.contains(QLatin1String("UNAVAILABLE")))
        throw NetworkError(QStringLiteral("UNAVAILABLE"), response.status);
    return reply;
}

} // namespace AiGeneratorDetail
