// Pacing of the playback thread in virtual time: the wait between steps sees
// stop, open, release and pause at once; a stall longer than a step is not
// made up by playing on unpaced; a set whose files hold nothing to play does
// not spin.
#include "playback_harness.h"
#include "playback_thread.h"

#include <chrono>
#include <thread>

namespace dvr::test {
namespace {

constexpr int k8 = 8 * 3600;

FileSpec spec(int channel, int start, int seconds)
{
    FileSpec f;
    f.channel = channel;
    f.start = start;
    f.seconds = seconds;
    f.end = start + seconds;
    return f;
}

// A virtual clock that holds the playback thread at `hold_at` until the host
// thread has asked it to end (commands 1 and 2 and the release all set
// stop_requested before they wait for the thread).
class HeldClock final : public feed::Clock {
public:
    std::uint64_t now_ms() override { return now; }
    void sleep_ms(unsigned ms) override
    {
        now += ms;
        if (now != hold_at)
            return;
        {
            std::lock_guard lock(mutex);
            reached = true;
        }
        reached_signal.notify_all();
        for (int k = 0; k < 20000 && !state->stop_requested; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool wait_reached()
    {
        std::unique_lock lock(mutex);
        return reached_signal.wait_for(lock, std::chrono::seconds(60), [this] { return reached; });
    }

    std::uint64_t now = 0; // playback thread; read by the host once the thread has ended
    std::uint64_t hold_at = 0;
    feed::playback_state *state = nullptr;
    std::mutex mutex;
    std::condition_variable reached_signal;
    bool reached = false; // guarded by mutex
};

int ignore_report(void *, int, char *, intptr_t) { return 0; }

enum class HostCommand { stop, open, release };

class WaitSeesHostCommand : public testing::TestWithParam<HostCommand> {};

// At the slowest speed a step lasts ten seconds; a command that ends the
// thread must not wait for the rest of it.
TEST_P(WaitSeesHostCommand, WithinAFewMillisecondsAtSlowSpeed)
{
    TempDir dir;
    const fs::path file = dir.path() / write_rec(dir.path(), spec(0, k8, 60));
    HeldClock clock;
    clock.hold_at = 2500;
    feed::playback_state *s = feed::create_state(&ignore_report, clock);
    ASSERT_NE(s, nullptr);
    clock.state = s;
    std::vector<char> open = open_text(file);
    ASSERT_EQ(common_interface_cmd(s, DVR_CMD_OPEN, open.data(), 0), 1);
    char speed[] = "speed=-10,";
    ASSERT_EQ(common_interface_cmd(s, DVR_CMD_SPEED, speed, 0), 1);
    char start[] = "numfileid0=7,";
    ASSERT_EQ(common_interface_cmd(s, DVR_CMD_START, start, 0), 1);
    ASSERT_TRUE(clock.wait_reached());

    switch (GetParam()) {
    case HostCommand::stop:
        EXPECT_EQ(common_interface_cmd(s, DVR_CMD_STOP, nullptr, 0), 1);
        break;
    case HostCommand::open:
        open = open_text(file);
        EXPECT_EQ(common_interface_cmd(s, DVR_CMD_OPEN, open.data(), 0), 1);
        break;
    case HostCommand::release:
        break;
    }
    common_interface_destroy(s); // the thread has ended
    EXPECT_LE(clock.now - clock.hold_at, 5u);
}

INSTANTIATE_TEST_SUITE_P(Commands, WaitSeesHostCommand,
                         testing::Values(HostCommand::stop, HostCommand::open, HostCommand::release),
                         [](const auto &info) {
                             return info.param == HostCommand::stop   ? std::string("Stop")
                                    : info.param == HostCommand::open ? std::string("Open")
                                                                      : std::string("Release");
                         });

class Pacing : public testing::Test {
protected:
    fs::path add(const FileSpec &f) { return dir_.path() / write_rec(dir_.path(), f); }
    TempDir dir_;
    Playback p_;
};

// A pause in the middle of a ten-second wait is seen at once: resumed a
// moment later, playback goes on with the next step instead of sleeping out
// the old one.
TEST_F(Pacing, PauseEndsTheSlowWait)
{
    ASSERT_EQ(p_.open(add(spec(0, k8, 60))), 1);
    ASSERT_EQ(p_.cmd(DVR_CMD_SPEED, "speed=-10,"), 1);
    p_.at(2500, DVR_CMD_PAUSE, "bool=1,");
    p_.at(2600, DVR_CMD_PAUSE, "bool=0,");
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 3));
    const auto pos = p_.of(DVR_REPORT_POSITION);
    ASSERT_EQ(pos.size(), 3u);
    EXPECT_EQ(pos[1]->t, 0u); // the speed change cut the first wait short
    EXPECT_EQ(pos[2]->t, 2600u);
    EXPECT_EQ(pos[2]->text, position_text(k8 + 3));
}

struct StallCase {
    int speed;
    std::uint64_t interval; // ms per step
    std::uint64_t stall;    // ms the thread stands still inside a wait
};

class Stall : public Pacing, public testing::WithParamInterface<StallCase> {};

// After a stall longer than a step at most one step comes unpaced; then the
// steps keep their interval again.
TEST_P(Stall, PacingResumesAfterOneStep)
{
    const StallCase c = GetParam();
    ASSERT_EQ(p_.open(add(spec(0, k8, 120))), 1);
    ASSERT_EQ(p_.cmd(DVR_CMD_SPEED, "speed=" + std::to_string(c.speed) + ","), 1);
    const std::uint64_t stall_at = c.interval + c.interval / 2; // inside the second wait
    p_.stall(stall_at, c.stall);
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 9), c.stall + 20 * c.interval);
    const auto pos = p_.of(DVR_REPORT_POSITION);
    ASSERT_EQ(pos.size(), 9u);
    // Steps at 0 (first wait cut by the speed change), 0 and interval; the
    // wait after it overruns by the stall.
    EXPECT_EQ(pos[2]->t, c.interval);
    EXPECT_EQ(pos[3]->t, stall_at + c.stall);
    int unpaced = 0;
    for (std::size_t k = 4; k < pos.size(); ++k) {
        const std::uint64_t gap = pos[k]->t - pos[k - 1]->t;
        if (gap == 0)
            ++unpaced;
        else
            EXPECT_GE(gap, c.interval - 1) << "step " << k;
    }
    EXPECT_LE(unpaced, 1);
    EXPECT_GE(pos.back()->t, stall_at + c.stall + 4 * (c.interval - 1));
}

INSTANTIATE_TEST_SUITE_P(Speeds, Stall,
                         testing::Values(StallCase{1, 1000, 2500}, StallCase{4, 250, 2500}, StallCase{-2, 2000, 7000},
                                         StallCase{1, 1000, 300000}),
                         [](const auto &info) {
                             const int s = info.param.speed;
                             return (s < 0 ? "Minus" + std::to_string(-s) : "Plus" + std::to_string(s)) + "Stall" +
                                    std::to_string(info.param.stall);
                         });

// Files whose names fit the set but that hold no video chunk: no step finds a
// file, yet the thread waits a step between passes instead of spinning.
TEST_F(Pacing, SetWithoutUsableChunksDoesNotSpin)
{
    for (const int ch : {0, 1}) {
        const fs::path f = dir_.path() / spec(ch, k8, 60).name();
        write_file(f, Bytes(4000, 0x5A));
    }
    ASSERT_EQ(p_.open(dir_.path() / spec(0, k8, 60).name()), 1);
    constexpr std::uint64_t kWindow = 10000; // ten steps at speed 1
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_END, 12), kWindow);
    const auto in_window = [&](int code) {
        int n = 0;
        for (const Entry *e : p_.of(code))
            n += e->t <= kWindow;
        return n;
    };
    // One report 33 per step; every pass shows the placeholder of each channel.
    EXPECT_GE(in_window(DVR_REPORT_END), 5);
    EXPECT_LE(in_window(DVR_REPORT_END), 11);
    EXPECT_LE(in_window(DVR_REPORT_MEDIA), 2 * 2 * 11);
    EXPECT_EQ(p_.of(DVR_REPORT_HEADER).size(), 0u);
}

// The folder goes away during playback (a removed disk): once the open file
// has ended, no file starts anywhere, and report 33 comes once a step.
TEST_F(Pacing, SetWhoseFolderGoesAwayDoesNotSpin)
{
    const fs::path file = add(spec(0, k8, 3));
    ASSERT_EQ(p_.open(file), 1);
    p_.on(nth(DVR_REPORT_POSITION, 1), [&file] { fs::remove(file); });
    constexpr std::uint64_t kWindow = 10000;
    p_.run("numfileid0=7,", nth(DVR_REPORT_END, 12), kWindow);
    int ends = 0;
    for (const Entry *e : p_.of(DVR_REPORT_END))
        ends += e->t <= kWindow;
    EXPECT_GE(ends, 4);
    EXPECT_LE(ends, 10);
}

} // namespace
} // namespace dvr::test
