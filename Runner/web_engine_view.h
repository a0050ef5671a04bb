#pragma once

#include "platform/web_view.h"

#include <memory>

// The web engine's factory. Only the app program defines it; in every other program
// (tests) the host's weak default gives null and the "web_view" row falls back to the
// plain stand-in.
std::shared_ptr<WebViewFactory> makeWebEngineViewFactory();

// The web engine lives in a module of its own, loaded on the first page rather than
// at start-up: linking it costs the program about a hundred libraries before main().
namespace WebEngineModule {
inline constexpr const char *fileName = "libsimtrial_web_engine.so";
// extern "C" WebViewFactory *simtrial_web_engine_factory(): a new factory, owned by the caller.
inline constexpr const char *entryName = "simtrial_web_engine_factory";
using Entry = WebViewFactory *(*)();
} // namespace WebEngineModule

// Loads the module from directory on its first create(); when the module is missing or
// broken, says so once on the console and makes plain views instead.
class WebEngineModuleFactory : public WebViewFactory {
public:
    explicit WebEngineModuleFactory(QString directory) : m_directory(std::move(directory)) {}
    WebView *create(QWidget *parent) override;

private:
    WebViewFactory &factory();

    QString m_directory;
    std::unique_ptr<WebViewFactory> m_factory;
};
