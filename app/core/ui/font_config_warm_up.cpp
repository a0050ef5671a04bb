#include "core/ui/font_config_warm_up.h"

#include <fontconfig/fontconfig.h>

namespace {
FontConfigWarmUp *g_running = nullptr;
}

FontConfigWarmUp::FontConfigWarmUp() : m_thread([] { FcInit(); })
{
    g_running = this;
}

FontConfigWarmUp::~FontConfigWarmUp()
{
    if (g_running == this)
        g_running = nullptr;
    if (m_thread.joinable())
        m_thread.join();
}

void FontConfigWarmUp::wait()
{
    if (g_running && g_running->m_thread.joinable())
        g_running->m_thread.join();
}
