#pragma once

#include "core/json.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AdminGuard;
class AppContext;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class RealtimeDatabase;

// Where the report reads the backends that have no shared client of their own. Each
// empty member is the process's own; tests put theirs in an AppContext entry.
struct ApprovalStatusSources {
    std::shared_ptr<RealtimeDatabase> realtime; // null: DatabaseService's default database
    std::function<QCoro::Task<QStringList>()> mongoAllIds;
    std::function<QCoro::Task<QStringList>()> mongoApprovedIds;
    std::function<bool()> powerSyncInitialized;
    std::function<QCoro::Task<void>()> powerSyncInitialize;
    std::function<QCoro::Task<QList<Question>>(QString examId)> powerSyncQuestions;

    ApprovalStatusSources resolved() const;
};

// One row of the report: a core backend or a secondary subject.
struct DbApprovalResult {
    QString examId;
    QString label;
    QColor color;
    QString icon;
    bool isLoading = true;
    std::optional<QString> error;
    qint64 totalQuestions = 0;
    qint64 approvedCount = 0;
    QList<qint64> approvedIds;
};

// How many questions each backend holds and how many are approved, side by side;
// copies one row or the whole report as plain text. Reads only.
class ApprovalStatusScreen : public QWidget {
    Q_OBJECT
public:
    explicit ApprovalStatusScreen(AppContext &context, QWidget *parent = nullptr);
    ~ApprovalStatusScreen() override;

    static QString _compressIds(const QList<qint64> &ids);
    static QString _buildSingleDbReport(const DbApprovalResult &row);
    static QString _buildFullReport(const std::vector<DbApprovalResult> &core, const std::vector<DbApprovalResult> &secondary,
                                    const QDateTime &at);
    // "12.5" for 1 of 8; "0.0" when total is below 1.
    static QString percentText(qint64 approved, qint64 total);

    const std::vector<DbApprovalResult> &coreResults() const { return _coreResults; }
    const std::vector<DbApprovalResult> &supabaseBResults() const { return _supabaseBResults; }
    bool isRefreshing() const { return _isRefreshing; }
    bool isLoadingB() const { return _isLoadingB; }
    const std::optional<QString> &supabaseBError() const { return _supabaseBError; }

    QCoro::Task<void> _fetchAll();
    QCoro::Task<void> _fetchSupabaseB();

private:
    QCoro::Task<void> _fetchFirebase();
    QCoro::Task<void> _fetchMongoDB();
    QCoro::Task<void> _fetchPowerSync();
    QCoro::Task<void> _fetchSupabaseA();

    // Puts one core fetch's outcome into its row and logs it.
    void settleCoreRow(size_t index, const QString &source, const std::optional<QString> &failure, qint64 total, qint64 approved,
                       const QList<qint64> &ids);
    void buildPage();
    void showCore();
    void showSecondary();
    QWidget *_buildDbCard(const DbApprovalResult &row, QWidget *parent);
    void copyFullReport();
    void refreshFromUser();

    AppContext &m_context;
    ApprovalStatusSources m_sources;
    AdminGuard *m_guard;
    std::vector<DbApprovalResult> _coreResults;
    std::vector<DbApprovalResult> _supabaseBResults;
    bool _isRefreshing = false;
    bool _isLoadingB = true;
    std::optional<QString> _supabaseBError;

    QTabWidget *_tabController = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QVBoxLayout *m_coreList = nullptr;
    QVBoxLayout *m_secondaryList = nullptr;
};
