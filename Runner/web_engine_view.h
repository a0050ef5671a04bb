#pragma once

#include "platform/web_view.h"

#include <memory>

// The web engine's factory. Only the app program links the web engine and defines
// it; in every other program (tests) the host's weak default gives null and the
// "web_view" row falls back to the plain stand-in.
std::shared_ptr<WebViewFactory> makeWebEngineViewFactory();
