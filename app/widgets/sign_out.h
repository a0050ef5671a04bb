#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class AppContext;

// Signs out of every service; a failure shows in a red snack bar while `owner` is
// still there. The access gate then shows the login screen.
QCoro::Task<void> signOutShowingFailure(AppContext &context, QPointer<QWidget> owner);
