// The playback thread in virtual time: step order, pacing per speed code,
// key-frame mode, audio, placeholders, gaps, seeking while paused, midnight
// and the end of the recording set, as whole report logs.
#include "playback_harness.h"
#include "playback_thread.h"

namespace dvr::test {
namespace {

constexpr int k8 = 8 * 3600;
const std::string kHeader = "company=ACME,num=B-123,name=Driver,";

std::string frame(const char *label, int len, int fr, int file_id, int encoder = 0)
{
    return "1 media=" + std::string(label) + ",len=" + std::to_string(len) + ",fr=" + std::to_string(fr) +
           ",file_id=" + std::to_string(file_id) + ",pos=200,encoder=" + std::to_string(encoder) + ",";
}

FileSpec spec(int channel, int start, int seconds, int end = -2)
{
    FileSpec f;
    f.channel = channel;
    f.start = start;
    f.seconds = seconds;
    f.end = end == -2 ? start + seconds : end;
    return f;
}

class PlaybackTest : public testing::Test {
protected:
    fs::path add(const FileSpec &f) { return dir_.path() / write_rec(dir_.path(), f); }
    TempDir dir_;
    Playback p_;
};

TEST_F(PlaybackTest, StepsReportChannelsInOrderThenThePosition)
{
    const fs::path first = add(spec(0, k8, 20));
    add(spec(1, k8, 20));
    ASSERT_EQ(p_.open(first), 1);
    EXPECT_EQ(p_.last_reply(), "recnum=2,");
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_POSITION, 2));
    const std::vector<std::string> want = {
        "0 31 " + kHeader,
        "0 31 " + kHeader,
        "0 22 ",
        "0 " + frame("V0@0.0", 120, 2, 7),
        "0 " + frame("V0@0.1", 41, 2, 7),
        "0 " + frame("V1@0.0", 120, 2, 9),
        "0 " + frame("V1@0.1", 41, 2, 9),
        "0 2 " + position_text(k8 + 1),
        "1000 " + frame("V0@1.0", 120, 2, 7),
        "1000 " + frame("V0@1.1", 41, 2, 7),
        "1000 " + frame("V1@1.0", 120, 2, 9),
        "1000 " + frame("V1@1.1", 41, 2, 9),
        "1000 2 " + position_text(k8 + 2),
    };
    EXPECT_EQ(p_.lines(), want);
    // Every video chunk carries an info block: its track record comes before its frame.
    ASSERT_GE(p_.log.size(), 5u);
    EXPECT_EQ(p_.log[3].code, DVR_REPORT_TRACK);
    EXPECT_EQ(
        p_.log[3].text.rfind("move ch=7,latitude=22.500000000000000000,longitude=114.250000000000000000,speed=50,", 0),
        0u);
    EXPECT_EQ(p_.log[4].code, DVR_REPORT_MEDIA);
}

TEST_F(PlaybackTest, TwentyFiveFramesPerChannelPerStepAtNormalSpeed)
{
    FileSpec a = spec(0, k8, 5), b = spec(1, k8, 5);
    a.fps = b.fps = 25;
    a.fr_char = b.fr_char = 'p';
    const fs::path first = add(a);
    add(b);
    ASSERT_EQ(p_.open(first), 1);
    p_.run("numfileid0=1,numfileid1=2,", nth(DVR_REPORT_POSITION, 1));
    std::vector<std::string> media;
    for (const Entry *e : p_.of(DVR_REPORT_MEDIA))
        media.push_back(e->text.substr(0, e->text.find(',')));
    ASSERT_EQ(media.size(), 50u);
    for (int k = 0; k < 25; ++k) {
        EXPECT_EQ(media[static_cast<std::size_t>(k)], "media=V0@0." + std::to_string(k));
        EXPECT_EQ(media[static_cast<std::size_t>(25 + k)], "media=V1@0." + std::to_string(k));
    }
}

struct SpeedCase {
    int speed;
    int interval;        // ms between steps
    int frames_per_step; // per channel
    int fr;              // "fr=" of the frames
};

class Pacing : public PlaybackTest, public testing::WithParamInterface<SpeedCase> {};

TEST_P(Pacing, StepsComeAtTheIntervalOfTheSpeedCode)
{
    const SpeedCase c = GetParam();
    const fs::path first = add(spec(0, k8, 30));
    add(spec(1, k8, 30));
    ASSERT_EQ(p_.open(first), 1);
    ASSERT_EQ(p_.cmd(DVR_CMD_SPEED, "speed=" + std::to_string(c.speed) + ","), 1);
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_POSITION, 5));
    const auto pos = p_.of(DVR_REPORT_POSITION);
    ASSERT_EQ(pos.size(), 5u);
    // The speed change before the start cuts the first wait short; then each
    // wait overruns its last 1 ms sleep, and that 1 ms is taken off the next.
    EXPECT_EQ(pos[1]->t, 0u);
    EXPECT_EQ(pos[2]->t, static_cast<std::uint64_t>(c.interval));
    EXPECT_EQ(pos[3]->t - pos[2]->t, static_cast<std::uint64_t>(c.interval - 1));
    EXPECT_EQ(pos[4]->t - pos[3]->t, static_cast<std::uint64_t>(c.interval - 1));
    // Frames of one step: channel 0, then channel 1.
    std::vector<std::string> step;
    for (const Entry *e : p_.of(DVR_REPORT_MEDIA))
        if (e->t == pos[3]->t)
            step.push_back(e->text);
    ASSERT_EQ(step.size(), static_cast<std::size_t>(2 * c.frames_per_step));
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < c.frames_per_step; ++k) {
            const std::string &t = step[static_cast<std::size_t>(ch * c.frames_per_step + k)];
            EXPECT_EQ(t.substr(0, 8), "media=V" + std::to_string(ch)) << t;
            EXPECT_NE(t.find(",fr=" + std::to_string(c.fr) + ","), std::string::npos) << t;
            if (c.fr == 1) {
                EXPECT_EQ(t.substr(t.find('.'), 2), ".0") << t; // key frames only
            }
        }
    }
    // The clock follows the frames read: one second of recording per step.
    for (std::size_t k = 1; k < pos.size(); ++k)
        EXPECT_EQ(pos[k]->text, position_text(k8 + static_cast<int>(k) + 1));
}

INSTANTIATE_TEST_SUITE_P(SpeedCodes, Pacing,
                         testing::Values(SpeedCase{1, 1000, 2, 2}, SpeedCase{2, 500, 2, 2}, SpeedCase{3, 333, 1, 1},
                                         SpeedCase{4, 250, 1, 1}, SpeedCase{8, 125, 1, 1}, SpeedCase{16, 62, 1, 1},
                                         SpeedCase{-2, 2000, 2, 2}, SpeedCase{-3, 3000, 2, 2},
                                         SpeedCase{-4, 4000, 2, 2}),
                         [](const auto &info) {
                             const int s = info.param.speed;
                             return s < 0 ? "Minus" + std::to_string(-s) : "Plus" + std::to_string(s);
                         });

TEST(StepInterval, FollowsTheSpeedCode)
{
    EXPECT_EQ(feed::step_interval_ms(1), 1000);
    EXPECT_EQ(feed::step_interval_ms(16), 62);
    EXPECT_EQ(feed::step_interval_ms(0), 0);
    EXPECT_EQ(feed::step_interval_ms(-1), 1000);
    EXPECT_EQ(feed::step_interval_ms(-5), 5000);
    EXPECT_GT(feed::step_interval_ms(INT32_MIN), 0); // no overflow
}

struct AudioCase {
    const char *name;
    std::vector<std::pair<int, std::string>> commands; // before the start
    const char *expect_label;                          // audio frame label of the first step, or "" for none
};

class Audio : public PlaybackTest, public testing::WithParamInterface<AudioCase> {};

TEST_P(Audio, OnlyTheChosenChannelAtNormalSpeed)
{
    FileSpec a = spec(0, k8, 10), b = spec(1, k8, 10);
    a.audio = b.audio = true;
    const fs::path first = add(a);
    add(b);
    ASSERT_EQ(p_.open(first), 1);
    for (const auto &[code, text] : GetParam().commands)
        ASSERT_EQ(p_.cmd(code, text), 1);
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_POSITION, 2));
    std::vector<std::string> audio;
    for (const Entry *e : p_.of(DVR_REPORT_MEDIA))
        if (e->text.find("encoder=15") != std::string::npos)
            audio.push_back(e->text);
    const std::string label = GetParam().expect_label;
    if (label.empty()) {
        EXPECT_TRUE(audio.empty()) << audio.front();
        return;
    }
    ASSERT_EQ(audio.size(), 2u); // one per step
    const int ch = label[1] - '0';
    EXPECT_EQ("1 " + audio[0], frame(GetParam().expect_label, 162, 2, ch ? 9 : 7, 15));
    // It sits where it lies: after the key frame of its channel.
    const auto lines = p_.lines({DVR_REPORT_TRACK, DVR_REPORT_HEADER, DVR_REPORT_REPOSITIONED}, false);
    const auto at = std::find(lines.begin(), lines.end(), "1 " + audio[0]);
    ASSERT_NE(at, lines.begin());
    EXPECT_EQ(*(at - 1), frame(ch ? "V1@0.0" : "V0@0.0", 120, 2, ch ? 9 : 7));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Audio,
    testing::Values(
        AudioCase{"Channel0", {{DVR_CMD_AUDIO_CHANNEL, "file_id=7,"}}, "A0@0.0"},
        AudioCase{"Channel1", {{DVR_CMD_AUDIO_CHANNEL, "file_id=9,"}}, "A1@0.0"}, AudioCase{"NoneChosen", {}, ""},
        AudioCase{"Command22", {{DVR_CMD_AUDIO_CHANNEL, "file_id=7,"}, {DVR_CMD_AUDIO_NONE, ""}}, ""},
        AudioCase{"AudioOff", {{DVR_CMD_AUDIO_CHANNEL, "file_id=7,"}, {DVR_CMD_AUDIO_OFF, ""}}, ""},
        AudioCase{"AudioOffThenOn",
                  {{DVR_CMD_AUDIO_CHANNEL, "file_id=7,"}, {DVR_CMD_AUDIO_OFF, ""}, {DVR_CMD_AUDIO_ON, ""}},
                  "A0@0.0"},
        AudioCase{"DoubleSpeed", {{DVR_CMD_AUDIO_CHANNEL, "file_id=7,"}, {DVR_CMD_SPEED, "speed=2,"}}, ""},
        AudioCase{"SlowMotion", {{DVR_CMD_AUDIO_CHANNEL, "file_id=7,"}, {DVR_CMD_SPEED, "speed=-2,"}}, ""},
        AudioCase{"KeyFrameMode", {{DVR_CMD_AUDIO_CHANNEL, "file_id=7,"}, {DVR_CMD_SPEED, "speed=4,"}}, ""},
        AudioCase{"SpeedZeroIsNormal", {{DVR_CMD_AUDIO_CHANNEL, "file_id=7,"}, {DVR_CMD_SPEED, "speed=0,"}}, "A0@0.0"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, EndedChannelShowsThePlaceholderUntilItsNextFileStarts)
{
    const fs::path first = add(spec(0, k8, 3));
    add(spec(0, k8 + 5, 3));
    add(spec(1, k8, 10));
    ASSERT_EQ(p_.open(first), 1);
    p_.run("numfileid0=7,numfileid1=9,", nth(DVR_REPORT_POSITION, 7));
    const auto lines = p_.lines({DVR_REPORT_TRACK}, false);
    const auto step_of = [&](int second) { // the frame lines of the step that ends at `second`
        std::vector<std::string> out;
        const std::string end = "2 " + position_text(k8 + second);
        auto it = std::find(lines.begin(), lines.end(), end);
        EXPECT_NE(it, lines.end()) << second;
        while (it != lines.begin() && (it - 1)->rfind("2 ", 0) != 0)
            out.insert(out.begin(), *--it);
        return out;
    };
    // Second 3: channel 0's first file has ended: placeholder (length 8, its frame rate, its id).
    EXPECT_EQ(step_of(4), (std::vector<std::string>{frame("V1@3.0", 120, 2, 9), frame("V1@3.1", 41, 2, 9),
                                                    frame("PH", 8, 2, 7), "22 "}));
    // Second 4: still none; at the step's end the clock reaches 08:00:05 and the next file joins.
    EXPECT_EQ(step_of(5), (std::vector<std::string>{frame("V1@4.0", 120, 2, 9), frame("V1@4.1", 41, 2, 9),
                                                    frame("PH", 8, 2, 7), "31 " + kHeader, "22 "}));
    EXPECT_EQ(step_of(6), (std::vector<std::string>{frame("V0@0.0", 120, 2, 7), frame("V0@0.1", 41, 2, 7),
                                                    frame("V1@5.0", 120, 2, 9), frame("V1@5.1", 41, 2, 9)}));
}

TEST_F(PlaybackTest, GapsAreSkippedWithoutWaitingAndTheEndOfTheSetIsReported)
{
    const fs::path first = add(spec(0, k8, 2));
    add(spec(0, k8 + 1800, 2));
    ASSERT_EQ(p_.open(first), 1);
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 7));
    const std::vector<std::string> want = {
        "0 31 " + kHeader,
        "0 22 ",
        "0 " + frame("V0@0.0", 120, 2, 7),
        "0 " + frame("V0@0.1", 41, 2, 7),
        "0 2 " + position_text(k8 + 1),
        "1000 " + frame("V0@1.0", 120, 2, 7),
        "1000 " + frame("V0@1.1", 41, 2, 7),
        "1000 2 " + position_text(k8 + 2),
        // The file ends in this step: placeholder; the clock still moves on by one second.
        "1999 " + frame("PH", 8, 2, 7),
        "1999 22 ",
        "1999 2 " + position_text(k8 + 3),
        // No channel has a file: jump to the next file start and read it at once.
        "2998 " + frame("PH", 8, 2, 7),
        "2998 31 " + kHeader,
        "2998 22 ",
        "2998 " + frame("V0@0.0", 120, 2, 7),
        "2998 " + frame("V0@0.1", 41, 2, 7),
        "2998 2 " + position_text(k8 + 1801),
        "3997 " + frame("V0@1.0", 120, 2, 7),
        "3997 " + frame("V0@1.1", 41, 2, 7),
        "3997 2 " + position_text(k8 + 1802),
        "4996 " + frame("PH", 8, 2, 7),
        "4996 22 ",
        "4996 2 " + position_text(k8 + 1803),
        // No file starts later: report 33 with a null text, the clock stands at 0:00:00 ...
        "5995 " + frame("PH", 8, 2, 7),
        "5995 33 (null)",
        // ... and the next pass starts over with the set's first file.
        "5995 " + frame("PH", 8, 2, 7),
        "5995 31 " + kHeader,
        "5995 22 ",
        "5995 " + frame("V0@0.0", 120, 2, 7),
        "5995 " + frame("V0@0.1", 41, 2, 7),
        "5995 2 " + position_text(k8 + 1),
    };
    EXPECT_EQ(p_.lines(), want);
}

// A file the recorder left open ("------") and too short to repair claims the
// rest of the day. Once read to its end it is not replayed from its start
// every step: the clock runs out of files and the end of the set is reported.
TEST_F(PlaybackTest, FileReadToItsEndIsNotReopenedForLaterTimes)
{
    const fs::path open_end = add(spec(0, k8, 3, -1));
    ASSERT_EQ(p_.open(open_end), 1);
    ASSERT_TRUE(fs::exists(open_end)); // too short to prove its end: not renamed
    p_.run("numfileid0=7,", nth(DVR_REPORT_END, 1), 20000);
    ASSERT_FALSE(p_.timed_out);
    const auto positions = p_.of(DVR_REPORT_POSITION);
    ASSERT_EQ(positions.size(), 4u);
    EXPECT_EQ(positions.back()->text, position_text(k8 + 4));
    EXPECT_EQ(p_.of(DVR_REPORT_HEADER).size(), 1u); // opened once
}

TEST_F(PlaybackTest, SeekWhilePausedShowsOneStepAtTheNewPlace)
{
    const int noon = 12 * 3600;
    const fs::path first = add(spec(0, k8, 60));
    add(spec(0, noon, 60));
    add(spec(1, noon + 30, 30)); // channel 1 has no file at 12:00:00
    ASSERT_EQ(p_.open(first), 1);
    p_.at(1500, DVR_CMD_PAUSE, "bool=1,");
    p_.at(5000, DVR_CMD_SEEK, "pos=50.0,");
    p_.run("numfileid0=7,numfileid1=9,", nullptr, 9000); // paused: only the time limit ends the run
    EXPECT_TRUE(p_.timed_out);
    const auto lines = p_.lines({DVR_REPORT_TRACK});
    // Steps at 0 and 1000, then the pause holds everything until the seek.
    const std::vector<std::string> after_seek(
        std::find(lines.begin(), lines.end(), "1000 2 " + position_text(k8 + 2)) + 1, lines.end());
    const std::vector<std::string> want = {
        "5000 31 " + kHeader,
        "5000 22 ", // channel 0 opens its noon file; channel 1 finds none
        "5000 " + frame("V0@0.0", 120, 2, 7),
        "5000 " + frame("V0@0.1", 41, 2, 7),
        "5000 " + frame("PH", 8, 0, 9),
        "5000 22 ", // channel 1 is tried again at the new second
        "5000 2 " + position_text(noon + 1),
    };
    EXPECT_EQ(after_seek, want);
}

TEST_F(PlaybackTest, ResumeAfterPauseGoesOnWhereItStopped)
{
    const fs::path first = add(spec(0, k8, 60));
    ASSERT_EQ(p_.open(first), 1);
    p_.at(1500, DVR_CMD_PAUSE, "bool=1,");
    p_.at(4000, DVR_CMD_PAUSE, "bool=0,");
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 3));
    const auto pos = p_.of(DVR_REPORT_POSITION);
    ASSERT_EQ(pos.size(), 3u);
    EXPECT_EQ(pos[1]->t, 1000u);
    EXPECT_EQ(pos[2]->t, 4000u); // nothing while paused
    EXPECT_EQ(pos[2]->text, position_text(k8 + 3));
}

TEST_F(PlaybackTest, SeekDuringTheWaitReadsTheNewPlaceAtOnce)
{
    const fs::path first = add(spec(0, k8, 600));
    ASSERT_EQ(p_.open(first), 1);
    const double pos = (k8 + 300) / 864.0;
    char text[64];
    std::snprintf(text, sizeof text, "pos=%.18f,", pos);
    p_.at(1500, DVR_CMD_SEEK, text);
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 4));
    const auto p = p_.of(DVR_REPORT_POSITION);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[2]->t, 1500u);
    const int landed = feed::seconds_from_percent(pos);
    EXPECT_EQ(p[2]->text, position_text(landed + 1));
    // The step start was not renewed: the next step follows at the old rhythm.
    EXPECT_EQ(p[3]->t, 1999u);
    const auto media = p_.of(DVR_REPORT_MEDIA);
    const auto first_after = std::find_if(media.begin(), media.end(), [](const Entry *e) { return e->t == 1500; });
    ASSERT_NE(first_after, media.end());
    const std::string &t = (*first_after)->text;
    EXPECT_EQ(t.substr(0, t.find(',')), "media=V0@" + std::to_string(landed - k8) + ".0");
}

// A host that seeks before command 3 gets the new place from the first step
// on: the first pass positions at the set's start and then carries the seek
// out before it reads anything.
TEST_F(PlaybackTest, SeekBeforeTheStartPlaysTheNewPlaceFromTheFirstStep)
{
    const fs::path first = add(spec(0, k8, 60));
    ASSERT_EQ(p_.open(first), 1);
    char text[64];
    std::snprintf(text, sizeof text, "pos=%.17g,", (k8 + 30) / 864.0);
    ASSERT_EQ(p_.cmd(DVR_CMD_SEEK, text), 1);
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 1));
    const std::vector<std::string> want = {
        "0 31 " + kHeader,
        "0 22 ", // the set's start
        "0 31 " + kHeader,
        "0 22 ", // the seek
        "0 " + frame("V0@30.0", 120, 2, 7),
        "0 " + frame("V0@30.1", 41, 2, 7),
        "0 2 " + position_text(k8 + 31),
    };
    EXPECT_EQ(p_.lines(), want);
}

TEST_F(PlaybackTest, PassingMidnightClosesTheFilesAndSetsTheClockToZero)
{
    const int late = 23 * 3600 + 59 * 60 + 57;
    const fs::path first = add(spec(0, late, 6, 3)); // 23:59:57 - 00:00:03
    ASSERT_EQ(p_.open(first), 1);
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 5));
    std::vector<std::string> times;
    for (const Entry *e : p_.of(DVR_REPORT_POSITION))
        times.push_back(e->text.substr(e->text.find("time=")));
    EXPECT_EQ(times, (std::vector<std::string>{"time=23:59:58,", "time=23:59:59,", "time=00:00:00,", "time=23:59:58,",
                                               "time=23:59:59,"}));
    EXPECT_EQ(p_.of(DVR_REPORT_POSITION)[2]->text, position_text(0));
}

TEST_F(PlaybackTest, FrameRateZeroShowsOnlyPlaceholdersButKeyFramesAtHighSpeed)
{
    FileSpec f = spec(0, k8, 10);
    f.fr_char = '0';
    const fs::path first = add(f);
    ASSERT_EQ(p_.open(first), 1);
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 2));
    for (const Entry *e : p_.of(DVR_REPORT_MEDIA))
        EXPECT_EQ("1 " + e->text, frame("PH", 8, 0, 7));
    p_.log.clear();
    ASSERT_EQ(p_.cmd(DVR_CMD_SPEED, "speed=4,"), 1);
    p_.run("numfileid0=7,", nth(DVR_REPORT_POSITION, 2));
    const auto media = p_.of(DVR_REPORT_MEDIA);
    ASSERT_FALSE(media.empty());
    EXPECT_EQ(media.back()->text.find(",fr=1,") != std::string::npos, true) << media.back()->text;
}

TEST_F(PlaybackTest, DamagedFileResynchronisesAndATruncatedTailEndsIt)
{
    FileSpec f = spec(0, k8, 4);
    Bytes good = build_file(f);
    // Cut behind the first two seconds (header, then 2 x 2 chunks) and insert
    // garbage and a chunk of another channel; cut the last chunk short.
    std::size_t cut = rec::kHeaderSize;
    for (int k = 0; k < 4; ++k) {
        const rec::VideoHeader v = rec::parse_video_header(good.data() + cut);
        cut += rec::kVideoHeaderSize + static_cast<std::size_t>(v.info_length) +
               static_cast<std::size_t>(v.payload_length + rec::video_padding(v.payload_length));
    }
    Bytes damaged(good.begin(), good.begin() + static_cast<long>(cut));
    damaged.insert(damaged.end(), 100, 0x5A);
    rec::append_video_chunk(damaged, 1, true, f.base_ts + 2'000'000, {}, marked_payload('V', 1, 2, 0, 40));
    damaged.insert(damaged.end(), good.begin() + static_cast<long>(cut), good.end() - 10);
    write_file(dir_.path() / f.name(), damaged);
    ASSERT_EQ(p_.open(dir_.path() / f.name()), 1);
    p_.run("numfileid0=7,", nth(DVR_REPORT_END, 1));
    std::vector<std::string> media;
    for (const Entry *e : p_.of(DVR_REPORT_MEDIA))
        media.push_back(e->text.substr(6, e->text.find(',') - 6));
    EXPECT_EQ(media, (std::vector<std::string>{"V0@0.0", "V0@0.1", "V0@1.0", "V0@1.1",
                                               "PH", // the other channel's chunk ends this channel's step
                                               "V0@2.0", "V0@2.1",
                                               "V0@3.0", // its second frame is cut short: the file ends
                                               "PH"}));  // no file: the end of the set
    EXPECT_EQ(p_.of(DVR_REPORT_POSITION).size(), 5u);
}

} // namespace
} // namespace dvr::test
