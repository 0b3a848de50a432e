// Recorded files in the live view against mediasim on a set made by dvrgen:
// the time from asking for a file in a cell to its first picture drawn, and
// from a seek to the first picture recorded at the asked time (its time code).
#include "hub_bench_rig.h"
#include "live_grid.h"
#include "recordings_view.h"
#include "time_code.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace simtest;

namespace {

using hubbench::wait_until;

// The simulator and a logged-in window, for one benchmark.
struct Rig : hubbench::THubBenchRig {
    bool start() { return THubBenchRig::start(make_recordings(suite_dir("bench_recordings")), 3); }
    // The time code of the file's newest picture newer than `seen`, else -1.
    int newest_code(TYuvFrame &seen)
    {
        if (!session->pictures().take(TPictureStore::stream_key(101, 101001), seen))
            return -1;
        return dvrgen::read_time_code(reinterpret_cast<const uint8_t *>(seen.planes.constData()), seen.width,
                                      seen.width, seen.height);
    }
};

const THubRecording kFile{101, 101001, QString(), QString(), 2, -1, true, true};

void BM_RecordedFirstPicture(benchmark::State &state)
{
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("no session with mediasim");
        return;
    }
    TLiveCell *cell = rig.window->grid()->cell(0);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        rig.window->recordings()->play(kFile);
        if (!wait_until([&] { return cell->has_picture(); })) {
            state.SkipWithError("no picture");
            break;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        rig.window->grid()->show_camera(0, 0, QString());
        hubbench::run_events(200);
    }
}

void BM_SeekToPictureAtTime(benchmark::State &state)
{
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("no session with mediasim");
        return;
    }
    constexpr int kTarget = 8 * 36000 + 10; // 08:00:01 in tenths of a second
    for (auto _ : state) {
        rig.window->recordings()->play(kFile);
        TYuvFrame seen;
        int first = -1;
        if (!wait_until([&] { return (first = std::max(first, rig.newest_code(seen))) >= 0; })) {
            state.SkipWithError("no picture");
            break;
        }
        // Slow motion keeps the start of the file on screen until the seek.
        rig.session->set_file_speed(101, 101001, -4);
        QElapsedTimer t;
        t.start();
        rig.session->seek_file(101, 101001, 1);
        int code = -1;
        if (!wait_until([&] { return (code = std::max(code, rig.newest_code(seen))) >= kTarget; })) {
            state.SkipWithError("no picture at the asked time");
            break;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        rig.window->grid()->show_camera(0, 0, QString());
        hubbench::run_events(200);
    }
}

BENCHMARK(BM_RecordedFirstPicture)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekToPictureAtTime)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
