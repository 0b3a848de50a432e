// dvrtool clip against FFmpeg's stream copy. Both cut 10 minutes of a
// 4-channel CIF 25 fps set into one MP4 per channel: dvrtool from the
// recording files (through the recording library and the media core),
// ffmpeg -c copy from the same H.264 elementary streams, taken out of the
// recording files beforehand. Each iteration is one process start of the
// program, so start-up is counted on both sides.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.h"
#include "rec_format.h"

namespace fs = std::filesystem;
namespace rec = dvr::rec;

namespace {

constexpr int kChannels = 4;
constexpr int kSeconds = 600;
constexpr int kFps = 25;

// The video payloads of a recording file in file order: its H.264 stream.
void extract_stream(const fs::path &recording, const fs::path &out)
{
    std::ifstream in(recording, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    std::ofstream o(out, std::ios::binary);
    std::size_t p = rec::kHeaderSize;
    while (p + rec::kWindowSize <= b.size()) {
        const rec::Tag tag = rec::window_tag(b.data() + p);
        if (tag == rec::Tag::video && p + rec::kVideoHeaderSize <= b.size()) {
            const rec::VideoHeader h = rec::parse_video_header(b.data() + p);
            const std::size_t payload = p + rec::kVideoHeaderSize + static_cast<std::size_t>(h.info_length);
            const std::size_t end = payload + static_cast<std::size_t>(h.payload_length);
            if (h.info_length < 0 || h.payload_length <= 0 || end > b.size())
                break;
            o.write(reinterpret_cast<const char *>(b.data() + payload), h.payload_length);
            p = end + static_cast<std::size_t>(rec::video_padding(h.payload_length));
        } else if (tag == rec::Tag::audio && p + rec::kAudioHeaderSize <= b.size() &&
                   rec::parse_audio_header(b.data() + p).length >= rec::kMinAudioLength) {
            p += rec::kAudioHeaderSize + static_cast<std::size_t>(rec::parse_audio_header(b.data() + p).length) - 4;
        } else {
            ++p;
        }
    }
}

struct BenchSet {
    fs::path dir, first_file;
    std::vector<fs::path> streams; // one elementary stream per channel
    std::uintmax_t stream_bytes = 0;
};

// Made once and kept in bench-tmp: the set takes a while to encode.
const BenchSet &bench_set()
{
    static const BenchSet set = [] {
        BenchSet s;
        s.dir = fs::path(DVR_BENCH_TMP) / "clip_4ch_cif25_600s";
        s.first_file = s.dir / "set" / "110601-080000-081000-1000p.h264";
        if (!fs::exists(s.first_file)) {
            fs::remove_all(s.dir);
            fs::create_directories(s.dir / "set");
            if (run({std::string(DVR_BIN_DIR) + "/dvrgen", "--out", (s.dir / "set").string(), "--quiet", "--channels",
                     std::to_string(kChannels), "--length", std::to_string(kSeconds), "--size", "352x288", "--fps-char",
                     "p"}) != 0)
                throw std::runtime_error("dvrgen failed");
        }
        for (int ch = 1; ch <= kChannels; ++ch) {
            const fs::path es = s.dir / ("ch" + std::to_string(ch) + ".h264");
            const fs::path recording = s.dir / "set" / ("110601-080000-081000-" + std::to_string(ch) + "000p.h264");
            if (!fs::exists(es))
                extract_stream(recording, es);
            s.stream_bytes += fs::file_size(es);
            s.streams.push_back(es);
        }
        return s;
    }();
    return set;
}

void count(benchmark::State &state, const BenchSet &s)
{
    const double frames = double(kChannels) * kSeconds * kFps;
    state.counters["frames/s"] = benchmark::Counter(frames * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(s.stream_bytes) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_DvrtoolClipMp4(benchmark::State &state)
{
    const BenchSet &s = bench_set();
    const fs::path out = s.dir / "dvrtool_out";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        if (run({std::string(DVR_BIN_DIR) + "/dvrtool", "clip", s.first_file.string(), "--from", "08:00:00", "--to",
                 "08:10:00", "--format", "mp4", "--out", out.string()}) != 0) {
            state.SkipWithError("dvrtool clip failed");
            break;
        }
    }
    count(state, s);
}

void BM_FfmpegCopyMp4(benchmark::State &state)
{
    const BenchSet &s = bench_set();
    const fs::path out = s.dir / "ffmpeg_out";
    // One process for the four channels, as dvrtool cuts them in one.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const auto &es : s.streams)
        args.insert(args.end(), {"-framerate", std::to_string(kFps), "-f", "h264", "-i", es.string()});
    for (int k = 0; k < kChannels; ++k)
        args.insert(args.end(), {"-map", std::to_string(k) + ":v", "-c", "copy",
                                 (out / ("ch" + std::to_string(k + 1) + ".mp4")).string()});
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        if (run(args) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
    count(state, s);
}

BENCHMARK(BM_DvrtoolClipMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegCopyMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
