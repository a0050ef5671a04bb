#pragma once

#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/page_navigator.h"
#include "services/ad_service.h"
#include "services/provided_user.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace SimtrialTest {

// The app's look in English, and ads that never load (unsupported provider, no test devices).
inline void setUpScreens()
{
    applyAppStyle(*qApp);
    Localization::instance().load();
    Localization::instance().setLocale(QStringLiteral("en"));
    AdService::Dependencies ads;
    ads.testDevices = []() -> QCoro::Task<QStringList> { co_return QStringList(); };
    AdService::setInstance(std::make_shared<AdService>(ads));
}

// A 1280 x 800 window holding one page stack, with a context whose user is a guest.
struct GuestWindow {
    QWidget window;
    PageNavigator *navigator = new PageNavigator(&window);
    AppContext context{navigator, &window};

    GuestWindow()
    {
        window.resize(1280, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        auto user = std::make_shared<ProvidedUser>();
        AppUser guest;
        guest.role = UserRole::guest;
        guest.isAnonymous = true;
        guest.account.uid = QStringLiteral("guest-uid");
        user->set(guest);
        context.set<ProvidedUser>(user);
    }
};

inline void tearDownScreens()
{
    AdService::setInstance(nullptr);
    qApp->setStyleSheet(QString());
}

inline void click(QWidget *widget)
{
    QVERIFY(widget);
    // A widget a rebuild has just added is shown once the event loop runs.
    QVERIFY(QTest::qWaitFor([widget] { return widget->isVisible(); }));
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

inline QString labelText(const QWidget *root, const QString &name)
{
    const auto *label = root ? root->findChild<QLabel *>(name) : nullptr;
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

// The visible top-level dialog with this object name, or null.
inline QDialog *openDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
    }
    return nullptr;
}

// Waits for the confirmation dialog and returns its confirm or cancel button.
inline QPushButton *confirmButton(bool confirm)
{
    QDialog *dialog = nullptr;
    if (!QTest::qWaitFor([&] { return (dialog = openDialog(QStringLiteral("confirm_dialog"))) != nullptr; }))
        return nullptr;
    return dialog->findChild<QPushButton *>(confirm ? QStringLiteral("confirm_dialog_confirm")
                                                    : QStringLiteral("confirm_dialog_cancel"));
}

} // namespace SimtrialTest
