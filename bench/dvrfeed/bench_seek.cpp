// Seek latency through the exports on a 1-hour file: from command 11 until
// the report of the first frame at the new position (page cache warm).
#include "bench_data.h"
#include "dvrfeed.h"
#include "paramstr.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace dvr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Set by the benchmark just before a seek and cleared by the report callback, which ends the wait.
std::atomic<bool> g_waiting{false};
std::atomic<long long> g_seen_ns{0};

int on_report(void *, int code, char *, intptr_t)
{
    // The exchange lets only the first media report after arming record a time; later ones find
    // false and leave it alone.
    if (code == DVR_REPORT_MEDIA && g_waiting.exchange(false))
        g_seen_ns = Clock::now().time_since_epoch().count();
    return 0;
}

std::vector<double> g_samples_ms;

void BM_SeekToFirstFrame(benchmark::State &state)
{
    bench::BenchDir dir;
    bench::GenSpec g; // one channel, 08:00:00 - 09:00:00, 25 fps
    const fs::path file = bench::generate(dir.path(), g);
    void *h = common_interface_init(&on_report);
    char enc[4096];
    url_form_encode(file.c_str(), enc, sizeof enc);
    std::string open = "file=" + std::string(enc) + ",";
    open.resize(open.size() + 32, 0);
    if (common_interface_cmd(h, DVR_CMD_OPEN, open.data(), 0) != 1) {
        state.SkipWithError("open failed");
        return;
    }
    char pause[] = "bool=1,", start[] = "numfileid0=1,";
    common_interface_cmd(h, DVR_CMD_START, start, 0);
    // The pauses give playback time to start and then to halt. A media report from normal playback
    // would otherwise end a wait, as on_report does not check the position.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    common_interface_cmd(h, DVR_CMD_PAUSE, pause, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The fixed seed repeats the same seek targets in each run.
    std::mt19937 rng(7);
    // Both bounds are inclusive, so the last target is 08:59:58, short of the end of the file.
    std::uniform_int_distribution<int> second(8 * 3600, 9 * 3600 - 2);
    for (auto _ : state) {
        char text[64];
        // The position is a percentage of the day: 86,400 s / 100 = 864, so 08:30:00 (30,600 s)
        // becomes about 35.4167.
        std::snprintf(text, sizeof text, "pos=%.18f,", second(rng) / 864.0);
        // Armed before the command is sent, so a report that arrives while the command is still
        // running also counts.
        g_waiting = true;
        const auto t0 = Clock::now();
        common_interface_cmd(h, DVR_CMD_SEEK, text, 0);
        while (g_waiting)
            std::this_thread::yield();
        const double ms = static_cast<double>(g_seen_ns - t0.time_since_epoch().count()) / 1e6;
        // Manual time is given in seconds, hence the division.
        state.SetIterationTime(ms / 1000);
        g_samples_ms.push_back(ms);
    }
    common_interface_cmd(h, DVR_CMD_STOP, nullptr, 0);
    common_interface_destroy(h);
    std::vector<double> v = g_samples_ms;
    std::sort(v.begin(), v.end());
    // With 400 samples the sorted indexes are 200 for the median and 396 for the 99th percentile.
    state.counters["median_ms"] = v[v.size() / 2];
    state.counters["p99_ms"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

BENCHMARK(BM_SeekToFirstFrame)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
