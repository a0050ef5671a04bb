#pragma once

#include "core/localization.h"
#include "core/ui/accessible_guard.h"
#include "core/ui/accessible_scroll_area.h"
#include "core/ui/app_style.h"
#include "services/network_service.h"

#include <QApplication>

namespace Test {

// Screens as the app shows them: its stylesheet, what assistive technology reads of its
// scroll areas (and of the widgets whose readers' values it checks) and English texts, and no look-up of the public address for watermarks
// (there is no network in tests).
inline void setUpScreens()
{
    applyAppStyle(*qApp);
    installAccessibleScrollAreas();
    installAccessibleGuards();
    Localization::instance().load();
    Localization::instance().setLocale(QStringLiteral("en"));
    NetworkService::setPublicIpUrl(QString());
}

inline void tearDownScreens() { qApp->setStyleSheet(QString()); }

} // namespace Test
