#pragma once
// What the platform layers ask of the program (they never read its state
// themselves), given to them once, before any window opens.

namespace App {
void connectPlatform();
} // namespace App
