/*
 * Implements the Clock interface on std::chrono::steady_clock, so changes to the system's time of
 * day do not disturb pacing.
 */
#include "clock.h"

#include <chrono>
#include <thread>

namespace dvr::feed {

namespace {

class SteadyClock final : public Clock {
public:
    std::uint64_t now_ms() override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleep_ms(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace

Clock &steady_clock()
{
    // Built on the first call; C++ makes this initialisation safe between threads.
    static SteadyClock clock;
    return clock;
}

} // namespace dvr::feed
