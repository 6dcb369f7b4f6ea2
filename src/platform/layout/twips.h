#pragma once
// Window geometry given in twips (1/1440 inch) converted at the screen's logical DPI,
// so layout code can use the measures the windows were designed in.
#include <QRect>

namespace Twips {
int dpi();
int toPx(int twips);
int fromPx(int px);
inline QRect rect(int left, int top, int width, int height)
{
    return QRect(toPx(left), toPx(top), toPx(width), toPx(height));
}
} // namespace Twips
