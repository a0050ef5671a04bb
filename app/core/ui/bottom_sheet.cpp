#include "core/ui/bottom_sheet.h"

#include "core/ui/result_latch.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kMaxPanelWidth = 720;
}

BottomSheet::BottomSheet(QWidget *host, QWidget *content, bool dismissible)
    : QWidget(host), m_host(host), m_panel(new QFrame(this)), m_dismissible(dismissible)
{
    setObjectName(QStringLiteral("bottom_sheet"));
    setFocusPolicy(Qt::StrongFocus);

    m_panel->setObjectName(QStringLiteral("bottom_sheet_panel"));
    m_panel->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(20, 16, 20, 20);
    if (content)
        layout->addWidget(content);

    if (host) {
        // Everything else on the host sits under the scrim and takes no input or focus.
        const auto siblings = host->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *w : siblings) {
            if (w != this && !w->isWindow() && !w->testAttribute(Qt::WA_ForceDisabled)) {
                w->setEnabled(false);
                // Also when the sheet is deleted without closing; a sibling that is
                // gone by then (the host is being torn down) drops the connection.
                m_restore.append(connect(this, &QObject::destroyed, w, [w] { w->setEnabled(true); }));
                m_disabled.append(w);
            }
        }
        host->installEventFilter(this);
    }
    place();
    setVisible(true);
    raise();
    if (content)
        content->setFocus();
    if (!focusWidget() || !m_panel->isAncestorOf(focusWidget()))
        setFocus();
}

QCoro::Task<QVariant> BottomSheet::open(QWidget *host, QWidget *content, bool dismissible)
{
    auto *sheet = new BottomSheet(host, content, dismissible);
    co_return co_await sheet->result();
}

BottomSheet *BottomSheet::of(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *sheet = qobject_cast<BottomSheet *>(w))
            return sheet;
    }
    return nullptr;
}

QCoro::Task<QVariant> BottomSheet::result()
{
    if (m_closed)
        co_return QVariant(m_result); // a copy: GCC 12 moves from members in co_return
    ResultLatch latch;
    connect(this, &BottomSheet::closed, &latch, [&latch](const QVariant &value) { latch.fire(value); });
    connect(this, &QObject::destroyed, &latch, [&latch] { latch.fire(); });
    co_return co_await latch.wait();
}

void BottomSheet::closeWith(const QVariant &result)
{
    if (m_closed)
        return;
    m_closed = true;
    m_result = result;
    restoreHost();
    hide();
    Q_EMIT closed(result);
    deleteLater();
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 96));
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // The scrim swallows every click; only those outside the panel may close.
    event->accept();
    if (m_dismissible && !m_panel->geometry().contains(event->position().toPoint()))
        closeWith();
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (m_dismissible)
            closeWith();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BottomSheet::place()
{
    if (!m_host)
        return;
    setGeometry(m_host->rect());
    const int width = std::min(m_host->width(), kMaxPanelWidth);
    const int wanted = m_panel->layout()->hasHeightForWidth() ? m_panel->layout()->totalHeightForWidth(width)
                                                              : m_panel->sizeHint().height();
    const int height = m_heightFraction ? int(m_host->height() * *m_heightFraction)
                                        : std::min(wanted, m_host->height() * 9 / 10);
    m_panel->setGeometry((m_host->width() - width) / 2, m_host->height() - height, width, height);
}

void BottomSheet::setHeightFraction(std::optional<double> fraction)
{
    m_heightFraction = fraction ? std::optional<double>(std::clamp(*fraction, 0.1, 1.0)) : std::nullopt;
    place();
}

void BottomSheet::restoreHost()
{
    for (const QMetaObject::Connection &c : std::as_const(m_restore))
        disconnect(c);
    m_restore.clear();
    for (const QPointer<QWidget> &w : std::as_const(m_disabled)) {
        if (w)
            w->setEnabled(true);
    }
    m_disabled.clear();
    if (m_host)
        m_host->removeEventFilter(this);
}
