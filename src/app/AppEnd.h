#pragma once
#include <functional>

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
// 128 + the signal that ended the program; 0 while none has.
int signalExitCode();
} // namespace App
