// The exported command interface without a running thread: opening a set,
// refusals, and the request fields each command sets.
#include "rec_fixture.h"

#include <cmath>

namespace dvr::test {
namespace {

using feed::playback_state;

// Gives each test its own handle and temporary folder. The handle is the playback_state itself, so
// a test can send a command through the exported interface and then look at the fields it set. No
// test here gets a playback thread going, so the fields can be read and reset without one taking
// the requests meanwhile.
class Commands : public testing::Test {
protected:
    void SetUp() override
    {
        handle_ = common_interface_init(nullptr);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override { EXPECT_EQ(common_interface_destroy(handle_), 0); }
    playback_state &state() { return *static_cast<playback_state *>(handle_); }
    int cmd(int code, const std::string &text)
    {
        // A command writes its reply over the request text. The 64 extra zero bytes end the text
        // and leave room for a reply longer than the request, which matters for an empty text.
        buf_.assign(text.begin(), text.end());
        buf_.resize(buf_.size() + 64, 0);
        return common_interface_cmd(handle_, code, buf_.data(), 0);
    }
    // Stops at the first zero byte, so after a command that wrote nothing this is still the
    // request.
    std::string reply() const { return buf_.data(); }
    std::string add(int channel, int start = 8 * 3600)
    {
        FileSpec f;
        f.channel = channel;
        f.start = start;
        f.end = start + 3600;
        f.seconds = 2;
        return write_rec(dir_.path(), f);
    }

    TempDir dir_;
    void *handle_ = nullptr;
    std::vector<char> buf_;
};

TEST_F(Commands, OpenFindsTheChannelsOfTheSetAndPreparesPlay)
{
    add(0);
    add(1);
    // A second file of channel 1. The reply below stays at "recnum=2," because channels are
    // counted, not files.
    add(1, 9 * 3600);
    FileSpec other_day;
    // Same folder but another date, so channel 4 must stay out of the set.
    other_day.date = "110602";
    other_day.channel = 4;
    other_day.seconds = 2;
    write_rec(dir_.path(), other_day);
    // No file of this name is written. The date and extension select the set, and 083015 becomes
    // the start time 8:30:15.
    std::vector<char> t = open_text(dir_.path() / "110601-083015-090000-1000f.h264"); // any name of the set
    ASSERT_EQ(common_interface_cmd(handle_, DVR_CMD_OPEN, t.data(), 0), 1);
    EXPECT_STREQ(t.data(), "recnum=2,");
    const playback_state &s = state();
    EXPECT_TRUE(s.channels[0].present);
    EXPECT_TRUE(s.channels[1].present);
    EXPECT_FALSE(s.channels[4].present);
    EXPECT_EQ(s.folder, dir_.str());
    EXPECT_EQ(s.date_prefix, "110601");
    EXPECT_EQ(s.extension, "h264");
    EXPECT_EQ(s.month, 6);
    EXPECT_EQ(s.day, 1);
    EXPECT_EQ(s.start_time, (feed::Hms{8, 30, 15}));
    // Opening leaves the clock at zero and positioned false; the time from the name waits in
    // start_time.
    EXPECT_EQ(s.clock, feed::Hms{});
    EXPECT_EQ(s.speed, 1);
    EXPECT_EQ(s.seek_request, feed::kNoSeek);
    EXPECT_TRUE(s.audio_enabled);
    EXPECT_EQ(s.audio_file_id, 0);
    EXPECT_FALSE(s.positioned);
}

TEST_F(Commands, OpenAcceptsBackslashAndUrlFormEncoding)
{
    add(0);
    add(1);
    // The last separator may be a backslash; "+" is a blank, "%41" an "A".
    const std::string text = "file=" + dir_.str() + "%5C110601-080000-090000-1000f.h264,";
    EXPECT_EQ(cmd(DVR_CMD_OPEN, text), 1);
    EXPECT_EQ(reply(), "recnum=2,");
    TempDir spaced;
    // The folder name holds a real blank, which the request below writes as "my+rec".
    fs::create_directories(spaced.path() / "my rec");
    FileSpec f;
    f.seconds = 1;
    write_rec(spaced.path() / "my rec", f);
    EXPECT_EQ(cmd(DVR_CMD_OPEN, "file=" + spaced.str() + "/my+rec/110601-080000-090000-1000f.h264,"), 1);
    EXPECT_EQ(reply(), "recnum=1,");
}

TEST_F(Commands, OpenRefusesNamesAndFoldersThatDoNotFit)
{
    add(0);
    const std::string d = dir_.str() + "/";
    // Each row spoils one thing in a request that otherwise opens. A fitting name has 26
    // characters before the extension, with "-" at 6, 13 and 20 counted from 0; "100f" in place of
    // "1000f" makes it 25.
    const struct {
        const char *why;
        std::string text;
    } cases[] = {
        {"25 characters", "file=" + d + "110601-080000-090000-100f.h264,"},
        {"no - at 13", "file=" + d + "110601-080000x090000-1000f.h264,"},
        {"no - at 6", "file=" + d + "110601x080000-090000-1000f.h264,"},
        {"no - at 20", "file=" + d + "110601-080000-090000x1000f.h264,"},
        {"missing folder", "file=" + d + "nowhere/110601-080000-090000-1000f.h264,"},
        {"other date", "file=" + d + "110609-080000-090000-1000f.h264,"},
        {"other extension", "file=" + d + "110601-080000-090000-1000f.avi,"},
        {"no separator", "file=110601-080000-090000-1000f.h264,"},
        {"no extension", "file=" + d + "110601-080000-090000-1000f,"},
        {"no file key", "path=" + d + "110601-080000-090000-1000f.h264,"},
    };
    for (const auto &c : cases) {
        // Opens the good set first, so that channel 0 is present and the check after the refused
        // open shows that it was cleared.
        ASSERT_EQ(cmd(DVR_CMD_OPEN, "file=" + d + "110601-080000-090000-1000f.h264,"), 1) << c.why;
        const std::string before = c.text;
        EXPECT_EQ(cmd(DVR_CMD_OPEN, c.text), 0) << c.why;
        EXPECT_EQ(reply(), before) << c.why << ": no reply written";
        EXPECT_FALSE(state().channels[0].present) << c.why << ": a failed open leaves no channel";
    }
}

TEST_F(Commands, OpenFailsWhenNoNameHasAChannelCharacter)
{
    // The character after the third "-" gives the channel, "1" for index 0. Here it is "A", while
    // date, extension and layout all fit, so the refusal rests on that character alone.
    write_file(dir_.path() / "110601-080000-090000-A000f.h264", {1});
    EXPECT_EQ(cmd(DVR_CMD_OPEN, "file=" + dir_.str() + "/110601-080000-090000-A000f.h264,"), 0);
}

TEST_F(Commands, SeekAcceptsPercentOfTheDayBelow100)
{
    // The range is 0 up to but not including 100. Refused rows expect -1, the kNoSeek value set
    // before each command, so a refusal must leave the field alone. "speed=3," stands for a
    // missing pos key.
    const struct {
        const char *text;
        int result;
        double stored;
    } cases[] = {{"pos=0,", 1, 0.0},     {"pos=99.999,", 1, 99.999}, {"pos=50.5,", 1, 50.5}, {"pos=100,", 0, -1},
                 {"pos=-0.001,", 0, -1}, {"pos=nan,", 0, -1},        {"pos=inf,", 0, -1},    {"speed=3,", 0, -1}};
    for (const auto &c : cases) {
        state().seek_request = feed::kNoSeek;
        EXPECT_EQ(cmd(DVR_CMD_SEEK, c.text), c.result) << c.text;
        EXPECT_EQ(state().seek_request, c.stored) << c.text;
    }
}

TEST_F(Commands, SpeedPauseAndAudioSetTheirRequestFields)
{
    // The steps run in order on one state, and each row lists all four fields as they stand
    // afterwards. File id 9, for example, must survive the audio-on step until audio-none sets it
    // to 0. Speeds 0, -1 and a missing key all become 1, while -4 is kept.
    const struct {
        int code;
        const char *text;
        int speed, paused, audio_id, audio_on;
    } steps[] = {
        {DVR_CMD_SPEED, "speed=0,", 1, 0, 0, 0},
        {DVR_CMD_SPEED, "speed=-4,", -4, 0, 0, 0},
        {DVR_CMD_SPEED, "speed=-1,", 1, 0, 0, 0},
        {DVR_CMD_SPEED, "speed=16,", 16, 0, 0, 0},
        {DVR_CMD_SPEED, "", 1, 0, 0, 0},
        {DVR_CMD_PAUSE, "bool=1,", 1, 1, 0, 0},
        {DVR_CMD_PAUSE, "bool=0,", 1, 0, 0, 0},
        {DVR_CMD_PAUSE, "bool=-3,", 1, 1, 0, 0},
        {DVR_CMD_PAUSE, "", 1, 0, 0, 0},
        {DVR_CMD_AUDIO_CHANNEL, "file_id=9,", 1, 0, 9, 0},
        {DVR_CMD_AUDIO_ON, "", 1, 0, 9, 1},
        {DVR_CMD_AUDIO_NONE, "", 1, 0, 0, 1},
        {DVR_CMD_AUDIO_CHANNEL, "x=1,", 1, 0, 0, 1},
        {DVR_CMD_AUDIO_OFF, "", 1, 0, 0, 0},
    };
    for (const auto &s : steps) {
        // Cleared before each step, so that a set flag can only come from this step's command.
        state().speed_changed = false;
        EXPECT_EQ(cmd(s.code, s.text), 1) << s.code << " " << s.text;
        EXPECT_EQ(state().speed, s.speed) << s.text;
        EXPECT_EQ(state().paused, s.paused != 0) << s.text;
        EXPECT_EQ(state().audio_file_id, s.audio_id) << s.text;
        EXPECT_EQ(state().audio_enabled, s.audio_on != 0) << s.text;
        EXPECT_EQ(state().speed_changed, s.code == DVR_CMD_SPEED) << s.text;
    }
}

TEST_F(Commands, ClipCommandSetsOneRequestPerSetValue)
{
    // A missing set key acts like set=0. The value 4 is still answered with 1 but raises no
    // request.
    const struct {
        const char *text;
        bool again, mark_start, mark_end, clip;
    } cases[] = {
        {"", true, false, false, false},
        {"set=0,", true, false, false, false},
        {"set=1,", false, true, false, false},
        {"set=2,", false, false, true, false},
        {"set=3,shh=8,smm=1,sss=2,ehh=9,emm=3,ess=4,", false, false, false, true},
        {"set=4,", false, false, false, false},
    };
    for (const auto &c : cases) {
        playback_state &s = state();
        // Cleared by hand, since no playback thread is there to take the requests.
        s.clip_again_request = s.mark_start_request = s.mark_end_request = s.clip_request = false;
        EXPECT_EQ(cmd(DVR_CMD_CLIP, c.text), 1) << c.text;
        EXPECT_EQ(s.clip_again_request, c.again) << c.text;
        EXPECT_EQ(s.mark_start_request, c.mark_start) << c.text;
        EXPECT_EQ(s.mark_end_request, c.mark_end) << c.text;
        EXPECT_EQ(s.clip_request, c.clip) << c.text;
    }
    // The set=4 row ran last, so this also shows that it left the times of the set=3 row in place.
    EXPECT_EQ(state().clip_start.load(), (feed::Hms{8, 1, 2}));
    EXPECT_EQ(state().clip_end.load(), (feed::Hms{9, 3, 4}));
}

// Clip times are times of day. Values near 2^31 would overflow the clock
// arithmetic (HHMMSS and seconds of the day); such a clip is refused and
// leaves the marks as they were.
TEST_F(Commands, ClipTimesOutsideTheDayAreRefused)
{
    const struct {
        const char *text;
        int result;
    } cases[] = {
        {"set=3,shh=0,smm=0,sss=0,ehh=23,emm=59,ess=59,", 1},
        {"set=3,shh=2147483647,smm=0,sss=0,ehh=9,emm=0,ess=0,", 0},
        {"set=3,shh=8,smm=2147483647,sss=0,ehh=9,emm=0,ess=0,", 0},
        {"set=3,shh=8,smm=0,sss=2147483647,ehh=9,emm=0,ess=0,", 0},
        {"set=3,shh=8,smm=0,sss=0,ehh=2147483647,emm=2147483647,ess=2147483647,", 0},
        {"set=3,shh=-2147483648,smm=0,sss=0,ehh=9,emm=0,ess=0,", 0},
        {"set=3,shh=8,smm=0,sss=0,ehh=9,emm=0,ess=-1,", 0},
        {"set=3,shh=24,smm=0,sss=0,ehh=9,emm=0,ess=0,", 0},
        {"set=3,shh=8,smm=60,sss=0,ehh=9,emm=0,ess=0,", 0},
        {"set=3,shh=8,smm=0,sss=0,ehh=9,emm=0,ess=60,", 0},
        {"set=3,shh=99999999999,smm=0,sss=0,ehh=9,emm=0,ess=0,", 0}, // converted beyond int
    };
    for (const auto &c : cases) {
        playback_state &s = state();
        s.clip_request = false;
        // Known marks make a half-applied clip visible: with a good start and "ess=60", storing
        // the start before checking the end would turn 1:02:03 into 8:00:00.
        s.clip_start.store({1, 2, 3});
        s.clip_end.store({4, 5, 6});
        EXPECT_EQ(cmd(DVR_CMD_CLIP, c.text), c.result) << c.text;
        EXPECT_EQ(s.clip_request, c.result == 1) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(s.clip_start.load(), (feed::Hms{1, 2, 3})) << c.text;
            EXPECT_EQ(s.clip_end.load(), (feed::Hms{4, 5, 6})) << c.text;
        } else {
            EXPECT_EQ(s.clip_start.load().hhmmss(), 0) << c.text;
            // hhmmss() puts the clock into decimal digits: 23, 59 and 59 give 235959.
            EXPECT_EQ(s.clip_end.load().hhmmss(), 235959) << c.text;
        }
    }
}

TEST_F(Commands, RefusalsAndUnknownCodes)
{
    // File ids alone do not start playback; a set must have been opened on this handle.
    EXPECT_EQ(cmd(DVR_CMD_START, "numfileid0=1,"), 0); // nothing opened
    EXPECT_FALSE(state().running);
    EXPECT_EQ(cmd(DVR_CMD_STOP, ""), 0); // not running
    for (const int code : {0, 4, 10, 14, 20, 24, 30, 33, 99, -1})
        EXPECT_EQ(cmd(code, "file=x,"), 0) << code;
    EXPECT_EQ(common_interface_cmd(nullptr, DVR_CMD_SPEED, nullptr, 0), 0);
    EXPECT_EQ(common_interface_destroy(nullptr), 0);
    // Codes that read no keys accept a null text.
    EXPECT_EQ(common_interface_cmd(handle_, DVR_CMD_AUDIO_OFF, nullptr, 0), 1);
    // A null text gives the same result as a missing key: speed falls back to its default and
    // succeeds, whereas seek and open need their key and refuse.
    EXPECT_EQ(common_interface_cmd(handle_, DVR_CMD_SPEED, nullptr, 0), 1);
    EXPECT_EQ(common_interface_cmd(handle_, DVR_CMD_SEEK, nullptr, 0), 0);
    EXPECT_EQ(common_interface_cmd(handle_, DVR_CMD_OPEN, nullptr, 0), 0);
}

} // namespace
} // namespace dvr::test
