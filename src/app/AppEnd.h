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
} // namespace App
