/*
 * Builds the dashboard's dialogs as coroutines: each creates its widgets, wires the buttons to
 * accept or reject, waits for the dialog to close and then carries out what was chosen. The
 * caller's widget can disappear during such a wait, so code that runs afterwards goes through a
 * QPointer and shows nothing once that pointer is null. Exceptions from the services are caught
 * here and turned into a snack bar or a console line. The advertising id can be registered in two
 * ways, automatically through AdIdRegistrar and by hand in TestDeviceInfoDialog, and both write
 * the device first and call updateTestDevices() second.
 */
#include "screens/dashboard/dashboard_dialogs.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/locale_preference.h"
#include "core/localization.h"
#include "core/preference_store.h"
#include "core/silent_report.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/modal_progress.h"
#include "core/ui/snack_bar.h"
#include "repositories/exam_repository.h"
#include "services/database_service.h"
#include "services/powersync_service.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The key serves both as translation key and as object name, so renaming one renames the other for
// code that looks the button up.
QPushButton *button(const QString &key, const QString &english, QWidget *parent)
{
    auto *b = new QPushButton(literalText(l10n(key, english)), parent);
    b->setObjectName(key);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // whichever has the focus. With this off, Enter goes to the button that was given
    // setDefault(true), if there is one.
    b->setAutoDefault(false);
    return b;
}

// A null host drops the message. Callers hand in a QPointer, which turns null when its widget is
// destroyed, so they can call this after a wait without testing the pointer themselves.
void snack(QWidget *host, const QString &message, SnackBar::Kind kind = SnackBar::Kind::Info)
{
    if (host)
        SnackBar::show(host, message, kind);
}

// The cache clear has no exam of its own to name, so it asks for the repository of this one.
const QString kCacheExamId = QStringLiteral("mongodb-cisco-200-301");
const QString kZeroAdId = QStringLiteral("00000000-0000-0000-0000-000000000000");

} // namespace

// Starting from the present time needs no special case for the first tap: within 3 s it makes 0 +
// 1 = 1, and later than that the count is set to 1 outright.
TitleTapCounter::TitleTapCounter(Clock *clock) : m_clock(clock), m_lastTap(Clock::orSystem(clock).msecsSinceEpoch()) {}

bool TitleTapCounter::tap()
{
    const qint64 now = Clock::orSystem(m_clock).msecsSinceEpoch();
    // Integer division drops the fraction: 2999 ms gives 2 and the run goes on, 3000 ms gives 3
    // and the run starts over. A clock set back gives zero or a negative number, which also
    // continues the run.
    const qint64 seconds = (now - m_lastTap) / 1000;
    m_count = seconds >= 3 ? 1 : m_count + 1;
    m_lastTap = now;
    if (m_count < 6)
        return false;
    // Without this reset, a seventh quick tap would count 7 and return true again.
    m_count = 0;
    return true;
}

namespace DashboardDialogs {

// Both ways of registering a device take their label from here, so the same user gets the same
// text whether the device was registered automatically or by hand.
QString testDeviceLabel(const AppUser &user)
{
    return user.email() + QStringLiteral(" (") + userRoleName(user.role) + u')';
}

// Decides both whether AdIdRegistrar registers anything and whether the drawer offers the
// test-device entry. A role added here gets both.
bool isTesterRole(UserRole role)
{
    return role == UserRole::admin || role == UserRole::internalTester || role == UserRole::publicTester;
}

// Asks first, then clears the question cache and after it the local data. The services are taken
// by value because the coroutine still needs them after the caller has returned.
QCoro::Task<void> showClearCacheDialog(QWidget *dashboard, DashboardServices services)
{
    QPointer<QWidget> screen(dashboard);
    services = services.resolved();
    QDialog *dialog = makeDialog(dashboard, QStringLiteral("clear_cache_dialog"), l10n(QStringLiteral("clear_cache_q"), QStringLiteral("Clear cache?")));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogTitle(dialog->windowTitle(), dialog));
    layout->addWidget(plainLabel(
        QStringLiteral("This will delete all temporary local data and force a fresh download from the server next "
                       "time you open a question.\n\nUseful if you see \"Worker Error\" or outdated images."),
        dialog, QStringLiteral("clear_cache_text")));
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *cancel = button(QStringLiteral("cancel"), QStringLiteral("Cancel"), dialog);
    QPushButton *clear = button(QStringLiteral("clear"), QStringLiteral("Clear"), dialog);
    // Enter therefore confirms the clearing, while Escape rejects like Cancel.
    clear->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(clear);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(clear, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setMinimumWidth(380);
    auto closed = awaitDialog(dialog);
    const int result = co_await closed;
    // Only the Clear button accepts. If the dashboard went away while the question was open,
    // nothing is cleared even after a yes.
    if (result != QDialog::Accepted || !screen)
        co_return;

    snack(screen, l10n(QStringLiteral("clearing_cache"), QStringLiteral("Clearing cache…")));
    // The order matters on failure: an exception from clearCache() goes straight to the last
    // handler and clearLocalData() is not run. Only a repository that is not configured lets the
    // wipe go ahead without the cache step.
    try {
        std::shared_ptr<ExamRepository> repository;
        try {
            repository = services.repository(kCacheExamId);
        } catch (const NotConfiguredError &) {
            // No worker here: it has no cache to clear, and the local data still goes.
        }
        if (repository) {
            auto clearing = repository->clearCache();
            co_await clearing;
        }
        auto wiping = services.clearLocalData();
        co_await wiping;
    } catch (const InstanceIndexNotSavedError &error) {
        // Cleared: only the instance choice stayed behind, and the user hears just that.
        Console::print(QStringLiteral("⚠️ [Dashboard] ") + error.message());
        snack(screen, l10n(QStringLiteral("local_data_wiped_index_not_saved"),
                           QStringLiteral("Local data wiped. The choice of sync instance could not be saved: {0}"), error.reason()),
              SnackBar::Kind::Info);
        // Returning keeps the plain success message at the end from following this notice.
        co_return;
    } catch (...) {
        const QString error = SilentReport::describe(std::current_exception());
        Console::print(QStringLiteral("⚠️ [Dashboard] Cache clear failed: ") + error);
        snack(screen, l10n(QStringLiteral("cache_clear_failed"), QStringLiteral("The cache could not be cleared: ")) + error,
              SnackBar::Kind::Error);
        co_return;
    }
    snack(screen, l10n(QStringLiteral("cache_cleared"), QStringLiteral("Cache cleared")), SnackBar::Kind::Success);
}

// The choice takes effect inside the toggled handler, before the dialog closes, so the coroutine
// has nothing left to do with the result.
QCoro::Task<void> showLanguageDialog(QWidget *parent)
{
    QDialog *dialog = makeDialog(parent, QStringLiteral("language_dialog"),
                                l10n(QStringLiteral("select_language"), QStringLiteral("Select language")));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogTitle(dialog->windowTitle(), dialog));
    // Read once at opening and copied into each handler, where it tells the language already in
    // use from a new choice.
    const QString current = Localization::instance().locale();
    // No button group: a group keeps only its checked entry in the Tab chain and makes
    // the arrows choose, so a keyboard could not reach a language without choosing others.
    const std::pair<const char *, const char *> choices[] = {
        {"english", "en"}, {"japanese", "ja"}, {"traditional_chinese", "zh_TW"}, {"simplified_chinese", "zh_CN"}};
    // Gives the text for each button, each language written in its own script. The loop reads both
    // arrays by the same index, so a new language needs a row at the same place in each and a
    // higher loop bound.
    const std::pair<const char *, const char *> english[] = {
        {"english", "English"}, {"japanese", "日本語"}, {"traditional_chinese", "繁體中文"}, {"simplified_chinese", "简体中文"}};
    for (int i = 0; i < 4; ++i) {
        const QString key = QString::fromLatin1(choices[i].first);
        const QString locale = QString::fromLatin1(choices[i].second);
        QPushButton *entry = button(key, QString::fromUtf8(english[i].second), dialog);
        entry->setFlat(true);
        entry->setCheckable(true);
        // Set before the handler is connected. Otherwise marking the current language would count
        // as choosing it and would save it and accept the dialog while it is still being built.
        entry->setChecked(locale == current);
        entry->setProperty("role", QStringLiteral("choice"));
        layout->addWidget(entry);
        // Checking an entry chooses it, however it was checked (a click, Space, or a
        // screen reader's toggle). The current entry, chosen again, would uncheck: it
        // stays checked and just closes.
        QObject::connect(entry, &QAbstractButton::toggled, dialog, [dialog, entry, locale, current](bool on) {
            if (!on) {
                if (locale == current) {
                    // Without the blocker, checking the entry again would emit toggled(true) and
                    // run the save and locale change below for a language that is already active.
                    const QSignalBlocker quiet(entry);
                    entry->setChecked(true);
                    dialog->accept();
                }
                return;
            }
            // The preference is written before the running locale changes, so code reacting to the
            // change already finds the new choice stored.
            LocalePreference::save(locale);
            Localization::instance().setLocale(locale);
            dialog->accept();
        });
    }
    dialog->setMinimumWidth(300);
    auto closed = awaitDialog(dialog);
    co_await closed;
}

QCoro::Task<void> showDisclaimerDialog(QWidget *parent)
{
    QDialog *dialog = makeDialog(parent, QStringLiteral("disclaimer_dialog"),
                                l10n(QStringLiteral("disclaimer_and_trademarks"), QStringLiteral("Disclaimer and trademarks")));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogTitle(dialog->windowTitle(), dialog));
    auto *scroll = new QScrollArea(dialog);
    // The body follows the width of the viewport, so the long texts can wrap to it and scroll
    // vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    QLabel *email = plainLabel(l10n(QStringLiteral("customer_service_email"), QStringLiteral("Customer service e-mail")) +
                                   QStringLiteral(": ") + QString::fromUtf8(BuildSettings::supportEmail),
                               body, QStringLiteral("customer_service_email"));
    email->setProperty("role", QStringLiteral("strong"));
    // Lets the address be selected with the mouse and copied.
    email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(email);
    auto *line = new QFrame(body);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    const std::pair<QString, QString> sections[] = {
        {QStringLiteral("disclaimer_title"), QStringLiteral("disclaimer_content")},
        {QStringLiteral("trademark_title"), QStringLiteral("trademark_content")}};
    for (const auto &[heading, content] : sections) {
        QLabel *h = plainLabel(l10n(heading, heading == QStringLiteral("disclaimer_title") ? QStringLiteral("Disclaimer")
                                                                                          : QStringLiteral("Trademarks")),
                               body, heading);
        h->setProperty("role", QStringLiteral("section"));
        column->addWidget(h);
        // The long texts come from the translations alone; unlike the headings, they are given no
        // English wording here.
        column->addWidget(plainLabel(Localization::instance().tr(content), body, content));
    }
    // Takes up spare height, so short texts stay at the top instead of spreading out.
    column->addStretch();
    // QScrollArea needs the body's layout to exist before the body is handed over, which is why
    // the column was created first.
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *close = button(QStringLiteral("close"), QStringLiteral("Close"), dialog);
    close->setDefault(true);
    row->addWidget(close);
    layout->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->resize(480, 420);
    auto closed = awaitDialog(dialog);
    co_await closed;
}

// Picking an entry closes the dialog at once, without a separate confirmation. The switch then
// runs behind a modal progress, and its outcome is reported once that is gone.
QCoro::Task<void> showInstanceSelectionDialog(QWidget *dashboard, DashboardServices services)
{
    QPointer<QWidget> screen(dashboard);
    services = services.resolved();
    const int current = services.currentInstanceIndex();
    const int count = services.instanceCount();
    QDialog *dialog = makeDialog(dashboard, QStringLiteral("instance_dialog"),
                                l10n(QStringLiteral("select_powersync_instance"), QStringLiteral("Select sync instance")));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogTitle(dialog->windowTitle(), dialog));
    // The radio handlers write here by reference. The variable lives in the coroutine's frame,
    // which remains while the dialog is awaited; -1 means that nothing was picked.
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        // Index 0 reads "Instance #0 (Primary)" and index 1 "Instance #1 (Backup)"; from index 2
        // on there is no suffix.
        const QString suffix = i == 0 ? QStringLiteral("(Primary)") : i == 1 ? QStringLiteral("(Backup)") : QString();
        auto *radio = new QRadioButton(literalText(QStringLiteral("Instance #%1 %2").arg(i).arg(suffix)), dialog);
        radio->setObjectName(QStringLiteral("instance_%1").arg(i));
        // setChecked() does not emit clicked, so marking the current instance does not choose it.
        radio->setChecked(i == current);
        layout->addWidget(radio);
        // Choosing counts even for the entry already selected.
        QObject::connect(radio, &QRadioButton::clicked, dialog, [dialog, &chosen, i] {
            chosen = i;
            dialog->accept();
        });
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *cancel = button(QStringLiteral("cancel"), QStringLiteral("Cancel"), dialog);
    row->addWidget(cancel);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->setMinimumWidth(320);
    auto closed = awaitDialog(dialog);
    const int result = co_await closed;
    // Cancel and Escape end here. So does a choice made for a dashboard that no longer exists: the
    // instance is then left as it was.
    if (result != QDialog::Accepted || chosen < 0 || !screen)
        co_return;

    // Held by pointer so that it can be taken down at a chosen moment, before the result is shown,
    // rather than at the end of the coroutine.
    auto progress = std::make_unique<ModalProgress>(screen, QStringLiteral("Instance #%1").arg(chosen));
    QString failure;
    try {
        auto switching = services.switchInstance(chosen);
        co_await switching;
    } catch (...) {
        // The text is only kept here, so that success and failure both pass through the same
        // removal of the progress below.
        failure = SilentReport::describe(std::current_exception());
    }
    progress.reset();
    if (!screen)
        co_return;
    if (failure.isEmpty())
        snack(screen, QStringLiteral("Switched to Instance #%1").arg(chosen), SnackBar::Kind::Success);
    else
        snack(screen, QStringLiteral("Switch failed: ") + failure, SnackBar::Kind::Error);
}

QCoro::Task<void> showTestDeviceInfoDialog(QWidget *parent, AppUser user, DashboardServices services)
{
    auto *dialog = new TestDeviceInfoDialog(parent, std::move(user), std::move(services));
    // The dialog deletes itself when closed, so the pointer must not be used after the wait.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto closed = awaitDialog(dialog);
    co_await closed;
}

} // namespace DashboardDialogs

// Calls without a user or with a role that is no tester do not use up the attempt, so a later call
// with a tester still registers. After the first wait the coroutine touches only its own
// parameters and locals, not the registrar, which may be gone by then; keep it that way.
QCoro::Task<void> AdIdRegistrar::registerIfNeeded(std::optional<AppUser> user, DashboardServices services)
{
    if (m_attempted || !user || !DashboardDialogs::isTesterRole(user->role))
        co_return;
    // Set before the first wait, so a second call arriving while the id is being fetched returns
    // at once. It is not taken back on failure: one attempt is all a registrar makes.
    m_attempted = true;
    services = services.resolved();
    try {
        auto asking = services.advertisingId();
        const std::optional<QString> id = co_await asking;
        // Having no usable id ends quietly, without a console line, and the attempt stays spent.
        if (!id || id->isEmpty() || *id == kZeroAdId)
            co_return;
        // The list is updated only after the device has been written; if the write throws, the
        // update is skipped.
        auto registering = services.database->registerTestDevice(*id, DashboardDialogs::testDeviceLabel(*user));
        co_await registering;
        auto updating = services.updateTestDevices();
        co_await updating;
        Console::print(QStringLiteral("🔑 [AdIdAutoRegister] Successfully auto-registered device %1 for %2")
                           .arg(*id, userRoleName(user->role)));
    } catch (...) {
        // A failure goes to the console and no further: nothing appears on screen and the caller
        // sees a normal finish.
        Console::print(QStringLiteral("⚠️ [AdIdAutoRegister] Failed to get/register advertising ID: ") +
                       SilentReport::describe(std::current_exception()));
    }
}

TestDeviceInfoDialog::TestDeviceInfoDialog(QWidget *parent, AppUser user, DashboardServices services)
    : QDialog(parent), m_user(std::move(user)), m_services(services.resolved())
{
    setObjectName(QStringLiteral("test_device_dialog"));
    const QString title = l10n(QStringLiteral("test_device_settings"), QStringLiteral("Test device settings"));
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(dialogTitle(title, this));
    layout->addWidget(plainLabel(l10n(QStringLiteral("your_account_role"),
                                                               QStringLiteral("Your account role: {0}"),
                                                               userRoleName(m_user.role)),
                                 this, QStringLiteral("your_account_role")));
    QLabel *caption = plainLabel(l10n(QStringLiteral("local_ad_id"), QStringLiteral("This device's advertising ID")), this,
                                 QStringLiteral("local_ad_id"));
    setTextColour(caption, QColor(0x57, 0x60, 0x6a));
    layout->addWidget(caption);
    m_spinner = plainLabel(l10n(QStringLiteral("loading"), QStringLiteral("Loading…")), this, QStringLiteral("test_device_loading"));
    layout->addWidget(m_spinner);
    // Left empty here; refresh() decides whether it holds the id or the notice that there is none.
    m_idBox = plainLabel(QString(), this, QStringLiteral("test_device_ad_id"));
    m_idBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_idBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_idBox->setFrameShape(QFrame::StyledPanel);
    m_idBox->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(m_idBox);
    layout->addWidget(plainLabel(l10n(QStringLiteral("test_device_hint"),
                                      QStringLiteral("Register this device to see test ads instead of live ones.")),
                                 this, QStringLiteral("test_device_hint")));
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *close = button(QStringLiteral("close"), QStringLiteral("Close"), this);
    m_copy = button(QStringLiteral("copy_id"), QStringLiteral("Copy ID"), this);
    m_copy->setIcon(MaterialIcons::icon(QStringLiteral("content_copy"), palette().color(QPalette::ButtonText), 18));
    m_reRegister = button(QStringLiteral("re_register"), QStringLiteral("Register again"), this);
    row->addWidget(close);
    row->addWidget(m_copy);
    row->addWidget(m_reRegister);
    layout->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // Reads the id at the moment of the click. refresh() shows this button only for a
        // non-empty id, and value_or() covers a missing one.
        QGuiApplication::clipboard()->setText(m_id.value_or(QString()));
        snack(this, l10n(QStringLiteral("copied_ad_id_to_clipboard"), QStringLiteral("Advertising ID copied")));
    });
    connect(m_reRegister, &QPushButton::clicked, this, &TestDeviceInfoDialog::reRegister);
    setMinimumWidth(400);
    // These two calls come last because they use the widget pointers, which have no value until
    // the lines above have set them. The first shows the loading state, the second starts the
    // fetch that ends it.
    refresh();
    load();
}

// Copies the advertisingId function into the task, so the fetch does not reach into a dialog that
// may be closed meanwhile. The dialog is touched again only after the check that it still exists.
void TestDeviceInfoDialog::load()
{
    spawn([self = QPointer<TestDeviceInfoDialog>(this), ask = m_services.advertisingId]() -> QCoro::Task<> {
        std::optional<QString> id;
        try {
            auto asking = ask();
            id = co_await asking;
        } catch (...) {
            // An id that cannot be read shows as missing.
        }
        if (!self)
            co_return;
        self->m_id = id;
        // The id and this flag both have to be set before refresh(), which works out everything it
        // shows from the two.
        self->m_loading = false;
        self->refresh();
    }, QStringLiteral("TestDeviceInfoDialog.load"));
}

// Derives the whole view from m_loading and m_id. While loading only the spinner shows; with an id
// the box and both buttons show; without one the box carries the notice and the buttons stay
// hidden.
void TestDeviceInfoDialog::refresh()
{
    m_spinner->setVisible(m_loading);
    m_idBox->setVisible(!m_loading);
    const bool hasId = !m_loading && m_id && !m_id->isEmpty();
    // During loading this already puts the notice in the box, but the box is hidden then.
    m_idBox->setText(hasId ? *m_id : l10n(QStringLiteral("unable_to_get_ad_id"), QStringLiteral("Unable to get the advertising ID")));
    m_copy->setVisible(hasId);
    m_reRegister->setVisible(hasId);
}

void TestDeviceInfoDialog::reRegister()
{
    if (!m_id || m_id->isEmpty())
        return;
    // Keeps a second click from starting another registration while this one runs; the button
    // comes back after success and failure alike.
    m_reRegister->setEnabled(false);
    // Id, label and services are copies, so closing the dialog does not stop the registration.
    // Only the button and the snack bar depend on the dialog still being there.
    spawn([self = QPointer<TestDeviceInfoDialog>(this), services = m_services, id = *m_id,
           label = DashboardDialogs::testDeviceLabel(m_user)]() -> QCoro::Task<> {
        QString failure;
        try {
            auto registering = services.database->registerTestDevice(id, label);
            co_await registering;
            auto updating = services.updateTestDevices();
            co_await updating;
        } catch (...) {
            failure = SilentReport::describe(std::current_exception());
        }
        if (!self)
            co_return;
        self->m_reRegister->setEnabled(true);
        if (failure.isEmpty())
            snack(self, l10n(QStringLiteral("manual_register_success"), QStringLiteral("Device registered")), SnackBar::Kind::Success);
        else
            snack(self, l10n(QStringLiteral("register_failed"), QStringLiteral("Registration failed: {0}"), failure),
                  SnackBar::Kind::Error);
    }, QStringLiteral("TestDeviceInfoDialog.reRegister"));
}
