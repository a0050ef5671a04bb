/*
 * Shows web pages with Qt WebEngine behind the app's WebView interface: one engine view fills the
 * widget, and its load signals are passed on. The exported C function at the end makes the factory
 * that makes these widgets.
 */
#include "web_engine_view.h"

#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {
class WebEngineView : public WebView {
public:
    // The engine view is a child of this widget, so Qt deletes it along with its parent.
    explicit WebEngineView(QWidget *parent) : WebView(parent), m_view(new QWebEngineView(this))
    {
        setObjectName(QStringLiteral("web_view"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        m_view->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        connect(m_view, &QWebEngineView::loadStarted, this, &WebView::loadStarted);
        connect(m_view, &QWebEngineView::loadFinished, this, &WebView::loadFinished);
    }
    void load(const QUrl &url) override { m_view->load(url); }
    void reload() override { m_view->reload(); }
    QUrl url() const override { return m_view->url(); }

private:
    QWebEngineView *m_view;
};

class WebEngineViewFactory : public WebViewFactory {
public:
    WebView *create(QWidget *parent) override { return new WebEngineView(parent); }
};
} // namespace

// The name must stay equal to WebEngineModule::entryName, by which the host looks it up.
extern "C" __attribute__((visibility("default"))) WebViewFactory *simtrial_web_engine_factory()
{
    return new WebEngineViewFactory;
}
