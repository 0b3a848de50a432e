// Real-time pacing of a frame stream: each frame is due one interval after
// the one before; a sender that fell more than a second behind (a stalled
// network, a suspended machine) starts again from now instead of bursting.
#pragma once

#include <chrono>

namespace camfeed {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(int frame_rate);
    // The time the next frame is due, given the current time; the first call
    // answers `now`.
    Clock::time_point NextDue(Clock::time_point now);
    Clock::duration interval() const { return interval_; }

private:
    Clock::duration interval_;
    Clock::time_point due_{};
    bool started_ = false;
};

} // namespace camfeed
