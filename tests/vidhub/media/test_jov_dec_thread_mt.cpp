// Decode threads on real threads: producers push from other threads, the
// host's thread pauses, seeks and changes speed, and terminated threads free
// themselves. Nothing here depends on how fast the machine is; waits are
// bounded by generous limits only to end a broken run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <thread>

#include "h264_fixture.h"
#include "jov_dec_thread.h"

using namespace vh;
using namespace std::chrono_literals;

namespace {

// Virtual time that still yields the processor, so threads run at full speed.
struct FastClock : TJov_Clock {
    std::atomic<int64_t> t{1000000};
    int64_t now_ms() override { return t.load(); }
    void sleep_ms(int ms) override
    {
        t += ms;
        std::this_thread::yield();
    }
};

struct Ended {
    std::promise<void> done;
    void hook(Tjov_Video_Dec_Thread* t)
    {
        t->OnTerminate = [this](Tjov_Video_Dec_Thread*) { done.set_value(); };
    }
    bool wait() { return done.get_future().wait_for(60s) == std::future_status::ready; }
};

}  // namespace

TEST(DecThreadMt, PicturesFlowFromPushingThreadsToOnFrame)
{
    jov_frame_pool_init();
    const auto packets = fixture::h264(176, 144, 30);
    constexpr int kThreads = 3;
    FastClock clock;
    std::atomic<int> frames[kThreads] = {};
    Ended ended[kThreads];
    Tjov_Video_Dec_Thread* threads[kThreads];
    static const uint8_t header[8] = {};
    for (int i = 0; i < kThreads; i++) {
        threads[i] = new Tjov_Video_Dec_Thread(&clock);
        threads[i]->OnFrame = [&frames, i](Tjov_Video_Dec_Thread*, int, TVideoFrame* f, const uint8_t* h) {
            EXPECT_EQ(f->picture.width, 176);
            EXPECT_EQ(std::memcmp(h, header, sizeof header), 0);  // each picture's own packet header
            frames[i]++;
        };
        ended[i].hook(threads[i]);
        threads[i]->start(jov_codec::kH264, 100);
    }
    std::vector<std::thread> producers;
    for (int i = 0; i < kThreads; i++)
        producers.emplace_back([&, i] {
            for (const auto& p : packets)
                threads[i]->push(p.data(), int32_t(p.size()), 0, header);
        });
    for (auto& p : producers)
        p.join();
    // The host thread meddles while pictures flow.
    threads[0]->speed(4);
    threads[1]->pause(true);
    threads[1]->pause(false);
    for (int i = 0; i < kThreads; i++) {
        for (int w = 0; w < 60000 && frames[i] < 29; w++)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(frames[i], 29) << i;  // the parser keeps the last picture
    }
    threads[2]->reset();
    EXPECT_FALSE(threads[2]->backlog());
    for (int i = 0; i < kThreads; i++)
        threads[i]->Terminate();
    for (int i = 0; i < kThreads; i++)
        EXPECT_TRUE(ended[i].wait());
}

TEST(DecThreadMt, SeekAndStopWhileDecoding)
{
    jov_frame_pool_init();
    const auto packets = fixture::h264(176, 144, 20);
    FastClock clock;
    auto* t = new Tjov_Video_Dec_Thread(&clock);
    Ended ended;
    ended.hook(t);
    std::atomic<int> shown{0};
    t->OnFrame = [&](Tjov_Video_Dec_Thread*, int, TVideoFrame*, const uint8_t*) { shown++; };
    t->start(jov_codec::kH264, 200);
    std::atomic<bool> stop_feeding{false};
    std::thread producer([&] {
        for (int round = 0; round < 50 && !stop_feeding; round++)
            for (const auto& p : packets)
                t->push(p.data(), int32_t(p.size()), 0, nullptr);
    });
    for (int i = 0; i < 20; i++) {
        t->reset();  // seeks from the host thread
        std::this_thread::sleep_for(1ms);
    }
    stop_feeding = true;
    producer.join();
    t->stop();  // closes the decoder under the running loop
    t->start(jov_codec::kH264, 200);
    t->Terminate();
    EXPECT_TRUE(ended.wait());
}

TEST(DecThreadMt, RealClockShowsPictures)
{
    jov_frame_pool_init();
    const auto packets = fixture::h264(176, 144, 8);
    auto* t = new Tjov_Video_Dec_Thread();
    Ended ended;
    ended.hook(t);
    std::mutex m;
    std::condition_variable cv;
    int shown = 0;
    t->OnFrame = [&](Tjov_Video_Dec_Thread*, int, TVideoFrame*, const uint8_t*) {
        std::lock_guard<std::mutex> g(m);
        shown++;
        cv.notify_all();
    };
    t->start(jov_codec::kH264, 100);
    for (const auto& p : packets)
        t->push(p.data(), int32_t(p.size()), 0, nullptr);
    {
        std::unique_lock<std::mutex> l(m);
        EXPECT_TRUE(cv.wait_for(l, 60s, [&] { return shown == 7; }));
    }
    t->Terminate();
    EXPECT_TRUE(ended.wait());
}
