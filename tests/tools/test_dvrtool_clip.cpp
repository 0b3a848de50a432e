// dvrtool clip and export: clips cut through the recording library and the
// media core, checked with ffprobe and against the recording's own chunks;
// the evidence package checked with sha256sum.
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <map>
#include <set>

#include "tool_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tooltest;

namespace {

// Expected frame counts are whole seconds times this, and one frame's length, 0.1 s, is the
// tolerance for durations.
constexpr int kFps = 10; // the fixture's frame-rate character "a"
// Channel 1's file of the set from make_set. The tool is handed this one path and is expected to
// find the other channel's file beside it.
const char *const kFirst = "110601-080000-080040-1000a.h264";

// Runs a program from PATH in `cwd` (no shell), capturing standard output.
RunResult run_in(const fs::path &cwd, const std::vector<std::string> &argv_words)
{
    return run_argv(argv_words, cwd, cwd);
}

// The -1 defaults cannot equal an expected count or length, so a failed probe shows up as a failed
// comparison.
struct Probe {
    std::string codec;
    long long frames = -1;
    double duration = -1;
};

// What ffprobe says about the first video stream of `file`.
Probe probe(const fs::path &file)
{
    // With -count_frames ffprobe decodes the stream, so nb_read_frames is what can really be read,
    // not a number the container claims. The file is named relative to its own folder, which is
    // the working directory.
    const auto r = run_in(file.parent_path(), {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                               "-show_entries", "stream=codec_name,nb_read_frames:format=duration",
                                               "-of", "default=noprint_wrappers=1", file.filename().string()});
    Probe p;
    for (const auto &l : lines_of(r.out)) {
        // The output is one key=value pair a line, in an order that does not matter here; lines
        // without an equals sign are passed over.
        const auto eq = l.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string k = l.substr(0, eq), v = l.substr(eq + 1);
        if (k == "codec_name")
            p.codec = v;
        else if (k == "nb_read_frames")
            p.frames = std::atoll(v.c_str());
        else if (k == "duration")
            p.duration = std::atof(v.c_str());
    }
    return p;
}

// The video payloads of one recording file whose second lies in [from, to),
// in file order; `file_start` is the file's start in seconds of the day.
std::vector<std::uint8_t> payloads_in(const fs::path &file, long long file_start, long long from, long long to,
                                      int *info_records = nullptr)
{
    std::vector<std::uint8_t> out;
    bool have_base = false;
    std::uint64_t base = 0;
    for (const auto &p : pieces_of(read_bytes(file))) {
        if (p.kind != Piece::video)
            continue;
        if (!have_base) {
            // Timestamps count from an arbitrary origin, so the first video chunk is taken as the
            // file's start, even when it lies outside the range asked for.
            base = p.video_header.timestamp;
            have_base = true;
        }
        // The division drops the fraction: with a start of 28800, a chunk 12.9 s after the base
        // falls in second 28812, which is 08:00:12.
        const long long second = file_start + static_cast<long long>((p.video_header.timestamp - base) / 1'000'000);
        // The end is exclusive, so 28812 to 28820 takes the eight seconds 08:00:12 to 08:00:19.
        if (second < from || second >= to)
            continue;
        out.insert(out.end(), p.payload.begin(), p.payload.end());
        // Adds to the caller's counter without resetting it, so one variable can collect the total
        // of several files.
        if (info_records && !p.info.empty())
            ++*info_records;
    }
    return out;
}

// Every packet of the first stream, concatenated, as the container holds it.
std::vector<std::uint8_t> packets_of(const fs::path &file)
{
    std::vector<std::uint8_t> out;
    AVFormatContext *ctx = nullptr;
    // A file that cannot be opened gives an empty result; the caller has already asserted that its
    // expected bytes are not empty, so the comparison then fails.
    if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0)
        return out;
    AVPacket *pkt = av_packet_alloc();
    // A negative result means the end of the file or an error; either way the bytes read so far
    // are returned.
    while (av_read_frame(ctx, pkt) >= 0) {
        if (pkt->stream_index == 0)
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
        // av_read_frame hands over a reference to the packet's data, which must be dropped before
        // the next read or the buffers leak.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return out;
}

long long seconds_of(const std::string &hhmmss)
{
    // Relies on fixed-width HH:MM:SS: "08:00:12" gives 8 * 3600 + 0 * 60 + 12 = 28812.
    return std::stoll(hhmmss.substr(0, 2)) * 3600 + std::stoll(hhmmss.substr(3, 2)) * 60 +
           std::stoll(hhmmss.substr(6, 2));
}

// Callers index the result by channel, so they depend on set_names giving channel 1's file before
// channel 2's.
std::vector<fs::path> files_in(const fs::path &dir)
{
    std::vector<fs::path> out;
    for (const auto &n : set_names(dir))
        out.push_back(dir / n);
    return out;
}

// A 2-channel set of 40 s from 08:00:00 at QCIF and 10 fps.
fs::path make_set(const fs::path &base, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--channels", "2", "--length", "40"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto g = generate(base / "set", args);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a path.
    EXPECT_EQ(g.exit_code, 0) << g.err;
    return base / "set";
}

struct ClipCase {
    const char *format, *from, *to;
};

class DvrtoolClipFormats : public ::testing::TestWithParam<ClipCase> {};

TEST_P(DvrtoolClipFormats, OneFilePerChannelThatFfprobeReads)
{
    const ClipCase c = GetParam();
    const fs::path base = test_dir();
    const fs::path set = make_set(base);
    const auto r = run_tool("dvrtool",
                            {"clip", (set / kFirst).string(), "--from", c.from, "--to", c.to, "--format", c.format,
                             "--out", (base / "out").string()},
                            base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto files = files_in(base / "out");
    ASSERT_EQ(files.size(), 2u);
    // Standard output is exactly the written paths, one a line in channel order, so a script can
    // read it; anything else the tool says belongs on standard error.
    EXPECT_EQ(r.out, files[0].string() + "\n" + files[1].string() + "\n");
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    // 08:00:25 to 08:00:40 is 15 seconds, so each channel's clip must hold 150 frames.
    const long long seconds = seconds_of(c.to) - seconds_of(c.from);
    for (int ch = 1; ch <= 2; ++ch) {
        const fs::path &f = files[ch - 1];
        const std::string tail = "-" + std::to_string(ch) + "." + c.format;
        EXPECT_TRUE(f.string().ends_with(tail)) << f;
        const Probe p = probe(f);
        EXPECT_EQ(p.codec, "h264") << f;
        EXPECT_EQ(p.frames, seconds * kFps) << f;
        EXPECT_LE(std::fabs(p.duration - static_cast<double>(seconds)), 1.0 / kFps) << f << " " << p.duration;
    }
}

// The formats repeat, so the index is added to keep the test names unique. The last row is the
// shortest clip, 10 frames, and ends exactly where the recording ends.
INSTANTIATE_TEST_SUITE_P(
    Ranges, DvrtoolClipFormats,
    ::testing::Values(ClipCase{"flv", "08:00:00", "08:00:10"}, ClipCase{"avi", "08:00:12", "08:00:22"},
                      ClipCase{"mp4", "08:00:12", "08:00:22"}, ClipCase{"mkv", "08:00:25", "08:00:40"},
                      ClipCase{"mp4", "08:00:39", "08:00:40"}),
    [](const auto &info) { return std::string(info.param.format) + "_" + std::to_string(info.index); });

// AVI keeps the stream's units unchanged: the clip holds exactly the video
// payloads of the range, channel by channel.
TEST(DvrtoolClip, AviHoldsExactlyThePayloadsOfTheRange)
{
    const fs::path base = test_dir();
    const fs::path set = make_set(base);
    const auto r = run_tool("dvrtool",
                            {"clip", (set / kFirst).string(), "--from", "08:00:15", "--to", "08:00:27", "--format",
                             "avi", "--out", (base / "out").string()},
                            base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto files = files_in(base / "out");
    ASSERT_EQ(files.size(), 2u);
    const long long start = 8 * 3600;
    for (int ch = 1; ch <= 2; ++ch) {
        // The expected bytes come from each channel's own source file, cut by the fixture's parser
        // rather than by the tool under test.
        const auto expected = payloads_in(set / ("110601-080000-080040-" + std::to_string(ch) + "000a.h264"), start,
                                          start + 15, start + 27);
        // Without this, an empty expectation would equal the empty result of a clip that could not
        // be opened.
        ASSERT_FALSE(expected.empty());
        // Compared inside EXPECT_TRUE so that a mismatch does not print the byte vectors.
        EXPECT_TRUE(packets_of(files[ch - 1]) == expected) << "channel " << ch;
    }
}

// Across a gap the clock jumps to the next file; the clip holds both sides.
TEST(DvrtoolClip, RangeOverAGapHoldsTheRecordedSecondsOnly)
{
    const fs::path base = test_dir();
    // Two files of 20 s with 20 s between them cover 08:00:00 to 08:00:20 and 08:00:40 to
    // 08:01:00. The range 08:00:10 to 08:00:50 thus holds 10 s of each, 200 frames, although it
    // spans 40 s.
    ASSERT_EQ(generate(base / "set", {"--channels", "2", "--length", "20", "--files", "2", "--gap", "20"}).exit_code,
              0);
    const auto r = run_tool("dvrtool",
                            {"clip", (base / "set" / "110601-080000-080020-1000a.h264").string(), "--from", "08:00:10",
                             "--to", "08:00:50", "--format", "mp4", "--out", (base / "out").string()},
                            base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto &f : files_in(base / "out"))
        EXPECT_EQ(probe(f).frames, 20 * kFps) << f;
}

TEST(DvrtoolClip, ChannelWithoutPictureInTheRangeGetsNoFile)
{
    const fs::path base = test_dir();
    // Channel 2 only from 08:00:00 to 08:00:20, channel 1 on to 08:00:40.
    ASSERT_EQ(generate(base / "set", {"--channel-list", "1", "--length", "40"}).exit_code, 0);
    // The second run adds channel 2 to the same folder; its shorter length leaves only channel 1
    // recorded between 08:00:25 and 08:00:30.
    ASSERT_EQ(generate(base / "set", {"--channel-list", "2", "--length", "20"}).exit_code, 0);
    const auto r = run_tool("dvrtool",
                            {"clip", (base / "set" / kFirst).string(), "--from", "08:00:25", "--to", "08:00:30",
                             "--out", (base / "out").string()},
                            base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto files = files_in(base / "out");
    // A channel without picture is reported but is no error: the exit code stays 0 and the other
    // channel's clip is still written.
    ASSERT_EQ(files.size(), 1u);
    // No --format was given, so this also fixes flv as the default.
    EXPECT_TRUE(files[0].string().ends_with("-1.flv"));
    EXPECT_NE(r.err.find("channel 2: no usable picture in the range, no file"), std::string::npos) << r.err;
}

struct ErrorCase {
    const char *name;
    // The first word is the command itself. The placeholders stand for paths that exist only once
    // the test has its own folder.
    std::vector<std::string> args; // after "clip" / "export"; FILE, OUT and BLOCKER are replaced
    int exit_code;
    const char *message;
};

class DvrtoolClipErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every refusal is one line on stderr, a non-zero exit and no file left behind.
TEST_P(DvrtoolClipErrors, OneLineAndNoFiles)
{
    const ErrorCase &c = GetParam();
    const fs::path base = test_dir();
    // The second channel's tail is cut: its name claims 40 s, its chunks end earlier.
    const fs::path set = make_set(base, {"--damage-channels", "1,2", "--truncate", "150000"});
    {
        // A path below a regular file can never become a folder, whatever rights the test runs
        // with, so this is a dependable unwritable target.
        std::ofstream(base / "blocker") << "a file where a folder should be";
    }
    std::vector<std::string> args;
    for (const auto &a : c.args) {
        if (a == "FILE")
            args.push_back((set / kFirst).string());
        else if (a == "OUT")
            args.push_back((base / "out").string());
        else if (a == "BLOCKER")
            args.push_back((base / "blocker" / "out").string());
        else
            args.push_back(a);
    }
    const auto r = run_tool("dvrtool", args, base);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // Counting newlines checks that the refusal is a single complete line, with no usage text or
    // second message after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The existence test must come first, since fs::is_empty throws for a path that does not
    // exist.
    EXPECT_TRUE(!fs::exists(base / "out") || fs::is_empty(base / "out"));
}

// Exit code 2 marks a command line that is wrong in itself, 1 a well-formed request that cannot be
// met. The end of a range is exclusive, so in end_past_recording the last second asked for with
// --to 08:00:50 is 08:00:49, the one the message names.
const std::vector<ErrorCase> kErrors = {
    {"bad_time", {"clip", "FILE", "--from", "8.00.00", "--to", "08:00:10", "--out", "OUT"}, 2, "want HH:MM:SS"},
    {"no_such_hour", {"clip", "FILE", "--from", "24:00:00", "--to", "24:00:10", "--out", "OUT"}, 2, "no such time"},
    {"bad_minute", {"clip", "FILE", "--from", "08:60:00", "--to", "08:61:00", "--out", "OUT"}, 2, "no such time"},
    {"to_equals_from", {"clip", "FILE", "--from", "08:00:10", "--to", "08:00:10", "--out", "OUT"}, 2, "not after"},
    {"to_before_from", {"clip", "FILE", "--from", "08:00:10", "--to", "08:00:05", "--out", "OUT"}, 2, "not after"},
    {"no_to", {"clip", "FILE", "--from", "08:00:10", "--out", "OUT"}, 2, "both needed"},
    {"bad_format",
     {"clip", "FILE", "--from", "08:00:00", "--to", "08:00:05", "--format", "wmv", "--out", "OUT"},
     2,
     "flv, avi, mp4 or mkv"},
    {"missing_file",
     {"clip", "/nonexistent/110601-080000-080040-1000a.h264", "--from", "08:00:00", "--to", "08:00:05", "--out", "OUT"},
     1,
     "no such folder"},
    {"outside", {"clip", "FILE", "--from", "09:00:00", "--to", "09:00:10", "--out", "OUT"}, 1, "nothing is recorded"},
    {"end_past_recording",
     {"clip", "FILE", "--from", "08:00:30", "--to", "08:00:50", "--out", "OUT"},
     1,
     "nothing is recorded at 08:00:49"},
    {"unwritable_out",
     {"clip", "FILE", "--from", "08:00:00", "--to", "08:00:05", "--out", "BLOCKER"},
     1,
     "cannot create the folder"},
    // The names promise 40 s; the chunks end before 08:00:39, so the
    // library's clock never meets the end and the recording runs out.
    {"recording_ends_early",
     {"clip", "FILE", "--from", "08:00:20", "--to", "08:00:39", "--out", "OUT"},
     1,
     "the recording ends before 08:00:39 (partial files removed)"},
    {"export_without_out", {"export", "FILE", "--from", "08:00:00", "--to", "08:00:05"}, 2, "needs --out"},
    {"export_unwritable",
     {"export", "FILE", "--from", "08:00:00", "--to", "08:00:05", "--out", "BLOCKER"},
     1,
     "cannot create the folder"},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DvrtoolClipErrors, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.name); });

// The file size capped for the programs the test starts, as on a full disk;
// SIGXFSZ ignored, so that a write past the cap fails instead of killing the
// program. Both are inherited by the children; the test process itself writes
// nothing while the cap holds.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again in the destructor.
        const rlimit cap{bytes, old_.rlim_max};
        ok_ = setrlimit(RLIMIT_FSIZE, &cap) == 0;
        // An ignored signal stays ignored across exec, while a handler function would be reset to
        // the default; this is what lets the setting reach the started programs.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A constructor cannot use ASSERT, so the result is kept for the test to check; without a
    // working cap the runs would succeed and the failures below would mislead.
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
    void (*old_handler_)(int) = nullptr;
};

// A clip or export whose files cannot be written whole fails, removes what it
// wrote and leaves no manifest.
TEST(DvrtoolClip, WriteErrorsFailTheClipAndRemoveThePartialFiles)
{
    const fs::path base = test_dir();
    // The set must be generated before the cap is in force, or the generator's own writes would
    // hit it.
    const fs::path set = make_set(base);
    struct Case {
        const char *command, *format;
    };
    for (const Case c : {Case{"clip", "mp4"}, Case{"clip", "flv"}, Case{"export", "mp4"}}) {
        SCOPED_TRACE(std::string(c.command) + " " + c.format);
        // Each case has its own folder, so files left by one cannot be blamed on the next.
        const fs::path out = base / (std::string(c.command) + "-" + c.format);
        // Declared outside the block so that the result outlives the cap, which is lifted before
        // anything is checked.
        RunResult r;
        {
            const FileSizeCap cap(20000); // each file of the range needs about 60 kB
            ASSERT_TRUE(cap.ok());
            r = run_tool("dvrtool",
                         {c.command, (set / kFirst).string(), "--from", "08:00:12", "--to", "08:00:22", "--format",
                          c.format, "--out", out.string()},
                         base);
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("cannot write "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(partial files removed)"), std::string::npos) << r.err;
        // Paths are printed only for clips that were completed, so a failed run must name none.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << set_names(out).size() << " files left";
    }
}

// The sound file is written after the clips; a disk that takes the clips but
// not the sound fails the package as a whole.
TEST(DvrtoolExport, SoundThatCannotBeWrittenFailsThePackage)
{
    const fs::path base = test_dir();
    const fs::path set = make_set(base);
    const fs::path out = base / "pkg";
    RunResult r;
    {
        const FileSizeCap cap(100000); // a clip of 8 s needs about 60 kB, its sound 128 kB
        ASSERT_TRUE(cap.ok());
        r = run_tool("dvrtool",
                     {"export", (set / kFirst).string(), "--from", "08:00:12", "--to", "08:00:20", "--out", out.string()},
                     base);
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("cannot write "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".wav"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << set_names(out).size() << " files left";
}

// ---- export ----------------------------------------------------------------

std::vector<std::vector<std::string>> csv_rows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    for (const auto &l : lines_of(text)) {
        std::vector<std::string> cells;
        std::stringstream in(l);
        // Splits at plain commas and knows no quoting. An empty last cell is lost, as "a,b," gives
        // two cells, so a row that ends in an empty column comes out one short.
        for (std::string c; std::getline(in, c, ',');)
            cells.push_back(c);
        rows.push_back(cells);
    }
    return rows;
}

TEST(DvrtoolExport, PackageWithVerifiableManifest)
{
    const fs::path base = test_dir();
    const fs::path set = make_set(base, {"--company", "CITY BUS", "--driver", "A. DRIVER"});
    const fs::path out = base / "pkg";
    const auto r = run_tool(
        "dvrtool", {"export", (set / kFirst).string(), "--from", "08:00:12", "--to", "08:00:20", "--out", out.string()},
        base);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // Two MP4 clips, the sound of channel 1 (the only one dvrgen gives
    // audio by default), the track twice, the header, the manifest and the sizes.
    const auto names = set_names(out);
    ASSERT_EQ(names.size(), 8u);
    EXPECT_TRUE(names[0].ends_with("-1.mp4") && names[1].ends_with("-1.wav") && names[2].ends_with("-2.mp4"));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()),
              (std::vector<std::string>{"MANIFEST.sha256", "MANIFEST.sizes", "header.json", "track.csv", "track.gpx"}));
    for (int k : {0, 2})
        EXPECT_EQ(probe(out / names[k]).frames, 8 * kFps);

    // The manifest lists every other file, and sha256sum accepts it.
    const auto sums = lines_of(slurp(out / "MANIFEST.sha256"));
    ASSERT_EQ(sums.size(), 7u);
    for (const auto &l : sums)
        EXPECT_TRUE(l.size() > 66 && l.substr(64, 2) == "  ") << l;
    const auto ok = run_in(out, {"sha256sum", "--strict", "-c", "MANIFEST.sha256"});
    EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
    for (const auto &l : lines_of(slurp(out / "MANIFEST.sizes"))) {
        const auto gap = l.find("  ");
        ASSERT_NE(gap, std::string::npos) << l;
        EXPECT_EQ(std::stoull(l.substr(0, gap)), fs::file_size(out / l.substr(gap + 2))) << l;
    }
    // One changed byte is found.
    {
        std::fstream f(out / "track.csv", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(10);
        f.put('X');
    }
    EXPECT_NE(run_in(out, {"sha256sum", "-c", "MANIFEST.sha256"}).exit_code, 0);

    // The header texts.
    const auto header = nlohmann::json::parse(slurp(out / "header.json"));
    EXPECT_EQ(header["company"], "CITY BUS");
    EXPECT_EQ(header["vehicle"], "BUS-0042");
    EXPECT_EQ(header["driver"], "A. DRIVER");
    EXPECT_EQ(header["from"], "08:00:12");
    EXPECT_EQ(header["to"], "08:00:20");
}

TEST(DvrtoolExport, TrackRestrictedToTheRangeOnEveryChannel)
{
    const fs::path base = test_dir();
    const fs::path set = make_set(base);
    const fs::path out = base / "pkg";
    const auto r = run_tool(
        "dvrtool", {"export", (set / kFirst).string(), "--from", "08:00:12", "--to", "08:00:20", "--out", out.string()},
        base);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // CSV: one row per track record of either channel in 08:00:12..08:00:19, in time order.
    const auto rows = csv_rows(slurp(out / "track.csv"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "channel", "latitude", "longitude", "speed", "w1", "w2", "w3",
                                                 "w4", "w5", "w6", "w7"}));
    const long long start = 8 * 3600;
    // Summed over both channels from the recording itself: payloads_in is called for this counter
    // alone and its bytes are dropped.
    int expected = 0;
    for (int ch = 1; ch <= 2; ++ch)
        payloads_in(set / ("110601-080000-080040-" + std::to_string(ch) + "000a.h264"), start, start + 12, start + 20,
                    &expected);
    EXPECT_EQ(static_cast<int>(rows.size()) - 1, expected);
    std::map<std::string, int> per_channel;
    std::string previous;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 12u);
        const std::string &time = rows[k][0];
        // These times have a fixed width with the largest unit first, so comparing them as text
        // orders them as times.
        EXPECT_GE(time, "2011-06-01T08:00:12.000");
        EXPECT_LT(time, "2011-06-01T08:00:20.000");
        // The previous time starts empty, which sorts before any text, so the first row passes.
        // Equal times are allowed, as both channels may have a record at the same moment.
        EXPECT_GE(time, previous);
        previous = time;
        ++per_channel[rows[k][1]];
    }
    EXPECT_EQ(per_channel.size(), 2u);
    // The channels were generated alike, so an uneven count would mean that the range was applied
    // differently to one of them.
    EXPECT_EQ(per_channel["1"], per_channel["2"]);

    // GPX: one track point per positioned record of channel 1 in the range.
    const std::string gpx = slurp(out / "track.gpx");
    EXPECT_TRUE(gpx.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\""));
    EXPECT_TRUE(gpx.ends_with("</gpx>\n"));
    std::size_t points = 0;
    // The search restarts one character after each match, so a point is counted once and the loop
    // ends when none is left.
    for (std::size_t at = 0; (at = gpx.find("<trkpt ", at)) != std::string::npos; ++at) {
        ++points;
        const auto t = gpx.find("<time>", at);
        // Skips the 6 characters of "<time>" and takes the 23 of a time such as
        // 2011-06-01T08:00:12.000, leaving out what follows the milliseconds.
        const std::string time = gpx.substr(t + 6, 23);
        EXPECT_GE(time, "2011-06-01T08:00:12.000");
        EXPECT_LT(time, "2011-06-01T08:00:20.000");
    }
    int positioned = 0;
    // Latitude and longitude both zero is how the CSV shows a record without a position; such a
    // row has no track point. One zero coordinate alone still counts as a position.
    for (std::size_t k = 1; k < rows.size(); ++k)
        positioned += rows[k][1] == "1" && (rows[k][2] != "0.0000000" || rows[k][3] != "0.0000000");
    EXPECT_EQ(points, static_cast<std::size_t>(positioned));
    // A fixed number as well, since the comparison above would also hold if both files were
    // missing the same records.
    EXPECT_EQ(points, 8u); // one key frame a second
    const auto xml = run_in(out, {"xmllint", "--noout", "track.gpx"});
    // Exit code 127 is taken as "program not found", so a machine without xmllint skips this check
    // and does not fail it.
    if (xml.exit_code != 127) { // xmllint is optional
        EXPECT_EQ(xml.exit_code, 0) << xml.err;
    }
}

TEST(DvrtoolExport, RefusesAFolderThatHoldsFiles)
{
    const fs::path base = test_dir();
    const fs::path set = make_set(base);
    fs::create_directories(base / "pkg");
    {
        std::ofstream(base / "pkg" / "notes.txt") << "x";
    }
    const auto r = run_tool(
        "dvrtool",
        {"export", (set / kFirst).string(), "--from", "08:00:00", "--to", "08:00:05", "--out", (base / "pkg").string()},
        base);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not an empty folder"), std::string::npos) << r.err;
    // The refusal must leave the folder as it was: the old file still there and nothing added next
    // to it.
    EXPECT_EQ(set_names(base / "pkg"), std::vector<std::string>{"notes.txt"});
}

} // namespace
