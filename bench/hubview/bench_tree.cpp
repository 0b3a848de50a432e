// A server of 10,000 cameras (mediasim on a folder of empty files): the
// time from the login to the whole list in the camera tree, and the time of
// one pass of the tree's filter over it (a text that keeps one group, then
// the empty text again). One iteration = one login and two filter passes.
#include "hub_bench_rig.h"
#include "many_cameras.h"

#include <QElapsedTimer>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace simtest;

namespace {

int tree_cameras(const QTreeWidget &tree)
{
    int n = 0;
    for (int g = 0; g < tree.topLevelItemCount(); ++g)
        n += tree.topLevelItem(g)->childCount();
    return n;
}

void BM_TenThousandCameraTree(benchmark::State &state)
{
    const fs::path root = suite_dir("bench_tree");
    hubtest::make_many_cameras(root);
    hubbench::THubBenchRig rig;
    if (!rig.start(root, hubtest::kManyCameras)) {
        state.SkipWithError("no session with mediasim");
        return;
    }
    THubviewWindow &window = *rig.window;
    const QString server = QStringLiteral("127.0.0.1:%1").arg(rig.sim.port());
    std::vector<double> filter_ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        window.login(server, "demo", "demo");
        if (!hubbench::wait_until([&] { return tree_cameras(*window.tree()) == hubtest::kManyCameras; },
                                  simtest::kWaitMs, 1)) {
            state.SkipWithError("the list did not reach the tree");
            break;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        for (const char *text : {"g123", ""}) {
            QElapsedTimer f;
            f.start();
            window.tree_filter()->setText(QString::fromLatin1(text));
            filter_ms.push_back(double(f.nsecsElapsed()) / 1e6);
        }
        if (window.tree()->visible_cameras() != hubtest::kManyCameras) {
            state.SkipWithError("the filter left cameras out");
            break;
        }
    }
    if (!filter_ms.empty())
        state.counters["filter_pass_ms"] = *std::max_element(filter_ms.begin(), filter_ms.end());
    state.counters["cameras"] = hubtest::kManyCameras;
}

BENCHMARK(BM_TenThousandCameraTree)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
