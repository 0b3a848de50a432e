// Text_Media_conn: the request texts, acceptance and refusal, the frame
// count, the 12 s and 20 s checks in virtual time, recovery from bytes that
// are no frame, and the request and answers on a loopback connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ex_funcs.h"
#include "stream_fixture.h"

using namespace vh;
using namespace streamtest;

namespace {

// A connection driven without a socket: the constructor brings it to the state just after
// connecting, and the tests then feed it bytes through Receive. The clock and the events are
// declared before conn, so they exist when it is built and outlive it.
struct Offline {
    nettest::TestClock clock;
    Events events;
    Probe conn;
    int hooked = 0;
    Offline(int32_t mode, int32_t cam, int32_t file, bool hook = true) : conn(mode, "TOK", cam, file, "KEY", &clock)
    {
        conn.OnStreamEvent = events.hook();
        // Without this hook the connection does not count frames, which one test needs; the others
        // read the number of handled media frames from hooked.
        if (hook) conn.OnMediaFrame = [this](Text_Media_conn*, const uint8_t*, const uint8_t*) { ++hooked; };
        conn.SetActive(true);  // never polled: nothing connects
        conn.DoConnected();
    }
};

TEST(MediaConnRequest, EveryMode)
{
    // File 0 asks for the live stream with getsm in play and download mode; any other number, even
    // a negative one, asks with getf. The file name is escaped because commas separate the fields:
    // "x,y" goes out as "x%2Cy".
    struct Row {
        int32_t mode, cam, file;
        const char* named;
        const char* want;
    } rows[] = {
        {kModePlay, 5, 0, "", "getsm ct=TOK,k=KEY,cam=5,,type=win32,"},
        {kModeDownload, 5, 0, "", "getsm ct=TOK,k=KEY,cam=5,,type=win32,"},  // file 0 is always live
        {kModePlay, 5, 7, "", "getf ct=TOK,k=KEY,cam=5,f=7,,type=win32,"},
        {kModeDownload, 5, 7, "", "getf ct=TOK,k=KEY,cam=5,f=7,dl=1,,type=win32,"},
        {kModeNamedFile, 5, 1, "a b.dat", "getf ct=TOK,k=KEY,cam=5,f=1,dl=1,clf=1,fname=a+b.dat,,type=win32,"},
        {kModeNamedFile, 5, 1, "x,y/z.dat", "getf ct=TOK,k=KEY,cam=5,f=1,dl=1,clf=1,fname=x%2Cy%2Fz.dat,,type=win32,"},
        {7, 5, 7, "", "getf ct=TOK,k=KEY,cam=5,f=7,,type=win32,"},  // unknown mode: played
        {kModePlay, -3, -1, "", "getf ct=TOK,k=KEY,cam=-3,f=-1,,type=win32,"},
    };
    for (const Row& r : rows) {
        Text_Media_conn c(r.mode, "TOK", r.cam, r.file, "KEY");
        c.SetNamedFile(r.named);
        EXPECT_EQ(c.RequestText(), r.want) << r.mode << " " << r.file << " " << r.named;
    }
}

TEST(MediaConnReply, AcceptanceAndRefusalTable)
{
    // The reply word matches in any case but must match whole, so "setsmx" is ignored. A known
    // word without v=1 is a refusal, and an unknown word changes nothing. Event 19 carries the
    // connection's own ids: those in the reply are replaced in place, missing ones are put in
    // front.
    struct Row {
        int32_t cam, file;
        const char* reply;
        bool accepted;
        int64_t slept;           // the refusal's wait
        const char* file_reply;  // data of event 19, "" for none
    } rows[] = {
        {5, 0, "setsm v=1,", true, 0, ""},
        {5, 0, "SETSM v=1,", true, 0, ""},
        {5, 0, "SetSm v=1,", true, 0, ""},
        {5, 7, "setf v=1,len=99,", true, 0, "file_id=7,cam_id=5,v=1,len=99,"},
        {5, 7, "SETF v=1,cam_id=9,file_id=3,", true, 0, "v=1,cam_id=5,file_id=7,"},
        {0, 7, "setf v=1,", true, 0, ""},   // no camera: no event 19
        {5, 7, "setsm v=1,", true, 0, ""},  // a live word on a file stream: no event 19
        {5, 0, "setsm v=0,", false, 2000, ""},
        {5, 0, "setsm v=2,", false, 2000, ""},
        {5, 0, "setsm", false, 2000, ""},
        {5, 0, "setsmx v=1,", false, 0, ""},
        {5, 0, "hello v=1,", false, 0, ""},
        {5, 0, "", false, 0, ""},
    };
    for (const Row& r : rows) {
        Offline o(kModePlay, r.cam, r.file);
        o.conn.Receive(text_frame(r.reply));
        EXPECT_EQ(o.conn.LoggedIn(), r.accepted) << r.reply;
        EXPECT_EQ(o.events.count(kStreamEvAccepted), r.accepted ? 1u : 0u) << r.reply;
        // The refusal's wait goes through the test clock, so 2,000 ms are recorded without real
        // waiting.
        EXPECT_EQ(o.clock.slept(), r.slept) << r.reply;
        // A refusal asks for the next attempt soon; otherwise nothing changes.
        EXPECT_EQ(o.conn.Countdown(), r.slept ? TExt_TCP_Conn::kCountdownSoon : 0) << r.reply;
        const auto file_replies = o.events.of(kStreamEvFileReply);
        if (*r.file_reply) {
            ASSERT_EQ(file_replies.size(), 1u) << r.reply;
            EXPECT_EQ(file_replies[0].data, r.file_reply);
            EXPECT_EQ(file_replies[0].len, static_cast<int32_t>(std::strlen(r.file_reply)));
        } else {
            EXPECT_TRUE(file_replies.empty()) << r.reply;
        }
    }
}

TEST(MediaConnReply, TextsAfterAcceptanceAreIgnored)
{
    Offline o(kModePlay, 5, 0);
    // All four texts arrive in one receive. Were the second still judged, its v=0 would cost the
    // 2,000 ms wait and set the countdown.
    o.conn.Receive(text_frame("setsm v=1,") + text_frame("setsm v=0,") + text_frame("setsm v=1,") +
                   text_frame("setf v=1,"));
    EXPECT_TRUE(o.conn.LoggedIn());
    EXPECT_EQ(o.events.count(kStreamEvAccepted), 1u);
    EXPECT_EQ(o.clock.slept(), 0);
    EXPECT_EQ(o.conn.Countdown(), 0);
}

TEST(MediaConnFrames, CountsTheFirstHundredFramesAfterAcceptance)
{
    // Each counted frame raises an event whose len is its running number. Bursts of 60 stay under
    // the 100 frames that one receive handles, so both are handled whole: the hook sees 120 frames
    // while the count stops at 100, 40 frames into the second burst.
    Offline o(kModePlay, 5, 0);
    o.conn.Receive(text_frame("setsm v=1,"));
    std::string burst;
    for (int i = 0; i < 60; ++i)
        burst += media_frame(11, "x");
    o.conn.Receive(burst);  // 1 .. 60
    o.conn.Receive(burst);  // 61 .. 100, then no more
    EXPECT_EQ(o.hooked, 120);
    const auto counts = o.events.of(kStreamEvFrameCount);
    ASSERT_EQ(counts.size(), 100u);
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(counts[i].len, static_cast<int32_t>(i + 1));
    // A new connection starts counting again after its acceptance.
    o.conn.DoConnected();
    // The new connection has to be accepted again, so the text comes before the frame that should
    // be number 1.
    o.conn.Receive(text_frame("setsm v=1,") + media_frame(0, "x"));
    EXPECT_EQ(o.events.of(kStreamEvFrameCount).back().len, 1);
}

TEST(MediaConnFrames, WithoutAHookFramesAreNotCounted)
{
    Offline o(kModePlay, 5, 0, false);
    o.conn.Receive(text_frame("setsm v=1,") + media_frame(0, "x") + media_frame(0, "y"));
    EXPECT_EQ(o.events.count(kStreamEvFrameCount), 0u);
}

TEST(MediaConnFrames, HundredFramesPerReceiveTheRestOnRequest)
{
    // No acceptance is sent here: media frames reach the hook without one.
    Offline o(kModePlay, 5, 0);
    std::string burst;
    for (int i = 0; i < 150; ++i)
        burst += media_frame(11, "x");
    o.conn.Receive(burst);
    EXPECT_EQ(o.hooked, 100);
    // The 50 frames left in the buffer need no new bytes, only this call. Without it they would
    // wait for the next receive.
    o.conn.HandleBuffered();
    EXPECT_EQ(o.hooked, 150);
    EXPECT_EQ(o.conn.ReceiveBuffer()->data_size(), 0);
}

TEST(MediaConnFrames, IncompleteAndLyingFramesWait)
{
    Offline o(kModePlay, 5, 0);
    // 1,008 bytes with the header. The first 500 show the full length but hold only part of the
    // payload, so nothing may be handled until the rest is there.
    const std::string f = media_frame(11, std::string(1000, 'p'));
    o.conn.Receive(f.substr(0, 500));
    EXPECT_EQ(o.hooked, 0);
    o.conn.Receive(f.substr(500));
    EXPECT_EQ(o.hooked, 1);
    // A text frame longer than a text may be is dropped whole; the next one counts.
    std::string too_long = text_frame(std::string(kMaxTextPayload, 'a'));
    // Bytes 6 and 7 of the header are the payload length, low byte first.
    too_long[6] = static_cast<char>(0xFF);
    too_long[7] = static_cast<char>(0xFF);  // claims 65,535 bytes
    // Pads the payload to the claimed 65,535 bytes, so the frame is complete and the next header
    // starts right behind it. Dropping a byte too many or too few would lose the acceptance that
    // follows.
    too_long += std::string(65535 - kMaxTextPayload, 'a');
    o.conn.Receive(too_long + text_frame("setsm v=1,"));
    EXPECT_TRUE(o.conn.LoggedIn());
}

// Bytes that are no frame are skipped up to the next plausible header once
// more than 20,000 of them wait; the frames behind them are handled.
TEST(MediaConnFrames, ResyncsPastBytesThatAreNoFrame)
{
    // The 27 bytes are 18 of text frame and 9 of media frame, and they count towards the limit:
    // 19,960 + 27 = 19,987 still waits, 20,000 + 27 = 20,027 is skipped.
    struct Row {
        size_t garbage;
        bool accepted;
    } rows[] = {{5000, false}, {19960, false}, {20000, true}, {70000, true}};  // 27 bytes of frames follow
    for (const Row& r : rows) {
        Offline o(kModePlay, 5, 0);
        o.conn.Receive(std::string(r.garbage, '\xAA') + text_frame("setsm v=1,") + media_frame(11, "m"));
        if (r.accepted) o.conn.HandleBuffered();  // the frame behind the skipped bytes
        EXPECT_EQ(o.conn.LoggedIn(), r.accepted) << r.garbage;
        EXPECT_EQ(o.hooked, r.accepted ? 1 : 0) << r.garbage;
    }
}

// The once-a-second checks: 12 s without acceptance since the last receive,
// 20 s without traffic while accepted.
TEST(MediaConnTick, AcceptanceAndIdleChecksInVirtualTime)
{
    // Both limits must be exceeded, not just reached, and both run from the last receive. With a
    // frame at 8000, an unaccepted connection has waited 4,001 ms at 12001 and 12,001 ms at 20001;
    // with one at 15000, an accepted connection has been idle 5,001 ms at 20001 and 20,001 ms at
    // 35001.
    struct Row {
        bool accept;
        int64_t traffic_at;  // a media frame after this many ms (-1: none)
        int64_t at;
        bool reconnect;
    } rows[] = {
        {false, -1, 12000, false},  {false, -1, 12001, true},    {true, -1, 12001, false},
        {true, -1, 20000, false},   {true, -1, 20001, true},     {true, 15000, 20001, false},
        {true, 15000, 35001, true}, {false, 8000, 12001, false}, {false, 8000, 20001, true},
    };
    for (const Row& r : rows) {
        Offline o(kModePlay, 5, 0);
        const int64_t t0 = o.clock.now_ms();
        if (r.accept) o.conn.Receive(text_frame("setsm v=1,"));
        if (r.traffic_at >= 0) {
            o.clock.advance(r.traffic_at);
            o.conn.Receive(media_frame(11, "m"));
        }
        // Advances by what is left, so that at counts from the start whether or not traffic has
        // already moved the clock. For traffic at 15000 and a check at 20001 this is 5,001 ms.
        o.clock.advance(t0 + r.at - o.clock.now_ms());
        o.conn.DoTick();
        EXPECT_EQ(o.conn.Countdown() == TExt_TCP_Conn::kCountdownSoon, r.reconnect)
            << r.accept << " " << r.traffic_at << " " << r.at;
    }
}

// ---------------------------------------------------------------------------
// On a loopback connection.

struct Wire : LoopbackRig<FrameReader> {
    Events events;
    Probe conn;

    // The hooks are set before Start, because Start already polls the connection and events may
    // come from then on. When the constructor returns, the listener's side has been taken and
    // reader is ready.
    explicit Wire(int32_t file = 0) : conn(kModePlay, "TOK", 5, file, "KEY", &clock)
    {
        conn.OnStreamEvent = events.hook();
        conn.OnMediaFrame = [](Text_Media_conn*, const uint8_t*, const uint8_t*) {};
        Start(conn);
    }
    std::string ClientText()
    {
        std::string text = "<none>";
        PollUntil([&] {
            std::optional<Frame> f = reader->Next(1);
            if (f) text = f->text() ? f->payload : "<media>";
            return f.has_value();
        });
        return text;
    }
};

TEST(MediaConnWire, RequestAcceptanceAndAnswer)
{
    Wire w(7);
    EXPECT_EQ(w.ClientText(), "getf ct=TOK,k=KEY,cam=5,f=7,,type=win32,");
    ASSERT_TRUE(w.peer.Send(text_frame("SETF v=1,")));
    EXPECT_TRUE(w.PollUntil([&] { return w.conn.LoggedIn(); }));
    // The answer is the accepted reply with an r in front and its word in lower case, although the
    // server sent SETF.
    EXPECT_EQ(w.ClientText(), "rsetf v=1,");
    EXPECT_EQ(w.events.count(kStreamEvAccepted), 1u);
    EXPECT_EQ(w.events.count(kStreamEvFileReply), 1u);
}

TEST(MediaConnWire, RefusalWaitsTwoSecondsThenReconnects)
{
    Wire w;
    EXPECT_EQ(w.ClientText(), "getsm ct=TOK,k=KEY,cam=5,,type=win32,");
    ASSERT_TRUE(w.peer.Send(text_frame("setsm v=0,")));
    EXPECT_TRUE(w.PollUntil([&] { return w.clock.slept() >= Text_Media_conn::kRefusalWaitMs; }));
    EXPECT_FALSE(w.conn.LoggedIn());
    // Accept also makes a new reader, so no bytes of the refused connection can run into the
    // frames of the new one.
    w.Accept();  // the next attempt comes within the short countdown
    ASSERT_TRUE(w.peer.valid());
    EXPECT_EQ(w.ClientText(), "getsm ct=TOK,k=KEY,cam=5,,type=win32,");
    ASSERT_TRUE(w.peer.Send(text_frame("setsm v=1,")));
    EXPECT_EQ(w.ClientText(), "rsetsm v=1,");
}

TEST(MediaConnWire, BytesWithoutAnyHeaderDropTheConnection)
{
    Wire w;
    EXPECT_NE(w.ClientText(), "<none>");
    // More than the 20,000 bytes after which the connection looks for the next header. There is
    // none to go on from, so it has to close.
    ASSERT_TRUE(w.peer.Send(std::string(30000, '\xAA')));
    bool closed = false;
    w.PollUntil([&] {
        pollfd p{w.peer.fd(), POLLIN, 0};
        char b;
        // A recv of 0 bytes after a successful poll is the client's close. Neither call blocks, so
        // the loop gets back to polling the client, which could not close otherwise.
        closed = ::poll(&p, 1, 0) > 0 && ::recv(w.peer.fd(), &b, 1, MSG_DONTWAIT) == 0;
        return closed;
    });
    EXPECT_TRUE(closed);
}

TEST(MediaConnWire, UploadInChunksOfAtMost1400Bytes)
{
    Wire w;
    EXPECT_NE(w.ClientText(), "<none>");
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "upload_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "snap.jpg").string();
    std::string content;
    // Since 7 is odd, every 256 steps pass through all byte values, zero, space and comma
    // included, so a chunk treated as text would not come back equal.
    for (int i = 0; i < 3000; ++i)
        content += static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << content;
    // A file that cannot be read must send nothing, or its message would be the one read as first
    // below.
    EXPECT_FALSE(w.conn.UploadFile("upload_cap_pic", (dir / "missing.jpg").string()));
    ASSERT_TRUE(w.conn.UploadFile("upload_cap_pic", path));

    const std::string first = w.ClientText();
    ASSERT_EQ(first.rfind("upload_cap_pic 1 ", 0), 0u) << first;
    // The id starts after the 17 characters of "upload_cap_pic 1 " and is 24 long. The comparison
    // of the whole text then pins that length, as a shorter id would pull part of the file name
    // in.
    const std::string id = first.substr(17, 24);
    EXPECT_EQ(id.find_first_not_of("012345678"), std::string::npos);
    EXPECT_EQ(first, "upload_cap_pic 1 " + id + " snap.jpg");
    const std::string prefix = "upload_cap_pic 2 " + id + " ";
    std::string got;
    for (;;) {
        const std::string t = w.ClientText();
        if (t.rfind(prefix, 0) != 0) {
            EXPECT_EQ(t, "upload_cap_pic 3 " + id + " cam_id=5,");
            break;
        }
        // The limit covers the whole text. The prefix takes 42 characters, which leaves at most
        // 1,358 bytes of content, so the 3,000 bytes need at least three chunks.
        EXPECT_LE(t.size(), 1400u);
        got += t.substr(prefix.size());
    }
    EXPECT_EQ(got, content);
}

}  // namespace
