#pragma once

#include "models/app_user.h"
#include "platform/realtime_database/realtime_query.h"
#include "support/fake_sntp_server.h"

#include <QMetaType>
#include <optional>

// Types that data tables of several suites hold, declared once: suites of one program
// may be compiled as one translation unit.
Q_DECLARE_METATYPE(UserRole)
Q_DECLARE_METATYPE(std::optional<AppUser>)
Q_DECLARE_METATYPE(RealtimeQuery)
Q_DECLARE_METATYPE(FakeSntpServer::Mode)
