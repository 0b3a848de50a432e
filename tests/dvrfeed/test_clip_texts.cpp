// The clip hand-shake texts that the player and dvrtool send, and that the
// library reads back field by field.
#include "dvrfeed_clip.h"
#include "paramstr.h"

#include <gtest/gtest.h>

#include <string>

TEST(ClipTexts, CommandHoldsBothClocks)
{
    // Third row worked through: 8 * 3600 + 61 is 28861 seconds, which splits into 8 hours, 1
    // minute and 1 second. The numbers carry no leading zeros, so the text holds "smm=1", not
    // "smm=01".
    const struct {
        long long from, to;
        const char *text;
    } cases[] = {
        {0, 86399, "set=3,shh=0,smm=0,sss=0,ehh=23,emm=59,ess=59,"},
        {8 * 3600, 8 * 3600 + 30, "set=3,shh=8,smm=0,sss=0,ehh=8,emm=0,ess=30,"},
        {8 * 3600 + 61, 9 * 3600 + 3 * 60 + 4, "set=3,shh=8,smm=1,sss=1,ehh=9,emm=3,ess=4,"},
        {3599, 3600, "set=3,shh=0,smm=59,sss=59,ehh=1,emm=0,ess=0,"},
        // Beyond the day the hours grow; the library refuses such a clip.
        {24 * 3600, 100000LL * 3600, "set=3,shh=24,smm=0,sss=0,ehh=100000,emm=0,ess=0,"},
    };
    for (const auto &c : cases) {
        char text[DVR_CLIP_TEXT_SIZE];
        const int n = dvr_clip_command_text(text, sizeof text, c.from, c.to);
        EXPECT_EQ(std::string(text), c.text) << c.from << "-" << c.to;
        // The result is the length of the text without its closing zero.
        EXPECT_EQ(n, static_cast<int>(std::string(c.text).size()));
        EXPECT_EQ(param_get_int(text, "set"), 3);
        // Reads the start clock back: 0 * 3600 + 59 * 60 + 59 gives 3599 again.
        EXPECT_EQ(param_get_int(text, "shh") * 3600LL + param_get_int(text, "smm") * 60 + param_get_int(text, "sss"),
                  c.from);
    }
}

TEST(ClipTexts, WriterAnswerReplacesTheReport)
{
    const struct {
        int writer;
        const char *text;
    } cases[] = {{0, "set_conv=0,"}, {100, "set_conv=100,"}, {105, "set_conv=105,"}, {-1, "set_conv=-1,"}};
    for (const auto &c : cases) {
        // The buffer starts out holding a longer report, so an answer that was appended, or that
        // lacked its closing zero, would fail the comparison below.
        char text[DVR_REPORT_TEXT_SIZE] = "frame_rate=25,video_id=0,audio_id=71,num=2,";
        dvr_clip_writer_answer(text, c.writer);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(param_get_int(text, "set_conv"), c.writer);
    }
}
