// Sixteen live cells against mediasim serving a 16-channel CIF set at 25
// frames per second (made by dvrgen): pictures drawn per second and cell
// (paintings of a cell that showed a new picture), pictures taken from the
// core per second and cell, and the CPU the process uses (percent of one
// core), over 10 s after the cells have started.
#include "hub_bench_rig.h"
#include "live_grid.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace simtest;

namespace {

constexpr int kCells = 16;
constexpr int kRecordedFps = 25;
constexpr int kMeasureMs = 10000;
constexpr int kWarmMs = 2000;

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

quint64 painted(TLiveGrid &grid)
{
    quint64 n = 0;
    for (int i = 0; i < grid.cell_count(); ++i)
        n += grid.cell(i)->pictures_painted();
    return n;
}

void BM_SixteenLiveCells(benchmark::State &state)
{
    // Cameras 101 to 116: one set of 16 CIF channels at 25 fps ("p").
    const fs::path root = suite_dir("bench_grid");
    if (!hubbench::make_live_set(root, kCells)) {
        state.SkipWithError("dvrgen could not make the set");
        return;
    }
    hubbench::THubBenchRig rig;
    if (!rig.start(root, kCells)) {
        state.SkipWithError("no session with mediasim");
        return;
    }
    THubSession &session = *rig.session;
    THubviewWindow &window = *rig.window;
    window.resize(1280, 960);
    TLiveGrid &grid = *window.grid();
    grid.set_cell_count(kCells);
    for (int i = 0; i < kCells; ++i)
        window.show_live(session.cameras()[i].cam_id);
    hubbench::run_events(kWarmMs);

    double drawn_rate = 0, in_rate = 0, cpu = 0;
    for (auto _ : state) {
        const quint64 drawn0 = painted(grid), in0 = session.pictures().pictures_in();
        const double cpu0 = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        hubbench::run_events(kMeasureMs);
        const double secs = double(wall.nsecsElapsed()) / 1e9;
        drawn_rate = double(painted(grid) - drawn0) / secs / kCells;
        in_rate = double(session.pictures().pictures_in() - in0) / secs / kCells;
        cpu = (cpu_seconds() - cpu0) / secs * 100;
        state.SetIterationTime(secs);
    }
    state.counters["drawn_per_s_per_cell"] = drawn_rate;
    state.counters["pictures_in_per_s_per_cell"] = in_rate;
    state.counters["recorded_fps"] = kRecordedFps;
    state.counters["cpu_percent"] = cpu;
}

BENCHMARK(BM_SixteenLiveCells)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
