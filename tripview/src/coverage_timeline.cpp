/*
 * Draws a stretch of the day as channel rows, sensor ticks and a speed curve, with lines for the
 * play position and the mouse. Everything hangs on view_from_ and view_seconds_, which span either
 * the whole day or one clock hour; x_of and second_at convert by them, so painting and mouse input
 * agree. set_model and set_clock bring in data and may move the view, the wheel switches between
 * hour and day, and clicks leave as signals. paintEvent redraws it all from the stored state.
 */
#include "coverage_timeline.h"

#include "telemetry_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTime>
#include <QWheelEvent>

#include <algorithm>

namespace {
constexpr int kAxis = 12;    // time labels at the top
constexpr int kMarkers = 12; // sensor ticks under the lanes
const QColor kRecorded(0x3c, 0x9d, 0x4a);
const QColor kMissing(0x4a, 0x4a, 0x4a);
const QColor kDamaged(0xd0, 0x30, 0x30);
const QColor kSpeed(0x30, 0x70, 0xe0);
const QColor kBack(0x20, 0x20, 0x20);

QString hms(int second)
{
    return QStringLiteral("%1:%2:%3")
        .arg(second / 3600, 2, 10, QLatin1Char('0'))
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

TCoverageTimeline::TCoverageTimeline(QWidget *parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover line would
    // not follow the mouse.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent must cover the whole widget; its first
    // fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TCoverageTimeline::set_model(std::shared_ptr<const TCoverageModel> model)
{
    // Compared before model_ is replaced. The same set with another speed lane has the same path
    // and keeps the view.
    const bool new_set = model && (!model_ || model_->path != model->path);
    model_ = std::move(model);
    if (new_set) {
        // A set of minutes is a sliver of the day: a new set opens on the hour it starts in.
        int first = -1;
        // Spans are in time order, so the front of each list is its earliest. Damaged ones count
        // too, so a set with nothing playable still finds its hour.
        for (const TCoverageLane &lane : model_->lanes)
            for (const auto *spans : {&lane.recorded, &lane.damaged})
                if (!spans->empty() && (first < 0 || spans->front().start < first))
                    first = spans->front().start;
        if (first >= 0)
            show_hour(first);
    }
    update();
}

void TCoverageTimeline::set_clock(const QString &clock)
{
    const QTime t = QTime::fromString(clock, QStringLiteral("HH:mm:ss"));
    if (!t.isValid())
        return;
    const auto shown = [this](int second) { return second >= view_from_ && second < view_from_ + view_seconds_; };
    // Taken before clock_ changes, since following needs the old and the new position: in the view
    // from 09:00, a step from 09:59:59 to 10:00:00 turns the hour.
    const bool was_shown = shown(clock_);
    clock_ = t.msecsSinceStartOfDay() / 1000;
    // The play head carries the hour along when it leaves it; an hour the
    // user turned to elsewhere stays.
    if (hour_view() && was_shown && !shown(clock_))
        show_hour(clock_);
    update();
}

void TCoverageTimeline::show_hour(int second)
{
    view_seconds_ = kHour;
    // Integer division falls back to the full hour: 34500 (09:35) gives 9 * 3600 = 32400. The
    // clamp keeps the end of the day from opening an hour beyond it.
    view_from_ = std::clamp(second, 0, kDay - 1) / kHour * kHour;
    update();
}

void TCoverageTimeline::show_day()
{
    view_seconds_ = kDay;
    view_from_ = 0;
    update();
}

// Does not clamp: a second outside the view gives a pixel outside the chart, so callers test or
// clip it. In an hour view 720 pixels wide, 1800 seconds in lies 360 pixels past the labels.
int TCoverageTimeline::x_of(int second) const
{
    const int w = std::max(1, width() - kLabelWidth);
    return kLabelWidth + int((long long)(second - view_from_) * w / view_seconds_);
}

int TCoverageTimeline::second_at(int x) const
{
    const int w = std::max(1, width() - kLabelWidth);
    // Stopping at w - 1 keeps the answer inside the view: at 720 pixels for an hour the last one
    // gives 719 * 3600 / 720 = 3595.
    const int dx = std::clamp(x - kLabelWidth, 0, w - 1);
    return view_from_ + int((long long)dx * view_seconds_ / w);
}

int TCoverageTimeline::lanes_bottom() const { return chart_rect().top() - kMarkers; }

QRect TCoverageTimeline::chart_rect() const
{
    // The layout is stacked from the bottom: at height 200 the chart takes 50 pixels from 150
    // down, the markers start at 138, and the lanes get 12 to 138.
    const int h = std::max(18, height() / 4);
    return {kLabelWidth, height() - h, width() - kLabelWidth, h};
}

QRect TCoverageTimeline::marker_rect() const { return {kLabelWidth, lanes_bottom(), width() - kLabelWidth, kMarkers}; }

QRect TCoverageTimeline::lane_rect(int lane) const
{
    const int n = model_ ? int(model_->lanes.size()) : 0;
    // Also keeps n = 0 away from the divisions below.
    if (lane < 0 || lane >= n)
        return {};
    const int area = std::max(n, lanes_bottom() - kAxis);
    // Each bottom is the next lane's top, so rounding leaves no drift: 126 pixels for 4 lanes give
    // tops 12, 43, 75 and 106, ending at 138. Lanes of five pixels or more give up one as a gap.
    const int top = kAxis + lane * area / n, bottom = kAxis + (lane + 1) * area / n;
    return {kLabelWidth, top, width() - kLabelWidth, std::max(1, bottom - top - (area / n > 4 ? 1 : 0))};
}

void TCoverageTimeline::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kBack);
    QFont small = font();
    small.setPixelSize(9);
    p.setFont(small);
    const int right = width();
    const auto clip_x = [&](int second) { return std::clamp(x_of(second), kLabelWidth, right); };
    const int view_to = view_from_ + view_seconds_;
    const auto fill_spans = [&](const std::vector<TCoverageSpan> &spans, const QRect &row, const QColor &colour) {
        for (const TCoverageSpan &s : spans) {
            if (s.end <= view_from_ || s.start >= view_to)
                continue;
            // At least one pixel wide, so a short span still shows in the day view, where a pixel
            // may stand for minutes.
            const int x0 = clip_x(s.start), x1 = std::max(x0 + 1, clip_x(s.end));
            p.fillRect(QRect(x0, row.top(), x1 - x0, row.height()), colour);
        }
    };

    // Time axis: hours over the day, ten minutes over an hour.
    const int step = hour_view() ? 600 : 3 * kHour;
    p.setPen(QColor(0xc0, 0xc0, 0xc0));
    for (int s = view_from_; s <= view_to; s += step) {
        const int x = x_of(s);
        p.drawLine(x, 0, x, 3);
        const QString text = hour_view() ? hms(s).left(5) : QStringLiteral("%1h").arg(s / kHour);
        // The tick at view_to falls on the right edge and gets no label; the first label is drawn
        // however narrow the widget.
        if (x + 30 < right || s == view_from_)
            p.drawText(QRect(x + 2, 0, 40, kAxis), Qt::AlignLeft | Qt::AlignVCenter, text);
    }

    if (model_) {
        const int n = int(model_->lanes.size());
        for (int k = 0; k < n; ++k) {
            const TCoverageLane &lane = model_->lanes[size_t(k)];
            const QRect row = lane_rect(k);
            fill_spans(lane.missing, row, kMissing);
            fill_spans(lane.recorded, row, kRecorded);
            // Painted last, so a damaged span stays visible where rounding puts it on a
            // neighbour's pixel.
            fill_spans(lane.damaged, row, kDamaged);
            if (row.height() >= 7) {
                p.setPen(k == model_->speed_lane ? QColor(Qt::white) : QColor(0xa0, 0xa0, 0xa0));
                p.drawText(QRect(0, row.top(), kLabelWidth - 3, row.height()), Qt::AlignRight | Qt::AlignVCenter,
                           QStringLiteral("CH%1").arg(lane.channel));
            }
        }
        // Sensor switch-ons: a tick in the line's lamp colour, lines one above another.
        const QRect marks = marker_rect();
        for (const TCoverageMarker &m : model_->markers) {
            if (m.second < view_from_ || m.second >= view_to)
                continue;
            const int x = x_of(m.second);
            const int y = marks.top() + 1 + (m.line - 1) * (marks.height() - 2) / 7;
            p.fillRect(QRect(x, y, hour_view() ? 2 : 1, std::max(2, (marks.height() - 2) / 7 + 1)),
                       telemetry::lamp_colour(m.line));
        }
        // Speed: the most a second's key frame told, scaled to the day's top speed.
        const QRect chart = chart_rect();
        p.fillRect(chart, QColor(0x10, 0x10, 0x18));
        // The floor of 10 avoids a division by zero and keeps a few km/h from filling the chart.
        const int top = std::max(10, model_->top_speed);
        if (!model_->speed.empty()) {
            QPainterPath path;
            bool open = false;
            const int w = std::max(1, chart.width());
            for (int col = 0; col < w; ++col) {
                // The column's seconds; their highest speed.
                const int s0 = std::max(model_->from, view_from_ + int((long long)col * view_seconds_ / w));
                const int s1 = std::min(model_->to, view_from_ + int((long long)(col + 1) * view_seconds_ / w));
                int v = -1;
                // When a column covers less than a second, s1 can equal s0; the loop then still
                // reads s0.
                for (int s = s0; s < std::max(s1, s0 + 1) && s < model_->to; ++s)
                    v = std::max(v, model_->speed[size_t(s - model_->from)]);
                // Ends the stroke, so the next known speed starts with moveTo and a gap is not
                // bridged by a line.
                if (v < 0) {
                    open = false;
                    continue;
                }
                const QPointF pt(chart.left() + col, chart.bottom() - double(v) * (chart.height() - 2) / top);
                if (open)
                    path.lineTo(pt);
                else
                    path.moveTo(pt);
                open = true;
            }
            p.setPen(QPen(kSpeed, 1.5));
            p.drawPath(path);
        }
        p.setPen(QColor(0xa0, 0xa0, 0xa0));
        p.drawText(QRect(0, chart.top(), kLabelWidth - 3, chart.height()), Qt::AlignRight | Qt::AlignTop,
                   QString::number(model_->top_speed));
        p.drawText(QRect(0, chart.top(), kLabelWidth - 3, chart.height()), Qt::AlignRight | Qt::AlignBottom,
                   QStringLiteral("km/h"));
    }

    if (model_ && !model_->problem.isEmpty()) {
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        p.drawText(rect().adjusted(kLabelWidth, kAxis, 0, 0), Qt::AlignCenter, model_->problem);
    }
    // x_of does not clamp, so without this test the line could land on the labels.
    if (clock_ >= view_from_ && clock_ < view_to) {
        p.setPen(QPen(Qt::white, 1));
        p.drawLine(x_of(clock_), kAxis, x_of(clock_), height());
    }
    if (hover_ >= 0) {
        const int x = x_of(hover_);
        p.setPen(QPen(QColor(0xff, 0xff, 0xff, 0x80), 1, Qt::DotLine));
        p.drawLine(x, kAxis, x, height());
        p.setPen(Qt::white);
        const QRect box(std::min(x + 3, right - 52), 0, 50, kAxis);
        p.fillRect(box, kBack);
        p.drawText(box, Qt::AlignCenter, hms(hover_));
    }
}

void TCoverageTimeline::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    const QPoint at = e->position().toPoint();
    // A click on the labels chooses a lane and does not seek, even between rows.
    if (at.x() < kLabelWidth) {
        for (int k = 0; model_ && k < int(model_->lanes.size()); ++k) {
            const QRect row = lane_rect(k);
            if (at.y() >= row.top() && at.y() <= row.bottom())
                emit laneChosen(k);
        }
        return;
    }
    // The play head stays put here; it moves when set_clock is called.
    emit seekRequested(second_at(at.x()));
}

void TCoverageTimeline::mouseMoveEvent(QMouseEvent *e)
{
    const int x = int(e->position().x());
    // -1 stands for no hover and hides the line in paintEvent.
    hover_ = x >= kLabelWidth ? second_at(x) : -1;
    setToolTip(hover_ >= 0 ? hms(hover_) : QString());
    update();
}

void TCoverageTimeline::leaveEvent(QEvent *)
{
    hover_ = -1;
    update();
}

void TCoverageTimeline::wheelEvent(QWheelEvent *e)
{
    const int dy = e->angleDelta().y();
    // Opens the clock hour under the mouse; over the labels second_at clamps to the start of the
    // day.
    if (dy > 0 && !hour_view())
        show_hour(second_at(int(e->position().x())));
    else if (dy < 0 && hour_view())
        show_day();
    // Accepted even when the view stays, so the wheel does not scroll a parent.
    e->accept();
}
