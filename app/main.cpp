#include "main.h"

#include <QMainWindow>
#include <QWidget>

void SimtrialApp::run(PluginRegistry &registry, QMainWindow &window)
{
    Q_UNUSED(registry);
    // The root page; start-up and the access gate replace it.
    auto *root = new QWidget(&window);
    root->setObjectName(QStringLiteral("root_page"));
    window.setCentralWidget(root);
}
