// The session with its own network streams: a stream location from the
// server opens a stream to a loopback media server, whose acceptance and
// pictures reach the host as events 12, 101 and 13; a lost server
// connection closes it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "../stream/stream_fixture.h"
#include "h264_fixture.h"
#include "session_fakes.h"
#include "session_net_streams.h"
#include "vidhub.h"

namespace {

struct HostEvent {
    int32_t code;
    std::string text;
    int32_t cam = 0;
};

TEST(SessionNetStreams, StreamLocationOpensAStreamWhoseEventsReachTheHost)
{
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("vidhub_net_streams_" + std::to_string(getpid()))).string();
    session_test::RecordingSession s(folder);
    ASSERT_NE(dynamic_cast<vh::TSession_Net_Streams*>(&s.streams()), nullptr);
    std::mutex lock;
    std::vector<HostEvent> events;
    s.set_started(true);
    s.SetEventSink([&](int32_t code, void* data, int32_t len) {
        HostEvent e{code, {}, 0};
        if (code == VIDHUB_EV_FRAME)
            e.cam = static_cast<TFrameEvent*>(data)->cam_id;
        else if (data && len > 0)
            e.text.assign(static_cast<char*>(data), static_cast<size_t>(len));
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    });
    auto has = [&](int32_t code, const std::string& text, int32_t cam = 0) {
        std::lock_guard<std::mutex> g(lock);
        for (const HostEvent& e : events)
            if (e.code == code && e.text == text && e.cam == cam) return true;
        return false;
    };
    s.Receive("rlg", "t=TOK,v=1,");

    nettest::Listener media;
    s.Receive("setsvr", "s=" + media.address() + ",dl=0,k=K9,f=0,c=12,");
    nettest::Peer peer = media.Accept();
    ASSERT_TRUE(peer.valid());
    streamtest::FrameReader reader(&peer);
    EXPECT_EQ(reader.NextText(), "getsm ct=TOK,k=K9,cam=12,,type=win32,");
    EXPECT_TRUE(s.streams().FindStream(12, 0, 0));

    std::string all = streamtest::text_frame("setsm v=1,");
    for (const auto& p : fixture::h264(64, 48, 12))
        all += streamtest::media_frame(0, std::string(p.begin(), p.end()));
    ASSERT_TRUE(peer.Send(all));
    EXPECT_TRUE(nettest::wait_until([&] { return has(VIDHUB_EV_STREAM_ACCEPTED, "cam_id=12,file_id=0,"); }));
    EXPECT_TRUE(nettest::wait_until([&] { return has(101, "cam_id=12,file_id=0,param=12,"); }));
    EXPECT_TRUE(nettest::wait_until([&] { return has(VIDHUB_EV_FRAME, "", 12); }));

    // The server connection drops: its streams close.
    s.DoDisconnected();
    EXPECT_FALSE(s.streams().FindStream(12, 0, 0));
    EXPECT_TRUE(peer.WaitClosed());
    std::filesystem::remove_all(folder);
}

}  // namespace
