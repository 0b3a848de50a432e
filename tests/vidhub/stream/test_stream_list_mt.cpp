// The stream list with running stream threads against loopback servers: the
// same-values rule of OpenStream, finding, pausing and closing streams, and
// the streams kept across a lost server connection with their recordings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "cli_media_list.h"
#include "ex_funcs.h"
#include "h264_fixture.h"
#include "stream_fixture.h"
#include "temp_folder.h"

using namespace vh;
using namespace streamtest;

namespace {

// One server stream connection as the media server sees it.
struct ServerSide {
    // Declared before the reader, which holds a pointer to it. A ServerSide must therefore stay
    // where it was built, since a moved one would leave the reader pointing at the old peer.
    nettest::Peer peer;
    std::unique_ptr<FrameReader> reader;
    std::string request;
    // Takes the next waiting connection and reads its first text. Building one right after each
    // OpenStream is what pairs a server side with its stream. If the accept failed, request stays
    // empty.
    explicit ServerSide(nettest::Listener& l) : peer(l.Accept())
    {
        reader = std::make_unique<FrameReader>(&peer);
        if (peer.valid()) request = reader->NextText();
    }
};

std::string video_frame()
{
    static const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 1);
    return media_frame(0, std::string(packets.at(0).begin(), packets.at(0).end()));
}

struct StreamState {
    uint64_t serial = 0;
    bool playing = false;
};

// The values are copied out inside the callback, while the list has the stream at hand. When no
// stream matches, the defaults come back: serial 0 and not playing.
StreamState state_of(TMedia_Stream_lists& list, int32_t cam, int32_t file, int32_t mode)
{
    StreamState s;
    list.WithStream(cam, file, mode, [&](TMedia_conn_Thread& t) {
        s.serial = t.serial();
        s.playing = t.is_started() && t.connection()->Connected() && t.connection()->LoggedIn();
    });
    return s;
}

TEST(StreamList, SameValuesKeepAPlayingStreamOthersReplaceIt)
{
    nettest::Listener first, second;
    // The first row is the reference, and each later row changes one condition: key, token,
    // address, or whether the server has accepted the stream yet.
    const struct Row {
        const char* name;
        bool play;  // accepted and decoding before the second open
        std::string token, key;
        nettest::Listener* to;
        bool kept;
    } rows[] = {
        {"same values", true, "TOK", "K1", &first, true},
        {"another key", true, "TOK", "K2", &first, false},
        {"another token", true, "TOK2", "K1", &first, false},
        {"another address", true, "TOK", "K1", &second, false},
        {"same values, not yet playing", false, "TOK", "K1", &first, false},
    };
    // The listeners are shared by the rows, but the list is new in each. A replacement connection
    // has to be accepted in its own row, or the next row's first accept would take it from the
    // backlog.
    for (const Row& row : rows) {
        TMedia_Stream_lists list;
        list.OpenStream(first.address(), "TOK", kModePlay, 0, 5, "K1");
        ServerSide s(first);
        ASSERT_EQ(s.request, "getsm ct=TOK,k=K1,cam=5,,type=win32,") << row.name;
        if (row.play) {
            ASSERT_TRUE(s.peer.Send(text_frame("setsm v=1,") + video_frame()));
            // Without this wait the second open could come before the stream plays, and then even
            // equal values replace it, as the last row shows.
            EXPECT_TRUE(nettest::wait_until([&] { return state_of(list, 5, 0, 0).playing; })) << row.name;
        }
        // The serial tells one stream thread from another. The count can't, because it is 1
        // whether the stream was kept or replaced.
        const uint64_t before = state_of(list, 5, 0, 0).serial;
        list.OpenStream(row.to->address(), row.token, kModePlay, 0, 5, row.key);
        EXPECT_EQ(list.Count(), 1u) << row.name;
        EXPECT_EQ(state_of(list, 5, 0, 0).serial == before, row.kept) << row.name;
        if (!row.kept) {
            // A replaced stream must drop its old connection, and the new one must ask with the
            // new token and key at the row's address.
            EXPECT_TRUE(s.peer.WaitClosed()) << row.name;
            ServerSide again(*row.to);
            EXPECT_EQ(again.request, "getsm ct=" + row.token + ",k=" + row.key + ",cam=5,,type=win32,") << row.name;
        }
    }
}

TEST(StreamList, FindPauseAndClose)
{
    nettest::Listener l;  // connections wait in its backlog
    TMedia_Stream_lists list;
    list.OpenStream(l.address(), "T", kModePlay, 0, 5, "K");
    list.OpenStream(l.address(), "T", kModePlay, 7, 5, "K");
    list.OpenStream(l.address(), "T", kModeDownload, 7, 6, "K");
    // Camera 0 with file 0 matches whatever the mode, so {0, 0, 3} is found though no stream has
    // mode 3. With file 7, camera 0 is no wildcard, and {0, 7, 0} finds nothing. {6, 7, 0} fails
    // on the mode alone.
    const struct {
        int32_t cam, file, mode;
        bool found;
    } rows[] = {{5, 0, 0, true},  {5, 7, 0, true}, {6, 7, 1, true}, {6, 7, 0, false},
                {5, 0, 1, false}, {0, 0, 0, true}, {0, 0, 3, true}, {0, 7, 0, false}};
    for (const auto& r : rows)
        EXPECT_EQ(list.FindStream(r.cam, r.file, r.mode), r.found) << r.cam << " " << r.file << " " << r.mode;
    // No stream has -1, so a callback that never ran would show in the checks below.
    int32_t first_cam = -1, first_file = -1;
    // The wildcard hands over the stream that was opened first, camera 5 with file 0.
    list.WithStream(0, 0, 0, [&](TMedia_conn_Thread& t) {
        first_cam = t.cam();
        first_file = t.file();
    });
    EXPECT_EQ(first_cam, 5);
    EXPECT_EQ(first_file, 0);
    // The search by camera alone also finds a download: camera 6 has no other stream.
    EXPECT_TRUE(list.FindStreamByCamera(6));
    EXPECT_FALSE(list.FindStreamByCamera(7));

    EXPECT_TRUE(list.PauseStream(5, 7, true, 0));
    EXPECT_FALSE(list.PauseStream(9, 7, true, 0));

    // Camera 5 has two streams, and only the one with file 7 may go.
    list.CloseStream(5, 7, 0);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_FALSE(list.FindStream(5, 7, 0));
    list.CloseStream(1, 1, 0);  // none: nothing
    EXPECT_EQ(list.Count(), 2u);
}

TEST(StreamList, CloseAllStreamsWithAndWithoutTheServerFlag)
{
    nettest::Listener l;
    TMedia_Stream_lists list;
    // Held by pointer because the vector moves its elements when it grows, and each reader points
    // into its own ServerSide.
    std::vector<std::unique_ptr<ServerSide>> servers;
    for (int32_t cam = 1; cam <= 3; ++cam) {
        list.OpenStream(l.address(), "T", kModePlay, 0, cam, "K");
        servers.push_back(std::make_unique<ServerSide>(l));
        ASSERT_TRUE(servers.back()->peer.valid());
    }
    list.CloseAllStreams(true);
    EXPECT_EQ(list.Count(), 0u);
    for (auto& s : servers)
        EXPECT_TRUE(s->peer.WaitClosed());

    // A direct stream stays when only server streams close.
    list.OpenStream(l.address(), "T", kModePlay, 0, 1, "K");
    list.OpenStream(l.address(), "T", kModePlay, 0, 90000001, "K");
    // The mark set here, not the high camera number, is what this test relies on to make the
    // stream a direct one.
    list.WithStream(90000001, 0, 0, [](TMedia_conn_Thread& t) { t.set_p2p(true); });
    list.CloseAllStreams(true);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_TRUE(list.FindStream(90000001, 0, 0));
    list.CloseAllStreams(false);
    EXPECT_EQ(list.Count(), 0u);
}

// Events and pictures of the stream threads reach the list's hooks.
TEST(StreamList, HooksGetEventsAndPictures)
{
    nettest::Listener l;
    // The events and counters are declared outside the block of the list, because stream threads
    // write to them until the list is gone.
    Events events;
    std::atomic<int> pictures{0};
    std::atomic<int32_t> picture_cam{0};
    {
        TMedia_Stream_lists list;
        list.SetHooks(events.hook(), [&](TMedia_conn_Thread* sender, TVideoFrame* frame, const uint8_t* header) {
            EXPECT_NE(frame, nullptr);
            EXPECT_NE(header, nullptr);
            // Stored before the counter goes up, so once the test sees a picture, the camera
            // number is already there.
            picture_cam = sender->cam();
            ++pictures;
        });
        list.OpenStream(l.address(), "T", kModePlay, 0, 12, "K");
        ServerSide s(l);
        const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 12);
        std::string all = text_frame("setsm v=1,");
        for (const auto& p : packets)
            all += media_frame(0, std::string(p.begin(), p.end()));
        ASSERT_TRUE(s.peer.Send(all));
        EXPECT_TRUE(nettest::wait_until([&] { return pictures > 0; }));
        EXPECT_EQ(picture_cam, 12);
        EXPECT_EQ(events.count(kStreamEvAccepted), 1u);
        // One frame count event is expected for each of the 12 packets sent. Pictures are only
        // checked to be more than zero, as decoding may hold some back.
        EXPECT_TRUE(nettest::wait_until([&] { return events.count(kStreamEvFrameCount) == packets.size(); }));
    }
}

namespace fs = std::filesystem;

class StreamListKept : public filetest::TempFolder {};

// FFmpeg's count of the video frames it decodes from the file.
std::string decoded_frames(const fs::path& file)
{
    std::string out;
    // The error output is merged into the result, so a broken or missing file gives a text that
    // differs from the expected number and appears in the failure message.
    if (FILE* p = ::popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                           "-of csv=p=0 '" + file.string() + "' 2>&1")
                              .c_str(),
                          "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

// Suspended played streams are kept (downloads are not); the stream opened
// again with their values goes on with the same open writer, so one file
// holds the frames of both connections; a kept stream that is closed goes.
TEST_F(StreamListKept, SuspendedStreamsComeBackWithTheirRecording)
{
    nettest::Listener l;
    Events events;
    const fs::path file = dir_ / "rec.flv";
    const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 10);
    // Sends the half-open range from..to, so frames(0, 5) and frames(5, 10) together cover the ten
    // packets with no overlap.
    const auto frames = [&](size_t from, size_t to) {
        std::string all;
        for (size_t k = from; k < to; ++k)
            all += media_frame(0, std::string(packets[k].begin(), packets[k].end()), 10);
        return all;
    };
    {
        TMedia_Stream_lists list;
        list.SetHooks(events.hook(), nullptr);
        list.OpenStream(l.address(), "T", kModePlay, 0, 5, "K");
        ServerSide live(l);
        list.OpenStream(l.address(), "T", kModePlay, 7, 5, "K");
        ServerSide played(l);
        list.OpenStream(l.address(), "T", kModeDownload, 8, 5, "K");
        ServerSide download(l);
        // Set before any video is sent, so that the first five frames are in the file too.
        ASSERT_TRUE(list.WithStream(5, 0, kModePlay, [&](TMedia_conn_Thread& t) { t.SetRecordFile(file.string()); }));
        ASSERT_TRUE(live.peer.Send(text_frame("setsm v=1,") + frames(0, 5)));
        // Event 101 follows the frame's handling, its recording included.
        ASSERT_TRUE(nettest::wait_until([&] { return events.count(kStreamEvFrameCount) == 5; }));

        // Suspending empties the list itself. The two played streams move to LostStreams in the
        // order they were opened, and the download is dropped.
        list.SuspendServerStreams();
        EXPECT_EQ(list.Count(), 0u);
        std::vector<std::pair<int32_t, int32_t>> kept;
        for (const TMedia_Stream_lists::Lost& k : list.LostStreams())
            kept.push_back({k.cam, k.file});
        EXPECT_EQ(kept, (std::vector<std::pair<int32_t, int32_t>>{{5, 0}, {5, 7}}));
        EXPECT_TRUE(live.peer.WaitClosed());

        // Token and key differ from the first open, as they may after a new login. Camera, file
        // and mode are enough to bring the kept stream back.
        list.OpenStream(l.address(), "T2", kModePlay, 0, 5, "K2");
        ServerSide again(l);
        ASSERT_EQ(again.request, "getsm ct=T2,k=K2,cam=5,,type=win32,");
        // Only the stream with file 7 is still waiting. The one that came back has left the kept
        // ones.
        ASSERT_EQ(list.LostStreams().size(), 1u);
        std::string path;
        list.WithStream(5, 0, kModePlay, [&](TMedia_conn_Thread& t) { path = t.record_path(); });
        EXPECT_EQ(path, file.string());
        ASSERT_TRUE(again.peer.Send(text_frame("setsm v=1,") + frames(5, 10)));
        // The hook counts over both connections: five frames before the loss and five after it
        // make 10.
        ASSERT_TRUE(nettest::wait_until([&] { return events.count(kStreamEvFrameCount) == 10; }));
        // The first video of the stream that came back tells the gap.
        const std::vector<Event> resumed = events.of(kStreamEvResumed);
        ASSERT_EQ(resumed.size(), 1u);
        // The gap length depends on timing, so only the text before and after its value is
        // compared. rfind with position 0 is a prefix test.
        EXPECT_EQ(resumed[0].data.rfind("cam_id=5,file_id=0,gap_ms=", 0), 0u) << resumed[0].data;
        EXPECT_NE(resumed[0].data.find(",pos=0,saveto=" + url_encode(file.string()) + ","), std::string::npos)
            << resumed[0].data;

        // The stream is not in the list at this point, so CloseStream has to look among the kept
        // ones as well.
        list.CloseStream(5, 7, kModePlay);  // closed while away: not kept any more
        EXPECT_TRUE(list.LostStreams().empty());
        list.CloseAllStreams(false);
    }
    // The threads close the writer on their own side.
    EXPECT_TRUE(nettest::wait_until([&] { return decoded_frames(file) == "10\n"; })) << decoded_frames(file);
    EXPECT_EQ(events.count(kStreamEvRecordFailed), 0u);
}

// Recording turned off while the server is away ends the file at once; the
// stream still comes back, without a recording.
TEST_F(StreamListKept, RecordingEndedWhileAwayStaysEnded)
{
    nettest::Listener l;
    Events events;
    const fs::path file = dir_ / "rec.avi";
    const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 5);
    std::string all = text_frame("setsm v=1,");
    for (const auto& p : packets)
        all += media_frame(0, std::string(p.begin(), p.end()), 10);
    TMedia_Stream_lists list;
    list.SetHooks(events.hook(), nullptr);
    list.OpenStream(l.address(), "T", kModePlay, 0, 5, "K");
    ServerSide live(l);
    ASSERT_TRUE(list.WithStream(5, 0, kModePlay, [&](TMedia_conn_Thread& t) { t.SetRecordFile(file.string()); }));
    ASSERT_TRUE(live.peer.Send(all));
    // All frames must be handled before the suspension, or the file could hold fewer than the five
    // checked below.
    ASSERT_TRUE(nettest::wait_until([&] { return events.count(kStreamEvFrameCount) == packets.size(); }));
    list.SuspendServerStreams();
    list.EndKeptRecording(5, 0, kModePlay);
    // Read once with no wait, unlike the test above: the file must be complete when
    // EndKeptRecording returns.
    EXPECT_EQ(decoded_frames(file), "5\n");  // closed now, not when the stream comes back
    list.OpenStream(l.address(), "T", kModePlay, 0, 5, "K");
    ServerSide again(l);
    // A start value other than the empty text, so that a callback that never ran can't pass for a
    // stream without a recording.
    std::string path = "?";
    list.WithStream(5, 0, kModePlay, [&](TMedia_conn_Thread& t) { path = t.record_path(); });
    EXPECT_EQ(path, "");
}

}  // namespace
