// Pacing of many decode threads at once: 16 players of a 25 fps CIF H.264
// stream on the system clock. Reports the intervals between the pictures of
// one thread (median, 99th percentile, over all threads) and the CPU time the
// process used per second of wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "h264_fixture.h"
#include "jov_dec_thread.h"

namespace {

double cpu_seconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Player {
    std::vector<double> shows;  // steady_clock ms; written by the player's thread only
};

void BM_Pacing(benchmark::State& state)
{
    av_log_set_level(AV_LOG_ERROR);
    const int kPlayers = int(state.range(0));
    const size_t kPictures = 150;  // 6 s at 25 fps
    const auto packets = fixture::h264(352, 288, int(kPictures) + 10);
    std::vector<double> gaps;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        std::vector<Player> players(kPlayers);
        std::mutex m;
        std::condition_variable cv;
        int finished = 0, ended = 0;
        std::vector<vh::Tjov_Video_Dec_Thread*> threads;
        for (int i = 0; i < kPlayers; i++) {
            auto* t = new vh::Tjov_Video_Dec_Thread();
            Player* p = &players[i];
            t->OnFrame = [&, p](vh::Tjov_Video_Dec_Thread*, int, vh::TVideoFrame*, const uint8_t*) {
                if (p->shows.size() >= kPictures)
                    return;
                using namespace std::chrono;
                p->shows.push_back(duration<double, std::milli>(steady_clock::now().time_since_epoch()).count());
                if (p->shows.size() == kPictures) {
                    std::lock_guard<std::mutex> g(m);
                    finished++;
                    cv.notify_all();
                }
            };
            t->OnTerminate = [&](vh::Tjov_Video_Dec_Thread*) {
                std::lock_guard<std::mutex> g(m);
                ended++;
                cv.notify_all();
            };
            threads.push_back(t);
        }
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (auto* t : threads) {
            t->start(vh::jov_codec::kH264, 25);
            for (const auto& pk : packets)  // read ahead, as a local player does
                t->push(pk.data(), int32_t(pk.size()), 0, nullptr);
        }
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return finished == kPlayers; });
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds() - cpu0;
        for (auto* t : threads)
            t->Terminate();
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return ended == kPlayers; });
        }
        for (const Player& p : players)
            for (size_t i = 1; i < p.shows.size(); i++)
                gaps.push_back(p.shows[i] - p.shows[i - 1]);
    }
    std::sort(gaps.begin(), gaps.end());
    auto pct = [&](double q) { return gaps.empty() ? 0.0 : gaps[std::min(gaps.size() - 1, size_t(q * gaps.size()))]; };
    state.counters["median_ms"] = pct(0.5);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["p1_ms"] = pct(0.01);
    state.counters["max_ms"] = gaps.empty() ? 0.0 : gaps.back();
    state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0.0;  // of one core
    state.counters["intervals"] = double(gaps.size());
}

}  // namespace

BENCHMARK(BM_Pacing)->Arg(16)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
