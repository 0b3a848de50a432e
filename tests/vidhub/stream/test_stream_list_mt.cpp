// The stream list with running stream threads against loopback servers: the
// same-values rule of OpenStream, finding, pausing and closing streams.
#include <gtest/gtest.h>

#include <atomic>

#include "cli_media_list.h"
#include "h264_fixture.h"
#include "stream_fixture.h"

using namespace vh;
using namespace streamtest;

namespace {

// One server stream connection as the media server sees it.
struct ServerSide {
    // The reader keeps a pointer to this peer, so the peer is declared first and destroyed last.
    // An object of this type must not be moved either, as the reader would go on pointing at the
    // old place.
    nettest::Peer peer;
    std::unique_ptr<FrameReader> reader;
    std::string request;
    // Takes the next waiting connection and reads the stream's first text. Without a connection
    // the request stays empty, which makes the comparisons in the tests fail instead of reading
    // from an invalid peer.
    explicit ServerSide(nettest::Listener& l) : peer(l.Accept())
    {
        reader = std::make_unique<FrameReader>(&peer);
        if (peer.valid()) request = reader->NextText();
    }
};

std::string video_frame()
{
    // Static, so the packets are made on the first call and reused by later ones.
    static const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 1);
    return media_frame(0, std::string(packets.at(0).begin(), packets.at(0).end()));
}

// The defaults are what state_of gives back when no stream matches: serial 0 and not playing.
struct StreamState {
    uint64_t serial = 0;
    bool playing = false;
};

StreamState state_of(TMedia_Stream_lists& list, int32_t cam, int32_t file, int32_t mode)
{
    StreamState s;
    // The values are copied out inside the callback, because the stream is only lent to it.
    // Playing means three things at once here: the thread has started, the connection is up and
    // the login is done.
    list.WithStream(cam, file, mode, [&](TMedia_conn_Thread& t) {
        s.serial = t.serial();
        s.playing = t.is_started() && t.connection()->Connected() && t.connection()->LoggedIn();
    });
    return s;
}

// Each row opens the same stream first (first address, TOK, K1) and then opens it again with at
// most one value changed. A kept stream has the same serial afterwards; a replaced one has a new
// serial and a new connection.
TEST(StreamList, SameValuesKeepAPlayingStreamOthersReplaceIt)
{
    nettest::Listener first, second;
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
    for (const Row& row : rows) {
        TMedia_Stream_lists list;
        list.OpenStream(first.address(), "TOK", kModePlay, 0, 5, "K1");
        // The request is read in every row, but the row that is not yet playing gets no answer.
        // Its stream therefore never logs in, and equal values are not enough to keep it.
        ServerSide s(first);
        ASSERT_EQ(s.request, "getsm ct=TOK,k=K1,cam=5,,type=win32,") << row.name;
        if (row.play) {
            ASSERT_TRUE(s.peer.Send(text_frame("setsm v=1,") + video_frame()));
            // The answer and the frame are handled on the stream's thread, so the second open has
            // to wait until they have taken effect.
            EXPECT_TRUE(nettest::wait_until([&] { return state_of(list, 5, 0, 0).playing; })) << row.name;
        }
        const uint64_t before = state_of(list, 5, 0, 0).serial;
        list.OpenStream(row.to->address(), row.token, kModePlay, 0, 5, row.key);
        // Kept or replaced, there is one stream for this camera, file and mode; the second open
        // must not add another.
        EXPECT_EQ(list.Count(), 1u) << row.name;
        EXPECT_EQ(state_of(list, 5, 0, 0).serial == before, row.kept) << row.name;
        // The old connection must close, and the new request must carry the new values: the row
        // with K2 expects "k=K2". For the row with another address it has to arrive at the second
        // listener.
        if (!row.kept) {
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
    // Camera 0 with file 0 finds a stream whatever the mode, even 3, which none was opened with;
    // camera 0 with file 7 finds none. The other rows need all three values to match: camera 6,
    // file 7 is there in mode 1 but not in mode 0.
    const struct {
        int32_t cam, file, mode;
        bool found;
    } rows[] = {{5, 0, 0, true},  {5, 7, 0, true}, {6, 7, 1, true}, {6, 7, 0, false},
                {5, 0, 1, false}, {0, 0, 0, true}, {0, 0, 3, true}, {0, 7, 0, false}};
    for (const auto& r : rows)
        EXPECT_EQ(list.FindStream(r.cam, r.file, r.mode), r.found) << r.cam << " " << r.file << " " << r.mode;
    // With camera 0 and file 0 the callback gets the stream that was opened first. The -1 values
    // would remain if it did not run.
    int32_t first_cam = -1, first_file = -1;
    list.WithStream(0, 0, 0, [&](TMedia_conn_Thread& t) {
        first_cam = t.cam();
        first_file = t.file();
    });
    EXPECT_EQ(first_cam, 5);
    EXPECT_EQ(first_file, 0);
    // The search by camera needs neither file nor mode: camera 6 has nothing but a download of
    // file 7.
    EXPECT_TRUE(list.FindStreamByCamera(6));
    EXPECT_FALSE(list.FindStreamByCamera(7));

    // The result tells whether a stream matched; camera 9 has none.
    EXPECT_TRUE(list.PauseStream(5, 7, true, 0));
    EXPECT_FALSE(list.PauseStream(9, 7, true, 0));

    // All three values select the stream to close, so camera 5's other stream, with file 0, stays
    // and the count goes from 3 to 2.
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
    // Held by pointer because the vector may move its elements as it grows, and each reader points
    // at the peer inside its own object.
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
    // Opened like a server stream and then marked as direct by hand, which spares the test a fake
    // camera and its login.
    list.OpenStream(l.address(), "T", kModePlay, 0, 90000001, "K");
    list.WithStream(90000001, 0, 0, [](TMedia_conn_Thread& t) { t.set_p2p(true); });
    list.CloseAllStreams(true);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_TRUE(list.FindStream(90000001, 0, 0));
    // Without the flag direct streams are closed as well.
    list.CloseAllStreams(false);
    EXPECT_EQ(list.Count(), 0u);
}

// Events and pictures of the stream threads reach the list's hooks.
TEST(StreamList, HooksGetEventsAndPictures)
{
    nettest::Listener l;
    Events events;
    // Written by the stream's thread and read by the test, hence atomic. The hooks refer to these
    // and to the events, so all are declared outside the block and outlive the list.
    std::atomic<int> pictures{0};
    std::atomic<int32_t> picture_cam{0};
    {
        TMedia_Stream_lists list;
        list.SetHooks(events.hook(), [&](TMedia_conn_Thread* sender, TVideoFrame* frame, const uint8_t* header) {
            EXPECT_NE(frame, nullptr);
            EXPECT_NE(header, nullptr);
            // Stored before the counter goes up: once the test sees a picture counted, the camera
            // id is already there.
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
        // One picture is enough here. The exact number is checked on the frame count events, one
        // for each packet sent.
        EXPECT_TRUE(nettest::wait_until([&] { return pictures > 0; }));
        EXPECT_EQ(picture_cam, 12);
        EXPECT_EQ(events.count(kStreamEvAccepted), 1u);
        EXPECT_TRUE(nettest::wait_until([&] { return events.count(kStreamEvFrameCount) == packets.size(); }));
    }
}

}  // namespace
