// The core's streams against the simulator, driven through the exports as a
// host drives them: live video, a vendor-format camera, stored direct cameras,
// an agent camera published by camfeed, a recorded file played to its end, a
// seek, a switch to the next file, and recording to FLV and AVI. Every picture
// the host is shown is held against FFmpeg's decode of the stream the
// simulator serves, together with the file and position the event gives with it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "h264_reference.h"
#include "media_client.h"
#include "vidhub.h"

using namespace simtest;

namespace {

struct Shown {
    int32_t cam = 0, file = 0, percent = 0;
    Picture picture;
};

struct Said {
    int32_t code = 0;
    std::string text;
};

std::mutex lock; // guards shown, said
std::condition_variable changed;
std::vector<Shown> shown;
std::vector<Said> said;
// The last stored-camera list (event 1002) as "id:name:state:group_id" items.
std::vector<std::string> stored;
// Called inside the callback of event 12, on the core's stream thread.
std::function<void(const std::string &)> on_accepted;

void on_event(int32_t, int32_t code, void *data, int32_t len)
{
    if (code == VIDHUB_EV_FRAME) {
        const auto *ev = static_cast<const TFrameEvent *>(data);
        const TFramePicture *p = ev->picture;
        Shown s{ev->cam_id, ev->file_id, ev->percent,
                Picture{p->width, p->height,
                        pack_yuv420(p->y, p->y_stride, p->u, p->v, p->uv_stride, p->width, p->height)}};
        std::lock_guard<std::mutex> g(lock);
        shown.push_back(std::move(s));
        changed.notify_all();
        return;
    }
    if (code == VIDHUB_EV_STORED_CAMERAS) {
        // Runs on the thread of the 1007 command, inside the call.
        const TCamlist_Ex *r = len > 0 ? *static_cast<TCamlist_Ex *const *>(data) : nullptr;
        std::lock_guard<std::mutex> g(lock);
        stored.clear();
        for (int32_t i = 0; i < len; ++i)
            stored.push_back(std::to_string(r[i].cam_id) + ":" + r[i].name + ":" + std::to_string(r[i].state) + ":" +
                             std::to_string(r[i].group_id));
        return;
    }
    const std::string text = data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "";
    if (code == VIDHUB_EV_STREAM_ACCEPTED && on_accepted)
        on_accepted(text);
    std::lock_guard<std::mutex> g(lock);
    said.push_back({code, text});
    changed.notify_all();
}

std::string cam_file(int32_t cam, int32_t file)
{
    return "cam_id=" + std::to_string(cam) + ",file_id=" + std::to_string(file) + ",";
}

// Waits (bounded) until `done` holds over the events; false at the deadline.
bool wait_until(const std::function<bool()> &done)
{
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(kWaitMs), done);
}

bool said_text(int32_t code, const std::string &text)
{
    for (const Said &s : said)
        if (s.code == code && s.text == text)
            return true;
    return false;
}

std::vector<Shown> shown_of(int32_t cam, int32_t file)
{
    std::vector<Shown> out;
    for (const Shown &s : shown)
        if (s.cam == cam && s.file == file)
            out.push_back(s);
    return out;
}

// The output of a command run through the shell; empty when it fails.
std::string run_output(const std::string &command)
{
    std::string out;
    if (FILE *f = ::popen(command.c_str(), "r")) {
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0)
            out.append(block, n);
        if (::pclose(f) != 0)
            out.clear();
    }
    return out;
}

// Where each shown picture is in `served` (-1: nowhere), as "i/percent ...".
std::string places(const std::vector<Shown> &got, const std::vector<Picture> &served)
{
    std::string out;
    for (const Shown &s : got) {
        const auto it = std::find(served.begin(), served.end(), s.picture);
        out += std::to_string(it == served.end() ? -1 : int(it - served.begin())) + "/" + std::to_string(s.percent) +
               " ";
    }
    return out;
}

class CoreStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("core_streams");
        root_ = make_recordings(dir_ / "rec");
        sim_ = new SimProcess;
        ASSERT_TRUE(sim_->Start({"--root", root_.string(), "--user", "alice:secret", "--direct-port", "0",
                                 "--direct-camera", "101", "--direct-user", "cam:pw", "--vendor-camera", "102",
                                 "--user", "van7:campw", "--agent-camera", "van7:2001:Van"},
                                dir_ / "sim.log"));
        std::string line;
        ASSERT_TRUE(sim_->ReadLine(line));
        ASSERT_EQ(line.rfind("direct on 127.0.0.1:", 0), 0u) << line;
        direct_address_ = line.substr(std::string("direct on ").size());
        SimClient login;
        const auto grant = stream_grant(login, sim_->port());
        ASSERT_TRUE(grant);
        for (int32_t file : {101001, 101002})
            served_[file] = ServedPictures(*grant, 101, file);
        for (int32_t file : {102001, 102002})
            served_[file] = ServedPictures(*grant, 102, file);
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        sim_ = nullptr;
        fs::remove_all(dir_);
    }
    // FFmpeg's decode of the video the simulator serves for a recorded file,
    // fetched as fast as the simulator sends.
    static std::vector<Picture> ServedPictures(const StreamGrant &grant, int cam, int file)
    {
        MediaClient m;
        if (!m.Connect(sim_->media_port()))
            return {};
        m.SendText(file_request(grant, cam, file));
        if (m.ReadText().rfind("setf v=1,", 0) != 0)
            return {};
        for (int k = 0; k < 4; ++k)
            m.SendText("speed++");
        std::string video;
        while (auto f = m.Read()) {
            if (!f->text() && f->type() == 0)
                video += f->payload;
            if (!f->text() && f->progress() == 100)
                break;
        }
        return decode_h264(video);
    }

    void SetUp() override
    {
        ASSERT_EQ(served_[101001].size(), 20u);
        ASSERT_EQ(served_[101002].size(), 20u);
        {
            std::lock_guard<std::mutex> g(lock);
            shown.clear();
            said.clear();
            stored.clear();
            on_accepted = nullptr;
        }
        TInitParams p{};
        p.callback = reinterpret_cast<void *>(&on_event);
        p.user = "alice";
        p.password = "secret";
        p.server = "127.0.0.1";
        p.port = sim_->port();
        handle_ = vidhub_init_ex(&p);
        ASSERT_NE(handle_, 0);
        Conn(VIDHUB_CMD_CONNECT);
        ASSERT_TRUE(wait_until([] {
            for (const Said &s : said)
                if (s.code == VIDHUB_EV_LOGIN_OK)
                    return true;
            return false;
        }));
    }
    void TearDown() override
    {
        if (handle_)
            vidhub_done_ex(handle_);
        on_accepted = nullptr;
    }
    int32_t Conn(int32_t code, std::string text = {})
    {
        return vidhub_conn_ex(handle_, code, text.empty() ? nullptr : text.data(), int32_t(text.size()));
    }
    // Releases the instance: its streams end and their writers close.
    void Release()
    {
        EXPECT_EQ(vidhub_done_ex(handle_), 0);
        handle_ = 0;
    }
    // Plays a recorded file of camera 101 to its end (event 21).
    void PlayToTheEnd(int32_t file, int32_t code = VIDHUB_CMD_PLAY_FILE, int32_t pos = 0)
    {
        Conn(code, cam_file(101, file) + "pos=" + std::to_string(pos) + ",");
        ASSERT_TRUE(wait_until([&] { return said_text(VIDHUB_EV_STREAM_END, cam_file(101, file)); }))
            << "no end of file " << file << "; log:\n"
            << slurp(dir_ / "sim.log");
    }

    // Every live picture is the channel's next one: the files of the camera
    // looped, from wherever the stream came in.
    static void ExpectAnUnbrokenRunOfTheChannel(const std::vector<Shown> &live, int32_t cam = 101)
    {
        std::vector<Picture> loop = served_[cam * 1000 + 1];
        const std::vector<Picture> &second = served_[cam * 1000 + 2];
        loop.insert(loop.end(), second.begin(), second.end());
        ASSERT_FALSE(live.empty());
        const auto first = std::find(loop.begin(), loop.end(), live[0].picture);
        ASSERT_NE(first, loop.end()) << "the first live picture is none of the channel's";
        const size_t start = static_cast<size_t>(first - loop.begin());
        for (size_t k = 0; k < live.size(); ++k)
            ASSERT_EQ(live[k].picture, loop[(start + k) % loop.size()]) << "live picture " << k;
    }

    static inline fs::path dir_, root_;
    static inline std::string direct_address_;
    static inline SimProcess *sim_ = nullptr;
    static inline std::map<int32_t, std::vector<Picture>> served_;
    int32_t handle_ = 0;
};

TEST_F(CoreStreams, LiveVideoIsAnUnbrokenRunOfTheChannelsPictures)
{
    Conn(VIDHUB_CMD_LIVE, "cam_id=101,");
    ASSERT_TRUE(wait_until([] { return shown_of(101, 0).size() >= 25; })) << slurp(dir_ / "sim.log");
    std::vector<Shown> live;
    {
        std::lock_guard<std::mutex> g(lock);
        live = shown_of(101, 0);
        EXPECT_TRUE(said_text(VIDHUB_EV_STREAM_ACCEPTED, cam_file(101, 0)));
    }
    ExpectAnUnbrokenRunOfTheChannel(live);
}

// Camera 102 is a vendor-format camera: its live video comes as a program
// stream announced by a stream header record and goes through the vendor
// player layer; the host sees the channel's pictures as from any camera.
TEST_F(CoreStreams, VendorCameraLiveVideoIsAnUnbrokenRunOfTheChannelsPictures)
{
    ASSERT_EQ(served_[102001].size(), 20u);
    Conn(VIDHUB_CMD_LIVE, "cam_id=102,");
    ASSERT_TRUE(wait_until([] { return shown_of(102, 0).size() >= 25; })) << slurp(dir_ / "sim.log");
    std::vector<Shown> live;
    {
        std::lock_guard<std::mutex> g(lock);
        live = shown_of(102, 0);
    }
    ExpectAnUnbrokenRunOfTheChannel(live, 102);
}

// Stored direct cameras through the exports: saved (1005), listed in the
// file's order (1007, event 1002), one reached without the media server
// (1006: challenge, login, the camera's live video chain-scrambled), a command
// for it sent to the camera (9: "rs"), its stream closed (1008), and every
// entry deleted again. The file beside the program holds passwords: 0600.
// The tests that use that file (this one and the live view's) take turns
// under one ctest resource lock, so no two processes race on it.
TEST_F(CoreStreams, StoredDirectCamerasAreSavedListedPlayedAndDeleted)
{
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const fs::path file = fs::path(exe).parent_path() / "p2p_cam_info.sav";
    fs::remove(file);
    const auto list = [this] {
        Conn(VIDHUB_CMD_LIST_STORED_CAMERAS);
        std::lock_guard<std::mutex> g(lock);
        return stored;
    };
    const std::string cam = "cam_id=90000001,";
    Conn(VIDHUB_CMD_STORE_CAMERA, "cam_id=90000007,cam_title=Gate,cam_ip=127.0.0.1:1,cam_user=u,cam_pass=p,");
    Conn(VIDHUB_CMD_STORE_CAMERA,
         cam + "cam_title=Yard,cam_sn=SN1,cam_user=cam,cam_pass=pw,cam_ip=" + direct_address_ + ",gname=g,");
    Conn(VIDHUB_CMD_STORE_CAMERA, "cam_id=90000003,cam_sn=SN3,cam_ip=127.0.0.1:2,cam_user=u,cam_pass=p,");
    EXPECT_EQ(list(), (std::vector<std::string>{"90000007:Gate:0:0", "90000001:Yard:0:0", "90000003:SN3:0:0"}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(slurp(file).find("cam_pass=pw"), std::string::npos) << "the passwords are stored scrambled";

    Conn(VIDHUB_CMD_OPEN_STORED_CAMERA, cam);
    const bool enough = wait_until([] { return shown_of(90000001, 0).size() >= 25; });
    ASSERT_TRUE(enough) << slurp(dir_ / "sim.log");
    Conn(VIDHUB_CMD_LIVE_REQUEST, cam);
    const auto logged = [](const std::string &text) { return slurp(dir_ / "sim.log").find(text) != std::string::npos; };
    for (int i = 0; i < 200 && !logged("camera text >>> rs i=90000001,t=0"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(logged("camera text >>> rs i=90000001,t=0")) << slurp(dir_ / "sim.log");
    Conn(VIDHUB_CMD_CLOSE_DIRECT_STREAM, cam);
    for (int i = 0; i < 200 && !logged("closed by the client"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(logged("closed by the client")) << slurp(dir_ / "sim.log");
    std::vector<Shown> live;
    {
        std::lock_guard<std::mutex> g(lock);
        live = shown_of(90000001, 0);
    }
    ExpectAnUnbrokenRunOfTheChannel(live);

    // Without an address an entry goes; the others keep their order.
    Conn(VIDHUB_CMD_STORE_CAMERA, "cam_id=90000007,");
    EXPECT_EQ(list(), (std::vector<std::string>{"90000001:Yard:0:0", "90000003:SN3:0:0"}));
    Conn(VIDHUB_CMD_STORE_CAMERA, cam);
    Conn(VIDHUB_CMD_STORE_CAMERA, "cam_id=90000003,");
    EXPECT_TRUE(list().empty());
    fs::remove(file);
}

// The whole relay on one machine: camfeed logs in as camera 2001 through the
// core's camera agent and, when the simulator asks for the camera, publishes
// the channel of camera 101; the simulator relays it; the core shows it as
// camera 2001's live video. A camera command reaches camfeed, and the last
// watcher leaving closes the channel at the camera.
TEST_F(CoreStreams, AgentCameraPublishedByCamfeedIsRelayedPictureForPicture)
{
    const fs::path pass = dir_ / "van7.pass", log = dir_ / "camfeed.log";
    std::ofstream(pass) << "campw\n";
    ChildProcess feed;
    ASSERT_TRUE(feed.Spawn({CAMFEED_BIN, "--server", "127.0.0.1:" + std::to_string(sim_->port()), "--user", "van7",
                            "--password-file", pass.string(), "--set", (root_ / "bus1").string(), "--channel", "1"},
                           log));
    std::string line;
    ASSERT_TRUE(feed.ReadLineStarting("logged in", line)) << slurp(log);

    Conn(VIDHUB_CMD_LIVE, "cam_id=2001,");
    ASSERT_TRUE(feed.ReadLineStarting("channel wanted: ", line)) << slurp(log);
    EXPECT_NE(line.find("k=***"), std::string::npos) << line;
    ASSERT_TRUE(wait_until([] { return shown_of(2001, 0).size() >= 25; })) << slurp(dir_ / "sim.log") << slurp(log);
    EXPECT_EQ(sim_->Control("agent 2001 zoom z=2,"), "sent to the agent of camera 2001");
    ASSERT_TRUE(feed.ReadLineStarting("camera command: ", line)) << slurp(log);
    EXPECT_EQ(line, "camera command: zoom z=2,");

    Conn(VIDHUB_CMD_CLOSE_STREAM, cam_file(2001, 0));
    ASSERT_TRUE(feed.ReadLineStarting("channel closed: ", line)) << slurp(log);
    EXPECT_NE(line.find("ch_id=0"), std::string::npos) << line;
    std::vector<Shown> live;
    {
        std::lock_guard<std::mutex> g(lock);
        live = shown_of(2001, 0);
        EXPECT_TRUE(said_text(VIDHUB_EV_STREAM_ACCEPTED, cam_file(2001, 0)));
    }
    ExpectAnUnbrokenRunOfTheChannel(live);
    EXPECT_EQ(feed.Stop(SIGTERM), 0);
}

TEST_F(CoreStreams, RecordedFileShowsEveryPictureWithItsPositionThenEnds)
{
    PlayToTheEnd(101001);
    std::lock_guard<std::mutex> g(lock);
    const std::vector<Shown> got = shown_of(101, 101001);
    ASSERT_EQ(got.size(), 20u) << places(got, served_[101001]);
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].picture, served_[101001][k]);
        // The position shown with a picture is that of the frame it came from.
        EXPECT_EQ(got[k].percent, k + 1 == got.size() ? 100 : int(100 * k / 20));
    }
    EXPECT_TRUE(said_text(VIDHUB_EV_STREAM_ACCEPTED, cam_file(101, 101001)));
}

TEST_F(CoreStreams, PlayingFromASecondShowsTheFileFromItsKeyFrameThere)
{
    // The position goes with the request and is applied once the stream is accepted.
    PlayToTheEnd(101001, VIDHUB_CMD_PLAY_FILE_AT, 1);
    std::lock_guard<std::mutex> g(lock);
    const std::vector<Shown> got = shown_of(101, 101001);
    const std::vector<Picture> &file = served_[101001];
    // Pictures before the seek took effect are the file's first ones; from
    // the key frame at 1 s (frame 10) on, the rest of the file.
    SCOPED_TRACE(places(got, file));
    ASSERT_GE(got.size(), 10u);
    const size_t before = got.size() - 10;
    ASSERT_LT(before, 10u) << "the seek was not applied";
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].picture, file[k < before ? k : 10 + (k - before)]);
    }
    EXPECT_EQ(got[before].percent, 50);
    EXPECT_EQ(got.back().percent, 100);
}

TEST_F(CoreStreams, NextFileSwitchesTheStreamToTheWholeNextFile)
{
    on_accepted = [this](const std::string &text) {
        if (text == cam_file(101, 101001))
            Conn(VIDHUB_CMD_NEXT_FILE, cam_file(101, 101001));
    };
    Conn(VIDHUB_CMD_PLAY_FILE, cam_file(101, 101001));
    ASSERT_TRUE(wait_until([] { return said_text(VIDHUB_EV_STREAM_END, cam_file(101, 101002)); }))
        << slurp(dir_ / "sim.log");
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(said_text(VIDHUB_EV_NEXT_FILE, "old_file_id=101001,new_file_id=101002,cam_id=101,"));
    const std::vector<Shown> next = shown_of(101, 101002);
    SCOPED_TRACE("first file: " + places(shown_of(101, 101001), served_[101001]) +
                 "; next file: " + places(next, served_[101002]));
    ASSERT_EQ(next.size(), 20u);
    for (size_t k = 0; k < next.size(); ++k)
        EXPECT_EQ(next[k].picture, served_[101002][k]) << "picture " << k;
    // Whatever was shown of the first file came from its start.
    const std::vector<Shown> old = shown_of(101, 101001);
    for (size_t k = 0; k < old.size(); ++k)
        EXPECT_EQ(old[k].picture, served_[101001][k]) << "picture " << k << " of the first file";
}

class CoreRecording : public CoreStreams, public ::testing::WithParamInterface<const char *> {};

TEST_P(CoreRecording, KeepsEveryFrameOfAPlayedFile)
{
    const fs::path out = dir_ / (std::string("rec.") + GetParam());
    fs::remove(out);
    // Recording starts when the stream is accepted, before its first frame.
    on_accepted = [this, &out](const std::string &text) {
        if (text == cam_file(101, 101001))
            Conn(VIDHUB_CMD_RECORD_STREAM,
                 cam_file(101, 101001) + "enabled=1,saveto=" + vh::url_encode(out.string()) + ",");
    };
    PlayToTheEnd(101001);
    Release();
    ASSERT_TRUE(fs::exists(out));
    const std::string probe = run_output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                                         out.string() + "'");
    EXPECT_EQ(probe, "h264,176,144,20\n");
    // The pictures of the file are those of the served stream.
    const std::string decoded = run_output("ffmpeg -v error -i '" + out.string() + "' -f rawvideo -pix_fmt yuv420p -");
    std::string served;
    for (const Picture &p : served_[101001])
        served += p.yuv;
    EXPECT_TRUE(decoded == served) << decoded.size() << " bytes decoded, " << served.size() << " served";
}

INSTANTIATE_TEST_SUITE_P(Kinds, CoreRecording, ::testing::Values("flv", "avi"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
