/*
 * Draws one day's recordings from the model and turns pointer positions back into seconds of that
 * day. Painting goes through the model's x_of() and the mouse handlers through second_at(), both
 * with the current width, so what is clicked matches what is drawn. New rows and zooming change
 * the model and then request a repaint.
 */
#include "timeline_widget.h"

#include "seek_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

TTimelineWidget::TTimelineWidget(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(48);
    // Without tracking, moves would arrive only while a button is held and hovering would show no
    // time.
    setMouseTracking(true);
}

void TTimelineWidget::set_rows(const QList<THubRecording> &rows)
{
    model_.set_rows(rows);
    update();
}

void TTimelineWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width();
    const QRect lane(0, 18, w, height() - 22);
    p.fillRect(rect(), palette().window());
    p.fillRect(lane, QColor(60, 60, 60));
    for (const TTimelineBar &g : model_.gaps()) {
        const double x0 = model_.x_of(g.from, w), x1 = model_.x_of(g.to, w);
        p.fillRect(QRectF(x0, lane.top(), x1 - x0, lane.height()), QColor(120, 40, 40));
    }
    // Painted after the gaps, so a bar stays visible where they touch; the two-pixel minimum keeps
    // very short files from vanishing.
    for (const TTimelineBar &b : model_.bars()) {
        const double x0 = model_.x_of(b.from, w), x1 = model_.x_of(b.to, w);
        p.fillRect(QRectF(x0, lane.top() + 2, std::max(x1 - x0, 2.0), lane.height() - 4), QColor(70, 150, 230));
    }
    // Ticks: the finest step that leaves room for their labels.
    const int span = model_.view_to() - model_.view_from();
    constexpr int kLabelWidth = 40;
    int step = 6 * 3600;
    for (int s : {4 * 3600, 2 * 3600, 3600, 1800, 600, 300, 60}) {
        // For a span of 86400 s on 480 pixels, two hours needs exactly 480 and fits, one hour
        // needs 960 and stops the search.
        if (double(span) / s * kLabelWidth > w)
            break;
        step = s;
    }
    p.setPen(palette().windowText().color());
    // The day's date at the right; the hour labels end before it.
    const QString day = model_.day().isValid() ? model_.day().toString(Qt::ISODate) : QString();
    const int labels_end = day.isEmpty() ? w : w - 2 - p.fontMetrics().horizontalAdvance(day) - 6;
    // Rounds the first tick up to a whole step: 5000 with a step of 3600 starts at 7200.
    for (int t = (model_.view_from() + step - 1) / step * step; t <= model_.view_to(); t += step) {
        const double x = model_.x_of(t, w);
        p.drawLine(QPointF(x, 12), QPointF(x, 18));
        const QString label =
            QStringLiteral("%1:%2").arg(t / 3600, 2, 10, QLatin1Char('0')).arg(t / 60 % 60, 2, 10, QLatin1Char('0'));
        if (x + 2 + p.fontMetrics().horizontalAdvance(label) <= labels_end)
            p.drawText(QPointF(x + 2, 11), label);
    }
    if (!day.isEmpty())
        p.drawText(QRect(0, 0, w - 2, 12), Qt::AlignRight, day);
}

void TTimelineWidget::wheelEvent(QWheelEvent *e)
{
    const int around = model_.second_at(e->position().x(), width());
    model_.zoom(e->angleDelta().y() > 0 ? 0.5 : 2.0, around);
    update();
    e->accept();
}

void TTimelineWidget::mousePressEvent(QMouseEvent *e)
{
    const int second = model_.second_at(e->position().x(), width());
    // A file starting at 3600 and clicked at 3725 is requested with offset 125.
    if (const TTimelineBar *b = model_.bar_at(second); b && e->button() == Qt::LeftButton)
        emit play_requested(b->cam_id, b->file_id, second - b->from);
}

void TTimelineWidget::mouseMoveEvent(QMouseEvent *e)
{
    const int second = model_.second_at(e->position().x(), width());
    setToolTip(hub_clock_text(second));
    QToolTip::showText(e->globalPosition().toPoint(), toolTip(), this);
}
