// Time from asking for a camera's live video in a cell to its first picture
// drawn, against mediasim on a set made by dvrgen (one iteration = one open).
#include "hub_bench_rig.h"
#include "live_grid.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace simtest;
using hubbench::wait_until;

namespace {

void BM_LiveFirstPicture(benchmark::State &state)
{
    hubbench::THubBenchRig rig;
    if (!rig.start(make_recordings(suite_dir("bench_live")), 3)) {
        state.SkipWithError("no session with mediasim");
        return;
    }
    THubviewWindow &window = *rig.window;
    TLiveCell *cell = window.grid()->cell(0);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        window.show_live(101);
        if (!wait_until([&] { return cell->has_picture(); }, simtest::kWaitMs, 1)) {
            state.SkipWithError("no picture");
            break;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        window.grid()->show_camera(0, 0, QString());
        hubbench::run_events(200);
    }
}

BENCHMARK(BM_LiveFirstPicture)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
