#pragma once
// The process entry: the licence agreement, then the log-in window.

namespace Globals {
// The licence agreement on the first start, then the log-in window. Returns false
// when the program has ended during it.
bool Main();
// Creates the application, runs Main and the event loop.
int Main(int argc, char** argv);
} // namespace Globals
