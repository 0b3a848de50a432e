// A connection clock for tests of the core's reconnection against the
// simulator: time goes 20 times as fast, the waits of the handshake (30 ms
// and more) are real and the 10 ms steps of the reconnection countdown last
// 1 ms, so a lost link is tried again within a few seconds instead of 20.
#pragma once

#include <chrono>
#include <thread>

#include "jov_clock.h"

namespace simtest {

class FastCountdownClock : public vh::TJov_Clock {
public:
    int64_t now_ms() override { return vh::jov_system_clock()->now_ms() * 20; }
    void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms >= 30 ? ms : 1)); }
};

} // namespace simtest
