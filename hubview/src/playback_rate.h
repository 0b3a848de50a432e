// How fast a played file really advances: seconds of the file per second of
// wall time over the last few seconds, against the speed asked of the bar.
// The core asks the server for more when its decoder runs dry; when even so
// the file plays at less than half the asked speed, the server cannot keep
// up and the bar says so. No widget; the caller supplies the clock.
#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>

class TPlaybackRate {
public:
    // The speed code of the bar (n > 0: n times, n < 0: 1/|n|) as a factor.
    static double factor(int speed_code);

    // Starts measuring afresh: a new file, a seek, a new speed, a resume.
    void restart(int speed_code);
    // The file's position (seconds) shown at wall time `wall_ms`.
    void sample(qint64 wall_ms, double file_seconds);
    // File seconds per wall second over the window; -1 while too short.
    double achieved() const;
    // The file advances at less than half the asked speed.
    bool lagging() const;
    double asked() const { return factor(speed_code_); }
    // What the bar shows while lagging, else empty.
    QString text() const;

    // The measure spans at least this much wall time...
    static constexpr qint64 kWindowMs = 4000;
    // ...and is judged only for speeds above 1× (slower ones need no more
    // from the server than normal play).
private:
    struct Sample {
        qint64 wall_ms;
        double file_seconds;
    };
    int speed_code_ = 1;
    std::deque<Sample> samples_;
};
