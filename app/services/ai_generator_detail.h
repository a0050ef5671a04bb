#pragma once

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

} // namespace AiGeneratorDetail
