// The core's streams against the simulator, driven through the exports as a
// host drives them: live video, a recorded file played to its end, a seek, a
// switch to the next file, and recording to FLV and AVI. Every picture the
// host is shown is held against FFmpeg's decode of the stream the simulator
// serves, together with the file and position the event gives with it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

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
                                 "--direct-camera", "101", "--direct-user", "cam:pw", "--vendor-camera", "102"},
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

// A stored direct camera (1005, then 1006) is reached without the media
// server: challenge, login, and the camera's live video chain-scrambled.
// Commands for it go to the camera (9: "rs"), and 1008 closes its stream.
TEST_F(CoreStreams, DirectCameraShowsAnUnbrokenRunOfTheChannelsPictures)
{
    const std::string cam = "cam_id=90000001,";
    Conn(VIDHUB_CMD_STORE_CAMERA,
         cam + "cam_title=Yard,cam_sn=SN1,cam_user=cam,cam_pass=pw,cam_ip=" + direct_address_ + ",gname=g,");
    Conn(VIDHUB_CMD_OPEN_STORED_CAMERA, cam);
    const bool enough = wait_until([] { return shown_of(90000001, 0).size() >= 25; });
    Conn(VIDHUB_CMD_STORE_CAMERA, cam); // without an address: the entry goes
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
