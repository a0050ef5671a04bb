/*
 * Fills itself edge to edge with the child, which the layout reparents to this widget.
 */
#include "widgets/web_security_wrapper.h"

#include <QVBoxLayout>

WebSecurityWrapper::WebSecurityWrapper(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("web_security_wrapper"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}
