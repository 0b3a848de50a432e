// An idle live view: the window logged in to mediasim (a set made by dvrgen),
// no cell showing a camera, left alone for 5 s with its event loop blocked
// waiting. Reports wake-ups per second (context switches of all the
// process's threads: the window's and the core's) and CPU in % of one core.
#include "hub_bench_rig.h"
#include "proc_stats.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace simtest;

namespace {

constexpr int kMeasureMs = 5000;

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_IdleLiveView(benchmark::State &state)
{
    hubbench::THubBenchRig rig;
    if (!rig.start(make_recordings(suite_dir("bench_idle")), 3)) {
        state.SkipWithError("no session with mediasim");
        return;
    }
    hubbench::run_events(1000);
    double wakeups = 0, cpu = 0;
    for (auto _ : state) {
        const unsigned long long switches0 = benchproc::context_switches();
        const double cpu0 = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        hubbench::run_events(kMeasureMs);
        const double secs = double(wall.nsecsElapsed()) / 1e9;
        wakeups = double(benchproc::context_switches() - switches0) / secs;
        cpu = (cpu_seconds() - cpu0) / secs * 100;
        state.SetIterationTime(secs);
    }
    state.counters["wakeups_per_s"] = wakeups;
    state.counters["cpu_percent"] = cpu;
}

BENCHMARK(BM_IdleLiveView)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
