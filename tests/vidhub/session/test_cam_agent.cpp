// The camera agent's lines, channels and media connection against scripted
// servers on 127.0.0.1, stepped by the test thread in virtual time.
#include "cam_main_unit.h"

#include "cam_agent_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using camtest::Agent;
using camtest::Event;

// The login line carries the user, the password and the serial as comma-separated keys, so a comma
// inside a value must be escaped: "p,w x" goes out as "p%2Cw+x". After the "rlg" reply with r=1
// the agent sends its camera information unasked and raises event 4 behind event 1.
TEST_F(Agent, LogsInAsCameraAndSendsEmptyCameraInformation)
{
    EXPECT_EQ(connect(record("cam1", "p,w x")), "cam_lg u=cam1,p=p%2Cw+x,t=1,s=SN,type=win32,");
    peer.Send("rlg t=TOK,r=1,\n");
    ASSERT_TRUE(step_until([&] { return agent.LoggedIn(); }));
    // step_until() stops as soon as LoggedIn() holds, so one more step is run before the line that
    // follows the login is read.
    step();
    EXPECT_EQ(peer.ReadLine(), "cinfo s=,e=,t=wince,sn=,");
    EXPECT_EQ(agent.SessionToken(), "TOK");
    EXPECT_EQ(recorder.codes(), (std::vector<int32_t>{1, 4}));
}

// A reply with r=0 ends the session from the agent's side: the refusal (5) is reported before the
// disconnect (2), and the peer sees its connection closed.
TEST_F(Agent, RefusedLoginRaisesEvent5AndClosesTheSession)
{
    connect(record());
    peer.Send("rlg t=TOK,r=0,\n");
    ASSERT_TRUE(step_until([&] { return !agent.Started(); }, 50));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_EQ(recorder.codes(), (std::vector<int32_t>{1, 5, 2}));
    EXPECT_FALSE(agent.LoggedIn());
}

TEST_F(Agent, TextsThatFillTheirFieldsEndAtTheFieldsEnd)
{
    // 32 characters leave no room for a terminating zero in the field, so the reader must stop at
    // the field's size and not run on into the next field.
    const std::string user(32, 'u');
    const std::string password(32, 'p');
    TCamSetup r = record(user, password);
    // The address list fills its 256 bytes too: blank entries are skipped.
    std::string servers = server.address() + ";";
    servers.resize(256, ' ');
    camtest::put_field(r.servers, servers);
    EXPECT_EQ(connect(r), "cam_lg u=" + user + ",p=" + password + ",t=1,s=SN,type=win32,");
    // Compares every byte of the record, the unterminated fields included, so the agent has to
    // keep the setup exactly as it was handed over.
    EXPECT_EQ(std::memcmp(&agent.SetupRecord(), &r, sizeof r), 0);
}

// The user pointer of an event is the record's user_data when that is set. With null it falls back
// to the agent's identity, which is the agent's own address until SetIdentity() replaces it.
TEST_F(Agent, EventsCarryTheUserDataOrTheAgentItself)
{
    struct Case {
        void* user_data;
        void* expected;
    };
    int mine = 0;
    for (const Case c : {Case{&mine, &mine}, Case{nullptr, &agent}}) {
        // Both rounds use one agent; clearing here drops whatever closing the previous session
        // recorded, so that the count of three below holds for this login alone.
        recorder.clear();
        login(record("cam1", "pw", c.user_data));
        line("zoom z=1,");
        const std::vector<Event> events = recorder.events();
        ASSERT_EQ(events.size(), 3u);  // 1, 4, 20
        for (const Event& e : events)
            EXPECT_EQ(e.user, c.expected) << e.code;
        agent.CloseAgent();
    }
    // The agent's identity can be what the host knows it by.
    recorder.clear();
    // Its address alone matters: it is compared as a pointer and the value is not read.
    int intf = 0;
    agent.SetIdentity(&intf);
    login(record("cam1", "pw", nullptr));
    ASSERT_FALSE(recorder.events().empty());
    EXPECT_EQ(recorder.events().back().user, &intf);
}

// Words must match whole but in any case, and the event text is rebuilt as the lower-case word, a
// blank and the parameters, which is why a bare "live" arrives as "live ". "settime" and "cc" have
// event codes of their own, and their text leaves the word out.
TEST_F(Agent, LineTable)
{
    struct Case {
        const char* line;
        int32_t code;  // 0: no event
        const char* text;
    };
    const Case cases[] = {
        {"zoom z=1,", 20, "zoom z=1,"},
        {"ZOOM z=1,", 20, "zoom z=1,"},
        {"zoo z=1,", 0, ""},
        {"oom z=1,", 0, ""},
        {"zoom,sr x=1,", 0, ""},
        {"live", 20, "live "},
        {"getsms a=1,", 20, "getsms a=1,"},
        {"sl f=-1,", 20, "sl f=-1,"},
        {"settime t=2026-1-2 3:4:5,", 6, "t=2026-1-2 3:4:5,"},
        {"cc ch_id=9,", 11, "ch_id=9,"},
        {"hello x=1,", 0, ""},
    };
    login();
    for (const Case& c : cases) {
        recorder.clear();
        line(c.line);
        const std::vector<Event> events = recorder.events();
        if (c.code == 0) {
            EXPECT_TRUE(events.empty()) << c.line;
            continue;
        }
        // ASSERT, because events[0] is read next and would be out of range if the line had raised
        // nothing.
        ASSERT_EQ(events.size(), 1u) << c.line;
        EXPECT_EQ(events[0].code, c.code) << c.line;
        EXPECT_EQ(events[0].text, c.text) << c.line;
    }
}

// Without a login there is no token, so neither a host command nor an "rls" may have an effect:
// the one event stays the connect, and no media connection is made.
TEST_F(Agent, ChannelLinesBeforeLoginAreIgnored)
{
    connect(record());
    line("zoom z=1,");
    line(rls(1, "K"));
    EXPECT_EQ(recorder.codes(), std::vector<int32_t>{1});
    EXPECT_EQ(agent.MediaConn(), nullptr);
}

TEST_F(Agent, UpIsAnsweredWithTheToken)
{
    login();
    peer.Send("UP\n");
    bool answered = false;
    // Other lines can arrive before the answer, and each call reads one of them. "answered" is
    // therefore sticky: once the "ls" line has been seen, later reads cannot turn the result back
    // to false.
    EXPECT_TRUE(step_until([&] { return answered = answered || peer.ReadLine(1) == "ls TOK "; }, 200));
}

TEST_F(Agent, RlsRaisesEvent10WithTheTokenAndOpensTheMediaConnection)
{
    login();
    line(rls(4, "KEY1"));
    const std::vector<Event> events = recorder.events();
    ASSERT_EQ(events.back().code, 10);
    // substr(4) takes off "rls ". The host gets the parameters unchanged, stream key included,
    // with the token appended behind them.
    EXPECT_EQ(events.back().text, rls(4, "KEY1").substr(4) + ",token_id=TOK,");
    EXPECT_TRUE(agent.ChannelOpen(4));
    ASSERT_NE(agent.MediaConn(), nullptr);
    EXPECT_EQ(accept_media(), "lsa t=TOK,k=KEY1,,v=1.0,p=1,d=0,,type=win32,");
}

// The agent reads the key whatever the case of "k", so the log hides it
// whatever the case; the key still reaches the media server.
TEST_F(Agent, RlsLogLineHidesTheStreamKeyWhateverItsCase)
{
    login();
    struct Case {
        const char* rest;  // after "s=ADDRESS,"
        const char* logged;
    };
    // The key stands in the middle, at the very end without a closing comma, and behind an
    // upper-case "CH_ID". The spelling of "K" and all the text around the value must survive the
    // masking.
    const Case cases[] = {
        {"K=SECRETKEY,ch_id=2,", "K=***,ch_id=2,"},
        {"ch_id=3,k=SECRETKEY", "ch_id=3,k=***"},
        {"CH_ID=4,K=SECRETKEY,", "CH_ID=4,K=***,"},
    };
    for (const auto& c : cases) {
        // Output is captured around this single line, so the search for the key below covers all
        // that the line printed.
        testing::internal::CaptureStdout();
        line("rls s=" + media.address() + "," + c.rest);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[cam evnet] rls, s=" + media.address() + "," + c.logged), std::string::npos) << out;
        EXPECT_EQ(out.find("SECRETKEY"), std::string::npos) << out;
    }
    ASSERT_NE(agent.MediaConn(), nullptr);
    EXPECT_EQ(accept_media(), "lsa t=TOK,k=SECRETKEY,,v=1.0,p=1,d=0,,type=win32,");
}

TEST_F(Agent, RlsLogLineHidesTheStreamKey)
{
    login();
    testing::internal::CaptureStdout();
    line(rls(2, "SECRETKEY"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[cam evnet] rls, s=" + media.address() + ",k=***,ch_id=2,"), std::string::npos) << out;
    EXPECT_EQ(out.find("SECRETKEY"), std::string::npos) << out;
}

// The media connection is shared by all open channels: closing 3 leaves it up for 5, and closing
// 5, the last one, ends it.
TEST_F(Agent, LastClosedChannelClosesTheMediaConnection)
{
    login();
    line(rls(3, "K"));
    line(rls(5, "K"));
    // This copy keeps the connection usable after the agent has let go of it, so that Active() can
    // still be asked at the end.
    const auto conn = agent.MediaConn();
    ASSERT_NE(conn, nullptr);
    line("cc ch_id=3,");
    EXPECT_EQ(agent.MediaConn(), conn);
    EXPECT_FALSE(agent.ChannelOpen(3));
    EXPECT_TRUE(agent.ChannelOpen(5));
    line("cc ch_id=5,");
    EXPECT_EQ(agent.MediaConn(), nullptr);
    EXPECT_FALSE(conn->Active());
}

// A connection is reused while server, token and key stay the same, whatever the channel. A
// different key replaces it even for a channel already open, and the old connection is made
// inactive.
TEST_F(Agent, SameServerTokenAndKeyKeepTheMediaConnectionAnotherKeyReplacesIt)
{
    login();
    line(rls(1, "K1"));
    const auto first = agent.MediaConn();
    line(rls(2, "K1"));
    EXPECT_EQ(agent.MediaConn(), first);
    line(rls(2, "K2"));
    const auto second = agent.MediaConn();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->key(), "K2");
    EXPECT_FALSE(first->Active());
}

// A bad id is still reported to the host as event 10 and still brings up the media connection, but
// it must not mark any channel as open. 256 is the first value past the end, and the empty text
// stands for a missing number.
TEST_F(Agent, ChannelIdsOutside0To255ChangeNoState)
{
    login();
    for (const char* id : {"300", "-1", "256", ""}) {
        recorder.clear();
        line(std::string("rls s=") + media.address() + ",k=K,ch_id=" + id + ",");
        EXPECT_EQ(recorder.codes(), std::vector<int32_t>{10}) << id;
        EXPECT_NE(agent.MediaConn(), nullptr) << id;
        for (int ch = 0; ch < vh::Tcam_conn_main::kChannels; ++ch)
            ASSERT_FALSE(agent.ChannelOpen(ch)) << id << " " << ch;
    }
    // No channel is open, so any "cc" ends the media connection.
    line("cc ch_id=300,");
    EXPECT_EQ(agent.MediaConn(), nullptr);
}

// Losing the command connection has the effect of a "cc" for every channel: the media connection
// goes, the open marks are cleared, and event 2 comes last.
TEST_F(Agent, LostCommandConnectionClosesMediaAndClearsChannels)
{
    login();
    line(rls(7, "K"));
    ASSERT_TRUE(agent.ChannelOpen(7));
    peer.Close();
    ASSERT_TRUE(step_until([&] { return agent.MediaConn() == nullptr; }, 200));
    EXPECT_FALSE(agent.ChannelOpen(7));
    EXPECT_EQ(recorder.codes().back(), 2);
}

TEST_F(Agent, RedirectMovesToTheNewServer)
{
    login();
    nettest::Listener other;
    // The address ends at the blank; the "x" behind it is not part of it.
    line("redt " + other.address() + " x");
    ASSERT_TRUE(step_until([&] { return other.Pending(); }, 200));
    // The old connection is reported closed (2) before the new one is reported made (1). No second
    // 4 follows, as the new server never answers a login.
    EXPECT_EQ(recorder.codes(), (std::vector<int32_t>{1, 4, 2, 1}));
}

TEST_F(Agent, SendBeforeAnyRlsDoesNothing)
{
    login();
    const uint8_t payload[4] = {1, 2, 3, 4};
    TCamFrame f{{8, 0, 0, 25, 1, 0, 4, 0}, payload};
    EXPECT_EQ(agent.SendKind(VIDHUB_CAM_SEND_FRAME, &f), 0);
    // An unknown kind also returns 0, so the return value does not tell a host whether anything
    // was sent.
    EXPECT_EQ(agent.SendKind(12345, &f), 0);
    EXPECT_EQ(agent.MediaConn(), nullptr);
}

TEST_F(Agent, FramesGoOutAsMediaFramesWithTheHeaderMadeRight)
{
    login();
    line(rls(1, "K"));
    ASSERT_EQ(accept_media(), "lsa t=TOK,k=K,,v=1.0,p=1,d=0,,type=win32,");
    const uint8_t payload[5] = {0, 0, 0, 1, 0x65};
    // Size byte, second byte and text flag are the agent's to set.
    TCamFrame f{{0x33, 0x44, 0, 25, 0x11, 0, 5, 0}, payload};
    // Traced through the header: 0x33 becomes 8, 0x44 becomes 0 and 0x11 becomes 0x01, while the
    // 25 (0x19) and the payload size 5 go out as given.
    EXPECT_EQ(agent.SendKind(VIDHUB_CAM_SEND_FRAME, &f), 0);
    step();
    std::optional<streamtest::Frame> got;
    do {
        got = frames.Next(2000);
    } while (got && got->text());  // the keep-alive
    ASSERT_TRUE(got);
    // The length 8 has to be given: the header holds zero bytes, and a plain C string would end at
    // the second one.
    EXPECT_EQ(got->header, std::string("\x08\x00\x00\x19\x01\x00\x05\x00", 8));
    EXPECT_EQ(got->payload, std::string(reinterpret_cast<const char*>(payload), 5));
}

TEST_F(Agent, FrameWhileTheMediaConnectionIsDownIsDroppedAndAReconnectAsked)
{
    login();
    // Opened and closed again to get an address on which nothing listens, so that the connection
    // attempt is refused.
    nettest::Listener gone;
    const std::string address = gone.address();
    gone.Close();
    line("rls s=" + address + ",k=K,ch_id=1,");
    const auto conn = agent.MediaConn();
    ASSERT_NE(conn, nullptr);
    ASSERT_FALSE(conn->Connected());
    const uint8_t payload[1] = {9};
    TCamFrame f{{8, 0, 0, 25, 1, 0, 1, 0}, payload};
    conn->Poll(true);  // the refused attempt: the long countdown
    ASSERT_GT(conn->Countdown(), vh::TExt_TCP_Conn::kCountdownSoon);
    // The frame is not queued for later. Sending it has one effect, which is to cut the countdown
    // to the next attempt down to the short one.
    agent.SendKind(VIDHUB_CAM_SEND_FRAME, &f);
    EXPECT_LE(conn->Countdown(), vh::TExt_TCP_Conn::kCountdownSoon);
    EXPECT_EQ(conn->SendPending(), 0);
}

TEST_F(Agent, MediaKeepAliveGoesOutOnceOnTheFirstTick)
{
    login();
    line(rls(1, "K"));
    ASSERT_EQ(accept_media(), "lsa t=TOK,k=K,,v=1.0,p=1,d=0,,type=win32,");
    // 11 s of ticks (below the 12 s acceptance limit): one "popo" in all.
    for (int i = 0; i < 11000 / 21; ++i)
        step();
    // The loop ran 11000 / 21 = 523 steps; at 21 ms each that is 10,983 ms. The single keep-alive
    // must have gone out within them, and no second one may follow.
    EXPECT_EQ(frames.NextText(500), "popo");
    EXPECT_FALSE(frames.Next(200));
}

// A KeepAlive() call made before the connection exists must neither come ahead of the "lsa"
// request nor use up the one keep-alive. The call after connecting sends "popo", and a call an
// hour later sends nothing more.
TEST_F(Agent, KeepAliveBeforeTheConnectionIsMadeWaitsForIt)
{
    vh::Tcam_Media_conn conn(media.address(), "TOK", "K", &clock);
    conn.SetActive(true);
    conn.KeepAlive();  // nothing to send on yet
    clock.advance(21);
    conn.Step();
    ASSERT_TRUE(conn.Connected());
    media_peer = media.Accept(2000);
    frames = streamtest::FrameReader(&media_peer);
    conn.Poll(true);  // the request queued on connecting goes out
    EXPECT_EQ(frames.NextText(2000), "lsa t=TOK,k=K,,v=1.0,p=1,d=0,,type=win32,");
    conn.KeepAlive();
    conn.Poll(true);
    EXPECT_EQ(frames.NextText(2000), "popo");
    clock.advance(3600 * 1000);
    conn.KeepAlive();
    conn.Poll(true);
    EXPECT_FALSE(frames.Next(200));
}

TEST_F(Agent, RefusedPublishingIsAskedAgainAfter2s)
{
    login();
    line(rls(1, "K"));
    ASSERT_EQ(accept_media(), "lsa t=TOK,k=K,,v=1.0,p=1,d=0,,type=win32,");
    media_peer.Send(vh::BuildTextFrame("RLSA ret=0,"));
    const auto conn = agent.MediaConn();
    // A real pause: the clock is virtual, so stepping it gives the loopback socket no time to
    // deliver the refusal.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int64_t refused_at = clock.now_ms();
    // Nothing for the first 2 s; the polling goes on meanwhile.
    const int64_t slept = clock.slept();
    // Stops 100 ms short of the limit, so that the last step, which may pass 1,900, cannot reach
    // the 2,000 at which the retry is due.
    while (clock.now_ms() - refused_at < 1900) {
        step();
        ASSERT_TRUE(conn->Connected());
    }
    // The 2 s must be a deadline checked on each step. Sleeping through them would hold up the
    // polling and show up here.
    EXPECT_EQ(clock.slept(), slept);
    ASSERT_TRUE(step_until([&] { return media.Pending(); }, 400));
    EXPECT_GE(clock.now_ms() - refused_at, 2000);
    EXPECT_EQ(accept_media(), "lsa t=TOK,k=K,,v=1.0,p=1,d=0,,type=win32,");
    media_peer.Send(vh::BuildTextFrame("rlsa ret=1,cam_id=77,t=9,"));
    ASSERT_TRUE(step_until([&] { return conn->LoggedIn(); }, 50));
    EXPECT_EQ(conn->cam(), 77);
    EXPECT_EQ(conn->server_t(), 9);
}

TEST_F(Agent, RelayedTalkAudioReachesTheDownstreamHook)
{
    std::vector<std::pair<int32_t, int>> got;
    agent.SetDownstreamHook([&](vh::Tcam_conn_main*, const uint8_t*, int32_t len, const uint8_t* data, int type) {
        got.push_back({len, type});
        EXPECT_EQ(data[0], 0xAB);
    });
    login();
    line(rls(1, "K"));
    accept_media();
    // A talk frame has 0x77 in byte 0, its type in byte 18 and audio from byte 20 on: 24 bytes
    // leave 24 - 20 = 4 of audio, and the hook gets {4, 3}.
    std::string upstream(24, '\0');
    upstream[0] = 0x77;
    upstream[18] = 3;
    upstream[20] = static_cast<char>(0xAB);
    media_peer.Send(streamtest::media_frame(1, upstream));
    media_peer.Send(streamtest::media_frame(1, std::string(10, '\x77')));  // too short
    media_peer.Send(streamtest::media_frame(1, "other"));
    // Enough steps for all three frames to be handled, so that the two bad ones would have shown
    // up in "got" if they were passed on.
    for (int i = 0; i < 10; ++i)
        step();
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int>>{{4, 3}}));
}

}  // namespace
