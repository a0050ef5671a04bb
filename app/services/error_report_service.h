#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BugReportForm;
class CrashReports;
class NetworkTime;
class QWidget;
class SecureStore;

// Crash records, silent error reports and the in-app bug report form, plus the
// common error dialog and copy-to-clipboard. A class of static members.
//
// The bug reporter is ours: a form (BugReportForm) whose component list is kept
// here and reshaped by role, the registered user, the report metadata and the
// report sink of the "crash_reports" platform layer. Every report leaves through
// redactSecrets. Nothing here throws to its caller: failures are printed.
class ErrorReportService {
public:
    ErrorReportService() = delete;

    struct Dependencies {
        std::shared_ptr<CrashReports> reports;                  // null: the local files
        std::function<std::optional<AppUser>()> currentUser;    // null: AuthService's
        SecureStore *store = nullptr;                           // null: SecureStore::instance()
        std::shared_ptr<NetworkTime> networkTime;               // null: the build setting's server
        std::chrono::milliseconds networkTimeLimit = std::chrono::seconds(2);
        Clock *clock = nullptr;
        Sleeper *sleeper = nullptr;
        QString appVersion;                                     // empty: the application's version
        std::function<QWidget *()> window;                      // null: the app's main window
    };
    // Sets what the service works with and forgets any earlier start (tests).
    static void configure(Dependencies dependencies);

    struct CaptureOptions {
        std::optional<QString> examId;
        std::optional<QString> questionId;
        std::optional<QString> questionNumber;
        std::optional<QString> userEmail;
    };

    static QCoro::Task<void> init();
    static QCoro::Task<void> registerShakeUser(AppUser user);
    static QCoro::Task<void> unregisterShakeUser();
    static QCoro::Task<void> configureShakeFormForRole(std::optional<UserRole> role);
    static QCoro::Task<void> updateMetadata(std::optional<QString> examId, std::optional<QString> questionId,
                                            std::optional<QString> questionNumber, std::optional<QString> userEmail);
    static QCoro::Task<void> captureAndSend(QString text, CaptureOptions options = {});
    static QCoro::Task<void> reportExceptionSilently(QString error, std::optional<QString> stackTrace, QString context);

    // Opens the error dialog over context's window; returns at once.
    static void showErrorDialog(QWidget *context, const QString &summary, const QString &detail,
                                std::function<void()> onRetry = {});
    static void copyToClipboard(const QString &text, QWidget *context);

    static QString _getActiveDatabaseType(const std::optional<QString> &examId);
    static QCoro::Task<QString> _getDeviceInfo();

    // State of the bug reporter, for the screens that show it and for tests.
    static bool isStarted();
    static bool isShakeEnabled();
    // The form's components; none before init.
    static std::optional<QStringList> formComponents();
    static int formWriteCount();
    static Json metadata();
    static Json registeredUser();
    static BugReportForm *openForm();
};
