/*
 * Supplies the process-wide real clock, created on first use; its time comes from steady_clock, so
 * wall-clock changes do not shift it and only differences between readings carry meaning.
 */
#include "jov_clock.h"

#include <chrono>
#include <thread>

namespace vh {

namespace {

class SystemClock : public TJov_Clock {
public:
    int64_t now_ms() override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

TJov_Clock* jov_system_clock()
{
    static SystemClock* clock = new SystemClock;  // lives as long as any detached thread
    return clock;
}

}  // namespace vh
