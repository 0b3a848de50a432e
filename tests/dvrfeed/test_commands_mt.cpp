// Commands around a running playback thread on the real clock: start, stop,
// refusals while running, reopening, release while running.
#include "rec_fixture.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace dvr::test {
namespace {

std::atomic<int> g_positions{0};
int count_positions(void *, int code, char *, intptr_t)
{
    if (code == DVR_REPORT_POSITION)
        ++g_positions;
    return 0;
}

class RunningCommands : public testing::Test {
protected:
    void SetUp() override
    {
        g_positions = 0;
        for (const int ch : {2, 5}) { // channels "3" and "6"
            FileSpec f;
            f.channel = ch;
            f.seconds = 30;
            write_rec(dir_.path(), f);
        }
        handle_ = common_interface_init(&count_positions);
        ASSERT_NE(handle_, nullptr);
        open();
    }
    void TearDown() override
    {
        if (handle_)
            common_interface_destroy(handle_);
    }
    int open()
    {
        std::vector<char> t = open_text(dir_.path() / "110601-080000-090000-3000f.h264");
        return common_interface_cmd(handle_, DVR_CMD_OPEN, t.data(), 0);
    }
    int cmd(int code, std::string text = "")
    {
        text.resize(text.size() + 64, 0);
        return common_interface_cmd(handle_, code, text.data(), 0);
    }
    feed::playback_state &state() { return *static_cast<feed::playback_state *>(handle_); }

    TempDir dir_;
    void *handle_ = nullptr;
};

TEST_F(RunningCommands, StartGivesFileIdsToPresentChannelsInIndexOrder)
{
    ASSERT_EQ(cmd(DVR_CMD_START, "numfileid0=7,numfileid1=9,"), 1);
    EXPECT_EQ(state().channels[2].file_id, 7);
    EXPECT_EQ(state().channels[5].file_id, 9);
    EXPECT_EQ(cmd(DVR_CMD_START, "numfileid0=1,numfileid1=2,"), 0); // already running
    EXPECT_EQ(state().channels[2].file_id, 7);
    EXPECT_EQ(cmd(DVR_CMD_STOP), 1);
    EXPECT_FALSE(state().running);
    EXPECT_FALSE(state().stop_requested);
    EXPECT_EQ(cmd(DVR_CMD_STOP), 0);
    for (const feed::Channel &ch : state().channels)
        EXPECT_FALSE(ch.file.is_open()); // the thread closed its files
}

TEST_F(RunningCommands, PlaysOnTheRealClock)
{
    ASSERT_EQ(cmd(DVR_CMD_SPEED, "speed=16,"), 1);
    ASSERT_EQ(cmd(DVR_CMD_START, "numfileid0=7,numfileid1=9,"), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_positions < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(g_positions.load(), 3);
    EXPECT_EQ(cmd(DVR_CMD_STOP), 1);
}

TEST_F(RunningCommands, OpenStopsARunningPlaybackFirst)
{
    ASSERT_EQ(cmd(DVR_CMD_START, "numfileid0=7,numfileid1=9,"), 1);
    ASSERT_EQ(open(), 1);
    EXPECT_FALSE(state().running);
    ASSERT_EQ(cmd(DVR_CMD_START, "numfileid0=7,numfileid1=9,"), 1);
    ASSERT_EQ(cmd(DVR_CMD_STOP), 1);
    // Start after stop without a new open keeps the clock: it does not go back to the start time.
    EXPECT_TRUE(state().positioned);
}

TEST_F(RunningCommands, ReleaseStopsARunningPlayback)
{
    ASSERT_EQ(cmd(DVR_CMD_START, "numfileid0=7,numfileid1=9,"), 1);
    EXPECT_EQ(common_interface_destroy(handle_), 0);
    handle_ = nullptr;
}

TEST_F(RunningCommands, PauseAndSeekWhileRunning)
{
    ASSERT_EQ(cmd(DVR_CMD_START, "numfileid0=7,numfileid1=9,"), 1);
    EXPECT_EQ(cmd(DVR_CMD_PAUSE, "bool=1,"), 1);
    EXPECT_EQ(cmd(DVR_CMD_SEEK, "pos=33.5,"), 1);
    EXPECT_EQ(cmd(DVR_CMD_CLIP, "set=1,"), 1);
    EXPECT_EQ(cmd(DVR_CMD_STOP), 1);
}

std::atomic<int> g_self_stop{-1};
int stop_on_first_position(void *handle, int code, char *, intptr_t)
{
    if (code == DVR_REPORT_POSITION && g_self_stop == -1)
        g_self_stop = common_interface_cmd(handle, DVR_CMD_STOP, nullptr, 0);
    return 0;
}

// A report callback that stops its own playback: the thread ends by itself
// and takes its id along, so that no later host thread can be taken for it
// (thread ids are reused as soon as a thread has been joined). Commands from
// any host thread then work as after a stop.
TEST_F(RunningCommands, CallbackThatStopsItsOwnPlaybackLeavesNoThreadIdBehind)
{
    g_self_stop = -1;
    void *h = common_interface_init(&stop_on_first_position);
    ASSERT_NE(h, nullptr);
    auto &s = *static_cast<feed::playback_state *>(h);
    std::vector<char> t = open_text(dir_.path() / "110601-080000-090000-3000f.h264");
    ASSERT_EQ(common_interface_cmd(h, DVR_CMD_OPEN, t.data(), 0), 1);
    char start[] = "numfileid0=7,numfileid1=9,";
    ASSERT_EQ(common_interface_cmd(h, DVR_CMD_START, start, 0), 1);
    // Bounded wait for the thread's end; nothing joins it meanwhile.
    for (int k = 0; k < 2000 && (g_self_stop == -1 || s.thread_id.load() != std::thread::id()); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_self_stop.load(), 1);
    EXPECT_EQ(s.thread_id.load(), std::thread::id());
    EXPECT_FALSE(s.stop_requested);

    int reopened = -1;
    std::thread host([&] {
        std::vector<char> again = open_text(dir_.path() / "110601-080000-090000-3000f.h264");
        reopened = common_interface_cmd(h, DVR_CMD_OPEN, again.data(), 0);
    });
    host.join();
    EXPECT_EQ(reopened, 1);
    EXPECT_FALSE(s.running);
    common_interface_destroy(h);
}

} // namespace
} // namespace dvr::test
