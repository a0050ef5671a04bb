#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <memory>

class HttpClient;

// Where crash records, silent error reports and submitted bug reports go. Each report
// is a JSON object; a bug report may carry a PNG screenshot.
class CrashReports {
public:
    enum class Kind { Crash, Silent, BugReport };

    // Sent: reached the endpoint. Otherwise it was kept in the file at localPath.
    struct Receipt {
        bool sent = false;
        QString localPath;
    };

    virtual ~CrashReports() = default;
    // Throws AppError only when the report could be neither sent nor kept.
    virtual QCoro::Task<Receipt> submit(Kind kind, Json report, QByteArray screenshotPng = {}) = 0;

    // "crash", "silent_report", "bug_report".
    static QString kindName(Kind kind);
    // "<app data>/reports".
    static QString defaultFolder();
};

// The local stand-in: "<kind>-<time>-<n>.json" files in a folder, the screenshot as a
// PNG of the same name beside it. Written through a temporary file, so a report is
// whole or absent.
class LocalCrashReports : public CrashReports {
public:
    explicit LocalCrashReports(QString folder = defaultFolder());
    QCoro::Task<Receipt> submit(Kind kind, Json report, QByteArray screenshotPng = {}) override;
    const QString &folder() const { return m_folder; }

    // Writes now, off the window's thread; throws AppError when the folder or file
    // cannot be written. The stand-in outlives the call.
    QCoro::Task<Receipt> write(Kind kind, Json report, QByteArray screenshotPng);

private:
    QString m_folder;
};

// The configured endpoints: crash records POSTed as JSON to the crash URL, silent and
// bug reports to the bug-report URL, the API key (when set) in the "X-Api-Key" header
// and the screenshot as base64 in "screenshot_png". A kind without an endpoint, or an
// exchange that fails or answers other than 2xx, is kept by the local stand-in.
class EndpointCrashReports : public CrashReports {
public:
    struct Config {
        QUrl crashUrl;
        QUrl bugReportUrl;
        QString apiKey;
    };
    EndpointCrashReports(Config config, std::shared_ptr<LocalCrashReports> fallback, HttpClient *http = nullptr);
    QCoro::Task<Receipt> submit(Kind kind, Json report, QByteArray screenshotPng = {}) override;

private:
    Config m_config;
    std::shared_ptr<LocalCrashReports> m_fallback;
    HttpClient *m_http;
};

// The endpoints of the build settings when any is set, else the local stand-in.
std::shared_ptr<CrashReports> makeCrashReports();
