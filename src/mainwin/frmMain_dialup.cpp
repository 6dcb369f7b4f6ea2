#include "mainwin/frmMain_dialup.h"

#include "app/Forms.h"
#include "retrieve/frmMailStatus.h"

#include <memory>

namespace DialupStandIn {

namespace {
std::unique_ptr<DialupControl> g_sending;
} // namespace

DialupControl& statusWindowRAS() { return *Forms::get<frmMailStatus>()->mRAS1; }

DialupControl& sendingWindowRAS()
{
    if (!g_sending)
        g_sending = std::make_unique<DialupControl>();
    return *g_sending;
}

bool statusWindowLoaded() { return Forms::isLoaded<frmMailStatus>(); }
bool sendingWindowLoaded() { return g_sending != nullptr; }

void unload() { g_sending.reset(); }

} // namespace DialupStandIn
