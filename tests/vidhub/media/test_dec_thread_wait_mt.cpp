// How the decode thread rests between turns: on a clock it can wait on, it
// sleeps until a picture or the stall watch is due or something wakes it,
// and a thread with nothing due does not wake at all. Virtual time moves by
// the test; the thread's own turn counter counts its wake-ups.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "jov_dec_thread.h"
#include "waiting_clock.h"

using namespace vh;
using namespace std::chrono_literals;

namespace {

// A launched thread whose pictures and stalls are stamped with the clock.
struct Watched {
    explicit Watched(TJov_Clock* clock) : t(new Tjov_Video_Dec_Thread(clock))
    {
        t->OnFrame = [this, clock](Tjov_Video_Dec_Thread*, int, TVideoFrame*, const uint8_t*) {
            std::lock_guard<std::mutex> g(lock);
            shows.push_back(clock->now_ms());
        };
        t->OnStall = [this, clock](Tjov_Video_Dec_Thread*) {
            std::lock_guard<std::mutex> g(lock);
            stalls.push_back(clock->now_ms());
        };
        t->OnTerminate = [this](Tjov_Video_Dec_Thread*) { ended.set_value(); };
    }
    ~Watched()
    {
        t->Terminate();
        EXPECT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
    }
    // Pictures as the vendor layer hands them over, from this thread.
    void inject(int n)
    {
        for (int i = 0; i < n; i++) {
            TVideoFrame* f = jov_frame_pool_get();
            f->Allocate(16, 16);
            f->frame_rate = 0;
            f->has_media_header = false;
            t->decoder().queue_picture(f);
        }
    }
    std::vector<int64_t> shown()
    {
        std::lock_guard<std::mutex> g(lock);
        return shows;
    }
    std::vector<int64_t> stalled()
    {
        std::lock_guard<std::mutex> g(lock);
        return stalls;
    }

    Tjov_Video_Dec_Thread* t;
    std::mutex lock;  // guards shows and stalls
    std::vector<int64_t> shows, stalls;
    std::promise<void> ended;
};

class DecThreadWait : public ::testing::Test {
protected:
    void SetUp() override { jov_frame_pool_init(); }
    fixture::WaitingClock clock;
};

}  // namespace

TEST_F(DecThreadWait, ThreadWithNothingDueDoesNotWakeForASecond)
{
    enum Kind { kNotStarted, kStartedNoInput, kPausedWithPictures };
    for (Kind kind : {kNotStarted, kStartedNoInput, kPausedWithPictures}) {
        SCOPED_TRACE(int(kind));
        Watched w(&clock);
        if (kind == kNotStarted) {
            w.t->Resume();
        } else {
            w.t->start(jov_codec::kH264, 25);
            if (kind == kPausedWithPictures) {
                w.t->pause(true);
                w.inject(6);
            }
        }
        ASSERT_TRUE(clock.settle());
        const uint64_t before = w.t->wakeups();
        ASSERT_GE(before, 1u);
        ASSERT_TRUE(clock.run_for(1000, 10));
        EXPECT_EQ(w.t->wakeups(), before);
        EXPECT_TRUE(w.shown().empty());
    }
}

TEST_F(DecThreadWait, PacedStreamWakesAboutOncePerPictureAndKeepsItsPace)
{
    Watched w(&clock);
    w.t->start(jov_codec::kH264, 25);
    w.inject(40);
    ASSERT_TRUE(clock.settle());
    ASSERT_EQ(w.shown().size(), 1u);  // the prebuffer holds more than 4: the first picture is shown at once
    const uint64_t before = w.t->wakeups();
    ASSERT_TRUE(clock.run_for(1000, 4));
    const auto shows = w.shown();
    ASSERT_EQ(shows.size(), 26u);  // 25 a second after the first
    for (size_t i = 1; i < shows.size(); i++)
        EXPECT_EQ(shows[i] - shows[i - 1], 40) << i;
    // One turn per picture, and one more now and then (turns of 1 ms would be 1,000).
    EXPECT_LE(w.t->wakeups() - before, 2 * 25u + 2);
}

TEST_F(DecThreadWait, PauseAndSpeedWakeTheThread)
{
    Watched w(&clock);
    w.t->start(jov_codec::kH264, 25);
    w.t->pause(true);
    w.inject(40);
    ASSERT_TRUE(clock.settle());
    ASSERT_TRUE(w.shown().empty());
    w.t->pause(false);  // no time passes: only the wake-up can show it
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(w.shown().size(), 1u);
    w.t->speed(4);  // 10 ms a picture from now on
    ASSERT_TRUE(clock.settle());
    ASSERT_TRUE(clock.run_for(100, 2));
    const auto shows = w.shown();
    ASSERT_GE(shows.size(), 9u);
    EXPECT_EQ(shows.back() - shows[shows.size() - 2], 10);
}

TEST_F(DecThreadWait, StallWatchCountsTimeNotTurns)
{
    Watched w(&clock);
    w.t->start(jov_codec::kH264, 25);
    w.inject(4);  // just past the prebuffer
    ASSERT_TRUE(clock.settle());
    ASSERT_TRUE(clock.run_for(200, 4));
    ASSERT_EQ(w.shown().size(), 4u);
    // The last input: one byte that holds no picture. The turn that takes it
    // is followed 1 ms later by one that finds the decoder drained; 1,700 ms
    // after that the stall is reported, and again every 1,701 ms.
    const int64_t pushed = clock.now_ms();
    const uint8_t junk = 0x33;
    w.t->push(&junk, 1, 0, nullptr);
    ASSERT_TRUE(clock.settle());
    const uint64_t before = w.t->wakeups();
    ASSERT_TRUE(clock.run_for(1, 1));
    EXPECT_EQ(w.t->stall_turns(), 1);  // drained, counted as the 1 ms its turn took
    clock.advance(1689);
    ASSERT_TRUE(clock.settle());
    EXPECT_TRUE(w.stalled().empty());
    ASSERT_TRUE(clock.run_for(20, 1));
    auto stalls = w.stalled();
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_EQ(stalls[0], pushed + 1 + 1700);
    EXPECT_LE(w.t->wakeups() - before, 3u);  // the drained turn and the stall's
    clock.advance(stalls[0] + 1690 - clock.now_ms());
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(w.stalled().size(), 1u);
    ASSERT_TRUE(clock.run_for(20, 1));
    stalls = w.stalled();
    ASSERT_EQ(stalls.size(), 2u);
    EXPECT_EQ(stalls[1] - stalls[0], 1701);
}

// On the system clock a started thread without input waits on its condition
// variable without a deadline: it makes no turn however long it waits.
TEST_F(DecThreadWait, IdleThreadOnTheSystemClockMakesNoTurns)
{
    Watched w(jov_system_clock());
    w.t->start(jov_codec::kH264, 25);
    std::this_thread::sleep_for(50ms);
    const uint64_t before = w.t->wakeups();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(w.t->wakeups(), before);
    w.inject(5);  // a picture handed over wakes it
    for (int i = 0; i < 5000 && w.shown().empty(); i++)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(w.shown().empty());
}
