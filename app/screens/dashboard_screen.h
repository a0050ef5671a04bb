#pragma once

#include "core/watch.h"
#include "screens/dashboard/dashboard_dialogs.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class AppContext;
class DashboardDrawer;
class QLabel;

// The signed-in start page, for now: who is signed in, their role, the sample and
// timed exams, the drawer, the update check and sign-out.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    explicit DashboardScreen(AppContext &context, QWidget *parent = nullptr);

private:
    AppContext &m_context;
    QLabel *m_name;
    QLabel *m_role;
    Subscription m_user;
    DashboardDrawer *m_drawer;
    TitleTapCounter m_taps;
    AdIdRegistrar m_adIds;
};
