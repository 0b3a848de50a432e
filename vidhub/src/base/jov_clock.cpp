/*
 * Provides the base class's polling wait, which advances by sleep_ms, and a steady_clock version
 * that blocks on the condition variable, handed out as one shared instance.
 */
#include "jov_clock.h"

#include <chrono>
#include <thread>

namespace vh {

// The lock is released around each sleep so other threads can change what pred reads. The final
// pred() call lets a condition met right at the deadline still count.
bool TJov_Clock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable&, int64_t deadline_ms,
                            const std::function<bool()>& pred)
{
    while (!pred() && now_ms() < deadline_ms) {
        lock.unlock();
        sleep_ms(1);
        lock.lock();
    }
    return pred();
}

namespace {

class SystemClock : public TJov_Clock {
public:
    int64_t now_ms() override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool waits() const override { return true; }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline_ms,
                    const std::function<bool()>& pred) override
    {
        // Handled apart because the largest int64_t in milliseconds would overflow when converted
        // to a finer clock unit.
        if (deadline_ms == kNoDeadline) {
            cv.wait(lock, pred);
            return true;
        }
        // The deadline is on this clock's scale: steady_clock in milliseconds.
        const std::chrono::steady_clock::time_point at{std::chrono::milliseconds(deadline_ms)};
        return cv.wait_until(lock, at, pred);
    }
};

}  // namespace

TJov_Clock* jov_system_clock()
{
    // Never deleted, so threads still running during process exit can use it.
    static SystemClock* clock = new SystemClock;  // lives as long as any detached thread
    return clock;
}

}  // namespace vh
