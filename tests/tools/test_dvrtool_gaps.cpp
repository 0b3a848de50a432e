// Clips and packages over sets with file switches, gaps and late channels:
// every recorded frame of the range is in the files, their times keep the
// recording's clock (jumping over gaps; AVI cut per recorded run), the gaps
// are named on standard output and in header.json, and the sound of the
// package decodes to the range's time line. Counted with ffprobe.
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

#include "rec_runs.h"
#include "tool_fixture.h"

using namespace tooltest;

namespace {

constexpr int kFps = 10;               // the fixture's frame-rate character "a"
constexpr long long kEight = 8 * 3600; // 08:00:00

using dvrtool::Span;

struct ChannelExpect {
    int channel;
    std::vector<Span> runs; // seconds after 08:00:00
};

struct GapCase {
    const char *name;
    std::vector<std::vector<std::string>> generate; // dvrgen calls into one set
    const char *first;                               // a file of the set
    long long from, to;                              // seconds after 08:00:00
    std::vector<ChannelExpect> channels;
    std::vector<Span> set_gaps; // nothing recorded on any channel
};

const GapCase kCases[] = {
    {"back_to_back",
     {{"--channels", "1", "--files", "2", "--length", "20"}},
     "110601-080000-080020-1000a.h264",
     0,
     40,
     {{1, {{0, 40}}}},
     {}},
    {"files_with_gaps",
     {{"--channels", "2", "--files", "3", "--length", "10", "--gap", "5"}},
     "110601-080000-080010-1000a.h264",
     5,
     40,
     {{1, {{5, 10}, {15, 25}, {30, 40}}}, {2, {{5, 10}, {15, 25}, {30, 40}}}},
     {{10, 15}, {25, 30}}},
    {"many_short_files",
     {{"--channels", "1", "--files", "30", "--length", "1"}},
     "110601-080000-080001-1000a.h264",
     0,
     30,
     {{1, {{0, 30}}}},
     {}},
    {"channel_starts_later",
     {{"--channel-list", "1", "--length", "30"}, {"--channel-list", "2", "--start", "080010", "--length", "20"}},
     "110601-080000-080030-1000a.h264",
     0,
     30,
     {{1, {{0, 30}}}, {2, {{10, 30}}}},
     {}},
    {"gap_on_one_channel",
     {{"--channel-list", "1", "--length", "30"},
      {"--channel-list", "2", "--files", "2", "--length", "10", "--gap", "10"}},
     "110601-080000-080030-1000a.h264",
     0,
     30,
     {{1, {{0, 30}}}, {2, {{0, 10}, {20, 30}}}},
     {}},
};

std::string case_name(const ::testing::TestParamInfo<GapCase> &info) { return info.param.name; }

fs::path make_case_set(const fs::path &base, const GapCase &c)
{
    for (const auto &g : c.generate) {
        const auto r = generate(base / "set", g);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    return base / "set";
}

std::vector<Span> gaps_of(const std::vector<Span> &runs, long long from, long long to)
{
    std::vector<Span> out;
    long long at = from;
    for (const auto &r : runs) {
        if (r.start > at)
            out.push_back({at, r.start});
        at = r.end;
    }
    if (at < to)
        out.push_back({at, to});
    return out;
}

long long seconds_in(const std::vector<Span> &runs)
{
    long long n = 0;
    for (const auto &r : runs)
        n += r.seconds();
    return n;
}

std::string clock_text(long long after_eight)
{
    return dvrtool::hms(kEight + after_eight);
}

// The presentation times of the video packets of `file`, in seconds.
std::vector<double> packet_times(const fs::path &file)
{
    const auto r = run_argv({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                             "-of", "csv=p=0", file.filename().string()},
                            file.parent_path(), file.parent_path());
    std::vector<double> out;
    for (const auto &l : lines_of(r.out))
        if (!l.empty())
            out.push_back(std::atof(l.c_str()));
    std::sort(out.begin(), out.end());
    return out;
}

long long decoded_frames(const fs::path &file)
{
    const auto r = run_argv({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", file.filename().string()},
                            file.parent_path(), file.parent_path());
    return r.out.empty() ? -1 : std::atoll(r.out.c_str());
}

// The clip files of `channel` in `dir`, by name.
std::vector<fs::path> clips_of(const fs::path &dir, int channel, const std::string &format)
{
    std::vector<fs::path> out;
    const std::string tail = "-" + std::to_string(channel);
    for (const auto &n : set_names(dir)) {
        if (!n.ends_with("." + format))
            continue;
        const std::string stem = n.substr(0, n.size() - format.size() - 1);
        // "<time>-N" or, for an AVI run, "<time>-N-HHMMSS".
        if (stem.ends_with(tail) || (stem.size() > 7 && stem.substr(0, stem.size() - 7).ends_with(tail)))
            out.push_back(dir / n);
    }
    return out;
}

// The audio chunks of `channel` that a clip of [from, to) (seconds of the
// day) reads: in file order over the channel's files, those between its first
// and its last video chunk in the range (the chunks after the range's last
// frame belong to the next second).
long long audio_chunks_read(const fs::path &set, int channel, long long from, long long to)
{
    struct Seen {
        bool video_in_range;
    };
    std::vector<Seen> seen; // the channel's chunks in file order, audio as false
    std::vector<bool> is_audio;
    for (const auto &n : set_names(set)) {
        rec::Name name;
        if (!rec::parse_name(n, name) || name.channel != channel - 1)
            continue;
        bool have_base = false;
        std::uint64_t base = 0;
        for (const auto &p : pieces_of(read_bytes(set / n))) {
            if (p.kind == Piece::video) {
                if (!have_base)
                    base = p.video_header.timestamp, have_base = true;
                const long long second =
                    name.start + static_cast<long long>((p.video_header.timestamp - base) / 1'000'000);
                seen.push_back({second >= from && second < to});
                is_audio.push_back(false);
            } else if (p.kind == Piece::audio) {
                seen.push_back({false});
                is_audio.push_back(true);
            }
        }
    }
    std::size_t first = seen.size(), last = 0;
    for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k].video_in_range) {
            first = std::min(first, k);
            last = k;
        }
    long long n = 0;
    for (std::size_t k = first; k < last && k < seen.size(); ++k)
        n += is_audio[k];
    return n;
}

// The gap lines dvrtool prints for the case.
std::vector<std::string> expected_gap_lines(const GapCase &c)
{
    std::vector<std::string> out;
    auto line = [](const Span &g, const std::string &where) {
        return "gap " + clock_text(g.start) + "-" + clock_text(g.end) + " (" + std::to_string(g.seconds()) +
               " s): nothing recorded on " + where;
    };
    for (const auto &g : c.set_gaps)
        out.push_back(line(g, "any channel"));
    for (const auto &ch : c.channels)
        for (const auto &g : gaps_of(ch.runs, c.from, c.to))
            if (std::find(c.set_gaps.begin(), c.set_gaps.end(), g) == c.set_gaps.end())
                out.push_back(line(g, "channel " + std::to_string(ch.channel)));
    if (!out.empty()) {
        const long long recorded = c.to - c.from - seconds_in(c.set_gaps);
        out.push_back("recorded " + std::to_string(recorded) + " s of " + std::to_string(c.to - c.from) +
                      " s");
    }
    return out;
}

class DvrtoolGaps : public ::testing::TestWithParam<GapCase> {};

// The shared walk: what the set records in the range, per channel and in all.
TEST_P(DvrtoolGaps, RecordedRunsOfTheSet)
{
    const GapCase c = GetParam();
    const fs::path set = make_case_set(test_dir(), c);
    const auto r = dvrtool::recorded_runs(dvrtool::find_set((set / c.first).string()), kEight + c.from, kEight + c.to);
    ASSERT_EQ(r.channels.size(), c.channels.size());
    for (std::size_t k = 0; k < c.channels.size(); ++k) {
        const auto &want = c.channels[k];
        std::vector<Span> runs, gaps;
        for (const auto &s : want.runs)
            runs.push_back({kEight + s.start, kEight + s.end});
        for (const auto &g : gaps_of(want.runs, c.from, c.to))
            gaps.push_back({kEight + g.start, kEight + g.end});
        EXPECT_EQ(r.channels[k].channel, want.channel);
        EXPECT_EQ(r.channels[k].runs, runs) << "channel " << want.channel;
        EXPECT_EQ(r.channels[k].gaps, gaps) << "channel " << want.channel;
    }
    std::vector<Span> set_gaps;
    for (const auto &g : c.set_gaps)
        set_gaps.push_back({kEight + g.start, kEight + g.end});
    EXPECT_EQ(r.gaps, set_gaps);
    EXPECT_EQ(r.recorded_seconds() + seconds_in(c.set_gaps), c.to - c.from);
}

// Every recorded frame of the range is in the clip, at its recording time:
// frame k of second S at S - from + k / fps, so the times jump over gaps
// and a late channel begins late. AVI: one file per run, in time order.
TEST_P(DvrtoolGaps, ClipsHoldEveryRecordedFrameAtItsTime)
{
    const GapCase c = GetParam();
    const fs::path base = test_dir();
    const fs::path set = make_case_set(base, c);
    for (const std::string format : {"mp4", "mkv", "flv", "avi"}) {
        SCOPED_TRACE(format);
        const fs::path out = base / ("clip-" + format);
        const auto r = run_tool("dvrtool",
                                {"clip", (set / c.first).string(), "--from", clock_text(c.from), "--to",
                                 clock_text(c.to), "--format", format, "--out", out.string()},
                                base);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        // Standard output: the files, then the gaps.
        std::vector<std::string> lines = lines_of(r.out), gap_lines;
        for (const auto &l : lines)
            if (!l.starts_with(out.string()))
                gap_lines.push_back(l);
        EXPECT_EQ(gap_lines, expected_gap_lines(c));

        for (const auto &ch : c.channels) {
            SCOPED_TRACE("channel " + std::to_string(ch.channel));
            const auto files = clips_of(out, ch.channel, format);
            if (format == "avi") {
                ASSERT_EQ(files.size(), ch.runs.size());
                for (std::size_t k = 0; k < files.size(); ++k) {
                    EXPECT_EQ(decoded_frames(files[k]), ch.runs[k].seconds() * kFps) << files[k];
                    if (files.size() > 1) {
                        std::string hhmmss = clock_text(ch.runs[k].start);
                        hhmmss.erase(std::remove(hhmmss.begin(), hhmmss.end(), ':'), hhmmss.end());
                        EXPECT_TRUE(files[k].stem().string().ends_with("-" + hhmmss)) << files[k];
                    }
                }
                continue;
            }
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(decoded_frames(files[0]), seconds_in(ch.runs) * kFps);
            std::vector<double> want;
            for (const auto &s : ch.runs)
                for (long long second = s.start; second < s.end; ++second)
                    for (int k = 0; k < kFps; ++k)
                        want.push_back(static_cast<double>(second - c.from) + static_cast<double>(k) / kFps);
            const auto got = packet_times(files[0]);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < got.size(); ++k)
                ASSERT_NEAR(got[k], want[k], 0.002) << "packet " << k;
        }
    }
}

// The package: clips with every recorded frame, header.json with the gaps,
// the recorded and the wall-clock seconds, and each channel's sound as a WAV
// on the range's time line (silent in the gaps), all in the manifest.
TEST_P(DvrtoolGaps, PackageListsTheGapsAndHoldsTheSound)
{
    const GapCase c = GetParam();
    const fs::path base = test_dir();
    const fs::path set = make_case_set(base, c);
    const fs::path out = base / "pkg";
    const auto r = run_tool("dvrtool",
                            {"export", (set / c.first).string(), "--from", clock_text(c.from), "--to",
                             clock_text(c.to), "--out", out.string()},
                            base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected_gap_lines(c));

    const auto header = nlohmann::json::parse(slurp(out / "header.json"));
    nlohmann::json want_gaps = nlohmann::json::array();
    for (const auto &g : c.set_gaps)
        want_gaps.push_back({{"start", clock_text(g.start)}, {"end", clock_text(g.end)}, {"seconds", g.seconds()}});
    EXPECT_EQ(header["gaps"], want_gaps);
    EXPECT_EQ(header["seconds"], c.to - c.from - seconds_in(c.set_gaps));
    EXPECT_EQ(header["wall_clock_seconds"], c.to - c.from);
    ASSERT_EQ(header["channels"].size(), c.channels.size());
    for (std::size_t k = 0; k < c.channels.size(); ++k) {
        const auto &ch = c.channels[k];
        const auto &j = header["channels"][k];
        EXPECT_EQ(j["channel"], ch.channel);
        EXPECT_EQ(j["recorded_seconds"], seconds_in(ch.runs));
        nlohmann::json gaps = nlohmann::json::array();
        for (const auto &g : gaps_of(ch.runs, c.from, c.to))
            gaps.push_back({{"start", clock_text(g.start)}, {"end", clock_text(g.end)}, {"seconds", g.seconds()}});
        EXPECT_EQ(j["gaps"], gaps) << "channel " << ch.channel;
        const auto clips = clips_of(out, ch.channel, "mp4");
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(decoded_frames(clips[0]), seconds_in(ch.runs) * kFps);
    }

    // Sound: dvrgen gives it to the first channel of each call.
    ASSERT_FALSE(header["audio"].empty());
    for (const auto &a : header["audio"]) {
        const int channel = a["channel"];
        SCOPED_TRACE("audio of channel " + std::to_string(channel));
        const auto &ch = *std::find_if(c.channels.begin(), c.channels.end(),
                                       [&](const ChannelExpect &e) { return e.channel == channel; });
        const fs::path wav = out / a["file"].get<std::string>();
        const auto p = run_argv({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                                 "default=noprint_wrappers=1", wav.filename().string()},
                                out, out);
        EXPECT_EQ(p.out, "codec_name=pcm_s16le\nsample_rate=8000\nchannels=1\nduration_ts=" +
                             std::to_string(a["samples"].get<long long>()) + "\n");
        // Every audio chunk read is decoded (321 samples a block); silence
        // fills the rest up to the start of each run, so the file ends where
        // the channel's recording ends, but for the sound after the last
        // frame (at most a frame of 100 ms), within a block (40 ms) either way.
        const long long blocks = audio_chunks_read(set, channel, kEight + c.from, kEight + c.to);
        EXPECT_EQ(a["audio_frames"], blocks);
        EXPECT_EQ(a["samples"].get<long long>() - a["silent_samples"].get<long long>(), blocks * 321);
        const long long end = (ch.runs.back().end - c.from) * 8000;
        EXPECT_LE(a["samples"].get<long long>(), end + 321);
        EXPECT_GE(a["samples"].get<long long>(), end - 800 - 321);
        // Decoded samples: silent where the channel records nothing, the tone where it records.
        const auto pcm = run_argv({"ffmpeg", "-v", "error", "-i", wav.filename().string(), "-f", "s16le", "-"}, out, out);
        ASSERT_EQ(static_cast<long long>(pcm.out.size()), a["samples"].get<long long>() * 2);
        const auto *s = reinterpret_cast<const std::int16_t *>(pcm.out.data());
        const auto rms = [&](long long from_second, long long to_second) {
            double sum = 0;
            const long long b = (from_second - c.from) * 8000 + 800, e = (to_second - c.from) * 8000 - 800;
            for (long long i = b; i < e; ++i)
                sum += double(s[i]) * s[i];
            return std::sqrt(sum / double(std::max(1LL, e - b)));
        };
        for (const auto &g : gaps_of(ch.runs, c.from, c.to)) {
            if (g.end <= ch.runs.back().end) {
                EXPECT_EQ(rms(g.start, g.end), 0.0) << "gap at " << g.start;
            }
        }
        for (const auto &run : ch.runs)
            EXPECT_GT(rms(run.start, run.end), 3000.0) << "run at " << run.start;
    }
    const auto sums = slurp(out / "MANIFEST.sha256");
    for (const auto &a : header["audio"])
        EXPECT_NE(sums.find("  " + a["file"].get<std::string>() + "\n"), std::string::npos);
    EXPECT_EQ(run_argv({"sha256sum", "--strict", "-c", "MANIFEST.sha256"}, out, out).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, DvrtoolGaps, ::testing::ValuesIn(kCases), case_name);

} // namespace

// Files without a video chunk near their start count in the runs by their
// names (as `dvrtool info` lists them) and are named damaged, except where a
// readable file of the channel covers the same seconds.
TEST(DvrtoolRuns, DamagedSecondsAreThoseOfFilesWithoutVideo)
{
    const fs::path dir = test_dir() / "set";
    fs::create_directories(dir);
    ASSERT_EQ(generate(dir, {"--channels", "1", "--files", "3", "--length", "10", "--gap", "5"}).exit_code, 0);
    for (const char *name : {"110601-080005-080020-1000a.h264", "110601-080050-080100-1000a.h264"}) {
        std::ofstream junk(dir / name, std::ios::binary);
        junk << std::string(100000, '\x5a');
    }
    const auto set = dvrtool::find_set((dir / "110601-080000-080010-1000a.h264").string());
    struct Case {
        long long from, to;
        std::vector<Span> runs, damaged;
    };
    const Case cases[] = {
        {0, 70, {{0, 25}, {30, 40}, {50, 60}}, {{10, 15}, {50, 60}}},
        {12, 55, {{12, 25}, {30, 40}, {50, 55}}, {{12, 15}, {50, 55}}},
        {30, 40, {{30, 40}}, {}},
    };
    for (const Case &c : cases) {
        const auto r = dvrtool::recorded_runs(set, kEight + c.from, kEight + c.to);
        ASSERT_EQ(r.channels.size(), 1u);
        std::vector<Span> runs, damaged;
        for (const auto &s : c.runs)
            runs.push_back({kEight + s.start, kEight + s.end});
        for (const auto &s : c.damaged)
            damaged.push_back({kEight + s.start, kEight + s.end});
        EXPECT_EQ(r.channels[0].runs, runs) << c.from << "-" << c.to;
        EXPECT_EQ(r.channels[0].damaged, damaged) << c.from << "-" << c.to;
    }
}
