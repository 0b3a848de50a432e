// Talk: the CPU that one captured 20 ms chunk costs on the capture thread
// (AMR-NB encoding and batching, as a share of one core at 50 chunks a
// second), and the delay from a captured chunk to the sending that carries
// its frame when chunks come at the sound card's pace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>
#include <vector>

#include "amr_fixture.h"
#include "session_talk.h"

namespace {

constexpr double kChunkSeconds = 0.02;

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A second of speech-like sound (two tones) as capture chunks of 320 bytes.
std::string one_second()
{
    std::string a = amrtest::sine_bytes(8000, 440.0, 1.0, 5000.0);
    const std::string b = amrtest::sine_bytes(8000, 1230.0, 1.0, 3000.0);
    for (size_t k = 0; k + 1 < a.size(); k += 2) {
        int16_t x, y;
        std::memcpy(&x, &a[k], 2);
        std::memcpy(&y, &b[k], 2);
        const auto s = static_cast<int16_t>(x + y);
        std::memcpy(&a[k], &s, 2);
    }
    return a;
}

void BM_TalkChunkCpu(benchmark::State& state)
{
    amrtest::no_capture_device();
    size_t sent = 0;
    vh::TSession_Talk talk([&](int32_t, const uint8_t*, size_t n) { sent += n; });
    talk.Talk(5, true);
    vh::TJOV_Bass_Audio& capture = talk.encoder()->capture();
    const std::string pcm = one_second();
    size_t at = 0;
    const double cpu_from = thread_cpu_seconds();
    for (auto _ : state) {
        capture.OnCaptured(reinterpret_cast<const uint8_t*>(pcm.data()) + at, 320);
        at = (at + 320) % pcm.size();
    }
    const double cpu = thread_cpu_seconds() - cpu_from;
    benchmark::DoNotOptimize(sent);
    // CPU seconds per second of talk, times 100: the share of one core.
    state.counters["core_pct"] = 100.0 * cpu / (static_cast<double>(state.iterations()) * kChunkSeconds);
    talk.Talk(5, false);
}
BENCHMARK(BM_TalkChunkCpu);

// Chunks every 20 ms for one second; each chunk's delay runs from its capture
// to the sending of the batch that holds its frame.
void BM_TalkDelay(benchmark::State& state)
{
    amrtest::no_capture_device();
    using Clock = std::chrono::steady_clock;
    std::deque<Clock::time_point> waiting;  // capture times of frames not yet sent
    std::vector<double> delays_ms;
    vh::TSession_Talk talk([&](int32_t, const uint8_t* data, size_t n) {
        const auto now = Clock::now();
        const size_t frames = (n - 2) / 27;  // 10.2 kbit/s frames behind the two-byte head
        for (size_t k = 0; k < frames && !waiting.empty(); ++k) {
            delays_ms.push_back(std::chrono::duration<double, std::milli>(now - waiting.front()).count());
            waiting.pop_front();
        }
        benchmark::DoNotOptimize(data);
    });
    const std::string pcm = one_second();
    for (auto _ : state) {
        talk.Talk(5, true);
        vh::TJOV_Bass_Audio& capture = talk.encoder()->capture();
        auto due = Clock::now();
        for (size_t at = 0; at < pcm.size(); at += 320) {
            std::this_thread::sleep_until(due);
            waiting.push_back(Clock::now());
            capture.OnCaptured(reinterpret_cast<const uint8_t*>(pcm.data()) + at, 320);
            due += std::chrono::milliseconds(20);
        }
        talk.Talk(5, false);
        waiting.clear();
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    if (!delays_ms.empty()) {
        state.counters["median_ms"] = delays_ms[delays_ms.size() / 2];
        state.counters["max_ms"] = delays_ms.back();
    }
}
BENCHMARK(BM_TalkDelay)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
