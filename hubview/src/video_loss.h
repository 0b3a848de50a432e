// Video loss of a live cell: a camera that has sent no picture for a while
// (or none since it was opened) has lost its signal, and its cell shows a
// drawn "no signal" picture until pictures come again.
#pragma once

#include <QtGlobal>

#include <functional>

class QPainter;
class QRect;

class TVideoLossWatch {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    static constexpr int kDefaultTimeoutMs = 3000;

    // An empty clock is the system's monotonic clock.
    explicit TVideoLossWatch(Clock clock = {});
    void set_clock(Clock clock);
    void set_timeout_ms(int ms) { timeout_ms_ = ms; }
    int timeout_ms() const { return timeout_ms_; }

    // A camera was opened: the wait for its pictures starts now.
    void start();
    // The cell has no camera: nothing is lost.
    void stop() { watching_ = false; }
    // A new picture came.
    void picture() { last_ = now(); }
    // Whether the camera has been silent for the timeout or longer.
    bool lost() const { return watching_ && now() - last_ >= timeout_ms_; }

private:
    qint64 now() const;

    Clock clock_;
    int timeout_ms_ = kDefaultTimeoutMs;
    bool watching_ = false;
    qint64 last_ = 0;
};

// The video-loss picture over `area`: a dark ground with a crossed-out
// camera drawn in its middle.
void draw_video_loss(QPainter &p, const QRect &area);
