#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
struct GeminiApiKey;

// The user's Gemini keys as a dialog manages them: unlock, add and delete, each as
// busy, the store's call, a fresh list, and one outcome line. The dialog owns what it
// shows; it hears started() and finished() and renders from there.
class KeyManager : public QObject {
    Q_OBJECT
public:
    // What the dialog says: a failure's prefix per operation, and the success lines
    // (empty: nothing to say).
    struct Texts {
        QString unlockFailed;
        QString addFailed;
        QString deleteFailed;
        QString added;
        QString deleted;
        // The delete button's name for screen readers.
        QString remove;
    };
    // The readable, secret-free line of a failure.
    using Describe = QString (*)(std::exception_ptr);

    KeyManager(Texts texts, Describe describe, QObject *parent);
    ~KeyManager() override;

    const QList<GeminiApiKey> &keys() const { return m_keys; }
    // A list read elsewhere (the dialog's own first load).
    void setKeys(const QList<GeminiApiKey> &keys) { m_keys = keys; }
    bool isBusy() const { return m_busy; }
    bool isUnlocked() const { return m_unlocked; }

    // Each completes with whether it succeeded.
    QCoro::Task<bool> unlock();
    // Adds what entry holds, trimmed (nothing: nothing happens), and empties it once stored.
    QCoro::Task<bool> add(QLineEdit *entry);
    QCoro::Task<bool> remove(QString keyId);

    // A click on add, or Enter in entry, adds what entry holds.
    void bindAdd(QLineEdit *entry, QPushButton *add);
    // The delete button of one key's row.
    QToolButton *removeButton(const QString &objectName, const QString &keyId, QWidget *row);

Q_SIGNALS:
    void started();
    // ok: message is the success line; otherwise the failure's.
    void finished(bool ok, const QString &message);

private:
    enum class Step { Unlock, Add, Delete };
    QCoro::Task<bool> perform(Step step, QString argument, QLineEdit *entry);

    Texts m_texts;
    Describe m_describe;
    QList<GeminiApiKey> m_keys;
    bool m_busy = false;
    bool m_unlocked = false;
};
