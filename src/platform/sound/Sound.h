#pragma once
// Plays a wave file and waits until it has played. Without an audio output, or
// with a file that cannot be played, it returns at once and reports nothing.
#include <QString>

namespace Sound {
void playWaveSync(const QString& path);
} // namespace Sound
