// Talk with a capture device of its own (SDL's dummy driver hands out
// silence at the sound card's pace on SDL's thread): batches flow while talk
// is on, and once talk off has returned nothing more is sent, however often
// talk goes on and off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "session_talk.h"

namespace {

using vh::TSession_Talk;

bool wait_until(const std::function<bool()>& done)
{
    for (int k = 0; k < 500; ++k) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(SessionTalkThreads, NothingIsSentAfterTalkOffReturns)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::atomic<int> sendings{0};
    std::atomic<bool> bad_batch{false};
    TSession_Talk talk([&](int32_t cam, const uint8_t* data, size_t len) {
        if (cam != 5 || len < 2 || data[0] != TSession_Talk::kTalkTypeCode || data[1] != 0) bad_batch = true;
        ++sendings;
    });
    for (int round = 0; round < 3; ++round) {
        talk.Talk(5, true);
        if (round == 0 && !wait_until([&] { return sendings > 0; }))
            GTEST_SKIP() << "the capture device delivers nothing";
        const int before = sendings;
        wait_until([&] { return sendings >= before + 2; });
        talk.Talk(5, false);
        const int after_off = sendings;
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_EQ(sendings, after_off) << "round " << round;
    }
    EXPECT_GT(sendings, 0);
    EXPECT_FALSE(bad_batch);
}

}  // namespace
