#include "day_timeline.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

QDateTime hub_start_time(const QString &start)
{
    return QDateTime::fromString(start.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void TDayTimeline::set_rows(const QList<THubRecording> &rows)
{
    bars_.clear();
    unplaced_.clear();
    day_ = QDate();
    for (const THubRecording &r : rows) {
        const QDateTime start = hub_start_time(r.start);
        if (start.isValid() && !day_.isValid())
            day_ = start.date();
        if (!start.isValid() || r.length <= 0 || start.date() != day_) {
            unplaced_.append(r.file_id);
            continue;
        }
        const int from = start.time().msecsSinceStartOfDay() / 1000;
        bars_.append({from, std::min(from + r.length, kDay), r.cam_id, r.file_id});
    }
    std::sort(bars_.begin(), bars_.end(), [](const TTimelineBar &a, const TTimelineBar &b) { return a.from < b.from; });
}

QList<TTimelineBar> TDayTimeline::gaps() const
{
    QList<TTimelineBar> out;
    int reached = bars_.isEmpty() ? 0 : bars_.first().to;
    for (const TTimelineBar &b : bars_) {
        if (b.from > reached)
            out.append({reached, b.from, 0, 0});
        reached = std::max(reached, b.to);
    }
    return out;
}

const TTimelineBar *TDayTimeline::bar_at(int second) const
{
    // The latest file that started at or before the moment and still runs.
    const TTimelineBar *hit = nullptr;
    for (const TTimelineBar &b : bars_)
        if (b.from <= second && second < b.to)
            hit = &b;
    return hit;
}

void TDayTimeline::zoom(double factor, int around)
{
    const int span = to_ - from_;
    const int new_span = std::clamp(int(std::lround(span * factor)), kMinSpan, kDay);
    around = std::clamp(around, from_, to_);
    const double share = span > 0 ? double(around - from_) / span : 0.5;
    int from = around - int(std::lround(share * new_span));
    from = std::clamp(from, 0, kDay - new_span);
    from_ = from;
    to_ = from + new_span;
}

void TDayTimeline::show_whole_day()
{
    from_ = 0;
    to_ = kDay;
}

double TDayTimeline::x_of(int second, int width) const
{
    return double(second - from_) * width / double(to_ - from_);
}

int TDayTimeline::second_at(double x, int width) const
{
    if (width <= 0)
        return from_;
    return std::clamp(from_ + int(std::floor(x * (to_ - from_) / width)), 0, kDay - 1);
}
