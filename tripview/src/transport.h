// Arithmetic of the transport bar: speed steps and texts, where the seek bar
// stands for a position, where a click or drag on it seeks to, and the names
// of snapshot files. No widgets here.
#pragma once

#include <QDateTime>
#include <QString>

namespace transport {

constexpr int kMaxSpeed = 32;
constexpr int kMinSpeed = -10;
constexpr int kBarMax = 770; // seek bar width in pixels and its maximum

// Next speed code of the faster and slower buttons (-1, 0 and 1 count as 1).
int faster(int code);
int slower(int code);
// "fast4X", "slow3X", or "1X" for -1, 0 and 1.
QString speed_text(int code);

// The speed as the on-screen line says it: "4X", "1X", "1/3X".
QString short_speed_text(int code);
// "08:01:05 · 4X": a clock and the speed, for the on-screen line.
QString clock_and_speed(const QString &clock, int code);

// Seconds of the day of a clock text "HH:MM:SS" (hours past 23 kept); -1
// when it is none.
int clock_seconds(const QString &clock);
// The second a key seek of `delta` seconds from `from` goes to; never
// before the start of the day.
int key_seek_second(int from, int delta);

// Seek bar and span labels for a position (percent of the day).
struct BarPlace {
    int bar;
    QString from; // Label2
    QString to;   // Label3
};
BarPlace bar_place(double position, bool hour_window, int bar_max = kBarMax);

// Hour of the day a position lies in.
int hour_of(double position);

// Seek of a drag to x on a bar of `width` pixels. Leaving the bar at either
// end jumps to -0.1 or 1.1 of the hour (single precision) and ends the drag.
struct DragSeek {
    double pos;
    bool drag_ends;
};
DragSeek drag_seek(int x, int width, bool hour_window, double position);
// Seek of a click (press and release without a move) at x.
double click_seek(int x, int width, bool hour_window, double position);
// The second of the day a click at x would seek to: what hovering shows.
int second_at(int x, int width, bool hour_window, double position);

// "pos=%.18f," for the library's seek command.
QByteArray seek_text(double pos);

// The date-and-time text of `when` made fit for a file name: the locale's
// short date and the time, ":" -> "'", "/" and "\" -> "-".
QString file_time_text(const QDateTime &when);
// "<folder>/<time text> - <counter>.bmp".
QString snapshot_path(const QString &folder, const QDateTime &when, int counter);

} // namespace transport
