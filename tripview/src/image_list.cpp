/*
 * Draws the program's button icons and captions in code, so no image files are needed. transport()
 * and side() pick a drawing by index and pass it to drawn(), which prepares the canvas and painter
 * and wraps the result in an icon; the small shape helpers are shared between drawings. Nothing is
 * cached, so each call paints anew. Pixmaps need a running QGuiApplication, so calls must come
 * after it is created.
 */
#include "image_list.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace image_list {

namespace {

// The shapes below use fixed coordinates on a 24 x 24 canvas; changing this alone would not scale
// them.
constexpr int kSide = 24;
const QColor kInk(40, 60, 90);
const QColor kAccent(30, 140, 220);

QIcon drawn(const std::function<void(QPainter &)> &draw)
{
    QPixmap pm(kSide, kSide);
    // A new pixmap has undefined contents, so it must be filled before painting; transparent lets
    // the button's background show through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Shapes are filled with ink by default. Drawings that want outlines switch the brush off
    // first.
    p.setBrush(kInk);
    draw(p);
    return QIcon(pm);
}

// `x` is the upright edge and `dir` the side the tip points to, 1 for right and -1 for left. With
// x 12 and dir -1 the tip lies at x 3.
void triangle(QPainter &p, int x, int dir)
{
    QPainterPath path;
    path.moveTo(x, 6);
    path.lineTo(x + dir * 9, 12);
    path.lineTo(x, 18);
    path.closeSubpath();
    p.drawPath(path);
}

// Draws side x side outlined boxes in an 18-pixel square, with one pixel between neighbours. For
// side 4 a cell is 4.5 and a box 3.5 wide, the last one running from 16.5 to 20. The thin pen and
// empty brush stay set for whatever is drawn next.
void grid(QPainter &p, int side)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1.5));
    const double cell = 18.0 / side;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            p.drawRect(QRectF(3 + c * cell, 3 + r * cell, cell - 1, cell - 1));
}

void text(QPainter &p, const QString &t)
{
    QFont f = p.font();
    // Three characters need the smaller size to fit: "24h" gets 9 pixels, "1h" gets 11.
    f.setPixelSize(t.size() > 2 ? 9 : 11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kInk);
    p.drawText(QRect(0, 0, kSide, kSide), Qt::AlignCenter, t);
}

void speaker(QPainter &p)
{
    QPainterPath path;
    path.moveTo(3, 9);
    path.lineTo(7, 9);
    path.lineTo(12, 4);
    path.lineTo(12, 20);
    path.lineTo(7, 15);
    path.lineTo(3, 15);
    path.closeSubpath();
    p.drawPath(path);
}

} // namespace

QIcon transport(int index)
{
    switch (index) {
    case kWholeDay:
        return drawn([](QPainter &p) { text(p, QStringLiteral("24h")); });
    case kHourWindow:
        return drawn([](QPainter &p) { text(p, QStringLiteral("1h")); });
    case kSlower:
        // Two triangles with edges at 12 and 21 have their tips at 3 and 12, so they touch without
        // overlapping.
        return drawn([](QPainter &p) {
            triangle(p, 12, -1);
            triangle(p, 21, -1);
        });
    case kFaster:
        return drawn([](QPainter &p) {
            triangle(p, 3, 1);
            triangle(p, 12, 1);
        });
    case kPlay:
        return drawn([](QPainter &p) { triangle(p, 7, 1); });
    case kStop:
        return drawn([](QPainter &p) { p.drawRect(6, 6, 12, 12); });
    case kPause:
        return drawn([](QPainter &p) {
            p.drawRect(6, 5, 3, 14);
            p.drawRect(15, 5, 3, 14);
        });
    case kSnapshot:
        return drawn([](QPainter &p) {
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(3, 7, 18, 12, 2, 2);
            p.drawEllipse(QPointF(12, 13), 3.5, 3.5);
            p.drawLine(8, 7, 10, 4);
            p.drawLine(10, 4, 14, 4);
            p.drawLine(14, 4, 16, 7);
        });
    case kFullScreen:
        // Four corner brackets, each made of two 6-pixel strokes that meet in the corner.
        return drawn([](QPainter &p) {
            p.drawLine(3, 3, 9, 3);
            p.drawLine(3, 3, 3, 9);
            p.drawLine(21, 3, 15, 3);
            p.drawLine(21, 3, 21, 9);
            p.drawLine(3, 21, 9, 21);
            p.drawLine(3, 21, 3, 15);
            p.drawLine(21, 21, 15, 21);
            p.drawLine(21, 21, 21, 15);
        });
    case kLayout1:
        return drawn([](QPainter &p) { grid(p, 1); });
    case kLayout4:
        return drawn([](QPainter &p) { grid(p, 2); });
    case kLayout9:
        return drawn([](QPainter &p) { grid(p, 3); });
    case kLayout16:
        return drawn([](QPainter &p) { grid(p, 4); });
    case kLayoutAuto:
        return drawn([](QPainter &p) {
            grid(p, 2);
            // Painted after the grid so that the letter lies on top; text() sets its own pen, so
            // the grid's thin one does not matter.
            text(p, QStringLiteral("A"));
        });
    case kSoundOff:
        return drawn([](QPainter &p) {
            speaker(p);
            p.drawLine(15, 8, 21, 16);
            p.drawLine(21, 8, 15, 16);
        });
    case kSoundOn:
        return drawn([](QPainter &p) {
            speaker(p);
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree from three o'clock, so these run from
            // -60 to +60 degrees and bulge to the right, away from the speaker.
            p.drawArc(QRectF(9, 7, 8, 10), -60 * 16, 120 * 16);
            p.drawArc(QRectF(8, 3, 13, 18), -60 * 16, 120 * 16);
        });
    case kClipStart:
        return drawn([](QPainter &p) {
            p.drawLine(6, 4, 6, 20);
            triangle(p, 9, 1);
        });
    case kClipEnd:
        return drawn([](QPainter &p) {
            triangle(p, 6, 1);
            p.drawLine(18, 4, 18, 20);
        });
    case kClip:
        return drawn([](QPainter &p) {
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(7, 17), 3, 3);
            p.drawEllipse(QPointF(17, 17), 3, 3);
            p.drawLine(9, 15, 18, 4);
            p.drawLine(15, 15, 6, 4);
        });
    case kSetup:
        return drawn([](QPainter &p) {
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(12, 12), 4, 4);
            for (int a = 0; a < 8; ++a) {
                // Saving and restoring around each spoke keeps the turns from adding up: spoke 2
                // is turned by 90 degrees from upright, not by the sum of the earlier turns. Each
                // spoke runs from radius 6 to 9, clear of the circle of radius 4.
                p.save();
                p.translate(12, 12);
                p.rotate(a * 45);
                p.drawLine(0, 6, 0, 9);
                p.restore();
            }
        });
    default:
        // An unknown index gives a null icon, so the button simply shows no picture.
        return {};
    }
}

QIcon side(int index)
{
    switch (index) {
    case kSideMapWindow:
        return drawn([](QPainter &p) {
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawLine(3, 12, 21, 12);
            p.drawEllipse(QPointF(12, 12), 4, 9);
        });
    case kSideFolder:
        return drawn([](QPainter &p) {
            p.setBrush(QColor(240, 200, 90));
            p.drawRect(3, 7, 18, 13);
            p.drawRect(3, 4, 8, 3);
        });
    case kSideInfo:
        return drawn([](QPainter &p) {
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(3, 3, 18, 18);
            text(p, QStringLiteral("i"));
        });
    case kSideDisk:
        return drawn([](QPainter &p) {
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(4, 8, 16, 10, 2, 2);
            // The brush is turned on again just for the small lamp; the case before it stays an
            // outline.
            p.setBrush(kAccent);
            p.drawEllipse(QPointF(16, 13), 1.5, 1.5);
        });
    case kSideCarMove:
        return drawn([](QPainter &p) {
            p.setBrush(kAccent);
            p.drawRoundedRect(3, 9, 18, 7, 2, 2);
            // The wheels come after the body because they overlap its lower edge: the body ends at
            // y 16 and the wheels start at 14.5.
            p.setBrush(kInk);
            p.drawEllipse(QPointF(7, 17), 2.5, 2.5);
            p.drawEllipse(QPointF(17, 17), 2.5, 2.5);
        });
    case kSideMapMove:
        return drawn([](QPainter &p) {
            p.setBrush(Qt::NoBrush);
            p.drawPolygon(QPolygonF({{3, 6}, {9, 4}, {15, 6}, {21, 4}, {21, 18}, {15, 20}, {9, 18}, {3, 20}}));
            // The two fold lines join corners of the outline, x 9 from 4 to 18 and x 15 from 6 to
            // 20, so they must move with the polygon's points.
            p.drawLine(9, 4, 9, 18);
            p.drawLine(15, 6, 15, 20);
        });
    default:
        return {};
    }
}

// Centres the text on a solid background of the size asked for. The font stays at 13 pixels
// whatever the size, so the caller has to leave enough room for long text. An empty size gives a
// null pixmap, on which nothing can be painted.
QPixmap caption(const QString &t, QSize size)
{
    QPixmap pm(size);
    pm.fill(QColor(32, 52, 82));
    QPainter p(&pm);
    QFont f = p.font();
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, t);
    return pm;
}

} // namespace image_list
