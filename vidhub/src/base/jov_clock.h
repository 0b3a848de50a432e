// The core's millisecond clock: decode threads, players and connections take
// one, so that tests drive pacing, time-outs and reconnections in virtual time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

namespace vh {

class TJov_Clock {
public:
    static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

    virtual ~TJov_Clock() = default;
    virtual int64_t now_ms() = 0;
    virtual void sleep_ms(int ms) = 0;

    // True when wait_until blocks until the event or the deadline (the system
    // clock, waiting test clocks). False for clocks whose time moves only by
    // sleep_ms: threads given one sleep their turns as they always did, so a
    // test can step a loop turn by turn.
    virtual bool waits() const { return false; }
    // Waits on cv (lock held on entry and return) until pred() holds or the
    // clock reaches deadline_ms (kNoDeadline: none); returns pred(). The
    // default waits in sleep_ms(1) steps with the lock released.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline_ms,
                            const std::function<bool()>& pred);
};

// steady_clock, sleep_for and condition_variable::wait_until; shared by every
// thread that is given no clock.
TJov_Clock* jov_system_clock();

}  // namespace vh
