/*
 * Dims the host window and swallows its input for as long as the obscured flag is set. cover()
 * builds the blocker hidden as a child of the host, hooks the host's events and subscribes to the
 * flag; from then on setObscured() alone shows or hides it and disables or restores the blocked
 * content. The blocker is in no layout of the host, so the event filter keeps its size and
 * stacking order in step.
 */
#include "screens/obscured_blocker_screen.h"
#include "core/ui/l10n.h"

#include "core/console.h"
#include "core/localization.h"
#include "core/ui/material_icons.h"
#include "services/secure_screen_service.h"
#include "widgets/card_frame.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
} // namespace

ObscuredBlockerScreen::ObscuredBlockerScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("obscured_blocker_screen"));
    // Qt fills no background before paintEvent(), whose translucent black then blends with the
    // pages beneath.
    setAttribute(Qt::WA_NoSystemBackground);

    auto *content = new QWidget(this);
    content->setMaximumWidth(440);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(14);
    column->addWidget(MaterialIcons::label(QStringLiteral("warning"), QColor(0xef, 0x53, 0x50), 72, content), 0,
                      Qt::AlignHCenter);
    QLabel *title = WidgetText::plain(l10n("overlay_detected_title", "Screen overlay detected"), Qt::white, true, 1.5, content);
    title->setObjectName(QStringLiteral("overlay_detected_title"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    QLabel *description = WidgetText::plain(
        l10n("overlay_detected_desc", "Another window is covering the app. Close it to continue."), QColor(0xdd, 0xdd, 0xdd),
        false, 1.0, content);
    description->setObjectName(QStringLiteral("overlay_detected_desc"));
    description->setAlignment(Qt::AlignHCenter);
    column->addWidget(description);
    auto *retry = new QPushButton(literalText(l10n("retry_check", "Check again")), content);
    retry->setObjectName(QStringLiteral("retry_check"));
    retry->setMinimumHeight(40);
    column->addSpacing(6);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    connect(retry, &QPushButton::clicked, this, [] { Console::print(QStringLiteral("Re-check button tapped...")); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    // The content takes the width up to its 440 px maximum and the side stretches share the rest:
    // a window 800 wide leaves 752 inside the margins, so about 156 on each side.
    layout->addWidget(content, 100, Qt::AlignVCenter);
    layout->addStretch();
}

ObscuredBlockerScreen *ObscuredBlockerScreen::cover(QWidget *host, QWidget *blocked)
{
    auto *blocker = new ObscuredBlockerScreen(host);
    blocker->m_blocked = blocked;
    blocker->hide();
    // Set before the subscription, as is m_blocked, so that a flag change finds the blocker fully
    // wired.
    host->installEventFilter(blocker);
    blocker->m_flag = SecureScreenService::isScreenObscured().subscribe(
        blocker, [blocker](const bool &obscured) { blocker->setObscured(obscured); });
    return blocker;
}

void ObscuredBlockerScreen::setObscured(bool obscured)
{
    if (obscured == isVisible())
        return;
    if (obscured) {
        if (m_blocked) {
            // Remembered so that content already disabled for another reason stays disabled when
            // the blocker goes.
            m_blockedWasEnabled = m_blocked->isEnabled();
            m_blocked->setEnabled(false);
        }
        if (parentWidget())
            setGeometry(parentWidget()->rect());
        show();
        raise();
        setFocus();
    } else {
        hide();
        if (m_blocked && m_blockedWasEnabled)
            m_blocked->setEnabled(true);
    }
}

bool ObscuredBlockerScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible())
        raise(); // stays above whatever the host adds later
    return QWidget::eventFilter(watched, event);
}

void ObscuredBlockerScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 230));
}

void ObscuredBlockerScreen::mousePressEvent(QMouseEvent *event)
{
    Console::print(QStringLiteral("Obscured Blocker tapped, dispatching touch check..."));
    // An accepted press does not travel on to the host.
    event->accept();
}
