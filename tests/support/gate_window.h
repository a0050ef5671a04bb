#pragma once

#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "screens/auth_wrapper.h"
#include "services/auth_service.h"
#include "support/visible_child.h"
#include "support/wait_for.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

namespace Test {

// The app's main window at 1280x800, shown, with the sign-in gate as its first page.
struct GateWindow {
    QMainWindow window;
    AuthWrapper *gate = nullptr;

    GateWindow(AppContext &context, PageNavigator *navigator)
    {
        window.setCentralWidget(navigator);
        gate = new AuthWrapper(context);
        navigator->push(gate);
        window.resize(1280, 800);
        window.show();
    }

    // With nobody remembered, makes a local account on the login screen as a person
    // does and waits for the dashboard. Check QTest::currentTestFailed() after it.
    void createAccount(AuthService &accounts, const QString &email, const QString &password)
    {
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Test::waitFor(accounts.restoreSession());
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::login);
        QTest::keyClicks(visibleChild<QLineEdit>(&window, QStringLiteral("email")), email);
        QTest::keyClicks(visibleChild<QLineEdit>(&window, QStringLiteral("password")), password);
        QTest::mouseClick(visibleChild<QPushButton>(&window, QStringLiteral("create_account")), Qt::LeftButton);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::dashboard);
    }
};

} // namespace Test
