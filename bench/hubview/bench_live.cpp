// Time from asking for a camera's live video in a cell to its first picture
// drawn, against mediasim on a set of CIF channels at 25 frames per second
// made by dvrgen, so that the core's prebuffer of 4 pictures is 120 ms (one
// iteration = one open).
// The counters split it: ask -> the server's acceptance (the session's
// stream_started), ask -> the first picture in the session's store, and ask
// -> the cell showing it (medians over the iterations, ms).
#include "hub_bench_rig.h"
#include "live_grid.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace simtest;
using hubbench::wait_until;

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_LiveFirstPicture(benchmark::State &state)
{
    hubbench::THubBenchRig rig;
    const fs::path root = suite_dir("bench_live");
    if (!hubbench::make_live_set(root, 2) || !rig.start(root, 2)) {
        state.SkipWithError("no session with mediasim");
        return;
    }
    THubviewWindow &window = *rig.window;
    THubSession &session = *rig.session;
    TLiveCell *cell = window.grid()->cell(0);
    QElapsedTimer t;
    double accepted_at = -1;
    QObject::connect(&session, &THubSession::stream_started, &session, [&](int cam_id, int file_id) {
        if (cam_id == 101 && file_id == 0 && accepted_at < 0)
            accepted_at = double(t.nsecsElapsed()) / 1e6;
    });
    std::vector<double> accepted, stored, shown;
    for (auto _ : state) {
        accepted_at = -1;
        double stored_at = -1;
        TYuvFrame probe;
        t.start();
        window.show_live(101);
        if (!wait_until(
                [&] {
                    if (stored_at < 0 && session.pictures().take(101, probe))
                        stored_at = double(t.nsecsElapsed()) / 1e6;
                    return cell->has_picture();
                },
                simtest::kWaitMs, 1)) {
            state.SkipWithError("no picture");
            break;
        }
        const double secs = double(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(secs);
        accepted.push_back(accepted_at);
        stored.push_back(stored_at < 0 ? secs * 1000 : stored_at);
        shown.push_back(secs * 1000);
        window.grid()->show_camera(0, 0, QString());
        hubbench::run_events(200);
    }
    state.counters["ask_to_accepted_ms"] = median(accepted);
    state.counters["ask_to_stored_ms"] = median(stored);
    state.counters["ask_to_shown_ms"] = median(shown);
}

BENCHMARK(BM_LiveFirstPicture)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
