// Time from asking for a camera's live video in a cell to its first picture
// drawn, against mediasim on a set made by dvrgen (one iteration = one open).
#include "hubview_window.h"
#include "live_grid.h"
#include "sim_fixture.h"
#include "spin_until.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>

#include <benchmark/benchmark.h>

using namespace simtest;

namespace {

template <class F>
bool spin_until(F done, int wait_ms = kWaitMs)
{
    return hubtest::spin_until(done, wait_ms, 5);
}

void BM_LiveFirstPicture(benchmark::State &state)
{
    const fs::path root = make_recordings(suite_dir("bench_live"));
    SimProcess sim;
    if (!sim.Start({"--root", root.string(), "--user", "demo:demo", "--port", "0"}, root / "sim.log")) {
        state.SkipWithError("mediasim did not start");
        return;
    }
    QSettings settings(QString::fromStdString((root / "hubview.ini").string()), QSettings::IniFormat);
    THubSession session(QStringLiteral(DVR_BIN_DIR "/libvidhub.so"));
    THubviewWindow window(session, settings);
    window.show();
    window.login(QStringLiteral("127.0.0.1:%1").arg(sim.port()), "demo", "demo");
    if (!spin_until([&] { return session.cameras().size() == 3; })) {
        state.SkipWithError("no camera list");
        return;
    }
    TLiveCell *cell = window.grid()->cell(0);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        window.show_live(101);
        if (!spin_until([&] { return cell->has_picture(); })) {
            state.SkipWithError("no picture");
            break;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        window.grid()->show_camera(0, 0, QString());
        spin_until([] { return false; }, 200);
    }
    fs::remove_all(root);
}

BENCHMARK(BM_LiveFirstPicture)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
