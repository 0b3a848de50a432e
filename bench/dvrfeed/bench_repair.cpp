// Name repair of a 2 GiB file whose end field is "------": time and the peak
// resident memory the repair adds (VmHWM after resetting it).
#include "bench_data.h"
#include "rec_scan.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

using namespace dvr;
namespace fs = std::filesystem;

namespace {

long status_kib(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

void BM_NameRepair2GiB(benchmark::State &state)
{
    bench::BenchDir dir;
    bench::GenSpec g; // 3,590 s at 25 fps, ~24 KB frames: a little over 2 GiB
    g.end = -1;
    g.seconds = 3590;
    g.key_size = 60000;
    g.min_size = 20000;
    g.max_size = 28000;
    const fs::path path = bench::generate(dir.path(), g);
    const std::string name = path.filename().string();
    const auto size = fs::file_size(path);
    for (auto _ : state) {
        {
            std::ofstream("/proc/self/clear_refs") << "5";
        } // reset the peak to the current size
        const long before = status_kib("VmRSS:");
        const auto renamed = feed::repair_name(dir.path().string(), name, 6, 1);
        const long peak = status_kib("VmHWM:");
        if (!renamed) {
            state.SkipWithError("not repaired");
            return;
        }
        state.PauseTiming();
        state.counters["peak_delta_MiB"] = static_cast<double>(peak - before) / 1024.0;
        state.counters["peak_total_MiB"] = static_cast<double>(peak) / 1024.0;
        state.counters["file_GiB"] = static_cast<double>(size) / (1 << 30);
        state.SetLabel(*renamed);
        fs::rename(dir.path() / *renamed, path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_NameRepair2GiB)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
