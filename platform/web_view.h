#pragma once

#include <QUrl>
#include <QWidget>
#include <memory>

class QLabel;

// An embedded web page as the app asks for it: load, reload, and the page's start
// and end. Made by a WebViewFactory, so tests never construct a web engine.
class WebView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void load(const QUrl &url) = 0;
    virtual void reload() = 0;
    virtual QUrl url() const = 0;

Q_SIGNALS:
    void loadStarted();
    void loadFinished(bool ok);
};

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    // A new view owned by parent.
    virtual WebView *create(QWidget *parent) = 0;
};

// Stands in where no web engine is linked (the libraries' users and tests): shows the
// address as plain text and reports each load as started and finished.
class PlainWebView : public WebView {
    Q_OBJECT
public:
    explicit PlainWebView(QWidget *parent = nullptr);
    void load(const QUrl &url) override;
    void reload() override;
    QUrl url() const override { return m_url; }
    int loadCount() const { return m_loads; }

private:
    QLabel *m_label;
    QUrl m_url;
    int m_loads = 0;
};

class PlainWebViewFactory : public WebViewFactory {
public:
    WebView *create(QWidget *parent) override { return new PlainWebView(parent); }
};
