#pragma once

#include "core/watch.h"

#include <QPointer>
#include <QWidget>

// Covers the whole window while another window overlays the app: a black surface of
// 90 % opacity with a warning, a title, a description and a re-check button. It goes
// away only when the obscured flag clears. The pages below stay as they are and take
// no input meanwhile.
class ObscuredBlockerScreen : public QWidget {
    Q_OBJECT
public:
    explicit ObscuredBlockerScreen(QWidget *parent = nullptr);

    // A blocker over host, shown while SecureScreenService::isScreenObscured() is true;
    // `blocked` (host's content) is disabled meanwhile. Owned by host.
    static ObscuredBlockerScreen *cover(QWidget *host, QWidget *blocked);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setObscured(bool obscured);

    QPointer<QWidget> m_blocked;
    bool m_blockedWasEnabled = true;
    Subscription m_flag;
};
