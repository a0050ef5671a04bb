#pragma once

#include "core/watch.h"

#include <QFrame>

class AuthService;
class QLabel;
class SecureStore;

// A plain-words notice, shown while the secure store is closed or the signed-in session
// could not be written to it: the sign-in, wrong questions and API keys last only for
// this run. It hides itself once the store opens and the session is kept, and follows
// the language. Object name: "sign_in_not_remembered".
class UnsavedSessionNotice : public QFrame {
    Q_OBJECT
public:
    // accounts may be null (then only the store is followed).
    UnsavedSessionNotice(SecureStore &store, AuthService *accounts, QWidget *parent = nullptr);

private:
    void refresh();
    void retranslate();

    SecureStore &m_store;
    QLabel *m_text;
    bool m_storeClosed = false;
    bool m_sessionUnsaved = false;
    Subscription m_storeSubscription;
    Subscription m_sessionSubscription;
};
