/*
 * Keeps the page navigator in a guarded pointer, so once destroyed it reads back as null.
 */
#include "core/ui/app_context.h"

#include "core/ui/page_navigator.h"

AppContext::AppContext(PageNavigator *navigator, QWidget *snackBarHost) : m_navigator(navigator), m_snackBarHost(snackBarHost) {}

PageNavigator *AppContext::navigator() const
{
    return m_navigator;
}

void AppContext::setNavigator(PageNavigator *navigator)
{
    m_navigator = navigator;
}
