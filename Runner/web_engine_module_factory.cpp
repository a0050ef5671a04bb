#include "web_engine_view.h"

#include "core/console.h"

#include <QDir>
#include <QLibrary>

WebView *WebEngineModuleFactory::create(QWidget *parent) { return factory().create(parent); }

WebViewFactory &WebEngineModuleFactory::factory()
{
    if (m_factory)
        return *m_factory;
    const QString path = QDir(m_directory).filePath(QString::fromLatin1(WebEngineModule::fileName));
    // Never unloaded: the views and the factory run the module's code until exit.
    QLibrary library(path);
    QString problem;
    if (!library.load()) {
        problem = library.errorString();
    } else if (auto entry = reinterpret_cast<WebEngineModule::Entry>(library.resolve(WebEngineModule::entryName))) {
        m_factory.reset(entry());
        if (!m_factory)
            problem = QStringLiteral("the module made no factory");
    } else {
        problem = library.errorString();
    }
    if (m_factory) {
        Console::print(QStringLiteral("🌐 [WebView] Web engine loaded from %1").arg(path));
    } else {
        Console::print(QStringLiteral("⚠️ [WebView] No web engine (%1): pages show as plain addresses").arg(problem));
        m_factory = std::make_unique<PlainWebViewFactory>();
    }
    return *m_factory;
}
