/*
 * Converts between twips and pixels, rounding to the nearest whole unit: at 96 dpi, 100 twips
 * (6.67) become 7 pixels.
 */
#include "platform/layout/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace Twips {

int dpi()
{
    if (auto* s = QGuiApplication::primaryScreen())
        return std::max(1, int(std::lround(s->logicalDotsPerInch())));
    return 96;
}

int toPx(int twips) { return int(std::lround(double(twips) * dpi() / 1440.0)); }
int fromPx(int px) { return int(std::lround(double(px) * 1440.0 / dpi())); }

} // namespace Twips
