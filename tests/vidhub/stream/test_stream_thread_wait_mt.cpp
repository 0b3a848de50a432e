// How a live stream's thread rests on the system clock, through the stream
// list and a loopback server: with nothing due it sleeps until its next
// deadline (the connection's once-a-second tick), and frames that arrive on
// its socket wake it and are shown. The thread's own turn counter counts its
// wake-ups; the bounds hold however slow the machine is, since a loaded
// machine only makes fewer turns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli_media_list.h"
#include "h264_fixture.h"
#include "stream_fixture.h"

using namespace vh;
using namespace streamtest;
using namespace std::chrono_literals;

namespace {

// One live stream of camera 7 against a loopback server that has accepted it.
struct LiveRig {
    // The hooks' targets outlive the list, which ends its threads' hooks.
    Events events;
    std::atomic<int> pictures{0};
    nettest::Listener listener;
    TMedia_Stream_lists list;
    nettest::Peer peer;

    LiveRig()
    {
        list.SetHooks(events.hook(),
                      [this](TMedia_conn_Thread*, TVideoFrame*, const uint8_t*) { pictures.fetch_add(1); });
        list.OpenStream(listener.address(), "TOK", kModePlay, 0, 7, "KEY");
        peer = listener.Accept();
        FrameReader reader(&peer);
        request = reader.NextText();
    }
    // The thread's turns so far (0 when the stream is gone).
    uint64_t wakeups()
    {
        uint64_t n = 0;
        list.WithStream(7, 0, kModePlay, [&](TMedia_conn_Thread& t) { n = t.wakeups(); });
        return n;
    }
    bool accepted()
    {
        return nettest::wait_until([&] { return events.count(kStreamEvAccepted) == 1; });
    }
    std::string request;
};

std::vector<std::string> video_frames(int n)
{
    std::vector<std::string> out;
    for (const fixture::Packet& p : fixture::h264(64, 48, n))
        out.push_back(media_frame(0, std::string(p.begin(), p.end())));
    return out;
}

}  // namespace

// Accepted with no video yet, or after its pictures were shown and the
// input stopped: over a second the thread makes at most the turns of the
// connection's once-a-second tick (polling the connection every 21 ms made
// about 48).
TEST(StreamThreadWait, LiveStreamWithNothingDueSleepsUntilItsNextDeadline)
{
    for (const bool shown_first : {false, true}) {
        SCOPED_TRACE(shown_first ? "pictures shown, then no input" : "accepted, no video");
        LiveRig rig;
        ASSERT_EQ(rig.request, "getsm ct=TOK,k=KEY,cam=7,,type=win32,");
        std::string bytes = text_frame("setsm v=1,");
        if (shown_first)
            for (const std::string& f : video_frames(6))
                bytes += f;
        ASSERT_TRUE(rig.peer.Send(bytes));
        ASSERT_TRUE(rig.accepted());
        if (shown_first) {
            // Five pictures leave the parser (the last unit waits for the next).
            ASSERT_TRUE(nettest::wait_until([&] { return rig.pictures >= 5; }));
        }
        std::this_thread::sleep_for(100ms);  // the turns that handled the input are over
        const uint64_t before = rig.wakeups();
        ASSERT_GE(before, 1u);
        std::this_thread::sleep_for(1000ms);
        EXPECT_LE(rig.wakeups() - before, 3u);
        EXPECT_EQ(rig.list.Count(), 1u);
    }
}

// Frames sent 40 ms apart wake the thread as they come and every decoded
// picture is shown, with about one turn per frame (polling every 21 ms as
// well made about four).
TEST(StreamThreadWait, FramesArrivingOnItsSocketWakeTheThreadAndAreShown)
{
    LiveRig rig;
    ASSERT_TRUE(rig.peer.Send(text_frame("setsm v=1,")));
    ASSERT_TRUE(rig.accepted());
    std::this_thread::sleep_for(50ms);
    const std::vector<std::string> frames = video_frames(25);
    const uint64_t before = rig.wakeups();
    for (const std::string& f : frames) {
        ASSERT_TRUE(rig.peer.Send(f));
        std::this_thread::sleep_for(40ms);
    }
    // Every unit but the last, which the parser holds until the next begins.
    EXPECT_TRUE(nettest::wait_until([&] { return rig.pictures >= int(frames.size()) - 1; }));
    EXPECT_EQ(rig.events.count(kStreamEvFrameCount), frames.size());
    const uint64_t turns = rig.wakeups() - before;
    EXPECT_GE(turns, frames.size() / 2);  // it did wake for them
    EXPECT_LE(turns, 2 * frames.size() + 4);
}
