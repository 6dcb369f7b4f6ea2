#include "mainwin/frmMain_dialup.h"

#include <memory>

namespace DialupStandIn {

namespace {
std::unique_ptr<DialupControl> g_status;
std::unique_ptr<DialupControl> g_sending;
} // namespace

DialupControl& statusWindowRAS()
{
    if (!g_status)
        g_status = std::make_unique<DialupControl>();
    return *g_status;
}

DialupControl& sendingWindowRAS()
{
    if (!g_sending)
        g_sending = std::make_unique<DialupControl>();
    return *g_sending;
}

bool statusWindowLoaded() { return g_status != nullptr; }
bool sendingWindowLoaded() { return g_sending != nullptr; }

void unload()
{
    g_status.reset();
    g_sending.reset();
}

} // namespace DialupStandIn
