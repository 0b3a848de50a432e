// Tp2p_conn: the challenge and the link, the login reply, media frames to
// the hook, resync past bytes that are no frame, the 12 s and 20 s checks in
// virtual time, and the whole exchange with a fake camera on a loopback
// connection (login, stream request, media, camera commands, talk).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "ext_mem.h"
#include "p2p_conn.h"
#include "p2p_fixture.h"
#include "stream_fixture.h"

using namespace vh;
using namespace p2ptest;
using namespace streamtest;

namespace {

constexpr int32_t kCam = 90000005;

// The connection with its slots open to the test.
class P2PProbe : public Tp2p_conn {
public:
    using Tp2p_conn::DoConnected;
    using Tp2p_conn::DoData;
    using Tp2p_conn::DoTick;
    P2PProbe(TJov_Clock* clock) : Tp2p_conn(kCam, "admin", "pw", kChallengeKey, kSeedConstant, clock) {}
    void Receive(const std::string& bytes)
    {
        ReceiveBuffer()->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        DoData(ReceiveBuffer());
    }
};

struct Offline {
    nettest::TestClock clock;
    Events events;
    P2PProbe conn{&clock};
    std::vector<std::string> payloads;  // of the frames given to the hook
    Offline()
    {
        conn.OnStreamEvent = events.hook();
        conn.OnMediaFrame = [this](Text_Media_conn*, const uint8_t* h, const uint8_t* p) {
            payloads.emplace_back(reinterpret_cast<const char*>(p), PayloadLength(h));
        };
        conn.SetActive(true);  // never polled: nothing connects
        conn.DoConnected();
    }
    void LogIn()
    {
        conn.Receive(challenge_msg() + text_msg("login_ret success=1,"));
        ASSERT_TRUE(conn.LoggedIn());
    }
};

TEST(P2PConnChallenge, LinkFromTheChallengeTable)
{
    struct Row {
        std::string msg;
        bool known;
        const char* key;
    } rows[] = {
        {challenge_msg("ABCDEFGHIJKLMNOP"), true, "AEIKLMNOP"},
        {challenge_msg("ABCDEFGHI"), true, "AEI"},
        {challenge_msg("ABCDEFGH"), false, ""},             // too short
        {BuildP2PFrame(kP2PKindText, "zz", 2), false, ""},  // does not unscramble at all
    };
    for (const Row& r : rows) {
        Offline o;
        o.conn.Receive(r.msg);
        EXPECT_EQ(o.conn.KeyKnown(), r.known) << r.key;
        EXPECT_EQ(o.conn.LinkKey(), r.key);
        EXPECT_EQ(o.conn.ReceiveBuffer()->data_size(), 0);
    }
}

TEST(P2PConnLogin, ReplyTable)
{
    struct Row {
        const char* reply;
        bool logged_in;
    } rows[] = {
        {"login_ret success=1,", true},
        {"login_ret ok=1,success=1,", true},
        {"login_ret success=0,", false},
        {"login_ret success=2,", false},
        {"login_ret", false},
        {"logout success=1,", false},
        {"LOGIN_RET success=1,", false},  // the camera's word is lower case
    };
    for (const Row& r : rows) {
        Offline o;
        o.conn.Receive(challenge_msg() + text_msg(r.reply));
        EXPECT_EQ(o.conn.LoggedIn(), r.logged_in) << r.reply;
    }
    // A later refusal or a logout: refusal ends the login, logout changes nothing.
    Offline o;
    o.LogIn();
    o.conn.Receive(text_msg("logout"));
    EXPECT_TRUE(o.conn.LoggedIn());
    o.conn.Receive(text_msg("login_ret success=0,"));
    EXPECT_FALSE(o.conn.LoggedIn());
}

TEST(P2PConnMedia, FramesReachTheHookAndAreCounted)
{
    Offline o;
    o.LogIn();
    const std::string long_payload(300, 'v');  // longer than the scrambled 50 bytes
    o.conn.Receive(media_msg(0, "short") + media_msg(0, long_payload) + media_msg(15, ""));
    ASSERT_EQ(o.payloads.size(), 3u);
    EXPECT_EQ(o.payloads[0], "short");
    EXPECT_EQ(o.payloads[1], long_payload);
    EXPECT_EQ(o.payloads[2], "");
    const auto counts = o.events.of(kStreamEvFrameCount);
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[2].len, 3);
}

TEST(P2PConnMedia, DamagedKindsAndLyingLengthsAreDropped)
{
    Offline o;
    o.LogIn();
    // The media frame inside claims more than the P2P frame holds.
    std::vector<uint8_t> lying = BuildMediaFrame(0, 25, 0, reinterpret_cast<const uint8_t*>("abcd"), 4);
    lying[6] = 200;
    ChainScramble(lying.data(), lying.size(), kSeed);
    const std::string inner_lies = BuildP2PFrame(kP2PKindMedia, lying.data(), lying.size());
    const std::string kind3 = BuildP2PFrame(3, "whatever", 8);
    const std::string too_short = BuildP2PFrame(kP2PKindMedia, "abc", 3);  // not even a media header
    o.conn.Receive(inner_lies + kind3 + too_short + media_msg(0, "wrong seed", kSeed ^ 1) + media_msg(0, "good"));
    ASSERT_EQ(o.payloads.size(), 1u);
    EXPECT_EQ(o.payloads[0], "good");
    EXPECT_EQ(o.conn.ReceiveBuffer()->data_size(), 0);
    // A P2P frame whose length runs past what came waits for the rest.
    const std::string f = media_msg(0, std::string(1000, 'p'));
    o.conn.Receive(f.substr(0, 600));
    EXPECT_EQ(o.payloads.size(), 1u);
    o.conn.Receive(f.substr(600));
    EXPECT_EQ(o.payloads.size(), 2u);
}

// Bytes that do not begin a frame are dropped up to the next plausible
// header at once, whatever their number.
TEST(P2PConnMedia, ResyncsPastBytesThatAreNoFrame)
{
    struct Row {
        std::string junk;
    } rows[] = {{"x"},
                {std::string(7, '\xAA')},
                {std::string(5000, '\x01')},
                {"ab" + BuildP2PFrame(3, "z", 1).substr(0, 4) + "cd"},             // a mark without a plausible header
                {std::string("ab\xEC\x11\x04\x00\x01\x01\x01\x01\x01\x01", 12)}};  // reserved bytes set
    for (const Row& r : rows) {
        Offline o;
        o.LogIn();
        o.conn.Receive(media_msg(0, "one") + r.junk + media_msg(0, "two") + media_msg(0, "three"));
        ASSERT_EQ(o.payloads.size(), 3u) << r.junk.size();
        EXPECT_EQ(o.payloads[1], "two");
        EXPECT_EQ(o.conn.ReceiveBuffer()->data_size(), 0);
    }
}

// 12 s from the connection without an accepted login, 20 s without a media
// frame once logged in; texts and sends do not count as traffic.
TEST(P2PConnTick, AcceptanceAndIdleChecksInVirtualTime)
{
    struct Row {
        bool login;
        int64_t text_at;   // a camera text after this many ms (-1: none)
        int64_t media_at;  // a media frame after this many ms (-1: none)
        int64_t at;
        bool reconnect;
    } rows[] = {
        {false, -1, -1, 12000, false},   {false, -1, -1, 12001, true},   {false, 8000, -1, 12001, true},
        {true, -1, -1, 12001, false},    {true, -1, -1, 20001, true},    {true, 15000, -1, 20001, true},
        {true, -1, 15000, 20001, false}, {true, -1, 15000, 35001, true},
    };
    for (const Row& r : rows) {
        Offline o;
        const int64_t t0 = o.clock.now_ms();
        if (r.login) o.LogIn();
        if (r.text_at >= 0) {
            o.clock.advance(t0 + r.text_at - o.clock.now_ms());
            o.conn.Receive(r.login ? text_msg("logout") : challenge_msg());
        }
        if (r.media_at >= 0) {
            o.clock.advance(t0 + r.media_at - o.clock.now_ms());
            o.conn.Receive(media_msg(0, "m"));
        }
        o.clock.advance(t0 + r.at - o.clock.now_ms());
        o.conn.DoTick();
        EXPECT_EQ(o.conn.Countdown() == TExt_TCP_Conn::kCountdownSoon, r.reconnect)
            << r.login << " " << r.text_at << " " << r.media_at << " " << r.at;
    }
}

TEST(P2PConnIds, EveryConnectionHasItsOwnLoginId)
{
    nettest::TestClock clock;
    P2PProbe a(&clock), b(&clock);
    EXPECT_NE(a.client_id(), b.client_id());
}

// ---------------------------------------------------------------------------
// Against a fake camera on a loopback connection.

struct Camera : LoopbackRig<P2PReader> {
    Events events;
    P2PProbe conn{&clock};
    std::vector<std::string> payloads;

    Camera()
    {
        conn.OnStreamEvent = events.hook();
        conn.OnMediaFrame = [this](Text_Media_conn*, const uint8_t* h, const uint8_t* p) {
            payloads.emplace_back(reinterpret_cast<const char*>(p), PayloadLength(h));
        };
        Start(conn);
    }
    // The client's next text, unscrambled under the link key.
    std::string ClientText(int max_ms = nettest::kWaitMs)
    {
        std::string text = "<none>";
        const int64_t end = nettest::real_ms() + max_ms;
        PollUntil([&] {
            std::optional<Msg> m = reader->Next(1);
            if (m) text = m->kind == kP2PKindText ? unscramble_text(m->payload, kLinkKey) : "<media>";
            return m.has_value() || nettest::real_ms() > end;
        });
        return text;
    }
    void LogIn()
    {
        ASSERT_TRUE(peer.Send(challenge_msg()));
        ASSERT_EQ(ClientText(), "login cli_id=" + std::to_string(conn.client_id()) +
                                    ",cam_user=admin,cam_pass=pw,key=" + kLinkKey + ",");
        ASSERT_TRUE(peer.Send(text_msg("login_ret success=1,")));
        ASSERT_EQ(ClientText(), "stream v=1,a=1,");
    }
};

TEST(P2PConnWire, LoginStreamRequestAndMedia)
{
    Camera c;
    ASSERT_TRUE(c.peer.valid());
    c.LogIn();
    EXPECT_TRUE(c.conn.LoggedIn());
    ASSERT_TRUE(c.peer.Send(media_msg(0, "frame-1") + media_msg(0, std::string(4000, 'f'))));
    EXPECT_TRUE(c.PollUntil([&] { return c.payloads.size() == 2; }));
    EXPECT_EQ(c.payloads[0], "frame-1");
    EXPECT_EQ(c.events.count(kStreamEvFrameCount), 2u);
}

TEST(P2PConnWire, RefusedLoginSendsNothingAndReconnectsAfterTwelveSeconds)
{
    Camera c;
    ASSERT_TRUE(c.peer.Send(challenge_msg()));
    ASSERT_NE(c.ClientText(), "<none>");  // the login
    ASSERT_TRUE(c.peer.Send(text_msg("login_ret success=0,")));
    EXPECT_EQ(c.ClientText(300), "<none>");
    EXPECT_FALSE(c.conn.LoggedIn());
    c.clock.advance(Text_Media_conn::kAcceptTimeoutMs + 1000);
    c.Accept();  // the 12 s check connects again; the camera challenges anew
    ASSERT_TRUE(c.peer.valid());
    EXPECT_FALSE(c.conn.KeyKnown());
    c.LogIn();
}

TEST(P2PConnWire, CameraCommandsAndTalkGoOutScrambled)
{
    Camera c;
    c.LogIn();
    EXPECT_GT(c.conn.SendCameraText("rs", "i=90000005,t=0,"), 0);
    EXPECT_EQ(c.ClientText(), "rs i=90000005,t=0,");
    const std::vector<uint8_t> frame = BuildMediaFrame(
        15, 0, 0, reinterpret_cast<const uint8_t*>(std::string(80, 'a').data()), 80);
    EXPECT_GT(c.conn.SendMediaFrame(frame.data(), static_cast<int32_t>(frame.size())), 0);
    std::optional<Msg> m;
    c.PollUntil([&] { return (m = c.reader->Next(1)).has_value(); });
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->kind, kP2PKindMedia);
    std::vector<uint8_t> got(m->payload.begin(), m->payload.end());
    EXPECT_NE(got, frame);
    ChainUnscramble(got.data(), got.size(), kSeed);
    EXPECT_EQ(got, frame);
}

// Texts of the base go out as P2P texts: an upload reaches the camera whole,
// and a file switch asks the camera for nothing.
TEST(P2PConnWire, UploadsGoOutAsP2PTextsAndSwitchesSendNothing)
{
    Camera c;
    c.LogIn();
    const std::string path = testing::TempDir() + "p2p_upload_" + std::to_string(::getpid()) + ".jpg";
    std::ofstream(path, std::ios::binary) << "jpeg bytes";
    ASSERT_TRUE(c.conn.UploadFile("upload_cap_pic", path));
    std::remove(path.c_str());
    const std::string first = c.ClientText();
    EXPECT_EQ(first.rfind("upload_cap_pic 1 ", 0), 0u) << first;
    const std::string id = first.substr(17, 24);
    EXPECT_EQ(c.ClientText(), "upload_cap_pic 2 " + id + " jpeg bytes");
    EXPECT_EQ(c.ClientText(), "upload_cap_pic 3 " + id + " cam_id=90000005,");
    c.conn.SwitchFile(kCam, 0, kModePlay);
    EXPECT_EQ(c.ClientText(300), "<none>");
}

TEST(P2PConnWire, NothingGoesOutBeforeTheLink)
{
    nettest::TestClock clock;
    P2PProbe conn(&clock);
    const uint8_t frame[8] = {8, 0, 0, 0, 15, 0, 0, 0};
    EXPECT_EQ(conn.SendCameraText("rs", "i=1"), 0);
    EXPECT_EQ(conn.SendMediaFrame(frame, 8), 0);
}

}  // namespace
