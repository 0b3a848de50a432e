// dvrtool clip and export over sets whose channels change files inside the
// range: FFmpeg counts every frame recorded in the range, none lost at a file
// switch.
#include "tool_fixture.h"

using namespace tooltest;

namespace {

constexpr int kFps = 10; // the fixture's frame-rate character "a"

// Video frames of the file's first video stream, as ffprobe decodes them.
long long frames_counted(const fs::path &file)
{
    // With -count_frames ffprobe reads the stream through to its end instead of relying on a count
    // in the container, and csv=p=0 drops the section name, so the output is a bare number that
    // atoll can parse.
    const auto r = run_argv({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", file.string()},
                            file.parent_path());
    // A failed run or empty output gives -1, which no expected count equals, so it shows up as a
    // mismatch at the caller.
    return r.exit_code == 0 && !r.out.empty() ? std::atoll(r.out.c_str()) : -1;
}

// The extension is compared with its leading dot. The filter matters for an export folder, which
// also holds the manifest, header and track files.
std::vector<fs::path> videos_in(const fs::path &dir, const std::string &extension)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == extension)
            out.push_back(e.path());
    // Directory iteration has no defined order; sorting by path keeps the results in a stable
    // order.
    std::sort(out.begin(), out.end());
    return out;
}

struct SwitchSet {
    const char *name;
    std::vector<std::string> dvrgen; // besides the fixture's size and frame rate
    const char *first;               // a file of the set
    const char *from, *to;
    int channels;
    // Equals `to` minus `from` here because the sets have no gaps; a set with a gap would need the
    // smaller, recorded figure.
    int seconds; // recorded in the range, per channel
    // GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const SwitchSet &c, std::ostream *os) { *os << c.name; }
};

class DvrtoolFileSwitch : public testing::TestWithParam<SwitchSet> {};

TEST_P(DvrtoolFileSwitch, ClipAndExportHoldEveryRecordedFrame)
{
    const SwitchSet &c = GetParam();
    const fs::path base = test_dir();
    std::vector<std::string> args = c.dvrgen;
    args.insert(args.end(), {"--audio", "none"});
    ASSERT_EQ(generate(base / "set", args).exit_code, 0);
    const std::string file = (base / "set" / c.first).string();

    const auto clip = run_tool(
        "dvrtool",
        {"clip", file, "--from", c.from, "--to", c.to, "--format", "mkv", "--out", (base / "clips").string()}, base);
    ASSERT_EQ(clip.exit_code, 0) << clip.err;
    const auto exported = run_tool(
        "dvrtool", {"export", file, "--from", c.from, "--to", c.to, "--out", (base / "pkg").string()}, base);
    ASSERT_EQ(exported.exit_code, 0) << exported.err;

    // The clip command asked for mkv; the export was given no format and is expected to hold mp4
    // clips.
    for (const auto &[dir, extension] : {std::pair{"clips", ".mkv"}, std::pair{"pkg", ".mp4"}}) {
        const auto files = videos_in(base / dir, extension);
        // Without this check a missing channel, or an empty folder, would pass the loop below
        // unnoticed.
        ASSERT_EQ(files.size(), static_cast<std::size_t>(c.channels)) << dir;
        for (const auto &f : files)
            EXPECT_EQ(frames_counted(f), static_cast<long long>(c.seconds) * kFps) << f;
    }
}

// The second case takes 2 s of the first 4 s file, all 4 s of the second and 3 s of the third: 9
// s, or 90 frames. The last case crosses 29 file switches, so even one frame lost at each would
// leave 271 of 300.
INSTANTIATE_TEST_SUITE_P(Sets, DvrtoolFileSwitch,
                         testing::Values(SwitchSet{"BackToBack",
                                                   {"--channels", "2", "--files", "2", "--length", "4"},
                                                   "110601-080000-080004-1000a.h264",
                                                   "08:00:00",
                                                   "08:00:08",
                                                   2,
                                                   8},
                                         SwitchSet{"RangeStartsAndEndsInsideFiles",
                                                   {"--channels", "1", "--files", "3", "--length", "4"},
                                                   "110601-080000-080004-1000a.h264",
                                                   "08:00:02",
                                                   "08:00:11",
                                                   1,
                                                   9},
                                         SwitchSet{"OneSecondFiles",
                                                   {"--channels", "1", "--files", "30", "--length", "1"},
                                                   "110601-080000-080001-1000a.h264",
                                                   "08:00:00",
                                                   "08:00:30",
                                                   1,
                                                   30}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
