// The catalogue's figures. Indexing: `dvrtool index` of a 4-channel CIF
// 25 fps set of 10 minutes into a fresh SQLite catalogue, against reading
// every byte of the same files in-process and with cat (the index reads chunk
// headers and skips the payloads); the ratios are printed at the end. Searching: a place and time
// search over a catalogue of many vehicle-days (each its own route and day,
// written through the library), in-process and as a `dvrtool find` process,
// with the catalogue's size per vehicle-day, and on PostgreSQL when
// DVR_BENCH_PG names a catalogue. DVR_BENCH_DAYS sets the number of
// vehicle-days (default 2000, 600 track seconds each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.h"
#include "catalogue.h"
#include "indexer.h"

namespace fs = std::filesystem;

namespace {

// The clip benchmark's set (same arguments, same folder): made once, kept.
fs::path index_set()
{
    // Initialised on the first call only. If dvrgen fails, the throw leaves the static unset, so
    // the next call tries again.
    static const fs::path dir = [] {
        const fs::path d = fs::path(DVR_BENCH_TMP) / "clip_4ch_cif25_600s" / "set";
        if (!fs::exists(d / "110601-080000-081000-1000p.h264")) {
            fs::remove_all(d);
            fs::create_directories(d);
            if (run({std::string(DVR_BIN_DIR) + "/dvrgen", "--out", d.string(), "--quiet", "--channels", "4",
                     "--length", "600", "--size", "352x288", "--fps-char", "p"}) != 0)
                throw std::runtime_error("dvrgen failed");
        }
        return d;
    }();
    return dir;
}

// Adds up the file sizes in the set's folder. Indexing and the plain read both divide this same
// total by their time, so their MB/s figures compare directly even though the index does not read
// every byte.
std::uintmax_t set_bytes()
{
    std::uintmax_t n = 0;
    for (const auto &e : fs::directory_iterator(index_set()))
        n += e.file_size();
    return n;
}

// Mean wall seconds per iteration, left here by the four set benchmarks for main to turn into
// ratios. Zero means that benchmark did not run, for example because a filter left it out.
double seconds_index = 0, seconds_read = 0, seconds_cat = 0, seconds_index_lib = 0;

void BM_IndexSet(benchmark::State &state)
{
    const fs::path db = fs::path(DVR_BENCH_TMP) / "catalogue_index.db";
    const fs::path set = index_set(); // made before the clock runs
    // Kept beside the library's own timing because main needs the plain seconds after the
    // benchmarks have finished.
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The catalogue of the previous iteration goes, with the side files SQLite keeps in
        // write-ahead mode, so that each pass indexes into a new database. Removing a name that
        // does not exist is no error here.
        for (const char *suffix : {"", "-wal", "-shm"})
            fs::remove(db.string() + suffix);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (run({std::string(DVR_BIN_DIR) + "/dvrtool", "index", set.string(), "--db", "sqlite:" + db.string()}) != 0) {
            state.SkipWithError("dvrtool index failed");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    seconds_index = total / static_cast<double>(state.iterations());
    // kIsRate divides the bytes of all iterations by the measured time, which is wall time through
    // UseRealTime and leaves out the paused deletes.
    state.counters["MB/s"] = benchmark::Counter(double(set_bytes()) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// The same through the library, without the program's start.
void BM_IndexSetInProcess(benchmark::State &state)
{
    const fs::path db = fs::path(DVR_BENCH_TMP) / "catalogue_index_lib.db";
    const fs::path set = index_set();
    catalogue::IndexListener quiet;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char *suffix : {"", "-wal", "-shm"})
            fs::remove(db.string() + suffix);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        auto engine = catalogue::open_catalogue("sqlite:" + db.string());
        // The one folder given holds one set, so any count other than 1 means the pass did not do
        // the work being timed.
        if (catalogue::index_folders(*engine, {set.string()}, quiet).indexed != 1) {
            state.SkipWithError("nothing indexed");
            break;
        }
        // Destroys the engine inside the timed span, so closing the catalogue is counted, as it is
        // when the dvrtool process ends in BM_IndexSet.
        engine.reset();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    seconds_index_lib = total / static_cast<double>(state.iterations());
}

// The yardstick for both index benchmarks: every file of the set read from start to end through
// one 1 MiB buffer, which is allocated before the clock runs.
void BM_PlainRead(benchmark::State &state)
{
    std::vector<char> buf(1 << 20);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::uintmax_t n = 0;
        for (const auto &e : fs::directory_iterator(index_set())) {
            std::FILE *f = std::fopen(e.path().c_str(), "rb");
            // A file that could not be opened adds no bytes, since the test of f comes before the
            // read. A read of 0 ends the loop at the end of the file.
            for (std::size_t got; f && (got = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
                n += got;
            if (f)
                std::fclose(f);
        }
        benchmark::DoNotOptimize(n);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    seconds_read = total / static_cast<double>(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(double(set_bytes()) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// The same bytes read by a process of its own (cat), so that both sides pay a process start.
void BM_PlainReadProcess(benchmark::State &state)
{
    // The argument list is built once, outside the timing. "cat" holds no slash, so run looks it
    // up on PATH.
    std::vector<std::string> args = {"cat"};
    for (const auto &e : fs::directory_iterator(index_set()))
        args.push_back(e.path().string());
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (run(args) != 0) {
            state.SkipWithError("cat failed");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    seconds_cat = total / static_cast<double>(state.iterations());
}

// One row per second, so 600 rows cover ten minutes of driving.
constexpr int kRowsPerDay = 600;
// Both the middle of the fleet's starting points and the place searched for. BM_FindNearProcess
// repeats it as the text "22.5,113.9", so the two must change together.
constexpr double kCentreLat = 22.5, kCentreLon = 113.9;

// atoi gives 0 for text that is not a number, so "abc", "0" and "-5" all fall back to 2000, while
// "500" gives 500.
int days()
{
    const char *v = std::getenv("DVR_BENCH_DAYS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 2000;
}

// Vehicle-day k: vehicle k % 200 on day k / 200, driving a straight line from a
// point of its own within 20 km of the centre.
void fill_fleet(catalogue::Engine &engine)
{
    // The fixed seed gives the same fleet on each run, so that figures from different runs search
    // the same data.
    std::mt19937 rng(7);
    // 0.18 degrees is about 20 km north to south and about 18.5 km east to west at this latitude.
    std::uniform_real_distribution<double> spread(-0.18, 0.18), heading(0, 2 * 3.14159265358979);
    for (int k = 0; k < days(); ++k) {
        catalogue::SetRecord r;
        // Vehicle and day together make the folder unique: k = 650 is vehicle 50 on day 3, in
        // /fleet/vehicle50/day3.
        r.folder = "/fleet/vehicle" + std::to_string(k % 200) + "/day" + std::to_string(k / 200);
        r.date_prefix = "270101";
        r.extension = "h264";
        r.vehicle = "BUS-" + std::to_string(k % 200);
        // Midnight UTC of the day, in Unix seconds. With the default 2000 vehicle-days k / 200
        // runs from 0 to 9, so the fleet covers ten days.
        r.day_start = 1'798'761'600LL + 86400LL * (k / 200); // 2027-01-01 on
        const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{r.day_start / 86400}}};
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
        r.date = date;
        r.channels = {1};
        r.files = {{r.folder + "/270101-080000-081000-1000p.h264", 1, 1, 1, false}};
        // The three draws happen in this order for each vehicle-day. Reordering them, or adding
        // one, changes every later route.
        const double lat0 = kCentreLat + spread(rng), lon0 = kCentreLon + spread(rng), h = heading(rng);
        for (int s = 0; s < kRowsPerDay; ++s) {
            catalogue::TrackRow row;
            // From 08:00:00 at s = 0 to 08:09:59 at s = 599. The hour has to stay inside the
            // window of near_query, or the search finds nothing.
            row.t = r.day_start + 8 * 3600 + s;
            // A step of 1e-4 degrees is about 11 m each second, or 40 km/h, which agrees with the
            // speed stored below.
            row.latitude = lat0 + std::sin(h) * s * 1e-4;
            row.longitude = lon0 + std::cos(h) * s * 1e-4;
            row.speed = 40;
            r.track.push_back(row);
        }
        // The end is one past the last row, so the run spans 08:00:00 to 08:10:00, the full 600
        // seconds.
        r.runs = {{0, catalogue::RunKind::recorded, r.track.front().t, r.track.back().t + 1}};
        engine.put_set(r);
    }
}

// The fleet in SQLite, made once per size and kept.
fs::path fleet_catalogue()
{
    static const fs::path db = [] {
        // The count is part of the name, so each value of DVR_BENCH_DAYS keeps a catalogue of its
        // own.
        const fs::path p = fs::path(DVR_BENCH_TMP) / ("catalogue_fleet_" + std::to_string(days()) + ".db");
        if (fs::exists(p))
            return p;
        fs::create_directories(p.parent_path());
        auto engine = catalogue::open_catalogue("sqlite:" + p.string() + ".part");
        fill_fleet(*engine);
        // The engine must be gone before the rename, so that the database is closed under the name
        // it was opened with. The final name appears only after the fill is complete, which is why
        // finding it above is enough to reuse it.
        engine.reset();
        fs::rename(p.string() + ".part", p);
        return p;
    }();
    return db;
}

// 500 m around the centre, between 08:00 and 09:00 on 2027-01-04. That is day 3, so only
// vehicle-days 600 to 799 can match, and with DVR_BENCH_DAYS at 600 or less the result is empty.
catalogue::Query near_query()
{
    catalogue::Query q;
    q.near_lat = kCentreLat;
    q.near_lon = kCentreLon;
    q.radius_m = 500;
    q.from = 1'798'761'600LL + 86400LL * 3 + 8 * 3600;
    q.to = *q.from + 3600;
    return q;
}

// Opening the catalogue, and making the fleet if needed, happens before the loop, so only the
// search is timed.
void BM_FindNearInProcess(benchmark::State &state)
{
    auto engine = catalogue::open_catalogue("sqlite:" + fleet_catalogue().string());
    std::size_t found = 0;
    for (auto _ : state)
        found = catalogue::find_moments(*engine, near_query()).size();
    state.counters["moments"] = double(found);
    state.counters["vehicle_days"] = days();
    state.counters["KB/vehicle-day"] = double(fs::file_size(fleet_catalogue())) / 1024.0 / days();
}

// The same search on PostgreSQL: DVR_BENCH_PG names a catalogue (postgresql://…),
// filled with the fleet when it holds fewer sets.
void BM_FindNearPostgres(benchmark::State &state)
{
    const char *url = std::getenv("DVR_BENCH_PG");
    if (!url || !*url) {
        state.SkipWithError("DVR_BENCH_PG not set (a postgresql:// catalogue to fill and search)");
        return;
    }
    auto engine = catalogue::open_catalogue(url);
    // A catalogue that already holds enough sets is searched as it stands, even when it holds more
    // than days(). The counter below therefore reports the sets really present.
    if (engine->totals().sets < days())
        fill_fleet(*engine);
    std::size_t found = 0;
    for (auto _ : state)
        found = catalogue::find_moments(*engine, near_query()).size();
    state.counters["moments"] = double(found);
    state.counters["vehicle_days"] = double(engine->totals().sets);
}

// The query of near_query written as program arguments. The time also includes starting dvrtool
// and opening the catalogue, which the in-process search leaves out.
void BM_FindNearProcess(benchmark::State &state)
{
    const std::string db = "sqlite:" + fleet_catalogue().string();
    for (auto _ : state)
        if (run({std::string(DVR_BIN_DIR) + "/dvrtool", "find", "--db", db, "--near", "22.5,113.9", "--radius", "500",
                 "--from", "2027-01-04 08:00:00", "--to", "2027-01-04 09:00:00"}) != 0) {
            state.SkipWithError("dvrtool find failed");
            break;
        }
    state.counters["vehicle_days"] = days();
}

// UseRealTime matters wherever run is called: the work happens in a child process, and this
// process's own CPU time would hardly show it.
BENCHMARK(BM_IndexSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_IndexSetInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainReadProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// With no fixed count, the library repeats these two searches until the timing is steady enough.
BENCHMARK(BM_FindNearInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindNearPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindNearProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

// Written out instead of BENCHMARK_MAIN because the ratios can be printed only after all the
// benchmarks have stored their means.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both means must be there, which also keeps the division away from zero. For example, 0.012 s
    // against 0.048 s prints 0.25 (12.0 ms / 48.0 ms).
    if (seconds_index > 0 && seconds_read > 0)
        std::printf("index / plain read of the same files: %.2f (%.1f ms / %.1f ms; below 1: indexing is faster)\n",
                    seconds_index / seconds_read, seconds_index * 1e3, seconds_read * 1e3);
    if (seconds_index_lib > 0 && seconds_read > 0)
        std::printf("index in-process / plain read: %.2f (%.1f ms / %.1f ms)\n", seconds_index_lib / seconds_read,
                    seconds_index_lib * 1e3, seconds_read * 1e3);
    // Both sides include a process start here, so start-up weighs on each of them, unlike in the
    // first ratio.
    if (seconds_index > 0 && seconds_cat > 0)
        std::printf("index / cat of the same files (both a process): %.2f (%.1f ms / %.1f ms)\n",
                    seconds_index / seconds_cat, seconds_index * 1e3, seconds_cat * 1e3);
    return 0;
}
