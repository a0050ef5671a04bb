#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"
#include "services/time_service.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class TimerFactory;
class DatabaseService;
class ExamRepository;
class QColor;
class QWidget;

// What the dashboard's tools reach outside the screen. Each empty member is the
// process's own service; tests put fakes in an AppContext entry of this type.
struct DashboardServices {
    // Sync database: its instances and local data.
    std::function<int()> currentInstanceIndex;
    std::function<int()> instanceCount;
    std::function<QCoro::Task<void>(int index)> switchInstance;
    std::function<QCoro::Task<void>()> clearLocalData;
    // Calls back on every change of the sync database's state (its instance among them)
    // until the subscription ends or context goes.
    std::function<Subscription(QObject *context, std::function<void()> onChange)> followSync;
    // The repository whose encrypted question cache the cache clear empties.
    std::function<std::shared_ptr<ExamRepository>(const QString &examId)> repository;
    std::shared_ptr<DatabaseService> database;
    // Advertising: the device's id and the test-device list.
    std::function<QCoro::Task<std::optional<QString>>()> advertisingId;
    std::function<QCoro::Task<void>()> updateTestDevices;
    std::function<QCoro::Task<void>()> signOut;
    // Opens a link outside the app; false when the system cannot.
    std::function<bool(const QUrl &)> openUrl;
    Clock *clock = nullptr;

    // The exam list: the secondary exams' records and the stored wrong-question count.
    std::function<QCoro::Task<Json>()> secondaryExams;
    std::function<QCoro::Task<int>()> wrongQuestionsCount;
    // Opening an exam: the trusted clock, the sync database's start, the practice page.
    std::function<QCoro::Task<TimeValidationStatus>()> validateTime;
    std::function<QDateTime()> trustedNow;
    std::function<bool()> syncInitialized;
    std::function<QCoro::Task<void>()> initializeSync;
    // The practice page; empty: ExamScreen (filled by the dashboard, which holds the context).
    std::function<QWidget *(const QString &examId, bool usePowerSync, const QString &title, const QColor &color)> examScreen;
    std::function<QCoro::Task<void>(QWidget *context, bool manual)> checkForUpdate;
    // The automatic update check's delay.
    TimerFactory *timers = nullptr;

    // A copy with every empty member filled with the process's own.
    DashboardServices resolved() const;
};

// Screens the dashboard opens that other parts of the app provide. Each one
// registers its maker here; an entry without one is shown disabled.
struct DashboardTargets {
    std::function<QWidget *()> labHub;
    std::function<QWidget *()> userManagement;
    std::function<QWidget *()> adminApproval;
    std::function<QWidget *()> restrictedDefaults;
    std::function<QWidget *()> approvalStatus;
    // The dashboard's own cards.
    std::function<QWidget *()> wrongQuestionsReview;
    std::function<QWidget *()> ragTutor;
    // Shows the AI set-up dialog over the given widget.
    std::function<void(QWidget *)> aiEnvironmentSetup;
};
