// Delayed jobs on pooled threads (never overlapping, after their delay,
// re-entrant, dropped at unload) and the repeating worker thread.
#include "delay_exec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls until pred() holds; false after a generous limit (only a hang fails).
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 20s)
{
    // The deadline is fixed once, so the limit covers the whole wait and not each poll.
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Also true for an empty pool, where both numbers are 0.
bool pool_idle() { return vh::delay_pool_idle() == vh::delay_pool_size(); }

TEST(RunDelayed, RunsOnceAfterItsDelayOnAnotherThread)
{
    std::atomic<int> calls{0};
    std::atomic<void*> seen{nullptr};
    // Neither this nor ran_at is atomic. The job writes both before it increments calls, and the
    // test reads them only after it has seen calls == 1, so the increment publishes them. Keep
    // ++calls last in the job.
    std::thread::id ran_on;
    Clock::time_point ran_at;
    int token = 7;
    // Taken before the job is scheduled, so the time measured can't come out shorter than the real
    // delay.
    const auto t0 = Clock::now();
    vh::run_delayed(120, &token, [&](void* sender) {
        seen = sender;
        ran_on = std::this_thread::get_id();
        ran_at = Clock::now();
        ++calls;
    });
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));
    EXPECT_EQ(seen.load(), &token);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GE(ran_at - t0, 120ms);  // never early
    // Once the pool is idle the job has fully ended, so a second run would show in the count
    // below.
    ASSERT_TRUE(wait_until(pool_idle));
    EXPECT_EQ(calls, 1);
}

TEST(RunDelayed, JobsMadeAtOnceUseTwoThreadsAndNeverOverlap)
{
    std::mutex ids_lock;
    std::set<std::thread::id> ids;
    std::atomic<int> inside{0}, most{0}, done{0};
    auto method = [&](void*) {
        int now = ++inside;
        int m = most;
        // Raises most to now unless it is already that high. A failed exchange reloads m with the
        // current value, so the loop ends once another thread has stored a larger number.
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        {
            std::lock_guard<std::mutex> lk(ids_lock);
            ids.insert(std::this_thread::get_id());
        }
        // Staying inside for a while gives a second job time to enter, so an overlap would push
        // most to 2.
        std::this_thread::sleep_for(15ms);
        --inside;
        ++done;
    };
    // Eight jobs in all: two that wait 300 ms and six with delays of 0, 20, 40, 60, 80 and 100 ms.
    // The later ones are scheduled while the first two are still waiting.
    vh::run_delayed(300, nullptr, method);
    vh::run_delayed(300, nullptr, method);
    for (int i = 0; i < 6; ++i)
        vh::run_delayed(20 * i, nullptr, method);
    ASSERT_TRUE(wait_until([&] { return done == 8; }));
    EXPECT_EQ(most, 1);
    EXPECT_GE(ids.size(), 2u);
    EXPECT_GE(vh::delay_pool_size(), 2u);
}

TEST(RunDelayed, IdleThreadsAreReused)
{
    // Earlier tests share this pool and may have left threads in it, so the starting size is read
    // only once they have all come to rest.
    ASSERT_TRUE(wait_until(pool_idle));
    const size_t before = vh::delay_pool_size();
    std::atomic<int> done{0};
    for (int round = 0; round < 5; ++round) {
        vh::run_delayed(0, nullptr, [&](void*) { ++done; });
        ASSERT_TRUE(wait_until([&] { return done == round + 1; }));
        // The counter goes up inside the method, before the worker is idle again. Without this
        // second wait the next round could find no idle thread and make the pool grow.
        ASSERT_TRUE(wait_until(pool_idle));
    }
    // Five jobs one after the other need a single thread: an empty pool ends at 1, a filled one
    // keeps its size.
    EXPECT_EQ(vh::delay_pool_size(), before == 0 ? 1u : before);
}

TEST(RunDelayed, DelayedMethodMayScheduleAgainAndRetakeTheLock)
{
    std::mutex order_lock;
    std::vector<int> order;
    std::atomic<int> done{0};
    vh::run_delayed(5, nullptr, [&](void*) {
        // Delayed methods run with this lock held, so taking it here locks it a second time on the
        // same thread. A plain mutex would deadlock.
        std::lock_guard<std::recursive_mutex> again(vh::delay_lock());  // re-entrant
        // The inner method is scheduled before 1 is pushed, yet must come second: it can't start
        // until the outer method has returned. Its captures refer to the test's own locals, so
        // they stay valid after the outer closure is gone.
        vh::run_delayed(5, nullptr, [&](void*) {
            std::lock_guard<std::mutex> lk(order_lock);
            order.push_back(2);
            ++done;
        });
        std::lock_guard<std::mutex> lk(order_lock);
        order.push_back(1);
        ++done;
    });
    ASSERT_TRUE(wait_until([&] { return done == 2; }));
    // done is incremented while order_lock is held, so taking the lock here also waits for the
    // last method to let go of it.
    std::lock_guard<std::mutex> lk(order_lock);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunDelayed, HeldDelayLockHoldsBackDelayedMethods)
{
    std::atomic<int> calls{0};
    {
        std::lock_guard<std::recursive_mutex> hold(vh::delay_lock());
        vh::run_delayed(1, nullptr, [&](void*) { ++calls; });
        // 80 ms against a delay of 1 ms leaves plenty of time for the method to run if the lock
        // did not hold it back.
        std::this_thread::sleep_for(80ms);
        EXPECT_EQ(calls, 0);  // the delay ran out, but the lock is ours
    }
    // The wait has to sit outside the block above: with the lock still held the method could never
    // run.
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));
}

TEST(RunDelayed, ThrowingMethodDoesNotStopThePool)
{
    std::atomic<int> calls{0};
    vh::run_delayed(0, nullptr, [&](void*) {
        // Counted before the throw, so the test can tell that the method was entered.
        ++calls;
        throw std::runtime_error("ignored");
    });
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));
    // The worker must get back to idle after the exception, not just survive it.
    ASSERT_TRUE(wait_until(pool_idle));
    vh::run_delayed(0, nullptr, [&](void*) { ++calls; });
    ASSERT_TRUE(wait_until([&] { return calls == 2; }));
}

TEST(RunDelayed, UnloadEndsWorkersAndDropsPendingJobs)
{
    std::atomic<int> calls{0};
    // A delay of 60 s keeps this job pending for the whole test, so only the unload can end it.
    vh::run_delayed(60000, nullptr, [&](void*) { ++calls; });
    ASSERT_GE(vh::delay_threads_alive(), 1);
    const auto t0 = Clock::now();
    vh::delay_exec_done(10000);
    EXPECT_LT(Clock::now() - t0, 9s);  // the long delay was cut short
    // With no worker left alive, nothing can touch the local counter through the dropped job's
    // reference.
    EXPECT_EQ(vh::delay_threads_alive(), 0);
    EXPECT_EQ(vh::delay_pool_size(), 0u);

    vh::run_delayed(0, nullptr, [&](void*) { ++calls; });  // after unload: dropped
    EXPECT_EQ(vh::delay_pool_size(), 0u);
    // Covers both dropped jobs, the one cut short and the one refused after the unload.
    EXPECT_EQ(calls, 0);

    // The unloaded state is process-wide: without this call the job below, and those of later
    // tests, would be dropped.
    vh::delay_exec_init();  // load again for the rest of the program
    vh::run_delayed(0, nullptr, [&](void*) { ++calls; });
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));
}

// ---- TExThread ----

TEST(ExThread, RepeatsWithItselfUntilStopped)
{
    auto w = vh::TExThread::create();
    std::atomic<int> passes{0};
    std::atomic<vh::TExThread*> arg{nullptr};
    w->set_method([&](vh::TExThread* self) {
        arg = self;
        ++passes;
    });
    EXPECT_EQ(passes, 0);  // created suspended
    ASSERT_TRUE(w->start());
    // A second start of a running worker is refused and leaves it running.
    EXPECT_FALSE(w->start());
    ASSERT_TRUE(wait_until([&] { return passes >= 3; }));
    EXPECT_EQ(arg.load(), w.get());
    w->stop();
    // Read after stop() has returned, so the number is final and a late pass would change it.
    const int at_stop = passes;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(passes, at_stop);  // no pass after stop() returned
    // A weak pointer watches the object without keeping it alive. The end is polled for, since it
    // need not have come by the time reset() returns.
    std::weak_ptr<vh::TExThread> gone = w;
    w.reset();
    EXPECT_TRUE(wait_until([&] { return gone.expired(); }));  // frees itself
}

TEST(ExThread, NoMethodMeansIdlePassesAndThrowsAreIgnored)
{
    auto w = vh::TExThread::create();
    std::atomic<int> passes{0};
    w->set_method([&](vh::TExThread*) {
        ++passes;
        throw std::runtime_error("ignored");
    });
    ASSERT_TRUE(w->start());
    // Three passes mean that the worker went on after at least two exceptions.
    ASSERT_TRUE(wait_until([&] { return passes >= 3; }));  // still running after throws
    w->set_method(nullptr);
    // A pass that took the method before it was cleared may not have counted yet, hence the
    // allowance of one below.
    const int at_clear = passes;
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(passes, at_clear + 1);  // at most the pass already under way
    w->stop();
}

// A pass that took the method before it was cleared must have returned when
// wait_for_pass() does: an owner that then destroys what the method uses is safe.
TEST(ExThread, WaitForPassOutlastsAPassAlreadyUnderWay)
{
    auto w = vh::TExThread::create();
    // The three flags mark the stages of one pass: in_pass says it has begun, release lets it go
    // on, and pass_done is set as its last act.
    std::atomic<bool> in_pass{false}, release{false}, pass_done{false};
    w->set_method([&](vh::TExThread*) {
        in_pass = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        pass_done = true;
    });
    ASSERT_TRUE(w->start());
    ASSERT_TRUE(wait_until([&] { return in_pass.load(); }));
    // The pass is held in its loop at this point, so clearing the method can't call it back.
    w->set_method(nullptr);
    // This thread is about to block in wait_for_pass(), so another one has to release the pass.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    w->wait_for_pass();
    // Checked before the join, so that wait_for_pass() alone accounts for the finished pass.
    EXPECT_TRUE(pass_done);
    releaser.join();
    w->stop();
}

TEST(ExThread, StopFromInsideThePass)
{
    auto w = vh::TExThread::create();
    std::atomic<int> passes{0};
    w->set_method([&](vh::TExThread* self) {
        ++passes;
        self->stop();  // must not wait for itself
    });
    ASSERT_TRUE(w->start());
    // Taken before the only strong pointer held here is dropped. That may happen while the pass
    // still runs, so the object has to last until the pass is over.
    std::weak_ptr<vh::TExThread> gone = w;
    w.reset();
    ASSERT_TRUE(wait_until([&] { return gone.expired(); }));
    // Safe to read as final: the worker object is gone, and a stop from inside the first pass
    // allows no second one.
    EXPECT_EQ(passes, 1);
}

TEST(ExThread, TerminatedBeforeStartNeverRuns)
{
    auto w = vh::TExThread::create();
    std::atomic<int> passes{0};
    w->set_method([&](vh::TExThread*) { ++passes; });
    // Termination is remembered: start() then returns false and the method is never called.
    w->terminate();
    EXPECT_FALSE(w->start());
    EXPECT_TRUE(w->terminated());
    EXPECT_EQ(passes, 0);
}

}  // namespace
