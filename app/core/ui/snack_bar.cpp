/*
 * Shows a transient message bar along the bottom edge of a host widget, which owns it as a child.
 * The static entry point retires the bar in place, builds a new one, positions it and starts its
 * one-shot timer. Timeout, a click on the action button and replacement by a newer bar all end in
 * the same dismissal, which hides the bar at once but deletes it later. An event filter on the
 * host repositions the bar on every resize.
 */
#include "core/ui/snack_bar.h"

#include "core/silent_report.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
const char *const kObjectName = "snack_bar";
constexpr int kMargin = 16;
constexpr int kMaxWidth = 640;

// kind picks only the action text's colour; the bar's own colour is bg, written as #rrggbb, so an
// alpha value is dropped.
QString styleFor(SnackBar::Kind kind, const QColor &bg)
{
    const QString action = kind == SnackBar::Kind::Info ? QStringLiteral("#90caf9") : QStringLiteral("#ffffff");
    // Set on the bar itself so the application stylesheet cannot repaint the kinds.
    return QStringLiteral("SnackBar { background-color: %1; border: none; border-radius: 6px; }"
                          "QLabel#snack_bar_text { color: #ffffff; background: transparent; }"
                          "QPushButton#snack_bar_action { color: %2; background: transparent; border: none;"
                          " font-weight: bold; padding: 6px 10px; min-height: 0; }"
                          "QPushButton#snack_bar_action:hover { background-color: rgba(255, 255, 255, 40); }")
        .arg(bg.name(), action);
}
} // namespace

SnackBar *SnackBar::show(QWidget *host, const QString &text, Kind kind, Duration duration, Action action)
{
    if (!host)
        return nullptr;
    if (SnackBar *old = current(host))
        old->dismiss();
    auto *bar = new SnackBar(host, text, kind, duration, std::move(action));
    bar->place();
    bar->setVisible(true);
    bar->raise();
    bar->m_timer->start();
    return bar;
}

SnackBar *SnackBar::current(QWidget *host)
{
    if (!host)
        return nullptr;
    const auto bars = host->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly);
    // A dismissed bar stays a child of host until its deferred deletion, so the flag, not mere
    // presence, decides which bar is current.
    for (SnackBar *bar : bars) {
        if (!bar->m_dismissed)
            return bar;
    }
    return nullptr;
}

QColor SnackBar::backgroundFor(Kind kind)
{
    switch (kind) {
    case Kind::Error:
        return QColor(0xc6, 0x28, 0x28);
    case Kind::Success:
        return QColor(0x2e, 0x7d, 0x32);
    case Kind::Info:
        break;
    }
    return QColor(0x32, 0x32, 0x32);
}

// host must not be null here; show() checks it. Only onTriggered is moved out of action, so its
// label can still be read below.
SnackBar::SnackBar(QWidget *host, const QString &text, Kind kind, Duration duration, Action action)
    : QFrame(host), m_host(host), m_kind(kind), m_label(new QLabel(this)), m_timer(new QTimer(this)),
      m_action(std::move(action.onTriggered))
{
    setObjectName(QLatin1String(kObjectName));
    setAttribute(Qt::WA_StyledBackground, true);
    // The background may be any colour a caller gives (setBackground): no rule can name it.
    setStyleSheet(styleFor(kind, backgroundFor(kind)));

    m_label->setObjectName(QStringLiteral("snack_bar_text"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setText(text);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    layout->setSpacing(8);
    layout->addWidget(m_label, 1);
    // Without a label there is no button, so a callback given alone never runs; a label without a
    // callback gives a button that just dismisses.
    if (!action.label.isEmpty()) {
        m_actionButton = new QPushButton(action.label, this);
        m_actionButton->setObjectName(QStringLiteral("snack_bar_action"));
        m_actionButton->setCursor(Qt::PointingHandCursor);
        // A click must not take the keyboard focus from the field the user is typing in.
        m_actionButton->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(m_actionButton, 0, Qt::AlignVCenter);
        connect(m_actionButton, &QPushButton::clicked, this, &SnackBar::runAction);
    }

    m_timer->setObjectName(QStringLiteral("snack_bar_timer"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(duration);
    connect(m_timer, &QTimer::timeout, this, &SnackBar::dismiss);

    host->installEventFilter(this);
}

QString SnackBar::text() const
{
    return m_label->text();
}

void SnackBar::dismiss()
{
    if (m_dismissed)
        return;
    // Set before the signal goes out, so a slot that calls dismiss() again returns early and
    // dismissed() is emitted once.
    m_dismissed = true;
    m_timer->stop();
    // A dismissed bar lingers until deleteLater runs; lookups by name must not find it.
    setObjectName(QString());
    hide();
    Q_EMIT dismissed();
    // Deletion waits because this can run inside a signal of the bar's own timer or button.
    deleteLater();
}

// Any colour the caller gives: no rule can name it.
void SnackBar::setBackground(const QColor &colour) { setStyleSheet(styleFor(m_kind, colour)); }

void SnackBar::addLeadingWidget(QWidget *widget)
{
    widget->setParent(this);
    static_cast<QHBoxLayout *>(layout())->insertWidget(0, widget, 0, Qt::AlignVCenter);
    // The added widget narrows the text, which may then wrap onto more lines and need a taller
    // bar.
    place();
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void SnackBar::place()
{
    if (!m_host)
        return;
    const int available = std::max(m_host->width() - 2 * kMargin, 120);
    const int width = std::min(available, kMaxWidth);
    // The wrapped label makes the height depend on the width, so the width is settled first.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalSizeHint().height();
    // A host of 1000 by 700 with a bar 44 high gives width 640, x 180 and y 640.
    setGeometry((m_host->width() - width) / 2, m_host->height() - height - kMargin, width, height);
}

void SnackBar::runAction()
{
    // Take the callback first: it may show another bar on this host, which dismisses us.
    auto action = std::move(m_action);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    m_action = nullptr;
    dismiss();
    if (!action)
        return;
    // An exception must not escape into Qt's event delivery. The callback is a local and no member
    // is touched after it, so it may even destroy the host.
    try {
        action();
    } catch (...) {
        SilentReport::report(std::current_exception(), QStringLiteral("snack bar action"));
    }
}
