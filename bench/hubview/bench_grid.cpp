// Live cells against mediasim serving CIF channels at 25 frames per second
// (made by dvrgen): 16 cells in a 1280x960 window and 36 cells in a
// 1920x1080 one. Over 10 s after the cells have started: pictures drawn per
// second and cell (paintings of a cell that showed a new picture), pictures
// taken from the core per second and cell, and the CPU the process uses
// (percent of one core). In the same run libavcodec (one thread) decodes the
// same streams' files: ffmpeg_cpu_percent is what decoding the cells'
// streams at 25 pictures a second costs it, and cpu_ratio the process's CPU
// over that. window_cpu_percent is the window thread's own share (taking,
// scaling and painting the pictures); the rest is the core's threads.
// shown_width x shown_height is the size the cells scale pictures to.
#include "ffmpeg_decode.h"
#include "hub_bench_rig.h"
#include "live_grid.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace simtest;

namespace {

constexpr int kRecordedFps = 25;
constexpr int kMeasureMs = 10000;
constexpr int kWarmMs = 2000;
// Pictures of each file the anchor decodes: enough for a steady figure.
constexpr long kAnchorPictures = 125;

// User + system time of the calling thread.
double thread_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

quint64 painted(TLiveGrid &grid)
{
    quint64 n = 0;
    for (int i = 0; i < grid.cell_count(); ++i)
        n += grid.cell(i)->pictures_painted();
    return n;
}

void run_cells(benchmark::State &state, int cells, QSize window_size)
{
    const fs::path root = suite_dir("bench_grid");
    if (!hubbench::make_live_set(root, cells)) {
        state.SkipWithError("dvrgen could not make the set");
        return;
    }
    const benchff::Decoded anchor = benchff::decode_files(hubbench::recording_files(root), kAnchorPictures);
    hubbench::THubBenchRig rig;
    if (!rig.start(root, cells)) {
        state.SkipWithError("no session with mediasim");
        return;
    }
    THubSession &session = *rig.session;
    THubviewWindow &window = *rig.window;
    window.resize(window_size);
    TLiveGrid &grid = *window.grid();
    grid.set_cell_count(cells);
    for (int i = 0; i < cells; ++i)
        window.show_live(session.cameras()[i].cam_id);
    hubbench::run_events(kWarmMs);

    double drawn_rate = 0, in_rate = 0, cpu = 0, window_cpu = 0;
    for (auto _ : state) {
        const quint64 drawn0 = painted(grid), in0 = session.pictures().pictures_in();
        const double cpu0 = benchff::process_cpu_s(), window0 = thread_cpu_s();
        QElapsedTimer wall;
        wall.start();
        hubbench::run_events(kMeasureMs);
        const double secs = double(wall.nsecsElapsed()) / 1e9;
        drawn_rate = double(painted(grid) - drawn0) / secs / cells;
        in_rate = double(session.pictures().pictures_in() - in0) / secs / cells;
        cpu = (benchff::process_cpu_s() - cpu0) / secs * 100;
        window_cpu = (thread_cpu_s() - window0) / secs * 100;
        state.SetIterationTime(secs);
    }
    const double ff = anchor.cpu_percent(cells, kRecordedFps);
    state.counters["drawn_per_s_per_cell"] = drawn_rate;
    state.counters["pictures_in_per_s_per_cell"] = in_rate;
    state.counters["recorded_fps"] = kRecordedFps;
    state.counters["cpu_percent"] = cpu;
    state.counters["window_cpu_percent"] = window_cpu;
    // The size the cells scale their pictures to.
    const QImage shown = grid.cell(0)->shown_image();
    state.counters["shown_width"] = shown.width();
    state.counters["shown_height"] = shown.height();
    state.counters["ffmpeg_cpu_percent"] = ff;
    state.counters["cpu_ratio"] = ff > 0 ? cpu / ff : 0;
}

void BM_SixteenLiveCells(benchmark::State &state) { run_cells(state, 16, QSize(1280, 960)); }
void BM_ThirtySixLiveCells(benchmark::State &state) { run_cells(state, 36, QSize(1920, 1080)); }

BENCHMARK(BM_SixteenLiveCells)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ThirtySixLiveCells)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
