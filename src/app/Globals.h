#pragma once
#include <functional>

namespace Globals {
// The process entry: licence agreement on the first start, then the log-in window.
// Returns false when the program has ended during it.
bool Main();
// Creates the application, runs Main and the event loop.
int Main(int argc, char** argv);
} // namespace Globals

namespace App {
// Closes every open file and ends the program. With a test hook installed the
// process goes on: every window is closed, hasEnded() turns true, and End returns,
// so callers return right after calling it.
void End(int code = 0);
void setEndHook(std::function<void(int)> hook);
bool hasEnded();
void clearEnded();
// A signal ends the program: the session's work files are removed, every store is
// closed, and the event loops end with 128 + sig.
void endBySignal(int sig);
} // namespace App
