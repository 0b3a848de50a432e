// Host callbacks may send commands: commands 1 and 2 sent from inside the
// callback of a stream event, a picture or a server reply return while the
// session's worker is busy with server lines. Each case runs in a child
// process (this program again) under a bounded wait, killed when it hangs,
// so a deadlock fails the case instead of hanging the suite. Events made under the session's
// message lock reach the host once it is released, in their order.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../stream/stream_fixture.h"
#include "h264_fixture.h"
#include "session_fakes.h"
#include "vidhub.h"

namespace {

using namespace std::chrono_literals;

// ---- the child's side ----

// Exit codes of a child.
constexpr int kChildOk = 0;
constexpr int kChildSetupFailed = 2;   // the trigger never came
constexpr int kChildCommandsHung = 3;  // the commands did not return in time
constexpr int kChildBoundMs = 5000;    // the child's own wait for its commands
constexpr int kParentBoundMs = 20000;  // the parent's wait for the child

struct Case {
    const char* why;
    int32_t trigger;                // the event whose callback sends the commands
    std::vector<int32_t> commands;  // sent in this order from inside it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.why; }

const Case kCases[] = {
    {"stream accepted 12, command 2", VIDHUB_EV_STREAM_ACCEPTED, {VIDHUB_CMD_DISCONNECT}},
    {"stream accepted 12, command 1", VIDHUB_EV_STREAM_ACCEPTED, {VIDHUB_CMD_CONNECT}},
    {"stream accepted 12, commands 2 then 1", VIDHUB_EV_STREAM_ACCEPTED, {VIDHUB_CMD_DISCONNECT, VIDHUB_CMD_CONNECT}},
    {"frame count 101, command 2", 101, {VIDHUB_CMD_DISCONNECT}},
    {"frame count 101, command 1", 101, {VIDHUB_CMD_CONNECT}},
    {"picture 13, command 2", VIDHUB_EV_FRAME, {VIDHUB_CMD_DISCONNECT}},
    {"picture 13, command 1", VIDHUB_EV_FRAME, {VIDHUB_CMD_CONNECT}},
    {"login 4, command 2", VIDHUB_EV_LOGIN_OK, {VIDHUB_CMD_DISCONNECT}},
    {"login 4, commands 2 then 1", VIDHUB_EV_LOGIN_OK, {VIDHUB_CMD_DISCONNECT, VIDHUB_CMD_CONNECT}},
    {"device list 6, command 2", VIDHUB_EV_DEVICE_LIST, {VIDHUB_CMD_DISCONNECT}},
    {"device list 6, command 1", VIDHUB_EV_DEVICE_LIST, {VIDHUB_CMD_CONNECT}},
    {"reply 22, commands 2 then 1", VIDHUB_EV_CAM_INFO, {VIDHUB_CMD_DISCONNECT, VIDHUB_CMD_CONNECT}},
};

struct Child {
    Case c;
    nettest::Peer* server = nullptr;  // written from the armed callback only
    int32_t handle = 0;
    std::atomic<bool> armed{false};
    std::atomic<bool> fired{false};
    std::atomic<bool> returned{false};
    std::atomic<int> replies{0};  // events 22 seen
    std::atomic<bool> logged_in{false};
};
Child* g_child = nullptr;

bool runs_on_stream_thread(int32_t code)
{
    return code == VIDHUB_EV_STREAM_ACCEPTED || code == 101 || code == VIDHUB_EV_FRAME;
}

void on_event(int32_t, int32_t code, void*, int32_t)
{
    Child& ch = *g_child;
    if (code == VIDHUB_EV_LOGIN_OK) ch.logged_in = true;
    if (code == VIDHUB_EV_CAM_INFO) ++ch.replies;
    if (code != ch.c.trigger || !ch.armed || ch.fired.exchange(true)) return;
    if (runs_on_stream_thread(code)) {
        // The worker is to be inside a server line while the commands go:
        // a flood of replies, and the first of them handled (or a second
        // gone by, as when the worker is stuck behind a lock).
        const int before = ch.replies;
        std::string flood;
        for (int i = 0; i < 2000; ++i)
            flood += "cam_info n=" + std::to_string(i) + ",\n";
        ch.server->Send(flood);
        nettest::wait_until([&] { return ch.replies > before; }, 1000);
    }
    for (int32_t cmd : ch.c.commands)
        vidhub_conn_ex(ch.handle, cmd, nullptr, 0);
    ch.returned = true;
}

int run_child(const Case& c)
{
    Child ch;
    ch.c = c;
    g_child = &ch;
    nettest::Listener server, media;
    const std::string address = server.address();
    TInitParams p{};
    p.callback = reinterpret_cast<void*>(&on_event);
    p.user = "user";
    p.password = "pw";
    p.server = address.c_str();
    ch.handle = vidhub_init_ex(&p);
    vidhub_conn_ex(ch.handle, VIDHUB_CMD_CONNECT, nullptr, 0);
    nettest::Peer peer = server.Accept();
    if (!peer.valid() || !peer.Send("greeting\n")) return kChildSetupFailed;
    const auto login = peer.ReadLine();
    if (!login || login->rfind("cli_lg ", 0) != 0) return kChildSetupFailed;
    ch.server = &peer;
    if (c.trigger == VIDHUB_EV_LOGIN_OK) ch.armed = true;
    peer.Send("rlg t=TOK,v=1,\n");
    if (!nettest::wait_until([&] { return ch.logged_in.load(); })) return kChildSetupFailed;
    ch.armed = true;
    nettest::Peer media_peer;
    if (c.trigger == VIDHUB_EV_DEVICE_LIST) {
        peer.Send("setd_b\nsetd i=3,n=Gate,s=1,\nsetd_e\n");
    } else if (c.trigger == VIDHUB_EV_CAM_INFO) {
        peer.Send("cam_info cam_id=3,\n");
    } else if (runs_on_stream_thread(c.trigger)) {
        peer.Send("setsvr s=" + media.address() + ",dl=0,k=K,f=0,c=12,\n");
        media_peer = media.Accept();
        if (!media_peer.valid()) return kChildSetupFailed;
        streamtest::FrameReader reader(&media_peer);
        if (reader.NextText().rfind("getsm ", 0) != 0) return kChildSetupFailed;
        std::string all = streamtest::text_frame("setsm v=1,");
        for (const auto& f : fixture::h264(64, 48, 12))
            all += streamtest::media_frame(0, std::string(f.begin(), f.end()));
        media_peer.Send(all);
    }
    if (!nettest::wait_until([&] { return ch.fired.load(); })) return kChildSetupFailed;
    if (!nettest::wait_until([&] { return ch.returned.load(); }, kChildBoundMs)) return kChildCommandsHung;
    vidhub_done_ex(ch.handle);
    return kChildOk;
}

// The child is this program again, run with the case's index in
// kChildCaseVar: before its tests it runs the case and exits with its code.
constexpr const char* kChildCaseVar = "VIDHUB_CALLBACK_CHILD_CASE";

class ChildMode : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* index = std::getenv(kChildCaseVar);
        if (!index) return;
        int rc = kChildSetupFailed;
        try {
            rc = run_child(kCases[std::strtoul(index, nullptr, 10) % std::size(kCases)]);
        } catch (...) {
        }
        _exit(rc);  // no clean-up: a stuck thread must not keep the child alive
    }
};
::testing::Environment* const kChildMode = ::testing::AddGlobalTestEnvironment(new ChildMode);

// ---- the parent's side ----

class CallbackCommands : public ::testing::TestWithParam<Case> {};

TEST_P(CallbackCommands, ReturnWhileTheWorkerHandlesServerLines)
{
    const Case& c = GetParam();
    size_t index = 0;
    while (std::string(kCases[index].why) != c.why)
        ++index;
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e)
        env_texts.emplace_back(*e);
    env_texts.push_back(std::string(kChildCaseVar) + "=" + std::to_string(index));
    std::vector<char*> envp;
    for (std::string& e : env_texts)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Environments are set up only when a test is to run: one quick one.
    std::string self = "/proc/self/exe", filter = "--gtest_filter=MessageLock.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    const bool ended = nettest::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kParentBoundMs);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << c.why << ": the child hung (a command or the release never returned)";
    }
    ASSERT_TRUE(WIFEXITED(status)) << c.why << ": the child died";
    EXPECT_NE(WEXITSTATUS(status), kChildSetupFailed) << c.why << ": the trigger event never came";
    EXPECT_EQ(WEXITSTATUS(status), kChildOk) << c.why << ": the commands never returned";
}

INSTANTIATE_TEST_SUITE_P(Events, CallbackCommands, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

// ---- the hand-over itself ----

// Another thread can take the message lock while the host handles an event
// that was made under it: the host is not called under the lock.
bool lock_free_elsewhere(vh::TMessage_Lock& lock)
{
    bool got = false;
    std::thread t([&] {
        got = lock.try_lock();
        if (got) lock.unlock();
    });
    t.join();
    return got;
}

TEST(SessionEventHandOver, EventsOfMessagesAndStreamsReachTheHostOutsideTheLockInOrder)
{
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("vidhub_handover_" + std::to_string(getpid()))).string();
    session_test::RecordingSession s(folder);
    std::vector<std::pair<int32_t, std::string>> seen;
    bool all_outside = true;
    s.set_started(true);
    s.SetEventSink([&](int32_t code, void* data, int32_t len) {
        all_outside = all_outside && !s.MessageLock().HeldHere() && lock_free_elsewhere(s.MessageLock());
        std::string text;
        if (code == VIDHUB_EV_DEVICE_LIST && data)
            text = (*static_cast<TCamlist**>(data))[0].name;  // the records are still there
        else if (code == 108 && data)
            text = std::to_string(static_cast<TMediaList_Ex*>(data)[0].file_id);
        else if (data && len > 0)
            text.assign(static_cast<char*>(data), static_cast<size_t>(len));
        seen.emplace_back(code, text);
    });
    s.Receive("rlg", "t=TOK,v=1,");
    s.Receive("setd_b", "");
    s.Receive("setd", "i=3,n=Gate,s=1,");
    s.Receive("setd_e", "");
    s.Receive("cli_list_clf", R"([{"video_file_id":77}])");
    s.Receive("cli_playfile_next", "old_file_id=7,new_file_id=0,cam_id=5,");
    s.OnStreamEvent(5, 0, 0, VIDHUB_EV_STREAM_ACCEPTED, nullptr, 0);
    s.OnStreamEvent(5, 0, 0, 101, nullptr, 9);
    const std::vector<std::pair<int32_t, std::string>> want = {
        {VIDHUB_EV_LOGIN_OK, ""},
        {VIDHUB_EV_DEVICE_LIST, "Gate"},
        {106, ""},
        {108, "77"},
        {VIDHUB_EV_STREAM_END, "old_file_id=7,new_file_id=0,cam_id=5,,file_id=7"},
        {VIDHUB_EV_STREAM_ACCEPTED, "cam_id=5,file_id=0,"},
        {101, "cam_id=5,file_id=0,param=9,"},
    };
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].first, want[i].first) << i;
        if (want[i].first != 106) EXPECT_EQ(seen[i].second, want[i].second) << i;
    }
    EXPECT_TRUE(all_outside);
    std::filesystem::remove_all(folder);
}

// Work handed over during nested holds runs once, after the outermost
// release, in the order given; without a hold it runs at once.
TEST(MessageLock, WorkRunsAfterTheOutermostReleaseInOrder)
{
    vh::TMessage_Lock lock;
    std::vector<int> ran;
    lock.AfterRelease([&] { ran.push_back(0); });
    EXPECT_EQ(ran, std::vector<int>{0});
    {
        std::lock_guard<vh::TMessage_Lock> outer(lock);
        lock.AfterRelease([&] { ran.push_back(1); });
        {
            std::lock_guard<vh::TMessage_Lock> inner(lock);
            lock.AfterRelease([&] {
                ran.push_back(2);
                // Run outside the lock: taking it again hands over anew.
                std::lock_guard<vh::TMessage_Lock> again(lock);
                lock.AfterRelease([&] { ran.push_back(4); });
            });
        }
        EXPECT_EQ(ran, std::vector<int>{0});
        lock.AfterRelease([&] { ran.push_back(3); });
        EXPECT_TRUE(lock.HeldHere());
    }
    EXPECT_FALSE(lock.HeldHere());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 4, 3}));
}

}  // namespace
