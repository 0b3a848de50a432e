// The core's millisecond clock: decode threads, players and connections take
// one, so that tests drive pacing, time-outs and reconnections in virtual time.
#pragma once

#include <cstdint>

namespace vh {

class TJov_Clock {
public:
    virtual ~TJov_Clock() = default;
    virtual int64_t now_ms() = 0;
    virtual void sleep_ms(int ms) = 0;
};

// steady_clock and sleep_for; shared by every thread that is given no clock.
TJov_Clock* jov_system_clock();

}  // namespace vh
