/*
 * Gathers bug reports and silent exception records and hands them to a CrashReports sink, around
 * one process-wide state with the dependencies, the form's components, the user and the metadata.
 * init() has to come first, because the form and metadata steps refuse to work before it. A user's
 * report runs from captureAndSend() through a metadata refresh, the lifting of screenshot
 * protection and a grab of the window to a form, which lives on in a task of its own, submits the
 * report and then restores the protection. Exceptions caught on these paths are printed, so that
 * reporting one error does not raise another.
 */
#include "services/error_report_service.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/redaction.h"
#include "core/secure_store.h"
#include "core/ui/dialogs.h"
#include "core/ui/snack_bar.h"
#include "platform/crash_reports.h"
#include "platform/network_time.h"
#include "services/auth_service.h"
#include "services/secure_screen_service.h"
#include "widgets/bug_report_form.h"
#include "widgets/error_dialog.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>

using namespace std::chrono_literals;

namespace {
// Our bug reporter's state: started, its form, the registered user and the metadata.
struct Reporter {
    ErrorReportService::Dependencies deps;
    bool started = false;
    bool shakeEnabled = true;
    // Becomes true at the end of init(); while it is false, opening and closing the form leaves
    // screenshot protection alone.
    bool listening = false;
    // Names of the form's parts. Empty until init() fills it, and configureShakeFormForRole() does
    // nothing while it is.
    std::optional<QStringList> form;
    // Counts real changes made by configureShakeFormForRole(), not calls and not the first
    // assignment in init(). A successful init() ends with 1, since its call without a role removes
    // two parts in one write.
    int formWrites = 0;
    Json user;
    Json metadata = Json::object();
    // The form is deleted through deleteLater(), and this pointer then turns null by itself.
    QPointer<BugReportForm> openForm;
};

// Built on first use and never moved: configure() assigns into the same object, so a reference
// held across a co_await stays valid, though its contents may have changed meanwhile.
Reporter &state()
{
    static Reporter reporter;
    return reporter;
}

const QString kAttachments = QStringLiteral("attachments");
const QString kInspect = QStringLiteral("inspect");

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// Throws StateError before init(); the callers run inside try blocks that turn it into a console
// line.
void requireStarted()
{
    if (!state().started)
        throw StateError(QStringLiteral("The bug reporter is not started"));
}

std::optional<AppUser> currentUser()
{
    // A supplied source has the last word: if it returns no user, AuthService is not asked.
    if (state().deps.currentUser)
        return state().deps.currentUser();
    const AuthService *accounts = AuthService::instance();
    return accounts ? accounts->currentAppUser() : std::nullopt;
}

// Without a user the answer is false, so a signed-out session gets the protection and the shorter
// form of a non-admin.
bool isAdmin(const std::optional<AppUser> &user) { return user && user->role == UserRole::admin; }

std::optional<UserRole> roleOf(const std::optional<AppUser> &user)
{
    return user ? std::optional<UserRole>(user->role) : std::nullopt;
}

QString roleText(const std::optional<UserRole> &role) { return role ? userRoleName(*role) : QStringLiteral("none"); }

CrashReports &reports()
{
    if (state().deps.reports)
        return *state().deps.reports;
    // Created only when a report is first needed and no sink was supplied, then reused for the
    // rest of the process.
    static LocalCrashReports local;
    return local;
}

SecureStore &store() { return state().deps.store ? *state().deps.store : SecureStore::instance(); }
Clock &deviceClock() { return Clock::orSystem(state().deps.clock); }
Sleeper &sleeper() { return Sleeper::orSystem(state().deps.sleeper); }

QString appVersion()
{
    if (!state().deps.appVersion.isEmpty())
        return state().deps.appVersion;
    return QCoreApplication::applicationVersion();
}

QWidget *mainWindow()
{
    // The result of a supplied function is used even if it is null; the search below is not tried
    // then.
    if (state().deps.window)
        return state().deps.window();
    // A visible main window is preferred to the active window, which may be a dialog. The fallback
    // can be null, and both screenshotOf() and snackHostOf() accept that.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow *>(widget) && widget->isVisible())
            return widget;
    return QApplication::activeWindow();
}

// Where snack bars of this window go: the main window's central widget (the page stack).
QWidget *snackHostOf(QWidget *widget)
{
    QWidget *window = widget ? widget->window() : nullptr;
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}

QString nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// Walks a JSON value recursively and returns a copy in which each string has gone through
// redactSecrets(). Object keys, numbers, booleans and null stay as they are: for {"a": "text",
// "n": 3} only "text" is passed through. The value given, often the shared state, is not modified.
Json redacted(const Json &value)
{
    if (value.is_string())
        return toJson(redactSecrets(toQString(value.get<std::string>())));
    if (value.is_object() || value.is_array()) {
        Json copy = value;
        for (auto &item : copy)
            item = redacted(item);
        return copy;
    }
    return value;
}

QByteArray pngOf(const QImage &image)
{
    // No screenshot becomes an empty byte array, which is what the sink then receives as the
    // image.
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Renders the central widget where there is one, so menu and status bars outside it are not in the
// picture. A null window gives a null image.
QImage screenshotOf(QWidget *window)
{
    if (!window)
        return {};
    QWidget *target = window;
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->centralWidget())
        target = main->centralWidget();
    return target->grab().toImage();
}

// Builds the part common to user reports and silent reports. Metadata and user are read from the
// state at this moment, not when the form was opened, so a change made while the form was open is
// included.
Json reportBody(const QString &kind, const QString &description)
{
    Json body = Json::object();
    body["type"] = toStd(kind);
    body["created_at"] = toStd(nowIso());
    body["description"] = toStd(redactSecrets(description));
    body["metadata"] = redacted(state().metadata);
    body["user"] = redacted(state().user);
    return body;
}

QCoro::Task<void> restoreProtection()
{
    // The user is looked up again here, because the sign-in may have changed while the form was
    // open.
    if (!isAdmin(currentUser())) {
        Console::print(QStringLiteral("🔒 [Shake Action Completed] Ensuring screenshot protection is restored."));
        co_await SecureScreenService::preventScreenshots();
    } else {
        Console::print(QStringLiteral("🔒 [Shake Action Completed] Admin user detected, keeping screenshot protection disabled."));
    }
}

QCoro::Task<void> formOpened()
{
    if (!state().listening)
        co_return;
    Console::print(QStringLiteral("🔒 [Shake Open] Temporarily unlocking screenshots for Shake auto-capture."));
    co_await SecureScreenService::allowScreenshots();
    const std::optional<UserRole> role = roleOf(currentUser());
    // Must finish before the form is built, since openNewReportScreen() reads the component list
    // right after this coroutine returns.
    co_await ErrorReportService::configureShakeFormForRole(role);
    Console::print(QStringLiteral("🔒 [Shake Open] Form configured for role: ") + roleText(role));
}

QCoro::Task<void> submitForm(QString description, QStringList attachments, QImage screenshot, QPointer<QWidget> host)
{
    Json body = reportBody(CrashReports::kindName(CrashReports::Kind::BugReport), description);
    Json files = Json::array();
    // A file that cannot be opened still gets an entry, with the error text in place of the
    // content, so one bad attachment does not stop the report. Base64 lets binary data travel
    // inside JSON.
    for (const QString &path : attachments) {
        QFile file(path);
        Json entry = Json::object();
        entry["name"] = toStd(QFileInfo(path).fileName());
        if (file.open(QIODevice::ReadOnly))
            entry["content_base64"] = file.readAll().toBase64().toStdString();
        else
            entry["error"] = toStd(file.errorString());
        files.push_back(entry);
    }
    body["attachments"] = files;
    QString message;
    SnackBar::Kind kind = SnackBar::Kind::Success;
    // There are three outcomes: sent (success), not sent but kept on disk (info, with the path),
    // and neither (error). The handler only sets the message, so the snack bar below serves all
    // three.
    try {
        const CrashReports::Receipt receipt = co_await reports().submit(CrashReports::Kind::BugReport, body, pngOf(screenshot));
        if (receipt.sent) {
            message = l10n(QStringLiteral("bug_report_sent"), QStringLiteral("Thank you! Your report was sent."));
        } else {
            kind = SnackBar::Kind::Info;
            message = l10n(QStringLiteral("bug_report_saved_locally"),
                                QStringLiteral("The report could not be sent. It was saved to {0}"), receipt.localPath);
            Console::print(QStringLiteral("Bug report kept locally: ") + receipt.localPath);
        }
    } catch (const std::exception &e) {
        kind = SnackBar::Kind::Error;
        message = l10n(QStringLiteral("bug_report_save_failed"),
                            QStringLiteral("The report could not be sent or saved: {0}"), errorText(e));
        Console::print(QStringLiteral("Bug report lost: ") + errorText(e));
    }
    // The window may have been destroyed while submit() was awaited; the pointer is then null and
    // the message is dropped.
    if (host)
        SnackBar::show(host, message, kind);
}

QCoro::Task<void> runForm(QPointer<BugReportForm> form, QPointer<QWidget> host)
{
    const int result = co_await awaitDialog(form.data());
    // The form can be gone by now, for example through configure() or with its parent window; that
    // case is handled like a cancelled one.
    if (form && result == QDialog::Accepted) {
        // The input is copied out first, because submitForm() suspends and the event loop may
        // delete the form during that time.
        const QString description = form->description();
        const QStringList attachments = form->attachments();
        const QImage screenshot = form->screenshot();
        form->deleteLater();
        co_await submitForm(description, attachments, screenshot, host);
        // Protection returns only after the submission has ended, whatever its outcome.
        if (state().listening)
            co_await restoreProtection();
        co_return;
    }
    if (form)
        form->deleteLater();
    if (state().listening)
        co_await restoreProtection();
}

// The new-report screen: the screenshot first, then the form.
QCoro::Task<void> openNewReportScreen(QString description)
{
    requireStarted();
    QWidget *window = mainWindow();
    // Taken before the form exists, so the form does not cover the page in the picture.
    const QImage screenshot = screenshotOf(window);
    // formOpened() suspends, and the window may be destroyed meanwhile. The guard then yields null
    // and the form is created without a parent.
    QPointer<QWidget> guard(window);
    co_await formOpened();
    QWidget *parent = guard.data();
    auto *form = new BugReportForm(parent, state().form.value_or(QStringList()), description, screenshot,
                                   redacted(state().metadata));
    state().openForm = form;
    // Started but not awaited: this function returns while the form is still open, and
    // captureAndSend() goes on with its own steps.
    spawn(runForm(QPointer<BugReportForm>(form), QPointer<QWidget>(snackHostOf(parent))),
          QStringLiteral("ErrorReportService.form"));
}
} // namespace

// Resets everything, including user, metadata and the started flag, so init() has to be called
// again afterwards. An open form is scheduled for deletion first, as the reset drops the pointer
// to it.
void ErrorReportService::configure(Dependencies dependencies)
{
    Reporter &reporter = state();
    if (reporter.openForm)
        reporter.openForm->deleteLater();
    reporter = Reporter();
    reporter.deps = std::move(dependencies);
}

QCoro::Task<void> ErrorReportService::init()
{
    Reporter &reporter = state();
    try {
        // Set before the rest because configureShakeFormForRole() below calls requireStarted().
        reporter.started = true;
        // Starts from the full list; the call without a role further down cuts it to description
        // and screenshot until an admin is known.
        reporter.form = QStringList{QStringLiteral("description"), QStringLiteral("screenshot"), kAttachments, kInspect};
        // Only the exact text "false" turns the flag off. A missing entry, "0" or "False" leaves
        // it on.
        const std::optional<QString> flag = co_await store().read(QStringLiteral("admin_shake_enabled"));
        // No shake on a desktop: the flag is kept and printed only.
        reporter.shakeEnabled = !(flag && *flag == QLatin1String("false"));
        Console::print(QStringLiteral("🔑 [Shake] Shake on shake device event set to: ")
                       + Localization::argText(reporter.shakeEnabled));
        co_await configureShakeFormForRole(std::nullopt);
        // Comes last, so an exception from the store read leaves it false.
        reporter.listening = true;
        Console::print(QStringLiteral("Shake SDK initialized successfully."));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Failed to initialize Shake SDK: ") + errorText(e));
    }
    Console::print(QStringLiteral("Firebase Crashlytics initialized successfully. Collection enabled: true"));
}

// Replaces any user registered before, then fits the form to the new role. An empty email is
// stored as "unknown", so the key is present either way.
QCoro::Task<void> ErrorReportService::registerShakeUser(AppUser user)
{
    try {
        requireStarted();
        Json metadata = Json::object();
        metadata["email"] = toStd(user.email().isEmpty() ? QStringLiteral("unknown") : user.email());
        metadata["role"] = toStd(user.roleLabel);
        metadata["username"] = toStd(user.displayName);
        Json registered = Json::object();
        registered["id"] = toStd(user.account.uid);
        registered["metadata"] = metadata;
        state().user = registered;
        Console::print(QStringLiteral("🔑 [Shake] User registered: %1 (%2)").arg(user.account.uid, user.roleLabel));
        co_await configureShakeFormForRole(user.role);
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Failed to register Shake user: ") + errorText(e));
    }
}

QCoro::Task<void> ErrorReportService::unregisterShakeUser()
{
    try {
        requireStarted();
        // Reports built from here on carry a JSON null as their user.
        state().user = Json();
        Console::print(QStringLiteral("🔑 [Shake] User unregistered."));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Failed to unregister Shake user: ") + errorText(e));
    }
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

// Adds the attachments and inspect parts for an admin and removes them for anyone else, leaving
// other parts untouched. It can be called repeatedly, since it writes only when something differs.
QCoro::Task<void> ErrorReportService::configureShakeFormForRole(std::optional<UserRole> role)
{
    try {
        requireStarted();
        Reporter &reporter = state();
        if (!reporter.form)
            co_return;
        // Edited as a copy and stored at the end, so both parts change in a single write.
        QStringList components = *reporter.form;
        // An empty role compares unequal to admin, so no user is treated as a non-admin.
        const bool admin = role == UserRole::admin;
        bool changed = false;
        if (admin) {
            if (!components.contains(kAttachments)) {
                components << kAttachments;
                changed = true;
                Console::print(QStringLiteral("🔒 [Security] Shake attachments restored for Admin user."));
            }
            if (!components.contains(kInspect)) {
                components << kInspect;
                changed = true;
                Console::print(QStringLiteral("🔒 [Security] Shake inspect button restored for Admin user."));
            }
        } else {
            if (components.removeAll(kAttachments) > 0) {
                changed = true;
                Console::print(QStringLiteral("🔒 [Security] Shake attachments disabled/removed for non-admin user."));
            }
            if (components.removeAll(kInspect) > 0) {
                changed = true;
                Console::print(QStringLiteral("🔒 [Security] Shake inspect button disabled/removed for non-admin user."));
            }
        }
        // A second call with the same role ends here: for an admin whose list already holds both
        // parts, formWrites does not grow.
        if (!changed)
            co_return;
        reporter.form = components;
        ++reporter.formWrites;
        Console::print(QStringLiteral("🔒 [Security] Shake form components updated for role: %1 (isAdmin: %2)")
                           .arg(roleText(role), Localization::argText(admin)));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Failed to configure Shake form for role: ") + errorText(e));
    }
}

// Refreshes the details that accompany a report. The time is obtained before anything is replaced,
// and a failed fetch does not end the update.
QCoro::Task<void> ErrorReportService::updateMetadata(std::optional<QString> examId, std::optional<QString> questionId,
                                                     std::optional<QString> questionNumber,
                                                     std::optional<QString> userEmail)
{
    QString serverTime;
    bool fallback = false;
    try {
        std::shared_ptr<NetworkTime> time = state().deps.networkTime;
        if (!time)
            time = std::make_shared<NetworkTime>(std::nullopt, NetworkTime::kDefaultPort, state().deps.clock);
        // Waits for the network time no longer than the configured limit; a timeout or another
        // exception leads to the device clock below.
        const QDateTime now = co_await time->now(state().deps.networkTimeLimit);
        serverTime = now.toLocalTime().toString(Qt::ISODateWithMs);
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("NTP Server Time fetch timeout, fallback to device time: ") + errorText(e));
        fallback = true;
    }
    // The suffix tells a reader of the report that the time comes from the device and may be off.
    if (fallback)
        serverTime = deviceClock().now().toString(Qt::ISODateWithMs) + QStringLiteral(" (Fallback to Device Time)");

    co_await configureShakeFormForRole(roleOf(currentUser()));
    try {
        requireStarted();
        Reporter &reporter = state();
        // Replaced as a whole, so that details of an earlier question do not linger. A parameter
        // that was not given leaves its key out instead of storing an empty text.
        reporter.metadata = Json::object();
        auto set = [&reporter](const char *key, const QString &value) { reporter.metadata[key] = toStd(value); };
        if (userEmail)
            set("user_email", *userEmail);
        if (examId)
            set("exam_id", *examId);
        if (questionId)
            set("question_id", *questionId);
        if (questionNumber)
            set("question_number", *questionNumber);
        set("server_time", serverTime);
        const QString deviceInfo = co_await _getDeviceInfo();
        set("device_info", deviceInfo);
        set("app_version", appVersion());
        set("active_database", _getActiveDatabaseType(examId));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Failed to update Shake metadata: ") + errorText(e));
    }
}

QCoro::Task<void> ErrorReportService::captureAndSend(QString text, CaptureOptions options)
{
    // These three live outside the try block because C++ does not allow co_await inside a handler:
    // the handler only notes the failure, and the awaiting cleanup follows after it.
    std::optional<AppUser> user;
    bool lifted = false;
    bool failed = false;
    try {
        co_await updateMetadata(options.examId, options.questionId, options.questionNumber, options.userEmail);
        user = currentUser();
        Console::print(QStringLiteral("🔒 [captureAndSend] Temporarily unlocking screenshots for Shake auto-capture."));
        co_await SecureScreenService::allowScreenshots();
        // Set only once the call has succeeded; a failure before this point leaves nothing to
        // undo.
        lifted = true;
        // Let the window draw without protection before the capture.
        co_await sleeper().sleep(100ms);
        co_await openNewReportScreen(text);
        if (!isAdmin(user)) {
            // openNewReportScreen() has returned with the form still open, so for a non-admin this
            // brings protection back 300 ms later without waiting for the form to close.
            co_await sleeper().sleep(300ms);
            Console::print(QStringLiteral("🔒 [captureAndSend] Restoring screenshot protection for non-admin."));
            co_await SecureScreenService::preventScreenshots();
        }
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Error reporting failed: ") + errorText(e));
        failed = true;
    }
    // Covers a failure between lifting and restoring. If preventScreenshots() itself threw above,
    // it is tried once more here. For an admin the screen stays unlocked.
    if (failed && lifted && !isAdmin(user)) {
        Console::print(QStringLiteral("🔒 [captureAndSend] Restoring screenshot protection for non-admin."));
        co_await SecureScreenService::preventScreenshots();
    }
}

QCoro::Task<void> ErrorReportService::reportExceptionSilently(QString error, std::optional<QString> stackTrace,
                                                              QString context)
{
    try {
        // This record goes out before requireStarted(), so an exception raised before init() is
        // still submitted. If this first submission throws, the second report is skipped.
        Json record = Json::object();
        record["type"] = toStd(CrashReports::kindName(CrashReports::Kind::Crash));
        record["created_at"] = toStd(nowIso());
        record["error"] = toStd(redactSecrets(error));
        record["reason"] = toStd(redactSecrets(context));
        // A missing stack trace is stored as JSON null, while the description further down says
        // "No stacktrace".
        record["stack"] = stackTrace ? toJson(redactSecrets(*stackTrace)) : Json();
        record["fatal"] = false;
        co_await reports().submit(CrashReports::Kind::Crash, record);

        requireStarted();
        // The empty strings become blank lines between the sections. The text is joined as it
        // came; reportBody() passes it through redactSecrets().
        const QString description = QStringList{QStringLiteral("Silent Exception Report:"), error, QString(),
                                                QStringLiteral("Context:"), context, QString(),
                                                QStringLiteral("Stack:"),
                                                stackTrace ? *stackTrace : QStringLiteral("No stacktrace")}
                                        .join(QLatin1Char('\n'));
        co_await reports().submit(CrashReports::Kind::Silent,
                                  reportBody(CrashReports::kindName(CrashReports::Kind::Silent), description));
        Console::print(QStringLiteral("Silent error reported to Crashlytics & Shake."));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Failed to send silent report: ") + errorText(e));
    }
}

void ErrorReportService::showErrorDialog(QWidget *context, const QString &summary, const QString &detail,
                                         std::function<void()> onRetry)
{
    // Whether a retry handler was given is passed to the dialog here, before the handler is moved
    // away below.
    auto *dialog = new ErrorDialog(context ? context->window() : nullptr, summary, detail, bool(onRetry));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The widget may disappear while the dialog is open. Copying then still fills the clipboard,
    // but no snack bar appears.
    QPointer<QWidget> screen(context);
    QObject::connect(dialog, &ErrorDialog::copyRequested, dialog, [screen, detail] {
        copyToClipboard(detail, screen.data());
    });
    // The detail is captured by value because the caller's string may be gone when the button is
    // pressed; captureAndSend() in turn takes its own copy, which lasts as long as the task.
    QObject::connect(dialog, &ErrorDialog::reportRequested, qApp, [detail] {
        spawn(captureAndSend(detail), QStringLiteral("ErrorReportService.captureAndSend"));
    });
    if (onRetry)
        QObject::connect(dialog, &ErrorDialog::retryRequested, qApp, std::move(onRetry));
    // Returns at once and leaves the dialog open; everything after this happens through the
    // signals connected above.
    dialog->open();
}

void ErrorReportService::copyToClipboard(const QString &text, QWidget *context)
{
    QGuiApplication::clipboard()->setText(text);
    // A null context, or one whose window yields no host, only skips the message; the text is
    // already on the clipboard.
    if (QWidget *host = snackHostOf(context))
        SnackBar::show(host, l10n(QStringLiteral("error_copied"), QStringLiteral("Error message copied")));
}

// Judges the database by case-sensitive substrings of the exam id, and the first match wins:
// "x_powersync_mongodb" gives "PowerSync DB", while "x_MongoDB" matches none and gets the Firebase
// name, as does a missing id.
QString ErrorReportService::_getActiveDatabaseType(const std::optional<QString> &examId)
{
    if (!examId)
        return QStringLiteral("Firebase RealtimeDatabase");
    if (examId->contains(QLatin1String("powersync")))
        return QStringLiteral("PowerSync DB");
    if (examId->contains(QLatin1String("mongodb")))
        return QStringLiteral("Mongo DB");
    if (examId->contains(QLatin1String("supabase")))
        return QStringLiteral("Supabase DB");
    return QStringLiteral("Firebase RealtimeDatabase");
}

// Returns a fixed text, but as a coroutine, so updateMetadata() awaits it.
QCoro::Task<QString> ErrorReportService::_getDeviceInfo() { co_return QStringLiteral("Unknown Device"); }

bool ErrorReportService::isStarted() { return state().started; }
bool ErrorReportService::isShakeEnabled() { return state().shakeEnabled; }
// Holds no value before init(), which differs from an empty list.
std::optional<QStringList> ErrorReportService::formComponents() { return state().form; }
int ErrorReportService::formWriteCount() { return state().formWrites; }
Json ErrorReportService::metadata() { return state().metadata; }
Json ErrorReportService::registeredUser() { return state().user; }
// Null when no form was opened or the last one has been deleted. The caller does not own the
// result and should not keep it across a return to the event loop.
BugReportForm *ErrorReportService::openForm() { return state().openForm.data(); }
