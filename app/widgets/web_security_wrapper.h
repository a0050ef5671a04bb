#pragma once

#include <QWidget>

// The protected content, for non-administrators. Capture blocking does not exist on
// this platform, so it shows nothing but its child.
class WebSecurityWrapper : public QWidget {
    Q_OBJECT
public:
    explicit WebSecurityWrapper(QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

private:
    QWidget *m_child;
};
