// The player end to end: a 4- and a 16-channel CIF set at 25 frames per
// second played at speeds 1, 4 and 32 in the 16-picture layout. Reported per
// run: pictures received from the core and pictures drawn, per second and
// channel; CPU used by the process (percent of one core); and the delay from
// a click on the seek bar to the first picture that follows it.
#include "player_manager.h"
#include "qt_bench_wait.h"
#include "sightbox_form.h"
#include "tripview_app.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/resource.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kRecordedFps = 25;
constexpr int kMeasureMs = 4000;
constexpr int kSetSeconds = 150; // long enough for 4 s at speed 32

QString bench_set(int channels)
{
    const QString dir = QStringLiteral(DVR_BENCH_TMP "/tripview/ch%1").arg(channels);
    QStringList files = QDir(dir).entryList({"*.h264"}, QDir::Files, QDir::Name);
    if (files.size() != channels) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QProcess::execute(QStringLiteral(DVR_BIN_DIR "/dvrgen"),
                          {"--out", dir, "--quiet", "--channels", QString::number(channels), "--length",
                           QString::number(kSetSeconds), "--size", "352x288", "--fps-char", "p", "--audio", "none"});
        files = QDir(dir).entryList({"*.h264"}, QDir::Files, QDir::Name);
    }
    return files.isEmpty() ? QString() : dir + '/' + files.first();
}

// Counts the video frames that the library reports (placeholders excluded).
class TFrameCount : public TPlayerTrace {
public:
    void report(int code, const char *text) override
    {
        if (code == 1 && text && !std::strstr(text, "len=8,") && std::strstr(text, "encoder=0,"))
            frames.fetch_add(1);
    }
    std::atomic<quint64> frames{0};
};

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}


void BM_Playback(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const int speed = int(state.range(1));
    const QString file = bench_set(channels);
    if (file.isEmpty()) {
        state.SkipWithError("dvrgen could not make the set");
        return;
    }
    double reported_rate = 0, in_rate = 0, drawn_rate = 0, cpu = 0, seek_ms = 0;
    const int measure_ms = std::min(kMeasureMs, kSetSeconds * 1000 / speed - 800);
    if (measure_ms < 1000) {
        state.SkipWithError("set too short for this speed");
        return;
    }
    for (auto _ : state) {
        TTripviewOptions o;
        o.program_folder = QStringLiteral(DVR_BIN_DIR);
        o.settings_folder = QStringLiteral(DVR_BENCH_TMP "/tripview");
        o.map_port = 9; // discard
        TTripviewApp app(o);
        TFrameCount count;
        app.start();
        app.player()->set_trace(&count);
        app.open_file(file);
        TPlayerManager *player = app.player();
        TSightboxForm *control = app.control();
        player->layout(TSightboxForm::kLayout16);
        while (player->state().speed < speed)
            player->faster();
        qtbench::wait_ms(500);

        const quint64 rep0 = count.frames.load(), in0 = control->pictures_in(), drawn0 = control->pictures_drawn();
        const double cpu0 = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        qtbench::wait_ms(measure_ms);
        const double secs = wall.elapsed() / 1000.0;
        reported_rate = double(count.frames.load() - rep0) / secs / channels;
        in_rate = double(control->pictures_in() - in0) / secs / channels;
        drawn_rate = double(control->pictures_drawn() - drawn0) / secs / channels;
        cpu = (cpu_seconds() - cpu0) / secs * 100;

        // A click 14 seconds into the hour (x = 3 of 770): back to the start.
        const quint64 before = control->pictures_in();
        QElapsedTimer seek;
        seek.start();
        player->seek_press();
        player->seek_release(3, 770);
        qtbench::wait_until([&] { return control->pictures_in() != before; }, 5000, 1);
        seek_ms = double(seek.nsecsElapsed()) / 1e6;
        state.SetIterationTime(secs);
        app.player()->shutdown();
        app.player()->set_trace(nullptr);
    }
    state.counters["reported_per_s_per_ch"] = reported_rate;
    state.counters["pictures_in_per_s_per_ch"] = in_rate;
    state.counters["drawn_per_s_per_ch"] = drawn_rate;
    state.counters["recorded_fps"] = kRecordedFps;
    state.counters["cpu_percent"] = cpu;
    state.counters["seek_to_picture_ms"] = seek_ms;
}

BENCHMARK(BM_Playback)
    ->ArgsProduct({{4, 16}, {1, 4, 32}})
    ->ArgNames({"channels", "speed"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
