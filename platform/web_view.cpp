/*
 * Shows a page's address in a label instead of rendering it. Each load stores and counts the
 * address and signals its start at once, its successful end later; reload() takes the same path,
 * so it counts too.
 */
#include "platform/web_view.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

PlainWebView::PlainWebView(QWidget *parent) : WebView(parent), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("web_view"));
    m_label->setObjectName(QStringLiteral("web_view_address"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
}

void PlainWebView::load(const QUrl &url)
{
    m_url = url;
    ++m_loads;
    m_label->setText(url.toString());
    Q_EMIT loadStarted();
    // As a real page: the end comes from the event loop.
    QTimer::singleShot(0, this, [this] { Q_EMIT loadFinished(true); });
}

void PlainWebView::reload() { load(m_url); }
