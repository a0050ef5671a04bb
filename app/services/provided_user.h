#pragma once

#include "core/watch.h"
#include "models/app_user.h"

#include <optional>

// The signed-in user as every screen sees it: one stream, fed by the root from
// AuthService::user() and registered in the AppContext (context.get<ProvidedUser>()).
// none until the first value and while signed out. Tests register their own and set it.
using ProvidedUser = Watch<std::optional<AppUser>>;
