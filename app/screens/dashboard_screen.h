#pragma once

#include "core/watch.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class AppContext;
class QLabel;

// The signed-in start page, for now: who is signed in, their role, and sign-out.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    explicit DashboardScreen(AppContext &context, QWidget *parent = nullptr);

private:
    AppContext &m_context;
    QLabel *m_name;
    QLabel *m_role;
    Subscription m_user;
};
