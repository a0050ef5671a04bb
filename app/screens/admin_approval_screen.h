/*
 * Declares the approval page: the public coroutines do the loading and deciding, and the accessors
 * expose the state they leave behind.
 */
#pragma once

#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

class AdminGuard;
class AppContext;
class QComboBox;
class QPushButton;
class QVBoxLayout;

// Community-written explanations waiting on the hosted-Postgres backend: approve or
// reject one, or approve all listed.
class AdminApprovalScreen : public QWidget {
    Q_OBJECT
public:
    explicit AdminApprovalScreen(AppContext &context, QWidget *parent = nullptr);
    ~AdminApprovalScreen() override;

    bool isLoading() const { return m_loading; }
    const QList<Question> &pendingQuestions() const { return m_pending; }
    QString chosenKey() const { return m_key; }

    QCoro::Task<void> _fetchPendingQuestions();
    QCoro::Task<void> _approveQuestion(Question question);
    QCoro::Task<void> _rejectQuestion(Question question);
    QCoro::Task<void> _approveAllPendingQuestions();

private:
    QCoro::Task<void> decide(Question question, bool approve);
    void showList();
    void startLoad();

    AppContext &m_context;
    AdminGuard *m_guard;
    bool m_loading = true;
    // Has to be one of the keys offered by the selector.
    QString m_key = QStringLiteral("supabase-cisco-300-420");
    QList<Question> m_pending;
    // Declared after m_key because its initialiser reads it, and members are initialised in
    // declaration order.
    QString m_loadedKey = m_key; // the key whose project the list was read from
    // Raised by each new load and when rights are lost; a load whose number no longer matches is
    // discarded.
    quint64 m_loadGeneration = 0;

    // These three stay null when the page opens without administrator rights.
    QComboBox *m_keys = nullptr;
    QPushButton *m_approveAllAction = nullptr;
    QVBoxLayout *m_list = nullptr;
};
