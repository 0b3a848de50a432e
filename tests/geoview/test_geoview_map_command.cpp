// Datagram commands of the map window and the page scripts they become.
#include "map_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using geoview::TMap_commands;

// The coordinates come in as text, not as doubles, so that a test decides the exact spelling and
// can send 22.5 with or without trailing zeros.
std::string move_text(const char *latitude, const char *longitude)
{
    return std::string("move ch=1,latitude=") + latitude + ",longitude=" + longitude +
           ",speed=60,w1=0,w1v=0,w2=0,w2v=0,w3=0,w3v=0,w4=0,w4v=0,w5=0,w5v=0,w6=0,w6v=0,w7=0,w7v=0,";
}

// The script as the C library would print it (in the "C" locale of the test).
std::string expected_move(double latitude, double longitude, double heading)
{
    char buf[512];
    // %.18f writes 18 digits after the point, so 22.5 becomes 22.500000000000000000. The tests
    // compare whole scripts, which makes every one of these digits count.
    std::snprintf(buf, sizeof buf, "javascript:CarMove('car',%.18f,%.18f,%.18f)", latitude, longitude, heading);
    return buf;
}

// Heading inside a script made by car_move_script.
double script_heading(const std::string &script) { return std::stod(script.substr(script.rfind(',') + 1)); }

TEST(MapCommands, FixedScripts)
{
    struct Case {
        // A std::string rather than a C string, because one row holds a zero byte and has to carry
        // its length.
        std::string datagram;
        std::optional<std::string> script;
    };
    // The row with the zero byte passes its length, 5 + 1 + 7 = 13, since the text would otherwise
    // end at that byte. The last two rows sit on either side of the size limit: 5 letters plus
    // kMaxDatagram - 5 blanks is exactly the limit and is accepted, one more blank is refused.
    const Case cases[] = {
        {"clean", "javascript:Remove()"},
        {"clean and any further text", "javascript:Remove()"},
        {"clean ", "javascript:Remove()"},
        {std::string("clean\0garbage", 13), "javascript:Remove()"},
        {"setmapmove", "javascript:CarSetCenter(1);"},
        {"setcarmove", "javascript:CarSetCenter(0);"},
        {"setcarmove 1", "javascript:CarSetCenter(0);"},
        {"Clean", std::nullopt},
        {"cleanx", std::nullopt},
        {" clean", std::nullopt},
        {"clean\tx", std::nullopt}, // only a blank ends the command word
        {"SETMAPMOVE", std::nullopt},
        {"", std::nullopt},
        {"move", std::nullopt},
        {"move ", std::nullopt},
        {"hello world", std::nullopt},
        {std::string(300, 'c') + " x", std::nullopt},
        {"clean" + std::string(geoview::kMaxDatagram - 5, ' '), "javascript:Remove()"},
        {"clean" + std::string(geoview::kMaxDatagram - 4, ' '), std::nullopt}, // over 65,536 bytes
    };
    for (const Case &c : cases) {
        // A new object for each row, so no state is carried from one datagram to the next.
        TMap_commands commands;
        EXPECT_EQ(commands.handle(c.datagram), c.script) << "datagram: " << c.datagram.substr(0, 40);
    }
}

TEST(MapCommands, FirstMoveIsTakenAgainstZeroAndSameMoveIsDropped)
{
    TMap_commands commands;
    const auto script = commands.handle(move_text("22.500000000000000000", "113.250000000000000000"));
    ASSERT_TRUE(script);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check that leaves the heading open.
    EXPECT_EQ(script->rfind("javascript:CarMove('car',22.500000000000000000,113.250000000000000000,", 0), 0u);
    // The heading from 0,0 is the arc tangent of 113.25 / 22.5, about 5.033, which is roughly
    // 78.76 degrees.
    EXPECT_NEAR(script_heading(*script), 78.763055624975, 1e-9);
    EXPECT_EQ(*script, expected_move(22.5, 113.25, geoview::heading_degrees(0, 0, 22.5, 113.25)));
    // The repeat is spelled with fewer zeros but reads as the same number, so positions are
    // compared as values and not as text.
    EXPECT_EQ(commands.handle(move_text("22.5", "113.25")), std::nullopt);
    EXPECT_EQ(commands.last_latitude(), 22.5);
    EXPECT_EQ(commands.last_longitude(), 113.25);
}

TEST(MapCommands, HeadingsOfTheFourDirections)
{
    struct Case {
        const char *latitude, *longitude;
        double heading;
    };
    // From 22.5, 113.25; the eight-decimal constant keeps north off 0.
    const Case cases[] = {
        {"22.6", "113.25", 2.05679983154e-07}, // north
        {"22.6", "113.35", 89.99999989716},    // east
        {"22.5", "113.35", 180.0},             // south
        {"22.5", "113.25", 270.00000010284},   // west
    };
    TMap_commands commands;
    ASSERT_TRUE(commands.handle(move_text("22.5", "113.25")));
    for (const Case &c : cases) {
        const auto script = commands.handle(move_text(c.latitude, c.longitude));
        ASSERT_TRUE(script) << c.latitude << "," << c.longitude;
        // The tolerance is far smaller than the north row's offset of about 2e-07, so a heading of
        // exactly 0 would fail.
        EXPECT_NEAR(script_heading(*script), c.heading, 1e-10) << c.latitude << "," << c.longitude;
    }
    EXPECT_EQ(geoview::heading_degrees(22.6, 113.35, 22.5, 113.35), 180.0);
    EXPECT_GT(geoview::heading_degrees(22.5, 113.25, 22.6, 113.25), 0.0);
}

TEST(MapCommands, CleanKeepsTheLastDrawnPosition)
{
    TMap_commands commands;
    ASSERT_TRUE(commands.handle(move_text("22.5", "113.25")));
    EXPECT_EQ(commands.handle("clean"), std::string("javascript:Remove()"));
    EXPECT_EQ(commands.handle(move_text("22.5", "113.25")), std::nullopt);
    // Due south of 22.5 the heading is 180. Had "clean" reset the position to 0,0, it would come
    // out near 78.8 instead.
    const auto next = commands.handle(move_text("22.4", "113.25"));
    ASSERT_TRUE(next);
    EXPECT_EQ(script_heading(*next), 180.0); // taken against the position before "clean"
}

TEST(MapCommands, UnusableMovesChangeNothing)
{
    // A coordinate of zero counts as missing, and text that is no plain decimal number, such as
    // nan, inf or 0x16, reads as zero and is dropped the same way. The length rows go just past
    // their limits: 22.6 with 60 zeros is 64 characters, and 1e200 alone prints as 220.
    const std::string rows[] = {
        "move latitude=0,longitude=113.3,",
        "move latitude=22.6,longitude=0,",
        "move latitude=-0.0,longitude=113.3,",
        "move longitude=113.3,",
        "move latitude=22.6,",
        "move ch=1,speed=5,",
        "move latitude=,longitude=,",
        "move latitude=nan,longitude=113.3,",
        "move latitude=NaN,longitude=113.3,",
        "move latitude=inf,longitude=113.3,",
        "move latitude=-infinity,longitude=113.3,",
        "move latitude=0x16,longitude=113.3,",
        "move latitude=0x1.6p4,longitude=113.3,",
        "move latitude=1e400,longitude=113.3,",
        "move latitude=abc,longitude=113.3,",
        "move latitude=.,longitude=113.3,",
        "move latitude=22.6" + std::string(60, '0') + ",longitude=113.3,", // value over 63 characters
        "move latitude=1e200,longitude=113.3,",                            // script over 255 characters
        "move latitude=22.6,longitude=113.3," + std::string(500, 'x'),     // move text over 511 characters
        "move\tlatitude=22.6,longitude=113.3,",
        "Move latitude=22.6,longitude=113.3,",
    };
    for (const std::string &row : rows) {
        TMap_commands commands;
        // A good move first gives the object a position other than zero, so that a lost or
        // overwritten one shows up below.
        ASSERT_TRUE(commands.handle(move_text("22.5", "113.25")));
        EXPECT_EQ(commands.handle(row), std::nullopt) << row.substr(0, 80);
        // The row with 1e200 has readable numbers and fails only when the script is too long, so
        // the position may be stored only after the script is known to fit.
        EXPECT_EQ(commands.last_latitude(), 22.5) << row.substr(0, 80);
        EXPECT_EQ(commands.last_longitude(), 113.25) << row.substr(0, 80);
    }
}

TEST(MapCommands, OnlyTheNumbersReachTheScript)
{
    struct Case {
        std::string datagram;
        double latitude, longitude;
    };
    // Reading stops at the first character that cannot continue the number, and the script is
    // printed from the parsed values, so the rest of the field never gets into it.
    const Case cases[] = {
        {"move latitude=22.7');alert(1);//,longitude=113.4,", 22.7, 113.4},
        {"move latitude=  -22.7xyz,longitude=+113.4e0,", -22.7, 113.4},
        {"move latitude=2.27e1,longitude=1134E-1,", 22.7, 113.4},
        {"move latitude=22.7\r\n,longitude=113.4,", 22.7, 113.4},
        {"move latitude=22.7,latitude=1,longitude=113.4,", 22.7, 113.4}, // first occurrence
        {"move mylatitude=22.7,longitude=113.4,", 22.7, 113.4},          // plain substring search
    };
    for (const Case &c : cases) {
        TMap_commands commands;
        const auto script = commands.handle(c.datagram);
        ASSERT_TRUE(script) << c.datagram;
        EXPECT_EQ(*script,
                  expected_move(c.latitude, c.longitude, geoview::heading_degrees(0, 0, c.latitude, c.longitude)));
        // The argument is a set of allowed characters, not a prefix. The l, the semicolon and the
        // slashes of the first row are outside it and would be found.
        EXPECT_EQ(script->find_first_not_of("javascript:CarMove('car'),.-0123456789"), std::string::npos);
    }
}

TEST(DecimalValue, Table)
{
    struct Case {
        const char *text;
        double value;
    };
    // An exponent without digits is ignored, so 1e+ gives 1, while 1e999 is too large for a double
    // and gives 0 instead of infinity.
    const Case cases[] = {
        {"22.5", 22.5}, {" 22.5", 22.5}, {"\t-7", -7.0}, {"+3.", 3.0},    {".5", 0.5},    {"1e2", 100.0},
        {"1e", 1.0},    {"1e+", 1.0},    {"2E-1x", 0.2}, {"12abc", 12.0}, {"", 0.0},      {"-", 0.0},
        {"e5", 0.0},    {"nan", 0.0},    {"inf", 0.0},   {"0x1A", 0.0},   {"1e999", 0.0}, {"--1", 0.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(geoview::decimal_value(c.text), c.value) << c.text;
}

TEST(CarMoveScript, LongestFittingScript)
{
    // 25 + 3 numbers + 2 commas + ")" must stay within 255 characters.
    EXPECT_TRUE(geoview::car_move_script(-90.0, -180.0, 359.9));
    // 1e60 has 61 digits, plus the point and 18 decimals: 80 characters. Three of them and the 28
    // fixed characters make 268, over the limit of 255.
    const auto fits = geoview::car_move_script(1e60, 1e60, 1e60); // 3 x 80 characters
    EXPECT_FALSE(fits);
    const auto edge = geoview::car_move_script(1e50, 1e50, 1e50); // 3 x 70 + 28 = 238
    ASSERT_TRUE(edge);
    EXPECT_LE(edge->size(), geoview::kMaxScript);
}

} // namespace
