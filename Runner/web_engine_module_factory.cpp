/*
 * Decides on the first view asked for who makes the web views: the factory from the loaded module,
 * or a plain one if that fails. The choice stays in m_factory, so the loading and its console line
 * happen once.
 */
#include "web_engine_view.h"

#include "core/console.h"
#include "platform/module_loader.h"

#include <QDir>

WebView *WebEngineModuleFactory::create(QWidget *parent) { return factory().create(parent); }

WebViewFactory &WebEngineModuleFactory::factory()
{
    if (m_factory)
        return *m_factory;
    const QString path = QDir(m_directory).filePath(QString::fromLatin1(WebEngineModule::fileName));
    QString problem;
    if (auto entry = reinterpret_cast<WebEngineModule::Entry>(
            resolveModuleEntry(path, WebEngineModule::entryName, &problem))) {
        // The entry gives up ownership here; a null result falls through to the plain factory with
        // its own reason.
        m_factory.reset(entry());
        if (!m_factory)
            problem = QStringLiteral("the module made no factory");
    }
    if (m_factory) {
        Console::print(QStringLiteral("🌐 [WebView] Web engine loaded from %1").arg(path));
    } else {
        Console::print(QStringLiteral("⚠️ [WebView] No web engine (%1): pages show as plain addresses").arg(problem));
        m_factory = std::make_unique<PlainWebViewFactory>();
    }
    return *m_factory;
}
