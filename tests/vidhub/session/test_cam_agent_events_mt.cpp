// The camera agent's worker on events: it blocks on its command and media
// connections until bytes arrive, bytes are queued or a deadline comes, so
// what a server sends is handled without any step of time, and an idle
// logged-in agent wakes only for its once-a-second checks.
#include "cam_agent_fixture.h"

#include <string>
#include <vector>

#include "wire_text.h"

namespace {

using camtest::Recorder;
using nettest::wait_until;

// A greeting whose third field does not check out: scrambling stays off.
constexpr const char* kPlainGreeting = "srv:Welcome:nothing:2468\n";

// An agent with its worker against a command server and a media server on
// 127.0.0.1, logged in as "cam1" with token TOK and publishing channel 3.
struct LiveAgent {
    explicit LiveAgent(vh::TJov_Clock* clock, bool on_events) : agent(true, clock)
    {
        Recorder::current() = &recorder;
        if (on_events) agent.SetWorkerWaits(vh::TCli_conn_base::TWaits::on_events);
        agent.SetDownstreamHook([this](vh::Tcam_conn_main*, const uint8_t*, int32_t len, const uint8_t* data, int) {
            std::lock_guard<std::mutex> lk(talk_lock);
            talk.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        });
    }
    ~LiveAgent()
    {
        agent.CloseAgent();
        Recorder::current() = nullptr;
    }

    // The next line of the command connection that is not the probe.
    std::string line()
    {
        for (;;) {
            const auto l = peer.ReadLine();
            if (!l) return "<none>";
            if (*l != vh::kProbeLine) return *l;
        }
    }
    void log_in_and_publish()
    {
        TCamSetup r{};
        camtest::put_field(r.user, "cam1");
        camtest::put_field(r.password, "pw");
        camtest::put_field(r.servers, server.address());
        r.user_data = &recorder;
        r.callback = &Recorder::callback;
        agent.Setup(r);
        peer = server.Accept();
        ASSERT_TRUE(peer.valid());
        ASSERT_TRUE(peer.Send(kPlainGreeting));
        ASSERT_EQ(line().substr(0, 4), vh::kAnswerPrefix);
        ASSERT_EQ(line().substr(0, 7), "cam_lg ");
        ASSERT_TRUE(peer.Send("rlg t=TOK,r=1,\n"));
        ASSERT_EQ(line(), "cinfo s=,e=,t=wince,sn=,");
        ASSERT_TRUE(peer.Send("rls s=" + media.address() + ",k=K,ch_id=3,\n"));
        media_peer = media.Accept();
        ASSERT_TRUE(media_peer.valid());
        frames = streamtest::FrameReader(&media_peer);
        ASSERT_EQ(frames.NextText(), "lsa t=TOK,k=K,,v=1.0,p=1,d=0,,type=win32,");
        ASSERT_TRUE(media_peer.Send(vh::BuildTextFrame("rlsa ret=1,cam_id=77,t=9,")));
        ASSERT_TRUE(wait_until([&] {
            const auto m = agent.MediaConn();
            return m && m->LoggedIn();
        }));
    }
    size_t talk_count()
    {
        std::lock_guard<std::mutex> lk(talk_lock);
        return talk.size();
    }

    Recorder recorder;
    nettest::Listener server;
    nettest::Listener media;
    vh::Tcam_conn_main agent;
    nettest::Peer peer;
    nettest::Peer media_peer;
    streamtest::FrameReader frames{&media_peer};
    std::mutex talk_lock;
    std::vector<std::string> talk;
};

// The agent's time stands still: no deadline ever comes, so only bytes (and
// the host's sends) can wake the worker. Every exchange still goes through,
// in order, on both connections.
TEST(CamAgentEvents, WhatTheServersSendIsHandledWithoutSteps)
{
    nettest::TestClock frozen;
    LiveAgent a(&frozen, true);
    a.log_in_and_publish();

    // A frame of the host goes out on the media connection.
    const uint8_t payload[5] = {0, 0, 0, 1, 0x65};
    TCamFrame f{{8, 0, 0, 25, 1, 0, 5, 0}, payload};
    a.agent.SendKind(VIDHUB_CAM_SEND_FRAME, &f);
    std::optional<streamtest::Frame> got;
    do {
        got = a.frames.Next();
    } while (got && got->text());  // the keep-alive of the first tick
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, std::string(reinterpret_cast<const char*>(payload), 5));

    // Relayed talk audio on the media connection, then a line on the command one.
    std::string upstream(24, '\0');
    upstream[0] = 0x77;
    upstream[20] = 'T';
    ASSERT_TRUE(a.media_peer.Send(streamtest::media_frame(1, upstream)));
    ASSERT_TRUE(wait_until([&] { return a.talk_count() == 1; }));
    ASSERT_TRUE(a.peer.Send("zoom in=1,\nup\n"));
    EXPECT_EQ(a.line(), "ls TOK ");

    EXPECT_EQ(a.recorder.codes(), (std::vector<int32_t>{VIDHUB_CAM_EV_CONNECTED, VIDHUB_CAM_EV_LOGIN_OK,
                                                        VIDHUB_CAM_EV_CHANNEL_WANTED, VIDHUB_CAM_EV_COMMAND}));
    EXPECT_EQ(a.recorder.events().back().text, "zoom in=1,");
    EXPECT_EQ(frozen.slept(), 0);  // no turn, no handshake round, no countdown slept
    // A few wake-ups per exchange, not a step every millisecond.
    EXPECT_LT(a.agent.WorkerWakeups(), 100);
}

// On the system clock an idle agent with its media connection up wakes for
// the two connections' once-a-second checks only (1 ms steps woke it 1,000
// times a second).
TEST(CamAgentEvents, AnIdleLoggedInAgentWakesAFewTimesASecond)
{
    LiveAgent a(nullptr, false);
    a.log_in_and_publish();
    const int64_t before = a.agent.WorkerWakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int64_t woke = a.agent.WorkerWakeups() - before;
    EXPECT_LE(woke, 8) << "wake-ups in 1.5 s";

    // Bytes still wake it at once, on either connection.
    ASSERT_TRUE(a.peer.Send("up\n"));
    EXPECT_EQ(a.line(), "ls TOK ");
    std::string upstream(21, '\0');
    upstream[0] = 0x77;
    ASSERT_TRUE(a.media_peer.Send(streamtest::media_frame(1, upstream)));
    EXPECT_TRUE(wait_until([&] { return a.talk_count() == 1; }));
}

// On events the retry after a refused "lsa" is one of the media connection's
// deadlines: the wait ends for it 2 s after the refusal, and the new attempt
// follows the 10-step countdown (210 ms) later, all in the clock's time.
TEST(CamAgentEvents, TheRetryAfterARefusalIsADeadlineOfTheWait)
{
    nettest::Listener media;
    nettest::TestClock clock;
    vh::Tcam_Media_conn conn(media.address(), "TOK", "K", &clock);
    conn.SetEventWaits(true);
    conn.SetActive(true);
    EXPECT_EQ(conn.MsToNextWork(), 0);  // the first attempt
    conn.StepPass(false);
    ASSERT_TRUE(conn.Connected());
    nettest::Peer peer = media.Accept();
    streamtest::FrameReader frames(&peer);
    EXPECT_EQ(frames.NextText(), "lsa t=TOK,k=K,,v=1.0,p=1,d=0,,type=win32,");
    ASSERT_TRUE(peer.Send(vh::BuildTextFrame("rlsa ret=0,")));
    ASSERT_TRUE(wait_until([&] { return conn.WaitForWork(100); }));
    conn.StepPass(true);
    const int64_t refused_at = clock.now_ms();
    clock.advance(1500);
    conn.StepPass(false);  // the once-a-second check, due at 1,000 ms
    EXPECT_EQ(conn.MsToNextWork(), 500);
    clock.advance(499);
    conn.StepPass(false);
    EXPECT_TRUE(conn.Connected());
    clock.advance(1);
    conn.StepPass(false);
    EXPECT_FALSE(conn.Connected());  // asked again: the short countdown runs
    EXPECT_EQ(conn.MsToNextWork(), vh::TExt_TCP_Conn::kCountdownSoon * vh::TExt_TCP_Conn::kTurnMs);
    clock.advance(vh::TExt_TCP_Conn::kCountdownSoon * vh::TExt_TCP_Conn::kTurnMs);
    conn.StepPass(false);
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(clock.now_ms() - refused_at, 2000 + vh::TExt_TCP_Conn::kCountdownSoon * vh::TExt_TCP_Conn::kTurnMs);
    nettest::Peer again = media.Accept();
    ASSERT_TRUE(again.valid());
    streamtest::FrameReader frames2(&again);
    EXPECT_EQ(frames2.NextText(), "lsa t=TOK,k=K,,v=1.0,p=1,d=0,,type=win32,");
    EXPECT_EQ(clock.slept(), 0);
}

}  // namespace
