/*
 * Tells when a live cell's pictures have stopped and paints what the cell shows then. start() and
 * picture() store a clock reading in last_, and lost() compares a fresh reading with it, so only
 * differences between readings count. draw_video_loss() neither reads nor changes the watch.
 */
#include "video_loss.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QRect>

#include <algorithm>

TVideoLossWatch::TVideoLossWatch(Clock clock) { set_clock(std::move(clock)); }

void TVideoLossWatch::set_clock(Clock clock)
{
    if (!clock) {
        clock = [] {
            // One timer, started by the first reading, serves every watch on the default clock.
            static QElapsedTimer t = [] {
                QElapsedTimer e;
                e.start();
                return e;
            }();
            return t.elapsed();
        };
    }
    // last_ still holds the old clock's reading, so a running watch needs start() again after a
    // change of clock.
    clock_ = std::move(clock);
}

void TVideoLossWatch::start()
{
    watching_ = true;
    last_ = now();
}

qint64 TVideoLossWatch::now() const { return clock_(); }

void draw_video_loss(QPainter &p, const QRect &area)
{
    p.save();
    p.fillRect(area, QColor(24, 24, 32));
    // A camera body with its lens, a third of the cell's shorter side wide.
    const int side = std::max(12, std::min(area.width(), area.height()) / 3);
    // A 320 by 240 cell gives side 80: a body 57.6 wide plus a lens 22.4 wide, so the pair is
    // centred across.
    const QRectF body(area.center().x() - side / 2.0, area.center().y() - side * 0.3, side * 0.72, side * 0.6);
    QPainterPath lens;
    lens.moveTo(body.right(), body.center().y() - side * 0.08);
    lens.lineTo(body.right() + side * 0.28, body.top());
    lens.lineTo(body.right() + side * 0.28, body.bottom());
    lens.lineTo(body.right(), body.center().y() + side * 0.08);
    lens.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 150, 160), std::max(1.0, side / 24.0)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, side * 0.06, side * 0.06);
    p.drawPath(lens);
    // Struck through from corner to corner.
    p.setPen(QPen(QColor(200, 60, 60), std::max(2.0, side / 12.0), Qt::SolidLine, Qt::RoundCap));
    const QRectF all = body.united(lens.boundingRect()).adjusted(-side * 0.1, -side * 0.1, side * 0.1, side * 0.1);
    p.drawLine(all.topLeft(), all.bottomRight());
    p.restore();
}
