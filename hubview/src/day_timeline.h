// A camera's day as a lane of 24 hours: its recorded files as bars from
// their start for their length, the gaps between them, the part of the day
// in view (zoomed around a moment) and the file and offset at a moment. Rows
// whose start is not a valid time or whose length is unknown get no bar; they
// stay in the table. No widget: the timeline widget paints this.
#pragma once

#include "hub_records.h"

#include <QDate>
#include <QList>

struct TTimelineBar {
    int from = 0; // seconds of the day
    int to = 0;   // exclusive; a file past midnight ends at the day's end
    int cam_id = 0;
    int file_id = 0;
};

class TDayTimeline {
public:
    static constexpr int kDay = 24 * 3600;
    // The narrowest view: one minute.
    static constexpr int kMinSpan = 60;

    // The bars of `rows` on the day of the first row with a valid start.
    void set_rows(const QList<THubRecording> &rows);
    QDate day() const { return day_; }
    const QList<TTimelineBar> &bars() const { return bars_; }
    // The file ids of the rows that have no place on the lane.
    const QList<int> &unplaced() const { return unplaced_; }
    // The stretches of the day without a bar between the first and last bar.
    QList<TTimelineBar> gaps() const;

    // The bar under the moment `second` (nullptr in a gap).
    const TTimelineBar *bar_at(int second) const;

    // The part of the day in view, [view_from, view_to).
    int view_from() const { return from_; }
    int view_to() const { return to_; }
    // factor < 1 zooms in, > 1 out, keeping `around` where it is.
    void zoom(double factor, int around);
    void show_whole_day();
    // Between the view and a lane `width` pixels wide.
    double x_of(int second, int width) const;
    int second_at(double x, int width) const;

private:
    QDate day_;
    QList<TTimelineBar> bars_;
    QList<int> unplaced_;
    int from_ = 0;
    int to_ = kDay;
};

// A file list's start text ("YYYY-MM-DD HH:MM:SS") as a time; invalid when it is not one.
QDateTime hub_start_time(const QString &start);
