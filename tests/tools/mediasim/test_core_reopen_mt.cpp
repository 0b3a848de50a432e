// The core's streams when the server goes away: the simulator is killed and
// started again on its port, and the core, once logged in again, asks for the
// streams it had (a recorded file at the second it had reached) and goes on
// recording into the same file, telling the host the gap (event 902). And a
// recording into a file that cannot grow (a file-size limit with SIGXFSZ
// ignored stands in for a full disk) ends with event 38 and its cause. The
// session's connection and its streams run on a clock 20 times as fast, so a
// lost link is tried again within seconds.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

#include "cli_main_unit.h"
#include "fast_clock.h"
#include "file_size_limit.h"
#include "sim_fixture.h"
#include "vidhub.h"
#include "vidhub_intf.h"

using namespace simtest;

namespace {

FastCountdownClock fast_clock;

struct Said {
    int32_t code = 0;
    std::string text;
};
struct Shown {
    int32_t cam = 0, file = 0, percent = 0;
};

std::mutex lock; // guards said, shown
std::condition_variable changed;
std::vector<Said> said;
std::vector<Shown> shown;

void on_event(int32_t, int32_t code, void *data, int32_t len)
{
    std::lock_guard<std::mutex> g(lock);
    if (code == VIDHUB_EV_FRAME) {
        const auto *ev = static_cast<const TFrameEvent *>(data);
        shown.push_back({ev->cam_id, ev->file_id, ev->percent});
    } else {
        said.push_back({code, data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : ""});
    }
    changed.notify_all();
}

std::string cam_file(int32_t cam, int32_t file)
{
    return "cam_id=" + std::to_string(cam) + ",file_id=" + std::to_string(file) + ",";
}

// Waits (bounded) until `done` holds under the lock; false at the deadline.
bool wait_until(const std::function<bool()> &done, int ms = kWaitMs)
{
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(ms), done);
}

// Under the lock: the text of the first event `code` that starts with `prefix`.
const std::string *said_starting(int32_t code, const std::string &prefix)
{
    for (const Said &s : said)
        if (s.code == code && s.text.rfind(prefix, 0) == 0)
            return &s.text;
    return nullptr;
}

size_t shown_count(int32_t cam, int32_t file)
{
    size_t n = 0;
    for (const Shown &s : shown)
        n += s.cam == cam && s.file == file;
    return n;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string run_output(const std::string &command)
{
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Frames ffprobe decodes from the file's video.
long decoded_frames(const fs::path &file)
{
    const std::string out = run_output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                       "stream=nb_read_frames -of csv=p=0 '" +
                                       file.string() + "' 2>&1");
    return std::strtol(out.c_str(), nullptr, 10);
}

class CoreReopen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("core_reopen");
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "set");
        // One camera (101) with one file of 30 s at 10 frames a second, pictures
        // large enough to fill the writer's 32 KiB output buffer within seconds.
        const RunResult r = run_program({DVRGEN_BIN, "--quiet", "--size", "352x288", "--fps-char", "a", "--out",
                                         (dir_ / "set" / "bus1").string(), "--date", "110601", "--channels", "1",
                                         "--files", "1", "--length", "30", "--audio", "none"},
                                        dir_ / "dvrgen.err");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        vh::TVidhub_intf::SetSessionFactory([](vh::TJov_Clock *player_clock) {
            return std::make_unique<vh::Tcli_conn_main>(player_clock, true, &fast_clock);
        });
    }
    static void TearDownTestSuite()
    {
        vh::TVidhub_intf::SetSessionFactory({});
        fs::remove_all(dir_);
    }
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            said.clear();
            shown.clear();
        }
        ASSERT_TRUE(StartSim(0));
        TInitParams p{};
        p.callback = reinterpret_cast<void *>(&on_event);
        p.user = "alice";
        p.password = "secret";
        p.server = "127.0.0.1";
        p.port = sim_.port();
        handle_ = vidhub_init_ex(&p);
        ASSERT_NE(handle_, 0);
        Conn(VIDHUB_CMD_CONNECT);
        ASSERT_TRUE(wait_until([] { return said_starting(VIDHUB_EV_LOGIN_OK, "") != nullptr; })) << SimLog();
    }
    void TearDown() override
    {
        if (handle_)
            vidhub_done_ex(handle_);
    }
    ::testing::AssertionResult StartSim(int port)
    {
        return sim_.Start({"--root", (dir_ / "set").string(), "--user", "alice:secret", "--port", std::to_string(port)},
                          dir_ / "sim.log");
    }
    int32_t Conn(int32_t code, std::string text = {})
    {
        return vidhub_conn_ex(handle_, code, text.empty() ? nullptr : text.data(), int32_t(text.size()));
    }
    void Release()
    {
        EXPECT_EQ(vidhub_done_ex(handle_), 0);
        handle_ = 0;
    }
    static std::string SimLog() { return slurp(dir_ / "sim.log"); }
    // Opens the stream and waits for the server's acceptance.
    void Open(int32_t file)
    {
        if (file == 0)
            Conn(VIDHUB_CMD_LIVE, "cam_id=101,");
        else
            Conn(VIDHUB_CMD_PLAY_FILE, cam_file(101, file) + "pos=0,");
        ASSERT_TRUE(wait_until([&] { return said_starting(VIDHUB_EV_STREAM_ACCEPTED, cam_file(101, file)); }))
            << SimLog();
    }
    void Record(int32_t file, const fs::path &out)
    {
        Conn(VIDHUB_CMD_RECORD_STREAM, cam_file(101, file) + "saveto=" + vh::url_encode(out.string()) + ",enabled=1,");
    }
    // Kills the simulator, waits for the core to see it, starts it again on
    // its port and waits for event 902 of the stream; its text. `restarted_at`
    // gets the size of the log before the restart.
    std::string RestartAndWaitForTheStream(int32_t file, size_t &restarted_at)
    {
        const int port = sim_.port();
        sim_.Stop(SIGKILL);
        EXPECT_TRUE(wait_until([] { return said_starting(VIDHUB_EV_DISCONNECTED, "") != nullptr; }));
        restarted_at = SimLog().size();
        EXPECT_TRUE(StartSim(port));
        std::string text;
        EXPECT_TRUE(wait_until([&] {
            const std::string *t = said_starting(VIDHUB_EV_STREAM_RESUMED, cam_file(101, file));
            if (t)
                text = *t;
            return t != nullptr;
        }))
            << SimLog();
        return text;
    }

    static inline fs::path dir_;
    SimProcess sim_;
    int32_t handle_ = 0;
};

TEST_F(CoreReopen, LiveRecordingGoesOnInTheSameFileAcrossAServerRestart)
{
    const fs::path out = dir_ / "live.flv";
    fs::remove(out);
    Open(0);
    Record(0, out);
    size_t at_record = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        at_record = shown_count(101, 0);
    }
    ASSERT_TRUE(wait_until([&] { return shown_count(101, 0) >= at_record + 30; })) << SimLog();
    size_t before_gap = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        before_gap = shown_count(101, 0) - at_record;
    }
    size_t restarted_at = 0;
    const std::string resumed = RestartAndWaitForTheStream(0, restarted_at);
    EXPECT_NE(resumed.find("saveto=" + vh::url_encode(out.string()) + ","), std::string::npos) << resumed;
    EXPECT_GT(vh::param_get_int(resumed, "gap_ms"), 0) << resumed;
    size_t after_gap_start = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        after_gap_start = shown_count(101, 0);
    }
    ASSERT_TRUE(wait_until([&] { return shown_count(101, 0) >= after_gap_start + 40; })) << SimLog();
    Conn(VIDHUB_CMD_RECORD_STREAM, cam_file(101, 0) + "enabled=0,");
    Conn(VIDHUB_CMD_CLOSE_STREAM, cam_file(101, 0));
    Release();

    // The live request went out once after the restart: the core's own.
    const std::string after = SimLog().substr(restarted_at);
    EXPECT_EQ(count_of(after, "getsms c=101,"), 1u) << after;
    // One file with the video of both sides: at most a decoder's queue of
    // the frames before the gap can be unshown, so more than that came after.
    const long frames = decoded_frames(out);
    EXPECT_GE(frames, long(before_gap) + 25) << "frames before the gap: " << before_gap;
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(said_starting(VIDHUB_EV_RECORD_FAILED, ""), nullptr);
    }
}

TEST_F(CoreReopen, RecordedFileIsOpenedAgainAtTheSecondItHadReached)
{
    Open(101001);
    // Four seconds into the file.
    ASSERT_TRUE(wait_until([] { return shown_count(101, 101001) >= 40; }, 2 * kWaitMs)) << SimLog();
    int32_t percent_before = 0;
    size_t shown_before = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        percent_before = shown.back().percent;
        shown_before = shown.size();
    }
    size_t restarted_at = 0;
    const std::string resumed = RestartAndWaitForTheStream(101001, restarted_at);
    const int64_t pos = vh::param_get_int(resumed, "pos");
    EXPECT_GE(pos, 3) << resumed;
    EXPECT_LE(pos, 8) << resumed;
    EXPECT_EQ(resumed.find("saveto="), std::string::npos) << resumed;
    // Its pictures go on from there: from the file's start (10 pictures a
    // second, 300 in all) the first 15 would not reach that far.
    ASSERT_TRUE(wait_until([&] { return shown.size() >= shown_before + 15; })) << SimLog();
    {
        std::lock_guard<std::mutex> g(lock);
        bool reached = false;
        for (size_t k = shown_before; k < shown_before + 15; ++k) {
            EXPECT_EQ(shown[k].file, 101001);
            reached = reached || shown[k].percent >= percent_before;
        }
        EXPECT_TRUE(reached) << "no picture at " << percent_before << " % or later";
    }
    const std::string after = SimLog().substr(restarted_at);
    EXPECT_EQ(count_of(after, "getfs f=101001,c=101,"), 1u) << after;
    EXPECT_NE(after.find("sekp to " + std::to_string(pos) + " s"), std::string::npos) << after;
}

TEST_F(CoreReopen, ClosedWhileTheServerIsAwayIsNotOpenedAgain)
{
    Open(0);
    const int port = sim_.port();
    sim_.Stop(SIGKILL);
    ASSERT_TRUE(wait_until([] { return said_starting(VIDHUB_EV_DISCONNECTED, "") != nullptr; }));
    Conn(VIDHUB_CMD_CLOSE_STREAM, cam_file(101, 0));
    const size_t restarted_at = SimLog().size();
    ASSERT_TRUE(StartSim(port));
    // The device list comes after the login; a re-open would be asked before it.
    ASSERT_TRUE(wait_until([] {
        int n = 0;
        for (const Said &s : said)
            n += s.code == VIDHUB_EV_LOGIN_OK;
        return n >= 2;
    })) << SimLog();
    Conn(VIDHUB_CMD_DEVICE_LIST);
    ASSERT_TRUE(wait_until([] {
        int n = 0;
        for (const Said &s : said)
            n += s.code == VIDHUB_EV_DEVICE_LIST;
        return n >= 3;
    })) << SimLog();
    EXPECT_EQ(count_of(SimLog().substr(restarted_at), "getsms"), 0u) << SimLog().substr(restarted_at);
}

TEST_F(CoreReopen, RecordingIntoAFileThatCannotGrowEndsWithItsCause)
{
    const fs::path out = dir_ / "full.flv";
    fs::remove(out);
    Open(0);
    {
        const filetest::FileSizeLimit limit(20000);
        Record(0, out);
        ASSERT_TRUE(wait_until([] { return said_starting(VIDHUB_EV_RECORD_FAILED, cam_file(101, 0)) != nullptr; }))
            << "the file has " << (fs::exists(out) ? fs::file_size(out) : 0) << " bytes";
    }
    std::string text;
    size_t shown_at_failure = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        text = *said_starting(VIDHUB_EV_RECORD_FAILED, cam_file(101, 0));
        shown_at_failure = shown_count(101, 0);
    }
    EXPECT_EQ(vh::url_decode(vh::param_get_text(text, "saveto")), out.string());
    EXPECT_EQ(vh::url_decode(vh::param_get_text(text, "error")), "File too large") << text;
    EXPECT_LE(fs::file_size(out), 20000u);
    // The stream plays on.
    EXPECT_TRUE(wait_until([&] { return shown_count(101, 0) >= shown_at_failure + 10; }));
    // One event for one failure.
    std::lock_guard<std::mutex> g(lock);
    int failures = 0;
    for (const Said &s : said)
        failures += s.code == VIDHUB_EV_RECORD_FAILED;
    EXPECT_EQ(failures, 1);
}

} // namespace
