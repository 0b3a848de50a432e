// The tick source and sleep of the playback thread. Production uses the steady
// clock; tests pass a virtual clock so that pacing runs in virtual time.
#pragma once

#include <cstdint>

namespace dvr::feed {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary origin; never goes backwards.
    virtual std::uint64_t now_ms() = 0;
    // Sleeps about `ms` milliseconds (the playback thread sleeps 1 ms at a time).
    virtual void sleep_ms(unsigned ms) = 0;
};

// The process-wide steady clock (std::chrono::steady_clock, std::this_thread::sleep_for).
Clock &steady_clock();

} // namespace dvr::feed
