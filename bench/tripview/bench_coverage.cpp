// The coverage timeline's model for a day of 16 channels: 24 hour files per
// channel, the speed channel's files 25 frames per second CIF as a recorder
// writes them. The figure is the time from the set's file name to a model
// with lanes, sensor ticks and the speed of one channel; the anchor is a
// plain read of the bytes the build has to look at (the speed channel's
// files whole, the first 64 KiB of every other file), and the ratio of both.
#include "coverage_model.h"
#include "rec_format.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr int kChannels = 16;
constexpr int kHours = 24;

// One real hour of channel 1, linked under every channel's and hour's name:
// the lanes read names and file starts, the speed walks channel 1's chunks.
QString day_set()
{
    namespace fs = std::filesystem;
    const QString dir = QStringLiteral(DVR_BENCH_TMP "/tripview/coverage-day");
    const QString hour = dir + QStringLiteral("-hour");
    if (QDir(dir).entryList({"*.h264"}, QDir::Files).size() != kChannels * kHours) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        if (QDir(hour).entryList({"*.h264"}, QDir::Files).size() != 1) {
            QDir(hour).removeRecursively();
            QProcess::execute(QStringLiteral(DVR_BIN_DIR "/dvrgen"),
                              {"--out", hour, "--quiet", "--channels", "1", "--length", "3600", "--size", "352x288",
                               "--fps-char", "p", "--audio", "none", "--start", "000000"});
        }
        const QStringList made = QDir(hour).entryList({"*.h264"}, QDir::Files);
        if (made.size() != 1)
            return {};
        const fs::path source = (hour + '/' + made[0]).toStdString();
        for (int c = 0; c < kChannels; ++c)
            for (int h = 0; h < kHours; ++h) {
                const std::string name = dvr::rec::format_name("110601", h * 3600, (h + 1) * 3600, c, 'p', "h264");
                std::error_code ec;
                fs::create_hard_link(source, fs::path(dir.toStdString()) / name, ec);
                if (ec)
                    fs::copy_file(source, fs::path(dir.toStdString()) / name, ec);
            }
    }
    QStringList files = QDir(dir).entryList({"*.h264"}, QDir::Files, QDir::Name);
    return files.size() == kChannels * kHours ? dir + '/' + files.first() : QString();
}

// Reads the speed channel's files whole and the first 64 KiB of the others.
long long plain_read(const QString &first)
{
    const QDir dir = QFileInfo(first).absoluteDir();
    std::vector<char> buf(1 << 16);
    long long total = 0;
    for (const QString &n : dir.entryList({"*.h264"}, QDir::Files, QDir::Name)) {
        std::FILE *f = std::fopen(QFile::encodeName(dir.filePath(n)).constData(), "rb");
        if (!f)
            continue;
        const bool whole = n.at(dvr::rec::kChannelPos) == QLatin1Char('1');
        for (std::size_t got; (got = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
            total += static_cast<long long>(got);
            if (!whole)
                break;
        }
        std::fclose(f);
    }
    return total;
}

template <class F>
double median_ms(int runs, F f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void BM_CoverageDay(benchmark::State &state)
{
    const QString file = day_set();
    if (file.isEmpty()) {
        state.SkipWithError("dvrgen could not make the set");
        return;
    }
    long long bytes = 0;
    const double anchor = median_ms(5, [&] { bytes = plain_read(file); });
    std::size_t markers = 0;
    std::vector<double> builds;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const TCoverageModel m = build_coverage(file, 0, TCoverageBuilder::kDayFrom, TCoverageBuilder::kDayTo);
        builds.push_back(double(t.nsecsElapsed()) / 1e6);
        if (int(m.lanes.size()) != kChannels || m.speed.empty()) {
            state.SkipWithError("the model is incomplete");
            return;
        }
        markers = m.markers.size();
        benchmark::DoNotOptimize(m);
    }
    std::sort(builds.begin(), builds.end());
    const double build = builds[builds.size() / 2];
    state.counters["build_ms"] = build;
    state.counters["plain_read_ms"] = anchor;
    state.counters["ratio"] = build / anchor;
    state.counters["read_MB"] = double(bytes) / 1e6;
    state.counters["markers"] = double(markers);
    std::printf("coverage of a day of %d channels: %.1f ms (plain read of %.0f MB: %.1f ms, ratio %.2f)\n", kChannels,
                build, double(bytes) / 1e6, anchor, build / anchor);
}
BENCHMARK(BM_CoverageDay)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
