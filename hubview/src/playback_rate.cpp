/*
 * Measures real playing speed from pairs of wall time and file position. sample() keeps a sliding
 * window of them, achieved() divides the advance between its two ends, and restart() empties it
 * whenever old samples no longer apply.
 */
#include "playback_rate.h"

#include <QCoreApplication>

// Code 8 gives 8.0, -4 gives 0.25, and 0 counts as normal speed.
double TPlaybackRate::factor(int speed_code)
{
    if (speed_code > 0)
        return speed_code;
    if (speed_code < 0)
        return 1.0 / -speed_code;
    return 1.0;
}

void TPlaybackRate::restart(int speed_code)
{
    speed_code_ = speed_code;
    samples_.clear();
}

void TPlaybackRate::sample(qint64 wall_ms, double file_seconds)
{
    // A position that goes back (a seek nobody announced) starts anew.
    if (!samples_.empty() && (file_seconds < samples_.back().file_seconds || wall_ms < samples_.back().wall_ms))
        samples_.clear();
    samples_.push_back({wall_ms, file_seconds});
    // Keep one sample older than the window so that the window stays full.
    while (samples_.size() > 2 && wall_ms - samples_[1].wall_ms >= kWindowMs)
        samples_.pop_front();
}

double TPlaybackRate::achieved() const
{
    if (samples_.size() < 2)
        return -1;
    const qint64 span = samples_.back().wall_ms - samples_.front().wall_ms;
    if (span < kWindowMs)
        return -1;
    return (samples_.back().file_seconds - samples_.front().file_seconds) * 1000.0 / double(span);
}

bool TPlaybackRate::lagging() const
{
    const double got = achieved();
    // At 8× a measured 3.9 lags and 4.0 does not; the -1 of a short window never counts.
    return asked() > 1.0 && got >= 0 && got < asked() / 2;
}

QString TPlaybackRate::text() const
{
    if (!lagging())
        return {};
    return QCoreApplication::translate("TPlaybackRate", "the server cannot keep up: %1× of %2×")
        .arg(achieved(), 0, 'f', 1)
        .arg(asked(), 0, 'f', 0);
}
