// The core against the simulator, driven through its exports as a host does:
// login with scrambling on and off, the device and file lists with their
// record layouts, reconnection after the simulator restarts on the same port,
// and a prompt close while an unreachable address is being tried. The
// session's connection runs on a clock that goes 20 times as fast and whose
// countdown steps last 1 ms, so a lost link is tried again within a few
// seconds instead of 20.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fast_clock.h"
#include "list_event_reader.h"
#include "loopback.h"
#include "jov_clock.h"
#include "sim_fixture.h"
#include "vidhub.h"
#include "vidhub_intf.h"

using list_test::Event;
using list_test::i32_at;
using list_test::text_at;
using namespace simtest;

namespace {

FastCountdownClock fast_clock;

std::mutex lock; // guards events
std::condition_variable changed;
std::vector<Event> events;

void on_event(int32_t, int32_t code, void *data, int32_t len)
{
    Event e = list_test::copy_event(code, data, len);
    std::lock_guard<std::mutex> g(lock);
    events.push_back(std::move(e));
    changed.notify_all();
}

// Waits (bounded) until `code` has arrived `n` times in all; the events so far.
std::vector<Event> wait_for(int32_t code, int n = 1)
{
    std::unique_lock<std::mutex> g(lock);
    auto count = [&] {
        int c = 0;
        for (const Event &e : events)
            c += e.code == code;
        return c;
    };
    changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return count() >= n; });
    return events;
}

std::vector<int32_t> codes_of(const std::vector<Event> &list)
{
    std::vector<int32_t> out;
    for (const Event &e : list)
        out.push_back(e.code);
    return out;
}

// The last event of `code`, or one with code 0.
Event last_of(const std::vector<Event> &list, int32_t code)
{
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->code == code)
            return *it;
    return Event{};
}

class CoreSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = make_recordings(suite_dir("core_session"));
        vh::TVidhub_intf::SetSessionFactory([](vh::TJov_Clock *player_clock) {
            return std::make_unique<vh::Tcli_conn_main>(player_clock, true, &fast_clock);
        });
    }
    static void TearDownTestSuite()
    {
        vh::TVidhub_intf::SetSessionFactory({});
        fs::remove_all(root_);
    }
    void SetUp() override
    {
        std::lock_guard<std::mutex> g(lock);
        events.clear();
    }
    void TearDown() override
    {
        if (handle_)
            vidhub_done_ex(handle_);
    }
    ::testing::AssertionResult StartSim(bool scramble, int port = 0)
    {
        std::vector<std::string> args{"--root",          root_.string(), "--user",
                                      "alice:se cret,1", "--port",       std::to_string(port)};
        if (!scramble)
            args.push_back("--no-scramble");
        return sim_.Start(args, root_ / "sim.log");
    }
    void InitCore(const char *server, int32_t port)
    {
        TInitParams p{};
        p.callback = reinterpret_cast<void *>(&on_event);
        p.user = "alice";
        p.password = "se cret,1";
        p.server = server;
        p.port = port;
        handle_ = vidhub_init_ex(&p);
        ASSERT_NE(handle_, 0);
    }
    int32_t Conn(int32_t code, std::string text = {})
    {
        return vidhub_conn_ex(handle_, code, text.empty() ? nullptr : text.data(), int32_t(text.size()));
    }
    // Logs in and checks the device lists (events 6 and 106) of the tree.
    void LoginAndCheckDevices(int round)
    {
        const std::vector<Event> got = wait_for(VIDHUB_EV_DEVICE_LIST_EX, round);
        const Event dev_event = last_of(got, VIDHUB_EV_DEVICE_LIST);
        const Event ex_event = last_of(got, VIDHUB_EV_DEVICE_LIST_EX);
        ASSERT_TRUE(dev_event.code && ex_event.code) << "log:\n" << slurp(root_ / "sim.log");
        const Event *dev = &dev_event;
        const Event *ex = &ex_event;
        ASSERT_EQ(dev->count, 3);
        ASSERT_EQ(ex->count, 3);
        const int32_t ids[] = {101, 102, 203};
        const char *names[] = {"CH1 2011-06-01", "CH2 2011-06-01", "CH3 2011-06-02"};
        const char *groups[] = {"bus1", "bus1", "bus2"};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(i32_at(*dev, i, 0), ids[i]);
            EXPECT_EQ(text_at(*dev, i, 4, 60), names[i]);
            EXPECT_EQ(i32_at(*dev, i, 64), 1);
            EXPECT_EQ(i32_at(*ex, i, 0), ids[i]);
            EXPECT_EQ(i32_at(*ex, i, 68), i < 2 ? 1 : 2);
            EXPECT_EQ(text_at(*ex, i, 72, 260), groups[i]);
        }
    }

    static inline fs::path root_;
    SimProcess sim_;
    int32_t handle_ = 0;
};

class CoreLogin : public CoreSession, public ::testing::WithParamInterface<bool> {};

TEST_P(CoreLogin, LogsInAndReadsTheLists)
{
    ASSERT_TRUE(StartSim(GetParam()));
    InitCore("127.0.0.1", sim_.port());
    Conn(VIDHUB_CMD_CONNECT);
    LoginAndCheckDevices(1);
    const std::vector<int32_t> first = codes_of(wait_for(VIDHUB_EV_DEVICE_LIST_EX));
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(std::vector<int32_t>(first.begin(), first.begin() + 4),
              (std::vector<int32_t>{VIDHUB_EV_CONNECTED, VIDHUB_EV_LOGIN_OK, VIDHUB_EV_DEVICE_LIST,
                                    VIDHUB_EV_DEVICE_LIST_EX}));

    // The files of camera 101: the live record, then its two files.
    Conn(VIDHUB_CMD_FILE_LIST, "cam_id=101,");
    const Event files_event = last_of(wait_for(VIDHUB_EV_FILE_LIST), VIDHUB_EV_FILE_LIST);
    const Event *files = &files_event;
    ASSERT_TRUE(files->code);
    ASSERT_EQ(files->count, 3);
    EXPECT_EQ(text_at(*files, 0, 4, 60), "live cam video");
    EXPECT_EQ(i32_at(*files, 0, 144), 0);
    EXPECT_EQ(i32_at(*files, 1, 0), 101);
    EXPECT_EQ(text_at(*files, 1, 4, 60), "2011-06-01 08:00:00");
    EXPECT_EQ(text_at(*files, 1, 64, 80), "110601-080000-080002-1000a.h264");
    EXPECT_EQ(i32_at(*files, 1, 144), 101001);
    EXPECT_EQ(i32_at(*files, 1, 148), 2);
    EXPECT_EQ(i32_at(*files, 2, 144), 101002);

    // The JSON list of camera 203: one file whose end was never written.
    Conn(VIDHUB_CMD_LIST_CLF, "cam_id=203,");
    const Event json_event = last_of(wait_for(VIDHUB_EV_SERVER_FILE_LIST), VIDHUB_EV_SERVER_FILE_LIST);
    const Event *json = &json_event;
    ASSERT_TRUE(json->code) << slurp(root_ / "sim.log");
    ASSERT_GE(json->count, 1);
    EXPECT_FALSE(json->data_null);

    // A password change answered by the server.
    Conn(VIDHUB_CMD_PASSWORD, "opass=se cret%2C1,npass=new,");
    const Event rps_event = last_of(wait_for(VIDHUB_EV_PASSWORD_RESULT), VIDHUB_EV_PASSWORD_RESULT);
    const Event *rps = &rps_event;
    ASSERT_TRUE(rps->code);
    EXPECT_EQ(rps->count, 1);

    // Command 2, then the instance goes; both return.
    Conn(VIDHUB_CMD_DISCONNECT);
    EXPECT_EQ(vidhub_done_ex(handle_), 0);
    handle_ = 0;
    // The simulator saw the login line unscrambled with the password hidden.
    EXPECT_NE(slurp(root_ / "sim.log").find("cli_lg u=alice,p=***"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scrambling, CoreLogin, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

TEST_F(CoreSession, ReconnectsAfterTheSimulatorRestarts)
{
    ASSERT_TRUE(StartSim(true));
    const int port = sim_.port();
    InitCore("127.0.0.1", port);
    Conn(VIDHUB_CMD_CONNECT);
    LoginAndCheckDevices(1);
    sim_.Stop();
    wait_for(VIDHUB_EV_DISCONNECTED);
    ASSERT_TRUE(StartSim(true, port));
    LoginAndCheckDevices(2);
    std::vector<int32_t> codes = codes_of(wait_for(VIDHUB_EV_DEVICE_LIST_EX, 2));
    // After the first lists: lost, up again, logged in, the lists again.
    const auto second = std::find(codes.begin(), codes.end(), VIDHUB_EV_DISCONNECTED);
    ASSERT_NE(second, codes.end());
    EXPECT_EQ(std::vector<int32_t>(second, codes.end()),
              (std::vector<int32_t>{VIDHUB_EV_DISCONNECTED, VIDHUB_EV_CONNECTED, VIDHUB_EV_LOGIN_OK,
                                    VIDHUB_EV_DEVICE_LIST, VIDHUB_EV_DEVICE_LIST_EX}));
}

TEST_F(CoreSession, RefusedLoginClosesTheSession)
{
    ASSERT_TRUE(StartSim(true));
    TInitParams p{};
    p.callback = reinterpret_cast<void *>(&on_event);
    p.user = "alice";
    p.password = "wrong";
    p.server = "127.0.0.1";
    p.port = sim_.port();
    handle_ = vidhub_init_ex(&p);
    Conn(VIDHUB_CMD_CONNECT);
    const std::vector<Event> got = wait_for(VIDHUB_EV_DISCONNECTED);
    EXPECT_EQ(codes_of(got),
              (std::vector<int32_t>{VIDHUB_EV_CONNECTED, VIDHUB_EV_LOGIN_REFUSED, VIDHUB_EV_DISCONNECTED}));
}

TEST_F(CoreSession, CloseReturnsWhileAnUnreachableAddressIsTried)
{
    // A listener on 127.0.0.1 whose backlog is full: a connect there hangs.
    nettest::FullBacklog full;
    InitCore("127.0.0.1", full.port());
    Conn(VIDHUB_CMD_CONNECT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Conn(VIDHUB_CMD_DISCONNECT);
    Conn(VIDHUB_CMD_CONNECT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(vidhub_done_ex(handle_), 0);
    handle_ = 0;
    std::lock_guard<std::mutex> g(lock);
    for (const Event &e : events)
        EXPECT_NE(e.code, VIDHUB_EV_LOGIN_OK);
}

} // namespace
