// A raw H.264 file played by a local player on the system clock: 4 s of a
// 25 fps stream (the stream's own timing) and the same stream without timing
// (12 pictures a second: 100 / 12 = 8.3 s). Reports the wall time from the
// play command to the end report.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "h264_fixture.h"
#include "cli_play_localfile.h"

namespace {

void BM_RawFilePlayback(benchmark::State& state)
{
    const bool timing = state.range(0) != 0;
    const auto packets = fixture::h264(352, 288, 100);
    const auto stream = timing ? packets : fixture::without_timing(packets);
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       (timing ? "bench_raw_25.264" : "bench_raw_untimed.264");
    {
        std::ofstream out(file, std::ios::binary);
        for (const auto& p : stream)
            out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    }
    double seconds = 0;
    int pictures = 0;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        std::atomic<int> shown{0};
        const auto t0 = std::chrono::steady_clock::now();
        {
            vh::TLocalFile_Playlist list(
                [&](int32_t, int32_t, int32_t, int32_t code, const char*, int32_t) {
                    if (code != vh::kLocalReportEnd)
                        return;
                    std::lock_guard<std::mutex> g(m);
                    ended = true;
                    cv.notify_all();
                },
                [&](vh::Tjov_Video_Dec_Thread*, int, vh::TVideoFrame*, const uint8_t*) { ++shown; });
            list.add(1, file.string(), false, true);
            std::unique_lock<std::mutex> g(m);
            cv.wait_for(g, std::chrono::seconds(30), [&] { return ended; });
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        pictures = shown;
    }
    state.counters["seconds"] = seconds;
    state.counters["pictures"] = pictures;
    std::filesystem::remove(file);
}
BENCHMARK(BM_RawFilePlayback)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
