// The decode thread's pacing in virtual time: the test drives the turns of
// the loop itself with a clock that advances only when the loop sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "h264_fixture.h"
#include "ex_funcs.h"
#include "jov_dec_thread.h"

using namespace vh;

namespace {

// Time stands still except in sleep_ms, so every gap a test measures is exactly the sum of the
// sleeps between two shows. The test thread both runs the turns and reads t, so a plain integer is
// enough.
struct VirtualClock : TJov_Clock {
    int64_t t = 1000000;
    int64_t now_ms() override { return t; }
    void sleep_ms(int ms) override { t += ms; }
};

// A thread that is never launched; the test runs its turns.
struct Manual : Tjov_Video_Dec_Thread {
    // The callbacks record what a host would see: the clock at each show, the rate and header that
    // came with it, and the turn of each stall. Tests that assign their own OnFrame replace all of
    // this, so shows then stays empty unless the new callback fills it.
    explicit Manual(VirtualClock* c) : Tjov_Video_Dec_Thread(c), clock(c)
    {
        OnFrame = [this](Tjov_Video_Dec_Thread* sender, int kind, TVideoFrame* f, const uint8_t* header) {
            EXPECT_EQ(sender, this);
            EXPECT_EQ(kind, 1);
            EXPECT_EQ(f->owner, this);
            shows.push_back(clock->t);
            rates.push_back(f->frame_rate);
            headers.push_back(header);
        };
        // Holds a turn index, not a time. The counter moves on only after turn() returns, so this
        // is the zero-based index of the turn that reported the stall.
        OnStall = [this](Tjov_Video_Dec_Thread*) { stalls.push_back(turns); };
    }
    // Keeps the loop from being launched. All turns then run on the test's thread, which is why
    // the vectors and counters here need no lock.
    void Resume() override {}
    void hook() override { hooks++; }

    // Puts pictures straight into the decoder's output queue, past push() and the parser, so all n
    // count as arrived and none is held back. A frame_rate of 0 means the picture brings no rate
    // of its own.
    void inject(int n, int frame_rate = 0)
    {
        for (int i = 0; i < n; i++) {
            TVideoFrame* f = jov_frame_pool_get();
            f->Allocate(16, 16);
            f->frame_rate = frame_rate;
            f->has_media_header = false;
            decoder().queue_picture(f);
        }
    }
    void run(int n)
    {
        for (int i = 0; i < n; i++, turns++)
            turn();
    }
    // Turns until `count` pictures have been shown (at most `limit` turns).
    void run_shows(size_t count, int limit = 100000)
    {
        // Both limits are checked before a turn, so no turn runs once enough pictures are out.
        // Reaching the limit is not reported; callers check shows.size() themselves.
        for (int i = 0; i < limit && shows.size() < count; i++, turns++)
            turn();
    }
    // Times between neighbouring shows, one fewer than the shows. With no show or just one the
    // result is empty, so check the count before calling back() or indexing it.
    std::vector<int64_t> gaps() const
    {
        std::vector<int64_t> g;
        for (size_t i = 1; i < shows.size(); i++)
            g.push_back(shows[i] - shows[i - 1]);
        return g;
    }

    VirtualClock* clock;
    std::vector<int64_t> shows;
    std::vector<int32_t> rates;
    std::vector<const uint8_t*> headers;
    std::vector<int> stalls;
    int turns = 0;
    int hooks = 0;
};

class DecThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        av_log_set_level(AV_LOG_FATAL);  // damaged input is expected here
        jov_frame_pool_init();
    }
    VirtualClock clock;
};

}  // namespace

// The interval is 1000 / rate in whole milliseconds, less 1 for a live stream, but at least 1.
// Rates of 0 and below become 12: 1000 / 12 = 83, or 82 live. Rate 2000 would divide to 0 and live
// 1000 would drop to 0; both end at 1.
TEST_F(DecThreadTest, StartSetsFrameRateAndInterval)
{
    struct Row {
        int32_t fr;
        bool live;
        int32_t rate, interval;
    } rows[] = {
        {0, false, 12, 83},  {0, true, 12, 82},   {25, false, 25, 40},    {25, true, 25, 39},    {30, false, 30, 33},
        {1, false, 1, 1000}, {-5, false, 12, 83}, {2000, false, 2000, 1}, {1000, true, 1000, 1},
    };
    for (const Row& r : rows) {
        Manual t(&clock);
        t.set_live(r.live);
        t.start(jov_codec::kH264, r.fr);
        EXPECT_TRUE(t.is_started());
        EXPECT_EQ(t.frame_rate(), r.rate) << r.fr << " " << r.live;
        EXPECT_EQ(t.interval(), r.interval) << r.fr << " " << r.live;
        EXPECT_EQ(t.base_interval(), r.interval) << r.fr << " " << r.live;
        EXPECT_TRUE(t.prebuffering());
        EXPECT_EQ(t.prebuffer_count(), 3);
        EXPECT_TRUE(t.decoder().is_open());
    }
}

// While the thread is started, a further start is ignored as a whole, codec and rate alike. Only
// after stop() does the same call take effect, giving 1000 / 10 = 100 ms.
TEST_F(DecThreadTest, SecondStartChangesNothing)
{
    Manual t(&clock);
    t.start(jov_codec::kH264, 25);
    t.start(jov_codec::kMpeg4, 10);
    EXPECT_EQ(t.codec(), jov_codec::kH264);
    EXPECT_EQ(t.interval(), 40);
    t.stop();
    EXPECT_FALSE(t.is_started());
    EXPECT_FALSE(t.decoder().is_open());
    t.start(jov_codec::kMpeg4, 10);
    EXPECT_EQ(t.codec(), jov_codec::kMpeg4);
    EXPECT_EQ(t.interval(), 100);
}

// The rows share one thread, so their order matters. Positive speeds divide the base of 40 and
// negative ones multiply it: 4 gives 10, -4 gives 160, and 32 gives 1 by whole division. Beyond 32
// either way the interval stays as the row before left it, so 33 and -33 still show 160 and 100
// shows 80, though speed_value() returns the new number.
TEST_F(DecThreadTest, SpeedScalesTheBaseInterval)
{
    struct Row {
        int32_t s, interval;
    } rows[] = {
        {4, 10}, {1, 40},  {-4, 160}, {33, 160},   {-33, 160}, {0, 40},
        {2, 20}, {-1, 40}, {32, 1},   {-32, 1280}, {-2, 80},   {100, 80},
    };
    Manual t(&clock);
    t.start(jov_codec::kH264, 25);
    for (const Row& r : rows) {
        t.speed(r.s);
        EXPECT_EQ(t.interval(), r.interval) << r.s;
        EXPECT_EQ(t.speed_value(), r.s);
        EXPECT_EQ(t.base_interval(), 40);
    }
}

// The prebuffer ends when more than prebuffer_count() pictures, here 3, have arrived. Three wait
// through 500 turns; the fourth releases the first at once, and the others then follow at the
// normal pace.
TEST_F(DecThreadTest, NothingShownUntilFourPicturesWait)
{
    Manual t(&clock);
    t.start(jov_codec::kH264, 25);
    t.inject(3);
    t.run(500);
    EXPECT_TRUE(t.shows.empty());
    EXPECT_TRUE(t.prebuffering());
    t.inject(1);
    t.run(2);
    EXPECT_EQ(t.shows.size(), 1u);
    EXPECT_FALSE(t.prebuffering());
}

TEST_F(DecThreadTest, PrebufferWithRealPictures)
{
    // The prebuffer counts the pictures that have arrived, the one the
    // parser keeps until the next begins included: three packets (two
    // pictures out, one held) wait, the fourth ends the prebuffer.
    const auto packets = fixture::h264(176, 144, 6);
    Manual t(&clock);
    t.start(jov_codec::kH264, 25);
    for (size_t i = 0; i < 3; i++)
        t.push(packets[i].data(), int32_t(packets[i].size()), 0, nullptr);
    t.run(300);
    EXPECT_TRUE(t.shows.empty());
    EXPECT_EQ(t.decoder().queued_count(), 2);
    EXPECT_EQ(t.decoder().held_pictures(), 1);
    EXPECT_TRUE(t.prebuffering());
    t.push(packets[3].data(), int32_t(packets[3].size()), 0, nullptr);
    // A single turn must end the prebuffer: three pictures are out and the parser holds one, and 3
    // + 1 is more than 3.
    t.run(1);
    EXPECT_FALSE(t.prebuffering());
    t.run(300);
    EXPECT_EQ(t.shows.size(), 3u);  // the fourth waits for the fifth packet
    t.push(packets[4].data(), int32_t(packets[4].size()), 0, nullptr);
    t.run(300);
    EXPECT_EQ(t.shows.size(), 4u);
}

// A stream of three pictures or fewer never fills the prebuffer: its end
// shows what there is.
TEST_F(DecThreadTest, EndOfStreamEndsThePrebuffer)
{
    const auto packets = fixture::h264(176, 144, 3);
    for (size_t n = 1; n <= packets.size(); n++) {
        Manual t(&clock);
        t.start(jov_codec::kH264, 25);
        for (size_t i = 0; i < n; i++)
            t.push(packets[i].data(), int32_t(packets[i].size()), 0, nullptr);
        t.run(300);
        EXPECT_TRUE(t.shows.empty()) << n;
        // The end-of-stream packet has no data. It makes the parser give up the picture it holds,
        // so all n come out; with n = 1 that held picture is the only one.
        t.push(nullptr, 0, jov_packet::kKindEndOfStream, nullptr);
        t.run(300);
        EXPECT_EQ(t.shows.size(), n);
        EXPECT_FALSE(t.prebuffering());
    }
}

// The host's speed holds when it comes before start and when the stream's
// own timing (followed) replaces the start rate; out-of-range values are
// remembered but change nothing.
TEST_F(DecThreadTest, SpeedHoldsAcrossStartAndTheStreamsOwnRate)
{
    // Start rate 12 gives a base of 83, so speed 4 makes it 20 and -2 makes it 166. Followed
    // pictures at 25 change the base to 40 and keep the speed: 10 and 80. Without following, the
    // faster rate of 25 still takes over but drops the speed, hence 40 in the last row.
    struct Row {
        const char* name;
        int32_t speed;
        bool follow;
        int32_t picture_rate;  // of the injected pictures
        int32_t interval;      // after the pictures were shown
    } rows[] = {
        {"faster_4", 4, true, 25, 10},   {"slower_-2", -2, true, 25, 80}, {"same_rate_4", 4, false, 12, 20},
        {"out_of_range", 33, true, 25, 40}, {"not_followed", 4, false, 25, 40},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Manual t(&clock);
        t.speed(r.speed);
        t.follow_stream_rate(r.follow);
        t.start(jov_codec::kH264, 12);
        EXPECT_EQ(t.speed_value(), r.speed);
        EXPECT_EQ(t.interval(), r.speed == 4 ? 20 : r.speed == -2 ? 166 : 83);
        t.inject(8, r.picture_rate);
        t.run_shows(8);
        ASSERT_EQ(t.shows.size(), 8u);
        EXPECT_EQ(t.interval(), r.interval);
        // Only the last gap is compared, because the first ones may still run at the interval from
        // before the pictures' rate was taken up.
        EXPECT_EQ(t.gaps().back(), r.interval);
    }
}

// Checks the intervals as real gaps between shows, from the first one on. Speed is set after start
// here; 33 is out of range and leaves the gap at 40.
TEST_F(DecThreadTest, IntervalPerFrameRateAndSpeed)
{
    struct Row {
        int32_t fr;
        bool live;
        int32_t speed;
        int64_t gap;
    } rows[] = {
        {25, false, 0, 40}, {25, true, 0, 39},    {0, false, 0, 83},   {30, false, 0, 33},
        {25, false, 4, 10}, {25, false, -4, 160}, {25, false, 33, 40}, {25, false, 2, 20},
    };
    for (const Row& r : rows) {
        Manual t(&clock);
        t.set_live(r.live);
        t.start(jov_codec::kH264, r.fr);
        t.speed(r.speed);
        t.inject(8);
        t.run_shows(8);
        ASSERT_EQ(t.shows.size(), 8u);
        for (int64_t g : t.gaps())
            EXPECT_EQ(g, r.gap) << r.fr << " " << r.live << " " << r.speed;
    }
}

// A coarse timer: every 1 ms sleep takes 3 ms. The pace must still average the
// interval instead of drifting by the overshoot of every picture.
TEST_F(DecThreadTest, CoarseSleepsDoNotDriftThePace)
{
    // With 3 ms steps the first moment at or past 40 ms is 42. Timing each picture from the
    // previous show would make 50 gaps last 2,100 ms; the limit below is 2,003, so an overshoot
    // has to be made up by the pictures that follow.
    struct CoarseClock : VirtualClock {
        void sleep_ms(int ms) override { t += ms * 3; }
    } coarse;
    Manual t(&coarse);
    t.start(jov_codec::kH264, 25);
    t.inject(60);
    t.run_shows(51);
    ASSERT_EQ(t.shows.size(), 51u);
    EXPECT_LE(t.shows.back() - t.shows.front(), 50 * 40 + 3);
    for (int64_t g : t.gaps())
        EXPECT_NEAR(double(g), 40.0, 3.0);
}

// A picture with a higher rate than the thread's replaces that rate and cancels the speed, even
// when the stream's rate is not followed: the interval becomes 1000 / 30 = 33, not a quarter of
// it. A lower rate is ignored, and the host then receives the picture with the thread's rate, so
// rates[11] is 30 and not 10.
TEST_F(DecThreadTest, FasterPictureRateTakesOverAndDropsSpeed)
{
    Manual t(&clock);
    t.start(jov_codec::kH264, 25);
    t.speed(4);
    t.inject(4, 0);
    t.inject(4, 30);
    t.run_shows(8);
    ASSERT_EQ(t.shows.size(), 8u);
    // Pictures without a rate carry the thread's rate to the host.
    EXPECT_EQ(t.rates[0], 25);
    EXPECT_EQ(t.rates[4], 30);
    EXPECT_EQ(t.frame_rate(), 30);
    EXPECT_EQ(t.base_interval(), 33);
    EXPECT_EQ(t.interval(), 33);
    auto g = t.gaps();
    EXPECT_EQ(g[0], 10);
    EXPECT_EQ(g[5], 33);
    // A slower picture does not slow the thread down.
    t.inject(4, 10);
    t.run_shows(12);
    EXPECT_EQ(t.interval(), 33);
    EXPECT_EQ(t.rates[11], 30);
}

// The rows mark the edges. At interval 40, 70 ms adds one and 69 adds none; 34 takes one off and
// 35 does not. A long delay can add more, as 120 adds two, but a very early picture still takes
// off only one (20 against 39). The counter is unsigned and wraps: one below 0 is 4294967295, and
// one above that is 0.
TEST_F(DecThreadTest, LatenessCounter)
{
    struct Row {
        uint32_t losts;
        int64_t elapsed;
        int32_t interval;
        uint32_t expect;
    } rows[] = {
        {0, 70, 40, 1},           {0, 69, 40, 0},           {0, 120, 40, 2}, {3, 40, 40, 3},
        {5, 34, 40, 4},           {5, 36, 40, 5},           {5, 35, 40, 5},  {0, 34, 40, 4294967295u},
        {0, 33, 39, 4294967295u}, {4294967295u, 70, 40, 0}, {7, 20, 39, 6},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Tjov_Video_Dec_Thread::count_lateness(r.losts, r.elapsed, r.interval), r.expect)
            << r.losts << " " << r.elapsed << " " << r.interval;
}

TEST_F(DecThreadTest, LateAndEarlyPicturesMoveLostsAfterTwentyShown)
{
    Manual t(&clock);
    t.start(jov_codec::kH264, 25);
    t.inject(21);
    t.run_shows(21);
    ASSERT_EQ(t.shows.size(), 21u);
    EXPECT_EQ(t.losts(), 0u);
    // Picture 22 arrives 70 ms after picture 21.
    while (clock.t - t.shows.back() < 70)
        t.run(1);
    // The queue was empty while the turns above let 70 ms pass, so this picture is due at once and
    // is shown before the clock moves again. It is 30 ms over the interval of 40, just enough to
    // count as one.
    t.inject(1);
    t.run_shows(22);
    EXPECT_EQ(t.shows[21] - t.shows[20], 70);
    EXPECT_EQ(t.losts(), 1u);
}

// A shortened gap of 20 ms needs all three at once: a live stream, losts of at least 5 and enough
// waiting input. Each of the last three rows misses one of them and keeps its normal gap. The
// wrapped value 4294967295 counts as a large number, not as -1.
TEST_F(DecThreadTest, EarlyShowForLiveStreamsBehind)
{
    struct Row {
        bool live;
        uint32_t losts;
        int32_t input;
        int64_t gap;
    } rows[] = {
        {true, 5, 12000, 20}, {true, 4294967295u, 12000, 20}, {true, 4, 12000, 39},
        {true, 5, 9000, 39},  {false, 5, 12000, 40},
    };
    for (const Row& r : rows) {
        Manual t(&clock);
        t.set_live(r.live);
        t.start(jov_codec::kH264, 25);
        std::vector<uint8_t> junk(r.input - 12, 0x33);
        t.push(junk.data(), int32_t(junk.size()), 0, nullptr);
        t.inject(14);  // more than ten wait: the step leaves the input alone
        t.set_losts(r.losts);
        t.run_shows(4);
        ASSERT_EQ(t.shows.size(), 4u);
        for (int64_t g : t.gaps())
            EXPECT_EQ(g, r.gap) << r.live << " " << r.losts << " " << r.input;
        EXPECT_EQ(t.losts(), r.losts);  // not counted before 20 are shown
    }
}

TEST_F(DecThreadTest, StallAfter1701DrainedTurns)
{
    Manual t(&clock);
    t.start(jov_codec::kH264, 25);
    t.inject(6);
    t.run_shows(6);
    ASSERT_EQ(t.shows.size(), 6u);
    const int from = t.turns;  // the turn after the last show finds the decoder drained
    // Enough turns for two full stall periods, with ten left over. Those ten leave the stall count
    // above zero, so the check after the push really sees it go back to 0.
    t.run(1701 * 2 + 10);
    ASSERT_EQ(t.stalls.size(), 2u);
    EXPECT_EQ(t.stalls[0] - from, 1700);  // index of the 1,701st drained turn
    EXPECT_EQ(t.stalls[1] - t.stalls[0], 1701);
    // Input restarts the count.
    const uint8_t b = 0;
    t.push(&b, 1, 0, nullptr);
    t.run(1);
    EXPECT_EQ(t.stall_turns(), 0);
}

// Nothing is ever shown here, and a thread in that state must stay silent: 5,000 turns would
// otherwise hold two periods of 1,701.
TEST_F(DecThreadTest, NoStallBeforeTwoPicturesWereShown)
{
    Manual t(&clock);
    t.start(0 /* unknown codec */, 25);
    t.run(5000);
    EXPECT_TRUE(t.stalls.empty());
}

// The single picture waits in the prebuffer until reset() drops it along with the lateness count.
// Reset also lowers the prebuffer count from 3 to 0, so one new picture is already more than
// enough, and the one show at the end is that new picture.
TEST_F(DecThreadTest, ResetShowsAgainAfterOnePicture)
{
    Manual t(&clock);
    t.start(jov_codec::kH264, 25);
    t.inject(1);
    t.run(200);
    EXPECT_TRUE(t.shows.empty());
    t.set_losts(9);
    t.reset();
    EXPECT_EQ(t.decoder().queued_count(), 0);
    EXPECT_EQ(t.losts(), 0u);
    EXPECT_EQ(t.prebuffer_count(), 0);
    t.inject(1);
    t.run(3);
    EXPECT_EQ(t.shows.size(), 1u);
}

// Each idle turn takes 11 ms of clock time, so ten take 110. The hook runs once in every turn
// whatever the state, which is why hooks reaches 110 after 100 paused turns. The five pictures
// stay queued during the pause and flow when it ends.
TEST_F(DecThreadTest, PausedOrNotStartedRunsOnlyTheHook)
{
    Manual t(&clock);
    const int64_t t0 = clock.t;
    t.run(10);
    EXPECT_EQ(t.hooks, 10);
    EXPECT_EQ(clock.t - t0, 110);
    t.start(jov_codec::kH264, 25);
    t.inject(5);
    t.pause(true);
    t.run(100);
    EXPECT_TRUE(t.shows.empty());
    EXPECT_EQ(t.hooks, 110);
    t.pause(false);
    t.run_shows(1, 10);
    EXPECT_EQ(t.shows.size(), 1u);
}

TEST_F(DecThreadTest, FrameHandedOverUnderTheFrameLockThenPooled)
{
    // Starts from an empty pool, so the size checked at the end counts only frames this test gave
    // back.
    jov_frame_pool_done();
    jov_frame_pool_init();
    Manual t(&clock);
    static const uint8_t header[8] = {0, 0, 0, 0, 1, 77, 0, 0};
    bool lock_held = false;
    t.OnFrame = [&](Tjov_Video_Dec_Thread*, int, TVideoFrame* f, const uint8_t* h) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(std::memcmp(h, header, 8), 0);  // the frame's own copy of its packet's header
        // This callback replaces the one set by Manual, so it must record the show itself or
        // run_shows would not see it.
        t.shows.push_back(clock.t);
        // The frame lock is recursive, so trying it on this thread would succeed even while it is
        // held. Only another thread can tell. It is joined before the callback returns, so
        // lock_held is written by then.
        std::thread other([&] {
            std::unique_lock<std::recursive_mutex> l(jov_frame_lock(), std::try_to_lock);
            lock_held = !l.owns_lock();
        });
        other.join();
        EXPECT_EQ(f->owner, &t);
    };
    t.start(jov_codec::kH264, 25);
    TVideoFrame* f = jov_frame_pool_get();
    f->Allocate(16, 16);
    std::memcpy(f->media_header, header, 8);
    f->has_media_header = true;
    // Four pictures are needed to get past the prebuffer, but only the first is ever shown, so the
    // other three need neither a size nor a header.
    for (int i = 0; i < 4; i++)
        t.decoder().queue_picture(i == 0 ? f : (jov_frame_pool_get()));
    t.run_shows(1);
    // Five more turns are too few for the next picture to come due. One frame has therefore gone
    // back to the pool and three are still queued.
    t.run(5);
    EXPECT_TRUE(lock_held);
    EXPECT_EQ(jov_frame_pool_size(), 1);
}

// The head of a packet counts as input too, so the first push makes exactly 500,000 bytes, which
// is not yet a backlog. The second push goes over.
TEST_F(DecThreadTest, BacklogAbove500000InputBytes)
{
    Manual t(&clock);
    std::vector<uint8_t> b(500000 - jov_packet::kHeadSize, 1);
    t.push(b.data(), int32_t(b.size()), 0, nullptr);
    EXPECT_FALSE(t.backlog());
    t.push(b.data(), 1, 0, nullptr);
    EXPECT_TRUE(t.backlog());
}

// Failures of the hook and the host callback are caught and ignored (the
// loop goes on), but the trace hook sees what was caught.
std::mutex caught_lock;
std::vector<std::string> caught;  // guarded by caught_lock

// The observer is called for other trace categories as well, so the rest is filtered out. The text
// is only a view, hence the copy into a string.
void keep_caught(std::string_view category, std::string_view text)
{
    if (category != "caught") return;
    std::lock_guard<std::mutex> g(caught_lock);
    caught.emplace_back(text);
}

TEST_F(DecThreadTest, IgnoredFailuresLeaveAClueInTheTraceHook)
{
    struct Throwing : Manual {
        using Manual::Manual;
        // An int is no std::exception and carries no message, so the trace calls it "unknown",
        // while the callback's runtime_error is traced with its what() text.
        void hook() override { throw 42; }
    };
    set_trace_observer(keep_caught);
    Throwing t(&clock);
    t.OnFrame = [](Tjov_Video_Dec_Thread*, int, TVideoFrame*, const uint8_t*) {
        throw std::runtime_error("host callback failed");
    };
    t.start(jov_codec::kH264, 25);
    t.inject(6);
    // Six pictures 40 ms apart are all out well within 300 turns. The hook throws in each turn,
    // which gives the count of 300 below.
    t.run(300);
    // Taken off before the results are read, so that later tests do not add to the list.
    set_trace_observer(nullptr);
    EXPECT_EQ(t.shown(), 6u);  // every picture was handed over despite the failures
    std::lock_guard<std::mutex> g(caught_lock);
    EXPECT_EQ(std::count(caught.begin(), caught.end(), "decode thread: frame callback: host callback failed"), 6);
    EXPECT_EQ(std::count(caught.begin(), caught.end(), "decode thread: per-turn hook: unknown"), 300);
}

// The lateness count is printed as a signed number, so the wrapped value 4294967295 appears as -1.
TEST_F(DecThreadTest, TraceTextSpacing)
{
    EXPECT_EQ(jov_decode_trace_text(41, 40, 3, 1234, 4294967295u, 25, 0),
              "get_frame msec=41,sleep=40,  Queue_len=3, buf=1234, losts=-1, frame_rate= 25, f.fr=0, ");
}

TEST_F(DecThreadTest, TerminateBeforeLaunchFreesAtOnce)
{
    // Must come from new, because the thread frees itself. Terminate() calls OnTerminate before it
    // returns, and t must not be used after that.
    auto* t = new Tjov_Video_Dec_Thread(&clock);
    bool ended = false;
    t->OnTerminate = [&](Tjov_Video_Dec_Thread*) { ended = true; };
    t->Terminate();  // never launched: freed here (ASan sees a leak otherwise)
    EXPECT_TRUE(ended);
}
