// hubcli's own small pieces: the progress display of downloads and the
// reading of the core's "key=value," texts (event 107's progress text).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core_client.h"
#include "progress_bar.h"

namespace {

// One run of the display: the percents go in order to a single ProgressBar, and `expected` is its
// whole output, byte for byte.
struct BarCase {
    bool terminal;
    std::vector<int> percents;
    std::string expected;
};

// `filled` must stay within 0 to 40: above that, 40 - filled wraps to a huge size_t and the string
// constructor throws.
std::string bar(int filled)
{
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(40 - filled), ' ') + "]";
}

TEST(HubcliProgressBar, OneLineATenthInALogAndOneRedrawnBarOnATerminal)
{
    // In a log, 5 adds nothing after 0, 12 prints as 10, and -3 and 130 count as 0 and 100. A
    // repeated percent prints nothing new in either mode.
    const BarCase cases[] = {
        {false, {0, 5, 12, 47, 47, 100}, "f: 0 %\nf: 10 %\nf: 40 %\nf: 100 %\n"},
        {false, {100}, "f: 100 %\n"},
        {false, {-3, 130, 100}, "f: 0 %\nf: 100 %\n"},
        {false, {}, ""},
        {true, {0, 50, 50, 100}, "\rf " + bar(0) + " 0 %\rf " + bar(20) + " 50 %\rf " + bar(40) + " 100 %\n"},
        {true, {}, ""},
    };
    for (const BarCase &c : cases) {
        std::ostringstream out;
        {
            // The inner scope destroys the bar before `out` is read, so output from its destructor
            // would count too.
            hubcli::ProgressBar b("f", out, c.terminal);
            for (int p : c.percents)
                b.Show(p);
        }
        EXPECT_EQ(out.str(), c.expected) << ::testing::PrintToString(c.percents) << " terminal " << c.terminal;
    }
}

TEST(HubcliParams, ReadsTheFieldsOfTheCoreTexts)
{
    const std::string progress =
        "saveto=%2Ftmp%2Fa%2Cb%20c.h264,fname=a%2Cb%20c.h264,,cam_id=101,file_id=101001,percent=40,speed=0,";
    // Keys match whole and in any letter case: "cam_id" must skip "xcam_id=1". The last field
    // needs no comma, and a missing key reads as empty.
    struct Case {
        std::string text, key, value;
    } cases[] = {
        {progress, "saveto", "%2Ftmp%2Fa%2Cb%20c.h264"},
        {progress, "percent", "40"},
        {progress, "PERCENT", "40"},
        {progress, "speed", "0"},
        {progress, "missing", ""},
        {"xcam_id=1,cam_id=2,", "cam_id", "2"},
        {"cam_id=7", "cam_id", "7"},
        {"", "cam_id", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hubcli::param_value(c.text, c.key), c.value) << c.text << " " << c.key;
    // Decoding has to follow the split, since a decoded %2C would end the field at "/tmp/a".
    EXPECT_EQ(hubcli::url_decode(hubcli::param_value(progress, "saveto")), "/tmp/a,b c.h264");
}

TEST(HubcliParams, EncodedTextsSurviveTheCoresFieldSyntax)
{
    for (const std::string text : {"/tmp/a,b c.flv", "x=y%z", "plain/path.avi", "ünï,cödé"}) {
        const std::string encoded = hubcli::url_encode(text);
        // '%' is not in this set because the escapes themselves use it.
        EXPECT_EQ(encoded.find_first_of(",= "), std::string::npos) << encoded;
        EXPECT_EQ(hubcli::url_decode(encoded), text);
    }
}

} // namespace
