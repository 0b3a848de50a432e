// Clip extraction end to end in virtual time: report order, the output-stream
// hand-shake, clip frames at disk speed, the end of the clip and the marks.
#include "playback_harness.h"

namespace dvr::test {
namespace {

constexpr int k8 = 8 * 3600;

class Clip : public testing::Test {
protected:
    void SetUp() override
    {
        for (const int ch : {0, 1}) {
            FileSpec f;
            f.channel = ch;
            f.seconds = 60;
            f.end = k8 + 60;
            f.audio = true;
            f.fr_char = 'p'; // 25 frames per second
            f.fps = 25;
            f.payload = 3000; // about 100 KB a second, so that 64 KiB strides find the second
            write_rec(dir_.path(), f);
        }
        ASSERT_EQ(p_.open(dir_.path() / "110601-080000-080100-1000p.h264"), 1);
    }
    TempDir dir_;
    Playback p_;
};

TEST_F(Clip, ReportsComeInTheHandShakeOrderAndPlaybackPausesAtTheEnd)
{
    p_.conv_reply = {{1, 105}, {2, 106}};
    p_.at(2500, DVR_CMD_CLIP, "set=3,shh=8,smm=0,sss=0,ehh=8,emm=0,ess=10,");
    p_.run("numfileid0=7,numfileid1=9,", nullptr, 20000); // the pause at the clip's end holds until the limit
    const auto lines = p_.lines({DVR_REPORT_TRACK, DVR_REPORT_HEADER, DVR_REPORT_REPOSITIONED}, false);
    const auto begin = std::find(lines.begin(), lines.end(), "3 state=0,");
    ASSERT_NE(begin, lines.end());
    const std::vector<std::string> clip(begin, lines.end());

    std::vector<std::string> want = {"3 state=0,"};
    for (int s = 0; s < 10; ++s) {
        for (int ch = 0; ch < 2; ++ch) {
            const std::string conv = ch ? "106" : "105";
            if (s == 0)
                want.push_back("11 frame_rate=25,video_id=0,audio_id=71,num=" + std::to_string(ch + 1) + ",");
            const auto frame13 = [&](const std::string &label, int len, int va) {
                return "13 conv=" + conv + ",data=" + label + ",datalen=" + std::to_string(len) +
                       ",video_or_audio=" + std::to_string(va) + ",";
            };
            const std::string v = "V" + std::to_string(ch) + "@" + std::to_string(s);
            want.push_back(frame13(v + ".0", 9000, 0));
            if (s == 0) // a key frame at second 0 of a minute also moves the host's picture
                want.push_back("1 media=" + v + ".0,len=9000,fr=25,file_id=" + (ch ? "9" : "7") +
                               ",pos=200,encoder=0,");
            want.push_back(frame13("A" + std::to_string(ch) + "@" + std::to_string(s) + ".0", 162, 1));
            for (int k = 1; k < 25; ++k)
                want.push_back(frame13(v + "." + std::to_string(k), 3000 + k % 8, 0));
        }
        want.push_back("2 " + position_text(k8 + s + 1));
    }
    want.insert(want.end(), {"12 conv=105,", "12 conv=106,", "3 state=1,"});
    EXPECT_EQ(clip, want);

    // Ten seconds of clip at disk speed: no pacing between its steps.
    std::set<std::uint64_t> times;
    for (const Entry &e : p_.log)
        if (e.code == DVR_REPORT_CLIP_FRAME)
            times.insert(e.t);
    EXPECT_EQ(times.size(), 1u);
    EXPECT_TRUE(p_.state().paused);
    EXPECT_FALSE(p_.state().clip_running);
}

TEST_F(Clip, MarksTakeThePlayClockAndSetZeroClipsBetweenThem)
{
    // Marks at 08:00:02 and 08:00:04 (the clock after the steps at 0 and 1000, 1999, 2998).
    p_.at(1500, DVR_CMD_CLIP, "set=1,");
    p_.at(3500, DVR_CMD_CLIP, "set=2,");
    p_.at(4500, DVR_CMD_CLIP, "set=0,");
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_CLIP_STATE, 2));
    EXPECT_EQ(p_.state().clip_start.load(), (feed::Hms{8, 0, 2}));
    EXPECT_EQ(p_.state().clip_end.load(), (feed::Hms{8, 0, 4}));
    std::vector<std::string> clip_video;
    for (const Entry &e : p_.log)
        if (e.code == DVR_REPORT_CLIP_FRAME && e.text.find("video_or_audio=0") != std::string::npos)
            clip_video.push_back(e.text.substr(e.text.find("data=") + 5, 6));
    std::vector<std::string> want;
    for (const char *frame : {"V0@2.", "V1@2.", "V0@3.", "V1@3."})
        for (int k = 0; k < 25; ++k)
            want.push_back((frame + std::to_string(k)).substr(0, 6)); // the label is cut like the log's
    EXPECT_EQ(clip_video, want);
    // No host answer: handle 0.
    for (const Entry &e : p_.log) {
        if (e.code == DVR_REPORT_CLIP_FRAME || e.code == DVR_REPORT_CLIP_CLOSE) {
            EXPECT_EQ(e.text.rfind("conv=0,", 0), 0u) << e.text;
        }
    }
}

TEST_F(Clip, ResumeAfterTheClipPlaysOnAtNormalPace)
{
    p_.at(500, DVR_CMD_CLIP, "set=3,shh=8,smm=0,sss=5,ehh=8,emm=0,ess=7,");
    p_.at(3000, DVR_CMD_PAUSE, "bool=0,");
    p_.run("numfileid0=7,numfileid1=9,", [](const Entry &e) {
        return e.code == DVR_REPORT_POSITION && e.text.find("time=08:00:09") != std::string::npos;
    });
    std::vector<std::pair<std::uint64_t, std::string>> pos;
    for (const Entry *e : p_.of(DVR_REPORT_POSITION))
        pos.emplace_back(e->t, e->text.substr(e->text.find("time=")));
    const std::vector<std::pair<std::uint64_t, std::string>> want = {{0, "time=08:00:01,"},
                                                                     {1000, "time=08:00:06,"},
                                                                     {1000, "time=08:00:07,"}, // clip 5..6, then paused
                                                                     {3000, "time=08:00:08,"},
                                                                     {3999, "time=08:00:09,"}};
    EXPECT_EQ(pos, want);
}

// Labels of the clip's video frames ("V0@3.12"), in report order.
std::vector<std::string> clip_video_labels(const Playback &p)
{
    std::vector<std::string> out;
    for (const Entry *e : p.of(DVR_REPORT_CLIP_FRAME)) {
        if (e->text.find("video_or_audio=0") == std::string::npos)
            continue;
        const auto v = e->text.find("data=") + 5;
        out.push_back(e->text.substr(v, e->text.find(',', v) - v));
    }
    return out;
}

// Every video frame of both channels from 08:00:00 to 08:00:09, second by second.
std::vector<std::string> every_frame_of_ten_seconds()
{
    std::vector<std::string> want;
    for (int s = 0; s < 10; ++s)
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 25; ++k)
                want.push_back("V" + std::to_string(ch) + "@" + std::to_string(s) + "." + std::to_string(k));
    return want;
}

struct Disturbance {
    const char *name;
    int code; // sent from the 30th clip frame on the playback thread
    const char *text;
    int result; // what the command answers
};

class ClipHoldsItsRange : public Clip, public testing::WithParamInterface<Disturbance> {};

// Whatever the user does while a clip runs, the clip holds every frame of its
// range and nothing else: a running clip is read frame by frame at any speed,
// and a seek is refused until it has ended.
TEST_P(ClipHoldsItsRange, EveryFrameOfTheRangeAndNothingElse)
{
    const Disturbance d = GetParam();
    p_.at(500, DVR_CMD_CLIP, "set=3,shh=8,smm=0,sss=0,ehh=8,emm=0,ess=10,");
    int result = -1;
    p_.on(nth(DVR_REPORT_CLIP_FRAME, 30), d.code, d.text, &result);
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_CLIP_STATE, 2));
    EXPECT_EQ(result, d.result);
    EXPECT_EQ(clip_video_labels(p_), every_frame_of_ten_seconds());
    EXPECT_EQ(p_.of(DVR_REPORT_CLIP_CLOSE).size(), 2u);
    EXPECT_EQ(p_.state().clock, (feed::Hms{8, 0, 10}));
}

INSTANTIATE_TEST_SUITE_P(Commands, ClipHoldsItsRange,
                         testing::Values(Disturbance{"Speed2", DVR_CMD_SPEED, "speed=2,", 1},
                                         Disturbance{"Speed3", DVR_CMD_SPEED, "speed=3,", 1},
                                         Disturbance{"Speed16", DVR_CMD_SPEED, "speed=16,", 1},
                                         Disturbance{"SlowMotion", DVR_CMD_SPEED, "speed=-4,", 1},
                                         Disturbance{"Seek", DVR_CMD_SEEK, "pos=50.0,", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A seek request that reached the thread although a clip had just started (the
// command looked before the clip began) is dropped, not mixed into the clip.
TEST_F(Clip, SeekThatCrossedTheClipStartIsDropped)
{
    p_.at(500, DVR_CMD_CLIP, "set=3,shh=8,smm=0,sss=0,ehh=8,emm=0,ess=3,");
    p_.on(nth(DVR_REPORT_CLIP_FRAME, 1), [this] { p_.state().seek_request = 50.0; });
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_CLIP_STATE, 2));
    std::vector<std::string> want = every_frame_of_ten_seconds();
    want.resize(3 * 2 * 25);
    EXPECT_EQ(clip_video_labels(p_), want);
    EXPECT_EQ(p_.state().seek_request.load(), feed::kNoSeek);
}

} // namespace
} // namespace dvr::test
