#include "app/AppEnd.h"

#include "app/Forms.h"
#include "app/PrivateFiles.h"
#include "app/State.h"

#include <QCoreApplication>
#include <cstdlib>

namespace App {

static std::function<void(int)> g_endHook;
static bool g_ended = false;

void setEndHook(std::function<void(int)> hook) { g_endHook = std::move(hook); }
bool hasEnded() { return g_ended; }
void clearEnded() { g_ended = false; }

static void closeStores()
{
    Globals::LoginRS.reset();
    Globals::CloseUserStore();
    Globals::UserMailDBLock.reset();
    if (Globals::ExportDB)
        Globals::ExportDB->close();
}

void End(int code)
{
    // Close the stores first so nothing is left half-written, then every window.
    closeStores();
    if (g_endHook) {
        g_ended = true;
        g_endHook(code);
        Forms::destroyAll();
        return;
    }
    std::exit(code);
}

static int g_signalExit = 0;

void endBySignal(int sig)
{
    removeSessionFiles();
    closeStores();
    // Every event loop ends, a modal one of the start-up too; the start then goes
    // no further (a licence window ended so is not an acceptance).
    g_ended = true;
    g_signalExit = 128 + sig;
    QCoreApplication::exit(g_signalExit);
}

int signalExitCode() { return g_signalExit; }

} // namespace App
