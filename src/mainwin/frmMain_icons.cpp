/*
 * Paints the program's icons with vector shapes instead of loading them. A request for a picture
 * renders it once for each of five pixel sizes, and each rendering scales a painter so that the
 * same drawing code, written in grid units, fills the pixmap. Shapes used by several pictures are
 * shared helpers that take a rectangle, centre or colour. Pen and brush stay set on the painter
 * from one shape to the next, so each shape sets what it needs before drawing, and later shapes
 * cover earlier ones. Pixmaps need a running QGuiApplication, so icons can be made only after it
 * exists.
 */
#include "mainwin/frmMain_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace MainIcons {

namespace {

// Many outlines are derived from these colours with darker() or lighter(), so changing one here
// shifts its outlines too.
const QColor kInk(0x33, 0x3f, 0x55);
const QColor kPaper(0xfb, 0xfb, 0xf4);
const QColor kBlue(0x3b, 0x6e, 0xb4);
const QColor kGold(0xf2, 0xb7, 0x1e);
const QColor kRed(0xc8, 0x32, 0x2d);
const QColor kFolder(0xe8, 0xc0, 0x5a);
const QColor kFolderDark(0xc4, 0x97, 0x32);

// Everything is drawn on a 32-unit grid.
void envelope(QPainter& p, const QRectF& r, bool open)
{
    p.setPen(QPen(kInk, 1.6));
    p.setBrush(kPaper);
    if (open) {
        // Painted back to front: the rear with its raised flap, the white sheet, then the front,
        // whose V-shaped edge hides the sheet's lower corners. The flap's tip rises 15% of the
        // height above r, so the caller must leave room there.
        QPainterPath back;
        back.moveTo(r.left(), r.top() + r.height() * 0.35);
        back.lineTo(r.center().x(), r.top() - r.height() * 0.15);
        back.lineTo(r.right(), r.top() + r.height() * 0.35);
        back.lineTo(r.right(), r.bottom());
        back.lineTo(r.left(), r.bottom());
        back.closeSubpath();
        p.drawPath(back);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(r.left() + r.width() * 0.15, r.top(), r.width() * 0.7, r.height() * 0.55));
        p.setBrush(kPaper);
        QPainterPath front;
        front.moveTo(r.left(), r.top() + r.height() * 0.35);
        front.lineTo(r.center().x(), r.top() + r.height() * 0.75);
        front.lineTo(r.right(), r.top() + r.height() * 0.35);
        front.lineTo(r.right(), r.bottom());
        front.lineTo(r.left(), r.bottom());
        front.closeSubpath();
        p.drawPath(front);
    } else {
        p.drawRect(r);
        QPainterPath flap;
        flap.moveTo(r.topLeft());
        flap.lineTo(r.center().x(), r.top() + r.height() * 0.6);
        flap.lineTo(r.topRight());
        // Qt fills an open path as if it were closed; with the paper brush still set, the fill
        // would cover the inner half of the envelope's top edge.
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
    }
}

// Ten corners, 36 degrees apart, alternate between the full radius and 45% of it, which gives five
// points. The angle starts at -90 degrees, straight up because y grows downwards. For centre (24,
// 9) and radius 7.5 the first corner is (24, 1.5) and the second, at radius 3.375, is about (26,
// 6.3).
void star(QPainter& p, QPointF c, double radius, const QColor& fill)
{
    QPainterPath s;
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double rr = i % 2 ? radius * 0.45 : radius;
        const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        // The first corner has to open the path with moveTo; a lineTo there would start the
        // outline at the origin.
        i ? s.lineTo(pt) : s.moveTo(pt);
    }
    s.closeSubpath();
    p.setPen(QPen(kInk.darker(130), 1));
    p.setBrush(fill);
    p.drawPath(s);
}

// y is the height of the tail; the tip lies 6 units above it, so y = 13 puts the tip at 7. The two
// branches mirror each other about x = 16 (8 becomes 24, 30 becomes 2), so a change to one needs
// the same change in the other.
void arrow(QPainter& p, bool right, const QColor& color, double y)
{
    QPainterPath a;
    if (right) {
        a.moveTo(8, y);
        a.cubicTo(12, y - 9, 20, y - 9, 22, y - 9);
        a.lineTo(22, y - 14);
        a.lineTo(30, y - 6);
        a.lineTo(22, y + 2);
        a.lineTo(22, y - 3);
        a.cubicTo(17, y - 3, 12, y - 2, 8, y);
    } else {
        a.moveTo(24, y);
        a.cubicTo(20, y - 9, 12, y - 9, 10, y - 9);
        a.lineTo(10, y - 14);
        a.lineTo(2, y - 6);
        a.lineTo(10, y + 2);
        a.lineTo(10, y - 3);
        a.cubicTo(15, y - 3, 20, y - 2, 24, y);
    }
    p.setPen(QPen(color.darker(140), 1.2));
    p.setBrush(color);
    p.drawPath(a);
}

// fill colours only the body; the tab keeps the dark shade. The body comes second so that its
// outline covers the seam at y = 9.
void folder(QPainter& p, const QColor& fill)
{
    p.setPen(QPen(kFolderDark.darker(120), 1.4));
    p.setBrush(kFolderDark);
    QPainterPath tab;
    tab.moveTo(3, 9);
    tab.lineTo(3, 6);
    tab.lineTo(12, 6);
    tab.lineTo(15, 9);
    tab.closeSubpath();
    p.drawPath(tab);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(3, 9, 26, 18), 1.5, 1.5);
}

void draw(QPainter& p, Picture pic)
{
    // There is no default case: a Picture value without a case here would give a fully transparent
    // icon.
    switch (pic) {
    case Picture::GetMail:
        envelope(p, QRectF(3, 12, 26, 17), false);
        p.setPen(QPen(kBlue.darker(130), 1));
        p.setBrush(kBlue);
        // The arrow's tip reaches y = 15, three units into the envelope, so it has to be drawn
        // after it.
        p.drawPolygon(QPolygonF({QPointF(12, 1), QPointF(20, 1), QPointF(20, 7), QPointF(25, 7), QPointF(16, 15),
                                 QPointF(7, 7), QPointF(12, 7)}));
        break;
    case Picture::NewMessage:
        p.setPen(QPen(kInk, 1.6));
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(6, 2), QPointF(20, 2), QPointF(26, 8), QPointF(26, 30), QPointF(6, 30)}));
        p.setPen(QPen(kInk.lighter(170), 1.2));
        for (int y = 12; y <= 24; y += 4)
            p.drawLine(QPointF(10, y), QPointF(22, y));
        p.setPen(QPen(kInk.darker(120), 1));
        p.setBrush(kGold);
        p.drawPolygon(QPolygonF({QPointF(28, 12), QPointF(31, 15), QPointF(17, 29), QPointF(13, 30), QPointF(14, 26)}));
        break;
    case Picture::Reply:
        envelope(p, QRectF(6, 14, 24, 15), false);
        arrow(p, false, kBlue, 13);
        break;
    case Picture::Forward:
        envelope(p, QRectF(2, 14, 24, 15), false);
        arrow(p, true, QColor(0x3a, 0x9a, 0x4a), 13);
        break;
    case Picture::Delete:
    // The braces are required: without them later case labels would jump past the initialization
    // of the local path, which C++ forbids.
    case Picture::Trash: {
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(QColor(0x9a, 0xa7, 0xb4));
        p.drawRect(QRectF(6, 6, 20, 3));
        p.drawRect(QRectF(13, 3, 6, 3));
        QPainterPath can;
        can.moveTo(8, 10);
        can.lineTo(24, 10);
        can.lineTo(22.5, 30);
        can.lineTo(9.5, 30);
        can.closeSubpath();
        p.setBrush(QColor(0xb9, 0xc4, 0xcf));
        p.drawPath(can);
        p.setPen(QPen(kInk.lighter(140), 1.2));
        for (double x : {12.5, 16.0, 19.5})
            p.drawLine(QPointF(x, 13), QPointF(x, 27));
        break;
    }
    case Picture::Print:
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(9, 2, 14, 10));
        p.setBrush(QColor(0x8f, 0x9b, 0xa8));
        p.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);
        // The second sheet is painted after the printer's body so that it seems to come out of it,
        // while the first was painted before and has its lower edge hidden.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(9, 19, 14, 11));
        p.setPen(QPen(kInk.lighter(170), 1));
        p.drawLine(QPointF(11, 23), QPointF(21, 23));
        p.drawLine(QPointF(11, 26), QPointF(21, 26));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4c, 0xc0, 0x52));
        p.drawEllipse(QPointF(25, 15), 1.5, 1.5);
        break;
    case Picture::SelectAccounts:
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5, 3, 22, 27));
        // Rows start at y = 8, 15 and 22. The middle one stays unticked, so the list reads as a
        // choice.
        for (int i = 0; i < 3; ++i) {
            const double y = 8 + i * 7;
            p.setPen(QPen(kInk, 1.2));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(8, y, 5, 5));
            p.setPen(QPen(kInk.lighter(170), 1.2));
            p.drawLine(QPointF(15, y + 2.5), QPointF(24, y + 2.5));
            if (i != 1) {
                p.setPen(QPen(QColor(0x2f, 0x8f, 0x3a), 2));
                p.drawLine(QPointF(8.5, y + 2.5), QPointF(10.5, y + 4.5));
                p.drawLine(QPointF(10.5, y + 4.5), QPointF(14, y - 1));
            }
        }
        break;
    case Picture::FreshMail:
        envelope(p, QRectF(2, 10, 24, 17), false);
        star(p, QPointF(24, 9), 7.5, kGold);
        break;
    case Picture::NewMailWindow:
        envelope(p, QRectF(2, 8, 28, 19), false);
        star(p, QPointF(24, 8), 7.5, kGold);
        break;
    case Picture::NormalWindow:
        envelope(p, QRectF(2, 8, 28, 19), false);
        p.setPen(QPen(kBlue.darker(140), 1));
        p.setBrush(kBlue);
        p.drawPolygon(QPolygonF({QPointF(30, 1), QPointF(27, 12), QPointF(20, 20), QPointF(19, 18), QPointF(22, 10)}));
        break;
    case Picture::Unread:
        envelope(p, QRectF(3, 8, 26, 18), false);
        break;
    case Picture::Read:
        // Placed three units lower than the unread envelope because the open flap rises 2.7 units
        // above the rectangle, to 8.3, which keeps the tops of both pictures nearly level.
        envelope(p, QRectF(3, 11, 26, 18), true);
        break;
    case Picture::Flagged:
        p.setPen(QPen(kInk, 2));
        p.drawLine(QPointF(8, 3), QPointF(8, 30));
        p.setPen(QPen(kRed.darker(130), 1.2));
        p.setBrush(kRed);
        p.drawPolygon(QPolygonF({QPointF(9, 4), QPointF(27, 8), QPointF(9, 16)}));
        break;
    case Picture::AccountFolder: {
        folder(p, kFolder);
        QFont f(QStringLiteral("DejaVu Sans"));
        // This size is in grid units and is scaled with the painter, so the sign is 7.5 pixels in
        // a 16-pixel icon and 22.5 in a 48-pixel one.
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.setPen(kBlue.darker(150));
        p.drawText(QRectF(3, 10, 26, 17), Qt::AlignCenter, QStringLiteral("@"));
        break;
    }
    case Picture::Folder:
        folder(p, kFolder);
        break;
    }
}

QPixmap render(Picture pic, int size)
{
    QPixmap pm(size, size);
    // A new pixmap holds undefined pixels, so it must be cleared before anything is painted.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The divisor must stay floating-point: integer division would give 0 for sizes below 32. At
    // 16 pixels the factor is 0.5, so a 1.6-unit pen becomes 0.8 pixels wide.
    p.scale(size / 32.0, size / 32.0);
    draw(p, pic);
    return pm;
}

} // namespace

// Nothing is cached: each call paints all the sizes again, so callers that need a picture often
// should keep the QIcon.
QIcon icon(Picture p)
{
    QIcon i;
    for (int size : {16, 20, 24, 32, 48})
        i.addPixmap(render(p, size));
    return i;
}

} // namespace MainIcons
