// A restart of the server under sixteen live cells: mediasim serving a
// 16-channel CIF set at 25 frames per second is killed and started again on
// the same port. The figure is the time from the core's reconnection (the
// session logged in again) until every cell has drawn a picture of its new
// stream; the core's own wait before it reconnects is a counter beside it.
// One iteration = one restart.
#include "hub_bench_rig.h"
#include "live_grid.h"

#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <vector>

using namespace simtest;

namespace {

constexpr int kCells = 16;
// The core waits some 20 s after a loss before it connects again.
constexpr int kReconnectWaitMs = 40000;

void BM_RestartToAllCellsLive(benchmark::State &state)
{
    // Cameras 101 to 116, played over and over by the simulator.
    const fs::path root = suite_dir("bench_restart");
    fs::remove_all(root);
    fs::create_directories(root);
    const int gen = QProcess::execute(QStringLiteral(DVRGEN_BIN),
                                      {"--quiet", "--out", QString::fromStdString((root / "bus").string()),
                                       "--channels", QString::number(kCells), "--length", "12", "--size", "352x288",
                                       "--fps-char", "p", "--audio", "none"});
    if (gen != 0) {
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
    const auto all_live = [&](const std::vector<quint64> &since) {
        for (int i = 0; i < kCells; ++i)
            if (grid.cell(i)->reconnecting() || grid.cell(i)->pictures_painted() <= since[i])
                return false;
        return true;
    };
    if (!hubbench::wait_until([&] { return all_live(std::vector<quint64>(kCells, 0)); })) {
        state.SkipWithError("the cells did not start");
        return;
    }

    // When the session is logged in again, read off the signal itself.
    QElapsedTimer clock;
    clock.start();
    qint64 logged_in_at = -1;
    QObject context; // goes before the values the slot writes
    QObject::connect(&session, &THubSession::state_changed, &context, [&](THubSession::State s) {
        if (s == THubSession::State::kLoggedIn)
            logged_in_at = clock.nsecsElapsed();
    });
    const int port = rig.sim.port();
    std::vector<double> wait_ms, first_ms;
    for (auto _ : state) {
        rig.sim.Stop(SIGKILL);
        if (!hubbench::wait_until([&] { return grid.cell(0)->reconnecting(); })) {
            state.SkipWithError("the loss was not seen");
            break;
        }
        std::vector<quint64> painted(kCells);
        for (int i = 0; i < kCells; ++i)
            painted[i] = grid.cell(i)->pictures_painted();
        logged_in_at = -1;
        const qint64 restarted_at = clock.nsecsElapsed();
        if (!rig.sim.Start({"--root", root.string(), "--user", "demo:demo", "--port", std::to_string(port)},
                           root / "sim.log")) {
            state.SkipWithError("the simulator did not start again");
            break;
        }
        if (!hubbench::wait_until([&] { return logged_in_at >= 0; }, kReconnectWaitMs)) {
            state.SkipWithError("the core did not log in again");
            break;
        }
        // The first cell live again, then all of them.
        qint64 first_at = -1;
        const bool live = hubbench::wait_until(
            [&] {
                for (int i = 0; first_at < 0 && i < kCells; ++i)
                    if (grid.cell(i)->pictures_painted() > painted[i])
                        first_at = clock.nsecsElapsed();
                return all_live(painted);
            },
            simtest::kWaitMs, 1);
        if (!live) {
            state.SkipWithError("not every cell came back");
            break;
        }
        const qint64 done_at = clock.nsecsElapsed();
        state.SetIterationTime(double(done_at - logged_in_at) / 1e9);
        wait_ms.push_back(double(logged_in_at - restarted_at) / 1e6);
        first_ms.push_back(double(first_at - logged_in_at) / 1e6);
        // The cells play on for a moment before the next loss.
        hubbench::run_events(1000);
    }
    if (!wait_ms.empty()) {
        state.counters["restart_to_login_ms"] = *std::max_element(wait_ms.begin(), wait_ms.end());
        state.counters["login_to_first_cell_ms"] = *std::max_element(first_ms.begin(), first_ms.end());
        state.counters["cells"] = kCells;
    }
}

BENCHMARK(BM_RestartToAllCellsLive)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
