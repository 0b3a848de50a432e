// The repeating worker's pauses: the method chooses the pause after its pass,
// and a worker told to wait until woken makes no pass until wake() or stop().
#include "delay_exec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Polls pred every millisecond for at most 20 s (a bound, not a timing claim).
bool eventually(const std::function<bool()>& pred)
{
    for (int i = 0; i < 20000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

}  // namespace

TEST(ExThreadWait, WorkerWaitingUntilWokenMakesNoPassUntilWoken)
{
    auto t = vh::TExThread::create();
    std::atomic<int> calls{0};
    t->set_method([&](vh::TExThread* self) {
        calls++;
        self->pause_after_pass(vh::TExThread::kUntilWoken);
    });
    ASSERT_TRUE(t->start());
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t->passes(), 1u);
    t->wake();
    ASSERT_TRUE(eventually([&] { return calls == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, 2);
    t->stop();  // ends the wait too
    EXPECT_TRUE(t->terminated());
}

TEST(ExThreadWait, PassesWithoutAChoiceKeepTheirShortPause)
{
    auto t = vh::TExThread::create();
    std::atomic<int> calls{0};
    t->set_method([&](vh::TExThread*) { calls++; });
    ASSERT_TRUE(t->start());
    EXPECT_TRUE(eventually([&] { return calls >= 5; }));
    t->stop();
}
