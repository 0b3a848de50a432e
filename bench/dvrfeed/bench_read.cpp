// read_chunk over 4 channels x 1 hour at 25 fps against a plain sequential
// read of the same bytes from the page cache, in the same run.
#include "bench_data.h"
#include "playback_state.h"
#include "rec_reader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace dvr;
namespace fs = std::filesystem;

namespace {

struct Set {
    bench::BenchDir dir;
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
    Set()
    {
        for (int ch = 0; ch < 4; ++ch) {
            bench::GenSpec g;
            g.channel = ch;
            files.push_back(bench::generate(dir.path(), g));
            bytes += fs::file_size(files.back());
        }
    }
};

// Built on the first call, which main makes before running the benchmarks, so generating the files
// stays out of the timings. The static's destructor removes the folder at exit.
Set &set()
{
    static Set s;
    return s;
}

// Best bytes per second of CPU time (user and system) of each: the machine
// may be shared, so wall time would measure the neighbours too.
double g_plain_rate = 0, g_chunk_rate = 0;

// Counts the calling thread only; work done on another thread would not show in either rate.
double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int count_report(void *, int, char *, intptr_t) { return 0; }

// Reads the files front to back in blocks of the given size and returns the bytes read. A result
// of 0 or -1 from read ends a file.
std::uint64_t plain_read_all(std::size_t chunk)
{
    std::vector<char> buf(chunk);
    std::uint64_t total = 0;
    for (const fs::path &p : set().files) {
        const int fd = ::open(p.c_str(), O_RDONLY);
        ssize_t r;
        while ((r = ::read(fd, buf.data(), buf.size())) > 0) {
            total += static_cast<std::uint64_t>(r);
            benchmark::DoNotOptimize(buf[0]);
        }
        ::close(fd);
    }
    return total;
}

void BM_PlainRead(benchmark::State &state)
{
    // The benchmark argument is in KiB: 128 becomes 131,072 bytes.
    const auto chunk = static_cast<std::size_t>(state.range(0)) * 1024;
    plain_read_all(chunk); // page cache warm
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        const std::uint64_t n = plain_read_all(chunk);
        const double secs = thread_cpu_seconds() - t0;
        // The maximum is kept across iterations, block sizes and both registrations, so the ratio
        // printed by main uses the best run of each side.
        g_plain_rate = std::max(g_plain_rate, static_cast<double>(n) / secs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set().bytes));
}

void BM_ReadChunk(benchmark::State &state)
{
    // One state serves all iterations; only the channel's file is opened and closed again. Month
    // and day repeat the 6 and 1 that generate passes to build_info.
    feed::playback_state *s = feed::create_state(&count_report, feed::steady_clock());
    s->month = 6;
    s->day = 1;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        for (const fs::path &p : set().files) {
            // The channel comes from its character in the file name, so it follows the name rather
            // than the order of the list.
            const int channel = rec::channel_index(p.filename().string()[rec::kChannelPos]);
            feed::Channel &own = s->channels[channel];
            own.file.open(p.string());
            // Equals the default GenSpec::base_ts, with which the files were generated; change
            // both together.
            own.base_timestamp = 9'000'000'000ULL;
            own.file_id = channel + 1;
            feed::Chunk c;
            int n;
            // Only 0 ends the loop. A positive result counts as a frame, while a negative one is
            // passed over and reading goes on.
            while ((n = feed::read_chunk(*s, channel, false, c)) != 0)
                frames += n > 0;
            own.file.close();
        }
        const double secs = thread_cpu_seconds() - t0;
        // Divides the full file sizes, headers and info blocks included, by the time, so this rate
        // covers the same bytes as the plain read. Opening and closing are timed on both sides.
        g_chunk_rate = std::max(g_chunk_rate, static_cast<double>(set().bytes) / secs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set().bytes));
    // Frames per pass over the set: 4 files of 3600 s at 25 fps hold 360,000.
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    feed::destroy_state(s);
}

// Interleaved, so that both see the same page cache and neighbours; the plain
// read with 128 KiB and 512 KiB blocks (the best one counts).
BENCHMARK(BM_PlainRead)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadChunk)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainRead)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadChunk)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("set: 4 files, %.1f MiB\n", static_cast<double>(set().bytes) / (1 << 20));
    benchmark::RunSpecifiedBenchmarks();
    // A benchmark filter may leave one side out; its rate then stays 0 and no ratio can be formed.
    if (g_plain_rate > 0 && g_chunk_rate > 0)
        std::printf(
            "CPU-time throughput: read_chunk %.0f MiB/s, plain read %.0f MiB/s, ratio %.2f (expected >= 0.80)\n",
            g_chunk_rate / (1 << 20), g_plain_rate / (1 << 20), g_chunk_rate / g_plain_rate);
    benchmark::Shutdown();
    return 0;
}
