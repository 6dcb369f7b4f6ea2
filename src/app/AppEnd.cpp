#include "app/AppEnd.h"

#include "app/Forms.h"
#include "app/State.h"

#include <cstdlib>

namespace App {

static std::function<void(int)> g_endHook;
static bool g_ended = false;

void setEndHook(std::function<void(int)> hook) { g_endHook = std::move(hook); }
bool hasEnded() { return g_ended; }
void clearEnded() { g_ended = false; }

void End(int code)
{
    // Close the stores first so nothing is left half-written, then every window.
    Globals::LoginRS.reset();
    Globals::CloseUserStore();
    Globals::UserMailDBLock.reset();
    if (Globals::ExportDB)
        Globals::ExportDB->close();
    if (g_endHook) {
        g_ended = true;
        g_endHook(code);
        Forms::destroyAll();
        return;
    }
    std::exit(code);
}

} // namespace App
