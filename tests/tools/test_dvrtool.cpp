// dvrtool info and track on generated sets, damaged ones included, and its
// error exits.
#include <cstdio>

#include "tool_fixture.h"

using namespace tooltest;

namespace {

// The line has to match from end to end, so changed spacing or extra text fails the test.
bool contains_line(const std::vector<std::string> &lines, const std::string &wanted)
{
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Empty fields are kept, so "a,,b" gives three parts and the column numbers stay right. An empty
// line gives one empty part. In the last round next is npos, and substr cuts the oversized length
// to what is left.
std::vector<std::string> split(const std::string &line, char sep)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const auto next = line.find(sep, pos);
        out.push_back(line.substr(pos, next - pos));
        if (next == std::string::npos)
            return out;
        pos = next + 1;
    }
}

// Moves on by one character after a hit, so overlapping matches would count too. The tags searched
// for here cannot overlap themselves.
std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Key-frame positions of a file as "%.7f,%.7f", in file order.
std::vector<std::string> key_positions(const fs::path &file)
{
    // Serves as the expected track: the positions are read straight from the file's key frames and
    // printed with seven decimals, as the tool prints them, so the tests can compare text and need
    // no tolerance.
    std::vector<std::string> out;
    for (const auto &p : pieces_of(read_bytes(file)))
        if (p.kind == Piece::video && p.video_header.key) {
            const auto info = rec::parse_info(p.info.data(), p.info.size(), true);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.7f,%.7f", info.latitude, info.longitude);
            out.push_back(buf);
        }
    return out;
}

class DvrtoolSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = test_dir();
        dir_ = base_ / "set";
        // The gap of 3 seconds puts the files at 08:00:00-08:00:04 and 08:00:07-08:00:11. The
        // characters &, < and > are there for the GPX test, which needs them escaped, while info
        // must print them as they are.
        const auto r = generate(dir_, {"--channels", "2", "--length", "4", "--files", "2", "--gap", "3", "--sensors",
                                       "count", "--company", "ACME & SONS", "--driver", "<D>"});
        // A fatal failure in SetUp keeps the test body from running, so the tests can take the set
        // for granted.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The tests hand dvrtool this one file and expect it to find the other three in the same
        // folder.
        first_ = (dir_ / "110601-080000-080004-1000a.h264").string();
    }
    RunResult dvrtool(std::vector<std::string> args) { return run_tool("dvrtool", args, base_); }

    fs::path base_, dir_;
    std::string first_;
};

} // namespace

TEST_F(DvrtoolSet, InfoListsChannelsFilesHeaderAndGaps)
{
    const auto r = dvrtool({"info", first_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    EXPECT_TRUE(contains_line(lines, "date: 2011-06-01")) << r.out;
    EXPECT_TRUE(contains_line(lines, "header: company=ACME & SONS, num=BUS-0042, name=<D>")) << r.out;
    EXPECT_TRUE(contains_line(lines, "channels: 2 (1, 2)")) << r.out;
    EXPECT_TRUE(contains_line(lines, "channel 1: 2 files")) << r.out;
    EXPECT_TRUE(contains_line(lines, "channel 2: 2 files")) << r.out;
    // One gap for each of the two channels.
    EXPECT_EQ(count(r.out, "  gap 08:00:04-08:00:07 (3 s)\n"), 2u) << r.out;
    for (const auto &name : set_names(dir_)) {
        const auto size = std::to_string(fs::file_size(dir_ / name));
        const std::string times = name.substr(7, 6) == "080000" ? "08:00:00-08:00:04" : "08:00:07-08:00:11";
        // The size is right-aligned in ten columns: a size of six digits gets four blanks in
        // front. It must not have more than ten digits, or the count of blanks would wrap around.
        const std::string want = "  " + times + "  10 fps  " + std::string(10 - size.size(), ' ') + size + " bytes  " +
                                 name;
        EXPECT_TRUE(contains_line(lines, want)) << want << "\n" << r.out;
    }
}

TEST_F(DvrtoolSet, TrackCsvHasEveryRecordInTimeOrder)
{
    const fs::path out = base_ / "t.csv";
    const auto r = dvrtool({"track", first_, "--csv", out.string(), "--channel", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 2 files of 4 seconds at 10 fps make 80 records, and one key frame per second makes 8
    // positions. The summary goes to the error stream, apart from the CSV itself.
    EXPECT_NE(r.err.find("channel 2: 2 files, 80 track records (8 with a position), 0 chunks refused"),
              std::string::npos)
        << r.err;
    const auto lines = lines_of(slurp(out));
    ASSERT_EQ(lines.size(), 81u);
    EXPECT_EQ(lines[0], "time,channel,latitude,longitude,speed,w1,w2,w3,w4,w5,w6,w7");

    // Both files' key frames are joined in time order, so entry k / 10 belongs to record k.
    std::vector<std::string> keys = key_positions(dir_ / "110601-080000-080004-2000a.h264");
    const auto more = key_positions(dir_ / "110601-080007-080011-2000a.h264");
    keys.insert(keys.end(), more.begin(), more.end());
    ASSERT_EQ(keys.size(), 8u);
    for (int k = 0; k < 80; ++k) {
        const auto f = split(lines[static_cast<std::size_t>(k) + 1], ',');
        ASSERT_EQ(f.size(), 12u) << lines[static_cast<std::size_t>(k) + 1];
        // Records 40 and up belong to the second file, which starts 7 seconds after the first.
        // Record 53 is in second 7 + 13 / 10 = 8, and its last digit gives 300 ms, so the time is
        // 08:00:08.300.
        const int second = (k < 40 ? 0 : 7) + k % 40 / 10; // seconds after 08:00:00
        char time[64];
        std::snprintf(time, sizeof time, "2011-06-01T08:00:%02d.%03d", second, k % 10 * 100);
        EXPECT_EQ(f[0], time);
        EXPECT_EQ(f[1], "2");
        // Only the first record of each second comes from a key frame. The other nine keep their
        // row, with zeros for position and speed, so the sensor values are not lost.
        if (k % 10 == 0)
            EXPECT_EQ(f[2] + "," + f[3], keys[static_cast<std::size_t>(k / 10)]);
        else
            EXPECT_EQ(f[2] + "," + f[3] + "," + f[4], "0.0000000,0.0000000,0");
        // Column 4 is the speed, so w1 sits at index 5. The "count" pattern gives second times
        // line number, with the gap included: at second 8, w3 is 24.
        for (int w = 1; w <= 7; ++w)
            EXPECT_EQ(f[static_cast<std::size_t>(4 + w)], std::to_string(second * w)) << "w" << w;
    }
}

TEST_F(DvrtoolSet, TrackGpxHasOneSegmentPerFileAndOnlyPositions)
{
    // With "-" the track goes to standard output, so r.out must be the GPX text and nothing else.
    const auto r = dvrtool({"track", first_, "--gpx", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string &gpx = r.out;
    EXPECT_EQ(gpx.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\"", 0), 0u);
    EXPECT_NE(gpx.find("xmlns=\"http://www.topografix.com/GPX/1/1\""), std::string::npos);
    EXPECT_NE(gpx.find("<desc>company=ACME &amp; SONS, num=BUS-0042, name=&lt;D&gt;</desc>"), std::string::npos);
    // The closing tag has a slash after the bracket, so it is not counted here and needs its own
    // check.
    EXPECT_EQ(count(gpx, "<trkseg>"), 2u);
    EXPECT_EQ(count(gpx, "</trkseg>"), 2u);
    EXPECT_EQ(count(gpx, "<trkpt "), 8u);
    EXPECT_EQ(count(gpx, "<dvr:speed_kmh>"), 8u);
    EXPECT_EQ(count(gpx, "<dvr:w7>"), 8u);
    const auto keys = key_positions(dir_ / "110601-080000-080004-1000a.h264");
    // GPX has latitude and longitude as separate attributes, so the joined text is taken apart at
    // the comma. Entry 1 is the key frame one second into the first file.
    const auto comma = keys[1].find(',');
    EXPECT_NE(gpx.find("<trkpt lat=\"" + keys[1].substr(0, comma) + "\" lon=\"" + keys[1].substr(comma + 1) +
                       "\"><time>2011-06-01T08:00:01.000</time><extensions><dvr:speed_kmh>"),
              std::string::npos)
        << gpx;
    // The last key frame of the second file: 08:00:07 plus 3 seconds.
    EXPECT_NE(gpx.find("<time>2011-06-01T08:00:10.000</time>"), std::string::npos);
    // These are the sensor values of second 3, the first file's last key frame, where line k reads
    // 3 * k.
    EXPECT_NE(gpx.find("<dvr:w1>3</dvr:w1><dvr:w2>6</dvr:w2><dvr:w3>9</dvr:w3><dvr:w4>12</dvr:w4>"), std::string::npos);
    // The two closing lines are 9 and 7 characters long with their line ends, so nothing may
    // follow them.
    EXPECT_EQ(gpx.substr(gpx.size() - 16), "  </trk>\n</gpx>\n");
}

TEST(Dvrtool, TrackTimesRunPastMidnightIntoTheNextDay)
{
    const fs::path base = test_dir();
    ASSERT_EQ(
        generate(base / "set", {"--channels", "1", "--start", "235958", "--length", "4", "--date", "111231"}).exit_code,
        0);
    const auto r = run_tool("dvrtool",
                            {"track", (base / "set" / "111231-235958-000002-1000a.h264").string(), "--csv", "-"}, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines[1].substr(0, 23), "2011-12-31T23:59:58.000");
    EXPECT_EQ(lines[20].substr(0, 23), "2011-12-31T23:59:59.900");
    EXPECT_EQ(lines[21].substr(0, 23), "2012-01-01T00:00:00.000");
    EXPECT_EQ(lines[40].substr(0, 23), "2012-01-01T00:00:01.900");
}

// Damage on channel 2 at second 2 of both files; the last file is cut and
// its name ends "------".
TEST(Dvrtool, DamagedSetIsReadAroundTheDamageAndLeftUnchanged)
{
    const fs::path base = test_dir(), dir = base / "set";
    // All kinds of damage are combined on channel 2, so the counts below show that they do not
    // upset one another.
    ASSERT_EQ(
        generate(dir, {"--channels", "2", "--length", "4", "--files", "2", "--damage-channels", "2", "--damage-at", "2",
                       "--garbage", "77", "--foreign", "--wrong-date", "--truncate", "3", "--open-end"})
            .exit_code,
        0);
    const auto names = set_names(dir);
    const std::string file = (dir / "110601-080000-080004-2000a.h264").string();

    const auto info = run_tool("dvrtool", {"info", file}, base);
    ASSERT_EQ(info.exit_code, 0) << info.err;
    // With no end time in the name, the tool has to get it from the chunks: the second file starts
    // at 08:00:04 and holds 4 seconds, so they reach 08:00:08.
    EXPECT_NE(info.out.find("110601-080004--------2000a.h264  end field \"------\" suspect; chunks reach 08:00:08\n"),
              std::string::npos)
        << info.out;

    const auto track = run_tool("dvrtool", {"track", file, "--csv", "-", "--channel", "2"}, base);
    ASSERT_EQ(track.exit_code, 0) << track.err;
    // 2 files x 40 frames, less the 10 frames of each file's second 2
    // (wrong date); refused: those 20 and the 2 foreign chunks.
    EXPECT_NE(track.err.find("60 track records (6 with a position), 22 chunks refused"), std::string::npos)
        << track.err;
    const auto lines = lines_of(track.out);
    ASSERT_EQ(lines.size(), 61u);
    // The foreign chunk of the first file is also stamped with this second, so a row here would
    // show that it or a chunk with the wrong date had slipped through.
    for (const auto &l : lines)
        EXPECT_EQ(l.find("T08:00:02."), std::string::npos) << l; // second 2 of the first file
    // Channel 1 is whole.
    const auto ch1 = run_tool("dvrtool", {"track", file, "--csv", "-", "--channel", "1"}, base);
    EXPECT_NE(ch1.err.find("80 track records (8 with a position), 0 chunks refused"), std::string::npos) << ch1.err;

    EXPECT_EQ(set_names(dir), names); // info and track rename nothing
}

// ---- errors --------------------------------------------------------------

TEST(Dvrtool, WithoutArgumentsPrintsUsageAndFails)
{
    const fs::path base = test_dir();
    // Usage after a missing command is an error, on the error stream with exit code 2. The same
    // text on request goes to standard output with exit code 0.
    const auto r = run_tool("dvrtool", {}, base);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("usage: dvrtool info FILE\n", 0), 0u) << r.err;
    const auto help = run_tool("dvrtool", {"--help"}, base);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, r.err);
}

struct ErrorCase {
    std::vector<std::string> args; // SET, TEXT, NOCHAN, BASE are replaced by paths
    // In the table, 1 stands for trouble with files or their contents, and 2 for a mistake on the
    // command line.
    int exit_code;
    const char *message;
};

class DvrtoolErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DvrtoolErrors, OneLineAndExitCode)
{
    const fs::path base = test_dir();
    ASSERT_EQ(generate(base / "set", {"--channels", "1", "--length", "2"}).exit_code, 0);
    const fs::path good = base / "set" / "110601-080000-080002-1000a.h264";
    // The two bad recordings get folders of their own, because the tool reads a file's whole
    // folder as its set and they would mix with the good one.
    fs::create_directories(base / "text");
    // A valid name with no chunks inside, so only the contents can give it away. The unnamed
    // stream is closed at the end of this statement, before the tool runs.
    std::ofstream(base / "text" / "110601-080000-080002-1000a.h264") << "just some text, no chunks\n";
    fs::create_directories(base / "nochan");
    // Real recording data under channel character 0, which lies outside 1 to 35, so the folder
    // holds no usable channel.
    fs::copy_file(good, base / "nochan" / "110601-080000-080002-0000a.h264");
    std::ofstream(base / "notes.txt") << "notes\n";

    std::vector<std::string> args = GetParam().args;
    for (auto &a : args) {
        if (a == "SET")
            a = good.string();
        else if (a == "TEXT")
            a = (base / "text" / "110601-080000-080002-1000a.h264").string();
        else if (a == "NOCHAN")
            a = (base / "nochan" / "110601-080000-080002-0000a.h264").string();
        else if (a.rfind("BASE/", 0) == 0)
            a = (base / a.substr(5)).string();
    }
    const auto r = run_tool("dvrtool", args, base);
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.err;
    EXPECT_EQ(r.err.rfind("dvrtool: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // Holds for the cases with "--csv -" too: an error must come before the first line of the
    // track is written.
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// Each play case must be refused before playback begins. In the file-name cases, a missing
// extension makes the name invalid, while channel 2 has a valid name that this one-channel set
// does not contain.
INSTANTIATE_TEST_SUITE_P(
    Table, DvrtoolErrors,
    ::testing::Values(
        ErrorCase{{"info", "BASE/missing/110601-080000-080002-1000a.h264"}, 1, "no such folder"},
        ErrorCase{{"play", "BASE/missing/110601-080000-080002-1000a.h264"}, 1, "no such folder"},
        ErrorCase{{"track", "BASE/missing/110601-080000-080002-1000a.h264", "--csv", "-"}, 1, "no such folder"},
        ErrorCase{{"info", "BASE/notes.txt"}, 1, "not a recording file name"},
        ErrorCase{{"info", "BASE/set/110601-080000-080002-1000a"}, 1, "not a recording file name"},
        ErrorCase{{"info", "BASE/set/110601-080000-080002-2000a.h264"}, 1, "no such file"},
        ErrorCase{{"info", "TEXT"}, 1, "not a recording (no video chunk"},
        ErrorCase{{"play", "TEXT"}, 1, "not a recording (no video chunk"},
        ErrorCase{{"info", "NOCHAN"}, 1, "no channels"},
        ErrorCase{{"track", "NOCHAN", "--gpx", "BASE/out.gpx"}, 1, "no channels"},
        ErrorCase{{"track", "SET", "--csv", "-", "--channel", "3"}, 1, "channel 3 has no files"},
        ErrorCase{{"track", "SET", "--csv", "BASE/nofolder/out.csv"}, 1, "cannot write"},
        ErrorCase{{"frobnicate", "SET"}, 2, "unknown command frobnicate"}, ErrorCase{{"info"}, 2, "no FILE given"},
        ErrorCase{{"info", "SET", "SET"}, 2, "unexpected argument"},
        ErrorCase{{"info", "SET", "--speed", "2"}, 2, "unknown option --speed"},
        ErrorCase{{"track", "SET"}, 2, "exactly one of --gpx OUT and --csv OUT"},
        ErrorCase{{"track", "SET", "--gpx", "a", "--csv", "b"}, 2, "exactly one of"},
        ErrorCase{{"track", "SET", "--csv", "-", "--channel", "36"}, 2, "channel number 1-35"},
        ErrorCase{{"track", "SET", "--csv", "-", "--channel", "x"}, 2, "not a number"},
        ErrorCase{{"play", "SET", "--seek", "100"}, 2, "0 <= PCT < 100"},
        ErrorCase{{"play", "SET", "--seconds", "0"}, 2, "more than 0"},
        ErrorCase{{"play", "SET", "--speed", "1.5"}, 2, "whole number"},
        ErrorCase{{"play", "SET", "--speed"}, 2, "needs a value"}));
