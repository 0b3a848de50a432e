// The session with its own network streams: a stream location from the
// server opens a stream to a loopback media server, whose acceptance and
// pictures reach the host as events 12, 101 and 13; a lost server
// connection closes it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// Snapshot uploads go over the camera's own stream, else over the first open
// stream; with no stream or no readable file nothing is sent.
TEST(SessionNetStreams, UploadPicksTheCamerasStreamElseTheFirstOne)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("vidhub_net_upload_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "for13.jpg", std::ios::binary) << "picture of 13";
    std::ofstream(folder / "other.jpg", std::ios::binary) << "another picture";
    session_test::RecordingSession s(folder.string());
    EXPECT_FALSE(s.streams().UploadFile(12, "upload_cap_pic", (folder / "other.jpg").string()));
    s.Receive("rlg", "t=TOK,v=1,");

    nettest::Listener media12, media13;
    s.Receive("setsvr", "s=" + media12.address() + ",dl=0,k=K,f=0,c=12,");
    nettest::Peer peer12 = media12.Accept();
    s.Receive("setsvr", "s=" + media13.address() + ",dl=0,k=K,f=0,c=13,");
    nettest::Peer peer13 = media13.Accept();
    ASSERT_TRUE(peer12.valid() && peer13.valid());
    streamtest::FrameReader reader12(&peer12), reader13(&peer13);
    EXPECT_EQ(reader12.NextText(), "getsm ct=TOK,k=K,cam=12,,type=win32,");
    EXPECT_EQ(reader13.NextText(), "getsm ct=TOK,k=K,cam=13,,type=win32,");

    // The upload's three parts: "1 ID NAME", "2 ID " + bytes, "3 ID cam_id=C,".
    auto expect_upload = [](streamtest::FrameReader& r, const std::string& name, const std::string& bytes,
                            int32_t cam) {
        const std::string begin = r.NextText();
        ASSERT_EQ(begin.rfind("upload_cap_pic 1 ", 0), 0u) << begin;
        const std::string id = begin.substr(17, begin.find(' ', 17) - 17);
        EXPECT_EQ(begin, "upload_cap_pic 1 " + id + " " + name);
        EXPECT_EQ(r.NextText(), "upload_cap_pic 2 " + id + " " + bytes);
        EXPECT_EQ(r.NextText(), "upload_cap_pic 3 " + id + " cam_id=" + std::to_string(cam) + ",");
    };
    EXPECT_TRUE(s.streams().UploadFile(13, "upload_cap_pic", (folder / "for13.jpg").string()));
    expect_upload(reader13, "for13.jpg", "picture of 13", 13);
    // Camera 99 has no stream: the first one takes it (its own camera id in the last part).
    EXPECT_TRUE(s.streams().UploadFile(99, "upload_cap_pic", (folder / "other.jpg").string()));
    expect_upload(reader12, "other.jpg", "another picture", 12);
    EXPECT_FALSE(s.streams().UploadFile(13, "upload_cap_pic", (folder / "missing.jpg").string()));

    s.streams().CloseAllStreams(false);
    EXPECT_FALSE(s.streams().UploadFile(13, "upload_cap_pic", (folder / "for13.jpg").string()));
    fs::remove_all(folder);
}

}  // namespace
