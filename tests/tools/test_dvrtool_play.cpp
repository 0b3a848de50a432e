// dvrtool play drives the recording library through its exports and prints
// each report as one line. These tests play tiny sets in real time (a few
// seconds each); they check what was reported, never how long it took.
#include <map>
#include <regex>

#include "tool_fixture.h"

using namespace tooltest;

namespace {

std::vector<std::string> with_code(const std::vector<std::string> &lines, const std::string &code)
{
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (l == code || l.rfind(code + " ", 0) == 0)
            out.push_back(l);
    return out;
}

void expect_report_lines(const std::vector<std::string> &lines)
{
    static const std::regex form("(1|2|3|11|12|13|21|22|31|33)( .+)?");
    for (const auto &l : lines)
        EXPECT_TRUE(std::regex_match(l, form)) << l;
}

} // namespace

TEST(DvrtoolPlay, PlaysTheWholeSetAndEndsWithReport33)
{
    const fs::path base = test_dir();
    ASSERT_EQ(generate(base / "set", {"--channels", "2", "--length", "3", "--vehicle", "BUS 7"}).exit_code, 0);
    const auto r = run_tool("dvrtool", {"play", (base / "set" / "110601-080000-080003-2000a.h264").string()}, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "dvrtool: playing 2 channels of 110601\n");
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    expect_report_lines(lines);
    EXPECT_EQ(lines.back(), "33");
    EXPECT_EQ(with_code(lines, "33").size(), 1u);

    // Both channels' headers come first.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "31 company=DEMO TRANSIT,num=BUS 7,name=J. SMITH,");
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[2], "22");

    // Every frame's track record, once: 2 channels x 3 s x 10 fps.
    const auto tracks = with_code(lines, "21");
    EXPECT_EQ(tracks.size(), 60u);
    EXPECT_EQ(std::count_if(tracks.begin(), tracks.end(),
                            [](const std::string &l) { return l.rfind("21 move ch=2,latitude=22.508333", 0) == 0; }),
              3);

    // Video of both file ids; audio (the audio channel is file id 1) only of channel 1.
    std::map<std::string, int> video, audio;
    static const std::regex media("1 media=[0-9]+,len=([0-9]+),fr=10,file_id=([12]),pos=200,encoder=(0|15),");
    for (const auto &l : with_code(lines, "1")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, media)) << l;
        EXPECT_GT(std::stoi(m[1]), 0);
        (m[3] == "0" ? video : audio)[m[2]]++;
    }
    EXPECT_GE(video["1"], 30);
    EXPECT_GE(video["2"], 30);
    EXPECT_EQ(audio["1"], 150); // 50 a second
    EXPECT_EQ(audio.count("2"), 0u);

    const auto positions = with_code(lines, "2");
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions[0], "2 pos=33.334490740740740478,time=08:00:01,");
}

TEST(DvrtoolPlay, SeekMovesThePlayClock)
{
    const fs::path base = test_dir();
    // CIF files, so that the seek lands well inside them.
    ASSERT_EQ(generate(base / "set", {"--channels", "2", "--length", "10", "--size", "352x288"}).exit_code, 0);
    // 08:00:06 is 28,806 s of the day: 33.340277...%.
    const auto r = run_tool(
        "dvrtool", {"play", (base / "set" / "110601-080000-080010-1000a.h264").string(), "--seek", "33.3402778"},
        base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    expect_report_lines(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "33");
    const auto positions = with_code(lines, "2");
    // Whether or not the first step ran before the seek, the seconds between
    // are skipped and the set plays on from the new place.
    for (const char *skipped : {"08:00:02", "08:00:03", "08:00:04", "08:00:05"})
        for (const auto &l : positions)
            EXPECT_EQ(l.find(skipped), std::string::npos) << l;
    EXPECT_NE(std::find(positions.begin(), positions.end(), "2 pos=33.342592592592595224,time=08:00:08,"),
              positions.end());
}

TEST(DvrtoolPlay, PathsWithBlanksCommasAndPercentSignsReachTheLibrary)
{
    const fs::path base = test_dir(), dir = base / "bus 7, day 1 (100%+)";
    ASSERT_EQ(generate(dir, {"--channels", "1", "--length", "1"}).exit_code, 0);
    const auto r = run_tool("dvrtool", {"play", (dir / "110601-080000-080001-1000a.h264").string()}, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("31 company=", 0), 0u);
    EXPECT_EQ(lines.back(), "33");
}

TEST(DvrtoolPlay, SecondsEndsPlaybackBeforeTheSetEnds)
{
    const fs::path base = test_dir();
    ASSERT_EQ(generate(base / "set", {"--channels", "1", "--length", "60"}).exit_code, 0);
    const auto r = run_tool(
        "dvrtool", {"play", (base / "set" / "110601-080000-080100-1000a.h264").string(), "--seconds", "0.5"}, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    expect_report_lines(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("31 company=", 0), 0u);
    EXPECT_TRUE(with_code(lines, "33").empty());
}

TEST(DvrtoolPlay, DamagedSetPlaysToTheEndAndItsOpenNameIsRepaired)
{
    const fs::path base = test_dir(), dir = base / "set";
    // CIF files of more than 64 KiB, so that the library's name repair finds
    // a key frame past the first one.
    ASSERT_EQ(generate(dir, {"--channels", "2", "--length", "8", "--size", "352x288", "--damage-channels", "2",
                             "--damage-at", "3", "--garbage", "50", "--foreign", "--wrong-date", "--truncate",
                             "100", "--open-end"})
                  .exit_code,
              0);
    ASSERT_TRUE(fs::exists(dir / "110601-080000--------2000a.h264"));
    const auto r =
        run_tool("dvrtool", {"play", (dir / "110601-080000-080008-1000a.h264").string(), "--speed", "8"}, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    expect_report_lines(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "33");
    const auto tracks = with_code(lines, "21");
    EXPECT_TRUE(std::any_of(tracks.begin(), tracks.end(),
                            [](const std::string &l) { return l.rfind("21 move ch=2,", 0) == 0; }));
    // The library's open command gave the unclosed file an end time.
    const auto names = set_names(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("110601-080000-0800[0-9][0-9]-2000a\\.h264"))) << names[0];
    EXPECT_EQ(names[1], "110601-080000-080008-1000a.h264");
}
