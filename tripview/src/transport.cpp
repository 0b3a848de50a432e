/*
 * Does the arithmetic behind the playback controls: speed codes, clock texts, seek positions and
 * snapshot names, keeping no state between calls. A position is a percentage of the day, so 50 is
 * 12:00:00. bar_place() turns it into a place on the bar; drag_seek(), click_seek() and
 * second_at() turn a mouse x back into a time. With `hour_window` set, the bar covers only the
 * hour that holds the position.
 */
#include "transport.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace transport {

namespace {
bool normal(int code) { return code >= -1 && code <= 1; }
} // namespace

// Normal speed goes to 2, then the code doubles up to 32. Slow codes climb by one: -4 becomes -3,
// and -2 becomes -1, which is normal again.
int faster(int code)
{
    if (normal(code))
        code = 1;
    switch (code) {
    case 2:
        code = 4;
        break;
    case 4:
        code = 8;
        break;
    case 8:
        code = 16;
        break;
    case 16:
        code = 32;
        break;
    default:
        code += 1;
        break;
    }
    return std::min(code, kMaxSpeed);
}

// Fast codes halve down to 2, then reach 1; normal speed goes to -2 and on by one down to
// kMinSpeed.
int slower(int code)
{
    if (normal(code))
        code = -1;
    switch (code) {
    case 32:
        code = 16;
        break;
    case 16:
        code = 8;
        break;
    case 8:
        code = 4;
        break;
    case 4:
        code = 2;
        break;
    default:
        code -= 1;
        break;
    }
    return std::max(code, kMinSpeed);
}

QString speed_text(int code)
{
    if (normal(code))
        return QStringLiteral("1X");
    if (code > 0)
        return QStringLiteral("fast%1X").arg(code);
    return QStringLiteral("slow%1X").arg(-code);
}

QString short_speed_text(int code)
{
    if (normal(code))
        return QStringLiteral("1X");
    if (code > 0)
        return QStringLiteral("%1X").arg(code);
    return QStringLiteral("1/%1X").arg(-code);
}

QString clock_and_speed(const QString &clock, int code)
{
    return clock + QStringLiteral(" \u00b7 ") + short_speed_text(code);
}

// "01:02:03" gives 3723; anything but three valid numbers gives -1. Hours have no upper limit.
int clock_seconds(const QString &clock)
{
    const QStringList parts = clock.split(':');
    if (parts.size() != 3)
        return -1;
    bool ok[3] = {};
    const int h = parts[0].toInt(&ok[0]), m = parts[1].toInt(&ok[1]), sec = parts[2].toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2] || h < 0 || m < 0 || m > 59 || sec < 0 || sec > 59)
        return -1;
    return h * 3600 + m * 60 + sec;
}

int key_seek_second(int from, int delta) { return std::max(0, from + delta); }

int hour_of(double position) { return int(std::trunc(position * 24 * 0.01)); }

BarPlace bar_place(double position, bool hour_window, int bar_max)
{
    if (!hour_window) {
        return {int(std::trunc(bar_max * position * 0.01)), QStringLiteral("00:00:00"), QStringLiteral("23:59:59")};
    }
    // At 12.5 h, h is 12 and the fraction 0.5 puts the bar at half of bar_max, between 12:00:00
    // and 12:59:59.
    const double x = position * 24 * 0.01;
    const int h = int(std::trunc(x));
    return {int(std::trunc(bar_max * (x - h))), QString::asprintf("%02d:00:00", h), QString::asprintf("%02d:59:59", h)};
}

DragSeek drag_seek(int x, int width, bool hour_window, double position)
{
    if (width <= 0)
        return {0.0, true};
    if (!hour_window)
        return {double(x) * 100 / width, false};
    // The DVR's player keeps the fraction in single precision; the jumps
    // are -0.10000000149... and 1.10000002384... of an hour.
    float f = float(double(x) / width);
    bool ends = false;
    // Leaving the bar moves into the neighbouring hour: in hour 12 the left end gives 11.9 h and
    // the right end 13.1 h, with `ends` set.
    if (x < 1) {
        f = -0.1f;
        ends = true;
    }
    if (x >= width) {
        f = 1.1f;
        ends = true;
    }
    const int h = hour_of(position);
    return {(h + double(f)) * 100 * (1.0 / 24), ends};
}

double click_seek(int x, int width, bool hour_window, double position)
{
    if (width <= 0)
        return 0.0;
    if (!hour_window)
        return double(x) * 100 / width;
    // Unlike drag_seek(), no jump at the ends: in hour 12, x = 30 of 120 is 12.25 h.
    return (hour_of(position) + double(x) / width) * 100 / 24;
}

int second_at(int x, int width, bool hour_window, double position)
{
    const int min = hour_window ? hour_of(position) * 3600 : 0;
    const int max = hour_window ? min + 3599 : 24 * 3600 - 1;
    // A hair over the product keeps 8.5 h from reading as 08:29:59.
    const double pos = click_seek(std::clamp(x, 0, std::max(width, 0)), width, hour_window, position);
    // One percent of a day is 864 seconds. The clamp keeps the right edge inside the window: in
    // hour 12 it gives 46799 (12:59:59), not 13:00:00.
    return std::clamp(int(std::floor(pos * 864.0 + 1e-6)), min, max);
}

QByteArray seek_text(double pos)
{
    char text[400];
    std::snprintf(text, sizeof text, "pos=%.18f,", pos);
    return QByteArray(text);
}

QString file_time_text(const QDateTime &when)
{
    QString t = QLocale::system().toString(when.date(), QLocale::ShortFormat) + ' ' +
                when.time().toString(QStringLiteral("hh:mm:ss"));
    // Colons and slashes can't stand in file names everywhere, and a slash would start a new
    // folder: 08:29:59 becomes 08'29'59.
    t.replace(':', '\'');
    t.replace('/', '-');
    t.replace('\\', '-');
    return t;
}

QString snapshot_path(const QString &folder, const QDateTime &when, int counter)
{
    // The time is exact only to the second; the counter tells snapshots within one second apart.
    return QStringLiteral("%1/%2 - %3.bmp").arg(folder, file_time_text(when)).arg(counter);
}

} // namespace transport
