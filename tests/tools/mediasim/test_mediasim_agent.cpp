// The simulator's camera side as a camera agent sees it: the agent's login,
// "rls" when a client asks for its camera, "lsa"/"rlsa" on the media port,
// its frames relayed to every watching client unchanged, "cc" when the last
// watcher leaves, and the watchers' streams ending when the agent goes away.
// The agent is scripted over plain sockets.
#include "media_client.h"

namespace {

using namespace simtest;

constexpr int kCamera = 7001;
const std::string kAgentUser = "gate";
const std::string kAgentPassword = "pa,ss:word";

std::string agent_login_line(const std::string &user, const std::string &password)
{
    return "cam_lg u=" + user + ",p=" + vh::url_encode(password) + ",t=1,s=SN,type=win32,";
}

// The fields of a message after its command word.
std::string rest_of(const std::string &message) { return message.substr(message.find(' ') + 1); }

std::string media_frame(int type, int rate, const std::string &payload)
{
    const auto f = vh::BuildMediaFrame(type, rate, 0, reinterpret_cast<const uint8_t *>(payload.data()),
                                       payload.size());
    return std::string(f.begin(), f.end());
}

class MediaSimAgent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("mediasim_agent");
        root_ = make_recordings(dir_ / "rec");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void SetUp() override
    {
        fs::remove(log_path());
        ASSERT_TRUE(
            sim_.Start({"--root", root_.string(), "--user", "alice:secret", "--user", kAgentUser + ":" + kAgentPassword,
                        "--agent-camera", kAgentUser + ":" + std::to_string(kCamera) + ":Gate camera", "--log",
                        log_path().string()},
                       dir_ / "stderr"));
        auto g = stream_grant(login_, sim_.port());
        ASSERT_TRUE(g);
        grant_ = *g;
    }

    static fs::path log_path() { return dir_ / "log"; }

    // A scripted agent logged in on the command port; returns the "rlg" reply.
    std::string AgentLogin(SimClient &agent, const std::string &password = kAgentPassword)
    {
        if (!agent.Connect(sim_.port()) || !agent.Handshake())
            return {};
        agent.Send(agent_login_line(kAgentUser, password));
        return agent.Read().value_or("");
    }
    // Logs `agent` in and sends its camera information, as the core's agent does.
    void AgentOnline(SimClient &agent)
    {
        const std::string reply = AgentLogin(agent);
        ASSERT_EQ(reply.rfind("rlg t=", 0), 0u) << reply;
        ASSERT_EQ(vh::param_get_int(rest_of(reply), "r"), 1) << reply;
        agent_token_ = vh::param_get_text(rest_of(reply), "t");
        agent.Send("cinfo s=,e=,t=wince,sn=,");
    }
    // A client stream on the agent camera, accepted.
    void Watch(MediaClient &m)
    {
        ASSERT_TRUE(m.Connect(sim_.media_port()));
        m.SendText(live_request(grant_, kCamera));
        ASSERT_EQ(m.ReadText(), "setsm v=1,");
        m.SendText("rsetsm v=1,");
    }
    // The agent's "rls"; its stream key.
    std::string ReadRls(SimClient &agent)
    {
        const std::string rls = agent.Read().value_or("");
        EXPECT_EQ(rls.rfind("rls ", 0), 0u) << rls;
        EXPECT_EQ(vh::param_get_text(rest_of(rls), "s"), "127.0.0.1:" + std::to_string(sim_.media_port()));
        EXPECT_EQ(vh::param_get_text(rest_of(rls), "ch_id"), "0");
        return vh::param_get_text(rest_of(rls), "k");
    }
    std::string LsaText(const std::string &key) const
    {
        return "lsa t=" + agent_token_ + ",k=" + key + ",,v=1.0,p=1,d=0,,type=win32,";
    }
    // The agent's media connection, accepted with the key of its "rls".
    void AgentMedia(MediaClient &media, const std::string &key)
    {
        ASSERT_TRUE(media.Connect(sim_.media_port()));
        media.SendText(LsaText(key));
        const std::string reply = media.ReadText();
        ASSERT_EQ(reply.rfind("rlsa ", 0), 0u) << reply;
        EXPECT_EQ(vh::param_get_int(rest_of(reply), "ret"), 1) << reply;
        EXPECT_EQ(vh::param_get_int(rest_of(reply), "cam_id"), kCamera) << reply;
        EXPECT_GT(vh::param_get_int(rest_of(reply), "t"), 0) << reply;
    }
    // The state ("s") of the agent camera in a fresh device list; -1 when it is not listed.
    int DeviceState()
    {
        login_.Send("getd ");
        for (const std::string &line : login_.ReadThrough("setd_e"))
            if (line.rfind("setd ", 0) == 0 && vh::param_get_int(rest_of(line), "i") == kCamera) {
                EXPECT_EQ(vh::url_decode(vh::param_get_text(rest_of(line), "n")), "Gate camera");
                return static_cast<int>(vh::param_get_int(rest_of(line), "s"));
            }
        return -1;
    }

    static inline fs::path dir_, root_;
    SimProcess sim_;
    SimClient login_; // the client session whose grant the streams present
    StreamGrant grant_;
    std::string agent_token_;
};

TEST_F(MediaSimAgent, AgentLoginIsCheckedAndPutsTheCameraOnline)
{
    EXPECT_EQ(DeviceState(), 0);
    struct Case {
        std::string user, password;
    };
    // A wrong password, a user who is no agent camera, an unknown user: refused and closed.
    for (const Case &c : {Case{kAgentUser, "wrong"}, Case{"alice", "secret"}, Case{"nobody", kAgentPassword}}) {
        SCOPED_TRACE(c.user);
        SimClient agent;
        ASSERT_TRUE(agent.Connect(sim_.port()) && agent.Handshake());
        agent.Send(agent_login_line(c.user, c.password));
        EXPECT_EQ(agent.Read().value_or(""), "rlg r=0,");
        EXPECT_TRUE(agent.WaitClosed());
    }
    EXPECT_EQ(DeviceState(), 0);
    SimClient agent;
    AgentOnline(agent);
    EXPECT_EQ(agent_token_.size(), 16u);
    EXPECT_EQ(DeviceState(), 1);
    // The agent's password never reaches the log.
    EXPECT_NE(slurp(log_path()).find(" >>> cam_lg u=gate,p=***,t=1,s=SN,type=win32,"), std::string::npos);
    EXPECT_EQ(slurp(log_path()).find(vh::url_encode(kAgentPassword)), std::string::npos);
    EXPECT_EQ(slurp(log_path()).find(kAgentPassword), std::string::npos);
}

TEST_F(MediaSimAgent, OperatorListsAgentsAndSendsThemLines)
{
    EXPECT_EQ(sim_.Control("agents"), "1 agent cameras: 7001 offline");
    EXPECT_EQ(sim_.Control("agent 7001 up").rfind("agent CAMID LINE", 0), 0u); // nobody to send it to
    SimClient agent;
    AgentOnline(agent);
    EXPECT_EQ(sim_.Control("agents").rfind("1 agent cameras: 7001 online (127.0.0.1:", 0), 0u);
    for (const std::string line : {"up", "settime t=2026-01-02 03:04:05,", "zoom cam_id=7001,v=1,"}) {
        EXPECT_EQ(sim_.Control("agent 7001 " + line), "sent to the agent of camera 7001");
        EXPECT_EQ(agent.Read().value_or(""), line);
    }
    agent.Send("ls " + agent_token_ + " ");
}

TEST_F(MediaSimAgent, WatchedCameraGetsRlsAndItsFramesReachTheClientByteForByte)
{
    SimClient agent;
    AgentOnline(agent);
    MediaClient watcher;
    Watch(watcher);
    const std::string key = ReadRls(agent);
    ASSERT_EQ(key.size(), 8u);
    MediaClient media;
    AgentMedia(media, key);

    std::string big(vh::kMaxMediaPayload, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + 3);
    const std::string frames[] = {media_frame(0, 25, std::string("\0\0\0\1\x67\x42\0\x1e", 8)),
                                  media_frame(15, 0, std::string("\x47\0audio", 7)), media_frame(0, 25, big),
                                  media_frame(0, -1, "")};
    std::string all;
    for (const std::string &f : frames)
        all += f;
    media.SendRaw(all + vh::BuildTextFrame("popo"));
    for (const std::string &sent : frames) {
        const auto f = watcher.Read();
        ASSERT_TRUE(f);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(f->header), vh::kHeaderSize) + f->payload, sent);
    }
}

TEST_F(MediaSimAgent, TwoClientsShareOneStreamAndTheLastToLeaveSendsCc)
{
    SimClient agent;
    AgentOnline(agent);
    MediaClient first, second;
    Watch(first);
    const std::string key = ReadRls(agent);
    Watch(second); // no second "rls": the next line the agent gets is "cc"
    MediaClient media;
    AgentMedia(media, key);
    const std::string frame = media_frame(0, 10, "shared picture");
    media.SendRaw(frame);
    for (MediaClient *m : {&first, &second}) {
        const auto f = m->Read();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->payload, "shared picture");
    }
    first.Close();
    second.Close();
    EXPECT_EQ(agent.Read().value_or(""), "cc ch_id=0,");
    // The stream is over: its media connection is closed, and a new watcher gets a new key.
    EXPECT_TRUE(media.WaitClosed());
    MediaClient again;
    Watch(again);
    const std::string new_key = ReadRls(agent);
    EXPECT_NE(new_key, key);
}

TEST_F(MediaSimAgent, LsaWithoutTheRightTokenAndKeyIsRefused)
{
    SimClient agent;
    AgentOnline(agent);
    MediaClient watcher;
    Watch(watcher);
    const std::string key = ReadRls(agent);
    MediaClient media;
    ASSERT_TRUE(media.Connect(sim_.media_port()));
    // Frames before an accepted "lsa" are not relayed.
    media.SendRaw(media_frame(0, 25, "too early"));
    const std::string refused[] = {
        "lsa t=" + agent_token_ + ",k=" + key + "9,,v=1.0,p=1,d=0,,type=win32,",
        "lsa t=feedfeedfeedfeed,k=" + key + ",,v=1.0,p=1,d=0,,type=win32,",
        "lsa t=" + agent_token_ + ",,v=1.0,",
        "lsa",
        "lsa t=,k=,",
    };
    for (const std::string &text : refused) {
        SCOPED_TRACE(text);
        media.SendText(text);
        EXPECT_EQ(media.ReadText(), "rlsa ret=0,");
        media.SendRaw(media_frame(0, 25, "refused"));
    }
    // The connection stays usable; only what follows the acceptance reaches the watcher.
    media.SendText(LsaText(key));
    EXPECT_EQ(media.ReadText().rfind("rlsa ret=1,", 0), 0u);
    media.SendRaw(media_frame(0, 25, "accepted"));
    const auto f = watcher.Read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, "accepted");
}

TEST_F(MediaSimAgent, AgentLeavingEndsTheWatchersStreamsAndTheCameraGoesOffline)
{
    SimClient agent;
    AgentOnline(agent);
    MediaClient watcher;
    Watch(watcher);
    const std::string key = ReadRls(agent);
    MediaClient media;
    AgentMedia(media, key);
    agent.Close();
    EXPECT_TRUE(watcher.WaitClosed());
    EXPECT_TRUE(media.WaitClosed());
    EXPECT_EQ(DeviceState(), 0);
    // While it is offline the camera's live video is refused.
    MediaClient late;
    ASSERT_TRUE(late.Connect(sim_.media_port()));
    late.SendText(live_request(grant_, kCamera));
    EXPECT_EQ(late.ReadText(), "setsm v=0,");
}

TEST_F(MediaSimAgent, SecondLoginReplacesTheFirstAgent)
{
    SimClient first;
    AgentOnline(first);
    MediaClient watcher;
    Watch(watcher);
    ReadRls(first);
    SimClient second;
    AgentOnline(second);
    EXPECT_TRUE(first.WaitClosed());
    // The old agent's stream ended with it; the new agent serves the next watcher.
    EXPECT_TRUE(watcher.WaitClosed());
    EXPECT_EQ(DeviceState(), 1);
    MediaClient next;
    Watch(next);
    const std::string key = ReadRls(second);
    MediaClient media;
    AgentMedia(media, key);
}

TEST_F(MediaSimAgent, BadAgentMediaIsDroppedAndAWatcherThatDoesNotReadIsClosed)
{
    SimClient agent;
    AgentOnline(agent);
    MediaClient watcher;
    Watch(watcher);
    const std::string key = ReadRls(agent);
    {
        // A text frame announced longer than a text may be drops that connection.
        MediaClient bad;
        ASSERT_TRUE(bad.Connect(sim_.media_port()));
        std::string header = vh::BuildTextFrame("x").substr(0, vh::kHeaderSize);
        header[6] = header[7] = static_cast<char>(0xFF);
        bad.SendRaw(header + "lsa");
        EXPECT_TRUE(bad.WaitClosed());
    }
    MediaClient media;
    AgentMedia(media, key);
    // The watcher reads nothing while the agent sends far more than its queue holds.
    const std::string frame = media_frame(0, 25, std::string(vh::kMaxMediaPayload, 'v'));
    std::string burst;
    for (int i = 0; i < 64; ++i)
        burst += frame;
    for (int round = 0; round < 8; ++round)
        media.SendRaw(burst);
    size_t received = 0;
    EXPECT_TRUE(watcher.WaitClosed(&received));
    EXPECT_LT(received, burst.size() * 8);
    // The last watcher gone, the agent is told to stop.
    EXPECT_EQ(agent.Read().value_or(""), "cc ch_id=0,");
}

} // namespace
