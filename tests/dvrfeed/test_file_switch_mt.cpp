// File switches in virtual time: when a channel's file ends, every second of
// its next file is still played and clipped, whether the next file follows at
// once, after a gap, or the channel starts later than the others.
#include "playback_harness.h"

namespace dvr::test {
namespace {

constexpr int k8 = 8 * 3600;
const std::string kHeader = "company=ACME,num=B-123,name=Driver,";

FileSpec spec(int channel, int start, int seconds)
{
    FileSpec f;
    f.channel = channel;
    f.start = k8 + start;
    f.seconds = seconds;
    f.end = f.start + seconds;
    return f;
}

std::string value_of(const std::string &text, const std::string &key)
{
    const auto k = text.find(key + "=");
    if (k == std::string::npos)
        return {};
    const auto v = k + key.size() + 1;
    return text.substr(v, text.find(',', v) - v);
}

// The log as one line per step: the second the step read (report 2 carries
// the clock already moved on) and its video frames in report order, clip
// frames included; placeholders as "PH" and the file id. From the first
// entry after the first report `after` when given.
std::vector<std::string> steps(const Playback &p, int after = 0)
{
    std::vector<std::string> out;
    std::string frames;
    auto it = p.log.begin();
    if (after)
        it = std::find_if(it, p.log.end(), [after](const Entry &e) { return e.code == after; });
    for (; it != p.log.end(); ++it) {
        const Entry &e = *it;
        if (e.code == DVR_REPORT_MEDIA && value_of(e.text, "encoder") == "0") {
            const std::string label = value_of(e.text, "media");
            frames += " " + (label == "PH" ? "PH" + value_of(e.text, "file_id") : label);
        } else if (e.code == DVR_REPORT_CLIP_FRAME && value_of(e.text, "video_or_audio") == "0") {
            frames += " " + value_of(e.text, "data");
        } else if (e.code == DVR_REPORT_POSITION) {
            int h = 0, m = 0, s = 0;
            std::sscanf(value_of(e.text, "time").c_str(), "%d:%d:%d", &h, &m, &s);
            const int second = h * 3600 + m * 60 + s - 1;
            char clock[16];
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
            out.push_back(clock + frames);
            frames.clear();
        }
    }
    return out;
}

struct SwitchCase {
    const char *name;
    std::vector<FileSpec> files; // the first names the set
    int speed;
    std::vector<std::string> want; // steps as steps() gives them
    friend void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }
};

class FileSwitch : public testing::TestWithParam<SwitchCase> {
protected:
    void add(const FileSpec &f) { write_rec(dir_.path(), f); }
    TempDir dir_;
    Playback p_;
};

// Every second of every file reaches the host once, in order, and a channel
// without a file for the step's second shows the placeholder.
TEST_P(FileSwitch, EverySecondOfEveryFileIsPlayedOnce)
{
    const SwitchCase &c = GetParam();
    for (const FileSpec &f : c.files)
        add(f);
    ASSERT_EQ(p_.open(dir_.path() / c.files.front().name()), 1);
    std::string ids;
    for (int k = 0; k < param_get_int(p_.last_reply().c_str(), "recnum"); ++k)
        ids += "numfileid" + std::to_string(k) + "=" + std::to_string(7 + 2 * k) + ",";
    ASSERT_EQ(p_.cmd(DVR_CMD_SPEED, "speed=" + std::to_string(c.speed) + ","), 1);
    p_.run(ids, nth(DVR_REPORT_POSITION, static_cast<int>(c.want.size())));
    ASSERT_FALSE(p_.timed_out);
    EXPECT_EQ(steps(p_), c.want);
}

FileSpec cut_short(FileSpec f, int last_frames)
{
    f.last_frames = last_frames;
    return f;
}

std::vector<FileSpec> one_second_files(int n)
{
    std::vector<FileSpec> out;
    for (int k = 0; k < n; ++k)
        out.push_back(spec(0, k, 1));
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Sets, FileSwitch,
    testing::Values(SwitchCase{"BackToBack",
                               {spec(0, 0, 3), spec(0, 3, 3)},
                               1,
                               {"08:00:00 V0@0.0 V0@0.1", "08:00:01 V0@1.0 V0@1.1", "08:00:02 V0@2.0 V0@2.1",
                                "08:00:03 V0@0.0 V0@0.1", "08:00:04 V0@1.0 V0@1.1", "08:00:05 V0@2.0 V0@2.1"}},
                    SwitchCase{"BackToBackInKeyFrameMode",
                               {spec(0, 0, 3), spec(0, 3, 3)},
                               4,
                               {"08:00:00 V0@0.0", "08:00:01 V0@1.0", "08:00:02 V0@2.0", "08:00:03 V0@0.0",
                                "08:00:04 V0@1.0", "08:00:05 V0@2.0"}},
                    SwitchCase{"OneSecondFiles",
                               one_second_files(6),
                               1,
                               {"08:00:00 V0@0.0 V0@0.1", "08:00:01 V0@0.0 V0@0.1", "08:00:02 V0@0.0 V0@0.1",
                                "08:00:03 V0@0.0 V0@0.1", "08:00:04 V0@0.0 V0@0.1", "08:00:05 V0@0.0 V0@0.1"}},
                    SwitchCase{"BothChannelsSwitchTogether",
                               {spec(0, 0, 2), spec(1, 0, 2), spec(0, 2, 2), spec(1, 2, 2)},
                               1,
                               {"08:00:00 V0@0.0 V0@0.1 V1@0.0 V1@0.1", "08:00:01 V0@1.0 V0@1.1 V1@1.0 V1@1.1",
                                "08:00:02 V0@0.0 V0@0.1 V1@0.0 V1@0.1", "08:00:03 V0@1.0 V0@1.1 V1@1.0 V1@1.1"}},
                    // The next file starts two seconds later: placeholders in between.
                    SwitchCase{"GapInOneChannel",
                               {spec(0, 0, 2), spec(0, 4, 2), spec(1, 0, 6)},
                               1,
                               {"08:00:00 V0@0.0 V0@0.1 V1@0.0 V1@0.1", "08:00:01 V0@1.0 V0@1.1 V1@1.0 V1@1.1",
                                "08:00:02 V1@2.0 V1@2.1 PH7", "08:00:03 V1@3.0 V1@3.1 PH7",
                                "08:00:04 V0@0.0 V0@0.1 V1@4.0 V1@4.1", "08:00:05 V0@1.0 V0@1.1 V1@5.0 V1@5.1"}},
                    SwitchCase{"ChannelStartsLater",
                               {spec(0, 0, 4), spec(1, 2, 2)},
                               1,
                               {"08:00:00 V0@0.0 V0@0.1 PH9", "08:00:01 V0@1.0 V0@1.1 PH9",
                                "08:00:02 V0@2.0 V0@2.1 V1@0.0 V1@0.1", "08:00:03 V0@3.0 V0@3.1 V1@1.0 V1@1.1"}},
                    // A file cut inside its last second: what it holds is played, and the
                    // next file starts with its own second, so the clock does not jump.
                    SwitchCase{"LastSecondCutShort",
                               {cut_short(spec(0, 0, 3), 1), spec(0, 3, 2)},
                               1,
                               {"08:00:00 V0@0.0 V0@0.1", "08:00:01 V0@1.0 V0@1.1", "08:00:02 V0@2.0",
                                "08:00:03 V0@0.0 V0@0.1", "08:00:04 V0@1.0 V0@1.1"}}),
    [](const auto &info) { return std::string(info.param.name); });

class Switch : public testing::Test {
protected:
    void add(const FileSpec &f) { write_rec(dir_.path(), f); }
    TempDir dir_;
    Playback p_;
};

// The step of a switch, report by report: the next file's header and report 22
// come where the ended file left off, inside the step, before its frames.
TEST_F(Switch, NextFileOpensInsideTheStepWhereTheLastOneEnded)
{
    add(spec(0, 0, 2));
    add(spec(0, 2, 2));
    add(spec(1, 0, 4));
    ASSERT_EQ(p_.open(dir_.path() / spec(0, 0, 2).name()), 1);
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_POSITION, 3));
    const auto lines = p_.lines({DVR_REPORT_TRACK}, false);
    const auto from = std::find(lines.begin(), lines.end(), "2 " + position_text(k8 + 2));
    ASSERT_NE(from, lines.end());
    const std::vector<std::string> step(from + 1, lines.end());
    const std::vector<std::string> want = {
        "31 " + kHeader,
        "22 ",
        "1 media=V0@0.0,len=120,fr=2,file_id=7,pos=200,encoder=0,",
        "1 media=V0@0.1,len=41,fr=2,file_id=7,pos=200,encoder=0,",
        "1 media=V1@2.0,len=120,fr=2,file_id=9,pos=200,encoder=0,",
        "1 media=V1@2.1,len=41,fr=2,file_id=9,pos=200,encoder=0,",
        "2 " + position_text(k8 + 3),
    };
    EXPECT_EQ(step, want);
}

// A clip over many short files holds every frame of its range and ends on time.
TEST_F(Switch, ClipOverOneSecondFilesHoldsEveryFrame)
{
    for (const FileSpec &f : one_second_files(12))
        add(f);
    ASSERT_EQ(p_.open(dir_.path() / spec(0, 0, 1).name()), 1);
    p_.at(500, DVR_CMD_CLIP, "set=3,shh=8,smm=0,sss=1,ehh=8,emm=0,ess=11,");
    p_.run("numfileid0=7,", nth(DVR_REPORT_CLIP_STATE, 2));
    ASSERT_FALSE(p_.timed_out);
    std::vector<std::string> want;
    for (int s = 1; s < 11; ++s) {
        char line[64];
        std::snprintf(line, sizeof line, "08:00:%02d V0@0.0 V0@0.1", s);
        want.push_back(line);
    }
    EXPECT_EQ(steps(p_, DVR_REPORT_CLIP_STATE), want);
    EXPECT_EQ(p_.of(DVR_REPORT_CLIP_FRAME).size(), 20u);
    EXPECT_EQ(p_.state().clock, (feed::Hms{8, 0, 11}));
}

} // namespace
} // namespace dvr::test
