// dvrtool play drives the recording library through its exports; by default
// it prints one line per second of the recording, with --raw every report as
// one line. These tests play tiny sets in real time (a few seconds each);
// they check what was printed, never how long it took.
#include <chrono>
#include <cmath>
#include <cstdio>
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
    const auto r = run_tool("dvrtool", {"play", (base / "set" / "110601-080000-080003-2000a.h264").string(), "--raw"},
                            base);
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
    EXPECT_EQ(audio["1"], 75); // 3 s of 8,000 samples in blocks of 321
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
        "dvrtool",
        {"play", (base / "set" / "110601-080000-080010-1000a.h264").string(), "--seek", "33.3402778", "--raw"}, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    expect_report_lines(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "33");
    // The seek goes in before the start: the first step already plays
    // 08:00:06 (its report 2 carries the next second), however loaded the
    // machine, and the set plays on from there.
    const std::vector<std::string> want = {
        "2 pos=33.341435185185183343,time=08:00:07,", "2 pos=33.342592592592595224,time=08:00:08,",
        "2 pos=33.343750000000000000,time=08:00:09,", "2 pos=33.344907407407404776,time=08:00:10,",
        // The step that finds the files' end shows placeholders; the clock moves on.
        "2 pos=33.346064814814816657,time=08:00:11,"};
    EXPECT_EQ(with_code(lines, "2"), want);
    // No frame comes before the seek's repositioning (the second report 22).
    const auto second_22 = std::find(std::find(lines.begin(), lines.end(), "22") + 1, lines.end(), "22");
    ASSERT_NE(second_22, lines.end());
    EXPECT_TRUE(with_code(std::vector<std::string>(lines.begin(), second_22), "1").empty());
}

// --at: the time of day of the first second played.
TEST(DvrtoolPlay, AtStartsAtTheTimeOrTheNextRecordedSecond)
{
    const fs::path base = test_dir();
    // 08:00:00-08:00:03 and 08:00:06-08:00:09.
    ASSERT_EQ(generate(base / "set", {"--channels", "1", "--files", "2", "--length", "3", "--gap", "3"}).exit_code, 0);
    const std::string file = (base / "set" / "110601-080000-080003-1000a.h264").string();
    struct Case {
        const char *at;
        const char *note; // on stderr, after the line that names the set
        std::vector<std::string> positions;
    };
    // 08:00:02 is a second whose nearest percent of the day falls just short
    // of it. A step that finds the end of a file shows placeholders and still
    // moves the clock on (08:00:04, 08:00:10); the gap is jumped over.
    for (const Case &c :
         {Case{"08:00:02", "", {"08:00:03", "08:00:04", "08:00:07", "08:00:08", "08:00:09", "08:00:10"}},
          Case{"08:00:04",
               "dvrtool: nothing is recorded at 08:00:04; playing from 08:00:06\n",
               {"08:00:07", "08:00:08", "08:00:09", "08:00:10"}}}) {
        const auto r = run_tool("dvrtool", {"play", file, "--at", c.at, "--raw"}, base);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, std::string(c.note) + "dvrtool: playing 1 channel of 110601\n");
        const auto lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "33");
        std::vector<std::string> times;
        for (const auto &l : with_code(lines, "2"))
            times.push_back(l.substr(l.find("time=") + 5, 8));
        EXPECT_EQ(times, c.positions) << c.at;
    }
}

TEST(DvrtoolPlay, AtOutsideTheSetOrMalformedIsRefused)
{
    const fs::path base = test_dir();
    ASSERT_EQ(generate(base / "set", {"--channels", "1", "--files", "2", "--length", "3", "--gap", "3"}).exit_code, 0);
    const std::string file = (base / "set" / "110601-080000-080003-1000a.h264").string();
    struct Case {
        std::vector<std::string> options;
        int exit_code;
        std::string err;
    };
    const auto outside = [](const char *t) {
        return "dvrtool: --at " + std::string(t) + ": nothing is recorded then (the set covers 08:00:00-08:00:09)\n";
    };
    const std::string help = " (see dvrtool --help)\n";
    const std::vector<Case> cases = {
        {{"--at", "07:59:59"}, 1, outside("07:59:59")},
        {{"--at", "08:00:09"}, 1, outside("08:00:09")}, // the set's end is not recorded
        {{"--at", "23:00:00"}, 1, outside("23:00:00")},
        {{"--at", "8:00"}, 2, "dvrtool: --at: want HH:MM:SS, got \"8:00\"" + help},
        {{"--at", "08:00:00.5"}, 2, "dvrtool: --at: want HH:MM:SS, got \"08:00:00.5\"" + help},
        {{"--at", ""}, 2, "dvrtool: --at: want HH:MM:SS, got \"\"" + help},
        {{"--at", "24:00:00"}, 2, "dvrtool: --at: no such time of day: 24:00:00" + help},
        {{"--at", "08:00:01", "--seek", "33.34"}, 2, "dvrtool: --seek and --at: give one of them" + help},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"play", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tool("dvrtool", args, base);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.options[1];
        EXPECT_EQ(r.err, c.err) << c.options[1];
        EXPECT_EQ(r.out, "") << c.options[1];
    }
}

TEST(DvrtoolPlay, PathsWithBlanksCommasAndPercentSignsReachTheLibrary)
{
    const fs::path base = test_dir(), dir = base / "bus 7, day 1 (100%+)";
    ASSERT_EQ(generate(dir, {"--channels", "1", "--length", "1"}).exit_code, 0);
    const auto r = run_tool("dvrtool", {"play", (dir / "110601-080000-080001-1000a.h264").string(), "--raw"}, base);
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
        "dvrtool", {"play", (base / "set" / "110601-080000-080100-1000a.h264").string(), "--seconds", "0.5", "--raw"},
        base);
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
    ASSERT_EQ(
        generate(dir, {"--channels", "2", "--length", "8", "--size", "352x288", "--damage-channels", "2", "--damage-at",
                       "3", "--garbage", "50", "--foreign", "--wrong-date", "--truncate", "100", "--open-end"})
            .exit_code,
        0);
    ASSERT_TRUE(fs::exists(dir / "110601-080000--------2000a.h264"));
    // A file the recorder has left: the library renames none it may still be writing.
    fs::last_write_time(dir / "110601-080000--------2000a.h264",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto r = run_tool(
        "dvrtool", {"play", (dir / "110601-080000-080008-1000a.h264").string(), "--speed", "8", "--raw"}, base);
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

// ---- one line per second ---------------------------------------------------

namespace {

// One line of the default view, split into its columns:
// clock, speed, position | frames/key frames per channel | km/h, latitude, longitude, sensor lines.
struct SecondLine {
    int seconds = -1; // of the day
    std::string speed;
    double pos = -1;
    std::vector<std::string> cells;
    std::string kmh, latitude, longitude, sensors;
};

bool parse_second_line(const std::string &line, SecondLine &out)
{
    static const std::regex form("(\\d\\d):(\\d\\d):(\\d\\d)  (\\S+(?: keys)?) +(\\d+\\.\\d{4})  ([^|]*)\\|"
                                 " +(\\S+) +(\\S+(?: [NS])?) +(\\S+(?: [EW])?)  ([1-7.]{7}|-{7})");
    std::smatch m;
    if (!std::regex_match(line, m, form))
        return false;
    out.seconds = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    out.speed = m[4];
    out.pos = std::stod(m[5]);
    std::istringstream cells(m[6].str());
    out.cells.clear();
    for (std::string c; cells >> c;)
        out.cells.push_back(c);
    out.kmh = m[7];
    out.latitude = m[8];
    out.longitude = m[9];
    out.sensors = m[10];
    return true;
}

// dvrgen's "toggle" sensor pattern: line k is on during odd periods of k + 1 seconds.
std::string toggle_sensors(int t)
{
    std::string s;
    for (int k = 1; k <= 7; ++k)
        s += t / (k + 1) % 2 ? static_cast<char>('0' + k) : '.';
    return s;
}

struct KeyRecord {
    std::string kmh;
    double latitude = 0, longitude = 0; // south and west negative
};

// "22.508333 N" as a signed number.
double hemisphere_value(const std::string &text)
{
    const double v = std::stod(text);
    return text.back() == 'S' || text.back() == 'W' ? -v : v;
}

// The key-frame track record of every second of one channel, as dvrtool track reads it from the files.
std::map<int, KeyRecord> key_records(const fs::path &file, int channel, const fs::path &scratch)
{
    const auto r = run_tool("dvrtool", {"track", file.string(), "--csv", "-", "--channel", std::to_string(channel)},
                            scratch);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<int, KeyRecord> out;
    static const std::regex row("[0-9-]+T(\\d\\d):(\\d\\d):(\\d\\d)\\.000,\\d+,([-0-9.]+),([-0-9.]+),(\\d+),.*");
    for (const auto &l : lines_of(r.out)) {
        std::smatch m;
        if (!std::regex_match(l, m, row))
            continue;
        out[std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3])] = {m[6], std::stod(m[4]), std::stod(m[5])};
    }
    return out;
}

constexpr int kEight = 8 * 3600; // the sets start at 08:00:00

} // namespace

TEST(DvrtoolPlayLines, EachSecondOfTheSetIsOneLine)
{
    const fs::path base = test_dir(), set = base / "set";
    // The speed swings fast enough that every second's record differs; south and west.
    ASSERT_EQ(generate(set, {"--channels", "2", "--length", "4", "--vehicle", "BUS 7", "--top-speed", "20000", "--lat",
                             "-33.45", "--lon", "-70.66"})
                  .exit_code,
              0);
    const fs::path file = set / "110601-080000-080004-1000a.h264";
    const auto records = key_records(file, 1, base);
    ASSERT_EQ(records.size(), 4u);
    const auto r = run_tool("dvrtool", {"play", file.string()}, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "dvrtool: playing 2 channels of 110601\n");
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], "vehicle BUS 7, driver J. SMITH, company DEMO TRANSIT");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("clock +speed +pos % +ch1 f/k +ch2 f/k +\\| +ch1 km/h +"
                                                      "latitude +longitude +sensors")))
        << lines[1];
    EXPECT_EQ(lines.back(), "end of the recording");

    // What a line holds, second by second: every frame and the one key frame
    // of each channel, and channel 1's telemetry as recorded.
    int t = 0;
    for (std::size_t k = 2; k + 1 < lines.size(); ++k) {
        SecondLine l;
        ASSERT_TRUE(parse_second_line(lines[k], l)) << lines[k];
        EXPECT_EQ(l.speed, "1x");
        EXPECT_NEAR(l.pos, l.seconds / 864.0, 0.00006) << lines[k];
        if (t == 4) { // the recording has ended: no pictures
            EXPECT_EQ(l.cells, (std::vector<std::string>{"-", "-"})) << lines[k];
            EXPECT_EQ(l.sensors, "-------") << lines[k];
            continue;
        }
        EXPECT_EQ(l.seconds, kEight + t) << lines[k];
        EXPECT_EQ(l.cells, (std::vector<std::string>{"10/1", "10/1"})) << lines[k];
        EXPECT_EQ(l.sensors, toggle_sensors(t)) << lines[k];
        const auto &rec = records.at(kEight + t);
        EXPECT_EQ(l.kmh, rec.kmh) << lines[k];
        // Both print the same recorded number: six decimals here, seven in the CSV.
        EXPECT_NEAR(hemisphere_value(l.latitude), rec.latitude, 1e-6) << lines[k];
        EXPECT_NEAR(hemisphere_value(l.longitude), rec.longitude, 1e-6) << lines[k];
        ++t;
    }
    EXPECT_EQ(t, 4) << r.out;
    EXPECT_NE(records.at(kEight + 3).kmh, records.at(kEight + 2).kmh); // the check above could tell seconds apart
}

struct LinesCase {
    const char *name;
    std::vector<std::string> set_args, play_args;
    const char *speed;                 // as the line shows it
    const char *cell;                  // every channel's frames/key frames in a second with pictures
    std::vector<std::string> channels; // captions of the channel columns
    const char *telemetry;             // caption of the telemetry column
};

void PrintTo(const LinesCase &c, std::ostream *os) { *os << c.name; }

class DvrtoolPlayLinesAt : public ::testing::TestWithParam<LinesCase> {};

// Above double speed lines are thinned by the wall clock, so the test checks
// every line that came, not how many.
TEST_P(DvrtoolPlayLinesAt, EveryLineHoldsItsSecond)
{
    const LinesCase &c = GetParam();
    const fs::path base = test_dir(), set = base / "set";
    ASSERT_EQ(generate(set, c.set_args).exit_code, 0);
    std::vector<std::string> args{"play", set_names(set).front()};
    args[1] = (set / args[1]).string();
    args.insert(args.end(), c.play_args.begin(), c.play_args.end());
    const auto r = run_tool("dvrtool", args, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    std::string columns;
    for (const auto &ch : c.channels)
        columns += " +" + ch + " f/k";
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("clock +speed +pos %" + columns + " +\\| +" + c.telemetry +
                                                      " km/h +latitude +longitude +sensors")))
        << lines[1];
    EXPECT_EQ(lines.back(), "end of the recording");
    int with_pictures = 0, last = -1;
    for (std::size_t k = 2; k + 1 < lines.size(); ++k) {
        SecondLine l;
        ASSERT_TRUE(parse_second_line(lines[k], l)) << lines[k];
        EXPECT_EQ(l.speed, c.speed);
        EXPECT_GT(l.seconds, last) << r.out;
        last = l.seconds;
        if (l.cells == std::vector<std::string>(c.channels.size(), "-"))
            continue;
        ++with_pictures;
        EXPECT_EQ(l.cells, std::vector<std::string>(c.channels.size(), c.cell)) << lines[k];
        EXPECT_EQ(l.sensors, toggle_sensors(l.seconds - kEight)) << lines[k];
    }
    EXPECT_GE(with_pictures, 1) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DvrtoolPlayLinesAt,
    ::testing::Values(
        LinesCase{"double",
                  {"--channels", "2", "--length", "4"},
                  {"--speed", "2"},
                  "2x",
                  "10/1",
                  {"ch1", "ch2"},
                  "ch1"},
        LinesCase{"keyframes",
                  {"--channels", "2", "--length", "4"},
                  {"--speed", "4"},
                  "4x keys",
                  "1/1",
                  {"ch1", "ch2"},
                  "ch1"},
        LinesCase{"slow", {"--channels", "1", "--length", "2"}, {"--speed", "-2"}, "1/2x", "10/1", {"ch1"}, "ch1"},
        LinesCase{"selected",
                  {"--channel-list", "1,3", "--length", "2", "--fps-char", "5"},
                  {"--channel", "3"},
                  "1x",
                  "5/1",
                  {"ch1", "ch3"},
                  "ch3"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DvrtoolPlayLines, BadChannelAndRawOptions)
{
    const fs::path base = test_dir();
    ASSERT_EQ(generate(base / "set", {"--channels", "2", "--length", "1"}).exit_code, 0);
    const std::string file = (base / "set" / "110601-080000-080001-1000a.h264").string();
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char *message;
    } cases[] = {
        {{"--channel", "3"}, 1, "channel 3 has no files"}, {{"--channel", "0"}, 2, "a channel number 1-35"},
        {{"--channel"}, 2, "--channel needs a value"},     {{"--raw=1"}, 2, "--raw takes no value"},
        {{"--raw", "--raw"}, 2, "--raw given twice"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"play", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_tool("dvrtool", args, base);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}
