#pragma once

#include "core/watch.h"

#include <QFrame>

class AuthService;
class QBoxLayout;
class QLabel;
class QPushButton;
class SecureStore;

// A plain-words notice, shown while the secure store is closed or the signed-in session
// could not be written to it: the sign-in, wrong questions and API keys last only for
// this run. While the store is closed a button asks the keyring again. It hides itself
// once the store opens and the session is kept, and follows the language. Object names:
// "sign_in_not_remembered", "keyring_try_again".
class UnsavedSessionNotice : public QFrame {
    Q_OBJECT
public:
    // accounts may be null (then only the store is followed).
    UnsavedSessionNotice(SecureStore &store, AuthService *accounts, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int kNarrowWidth = 640;
    void refresh();
    void retranslate();

    SecureStore &m_store;
    QLabel *m_text;
    QBoxLayout *m_body;
    QPushButton *m_tryAgain;
    bool m_storeClosed = false;
    bool m_sessionUnsaved = false;
    Subscription m_storeSubscription;
    Subscription m_sessionSubscription;
};
