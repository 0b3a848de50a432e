/*
 * Adds a fixed interval to the last due time, not to the current time, so late wake-ups do not
 * slow the stream down.
 */
#include "pacer.h"

namespace camfeed {

Pacer::Pacer(int frame_rate)
    : interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::nanoseconds(1'000'000'000LL / (frame_rate > 0 ? frame_rate : 25))))
{
}

Pacer::Clock::time_point Pacer::NextDue(Clock::time_point now)
{
    if (!started_ || now - due_ > std::chrono::seconds(1)) {
        started_ = true;
        due_ = now;
        return due_;
    }
    due_ += interval_;
    return due_;
}

} // namespace camfeed
