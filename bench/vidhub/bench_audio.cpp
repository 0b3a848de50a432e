// Listening: the CPU one stream's audio takes, in % of one core
// (cpu_pct_of_core: decoding only, no device), and the delay from feeding
// one frame to the audio thread until its samples leave the playback buffer
// (delay_ms_median), for the DVRs' ADPCM blocks and AMR-NB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio_fixture.h"
#include "jov_decoder_audio.h"
#include "jov_frames.h"

namespace {

using audio_fixture::Packets;

constexpr int kSeconds = 10;

// kSeconds of audio in the frames the codec arrives in (40 ms ADPCM
// blocks, 20 ms AMR frames).
const Packets& frames(int32_t codec)
{
    static const Packets adpcm = audio_fixture::adpcm_blocks(0, kSeconds * 25);
    static const Packets amr = audio_fixture::amr_nb_frames(kSeconds * 50, 7);
    return codec == vh::jov_codec::kAmrNb ? amr : adpcm;
}

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_ListeningCpu(benchmark::State& state)
{
    const int32_t codec = int32_t(state.range(0));
    const audio_fixture::Bytes all = audio_fixture::join(frames(codec));
    size_t pcm = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        const double before = thread_cpu_seconds();
        vh::TJOV_Audio_decoder d;
        d.SetPcmSink([&pcm](const uint8_t*, size_t n) { pcm += n; });
        d.Open(codec);
        d.Feed(all.data(), all.size());
        while (d.DecodeStep()) {
        }
        cpu_seconds += thread_cpu_seconds() - before;
    }
    benchmark::DoNotOptimize(pcm);
    // CPU seconds per second of audio, in percent.
    state.counters["cpu_pct_of_core"] = 100.0 * cpu_seconds / (double(kSeconds) * double(state.iterations()));
}
BENCHMARK(BM_ListeningCpu)->Arg(vh::jov_codec::kAdpcmImaDk4)->Arg(vh::jov_codec::kAmrNb)->Unit(benchmark::kMillisecond);

void BM_FeedToPlaybackDelay(benchmark::State& state)
{
    const int32_t codec = int32_t(state.range(0));
    const Packets& in = frames(codec);
    std::vector<double> delays;
    for (auto _ : state) {
        auto* t = new vh::TJOv_Audio_Decode_Thread();
        t->SetCodec(codec);
        std::vector<uint8_t> out(1 << 16);
        // PCM bytes of one frame: 320 16-bit ADPCM samples, or 160 float AMR samples.
        constexpr size_t frame_pcm = 640;
        for (size_t i = 0; i < 100 && i < in.size(); ++i) {
            const auto fed = std::chrono::steady_clock::now();
            t->Feed(in[i].data(), in[i].size());
            for (int spin = 0; spin < 200000; ++spin) {
                if (t->decoder().device().FillPlayback(out.data(), frame_pcm) == frame_pcm)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            delays.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fed).count());
        }
        t->Stop();
    }
    std::sort(delays.begin(), delays.end());
    state.counters["delay_ms_median"] = delays.empty() ? 0.0 : delays[delays.size() / 2];
}
BENCHMARK(BM_FeedToPlaybackDelay)
    ->Arg(vh::jov_codec::kAdpcmImaDk4)
    ->Arg(vh::jov_codec::kAmrNb)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // No sound device: the playback buffer only fills, and this benchmark
    // takes the samples out itself.
    setenv("SDL_AUDIODRIVER", "vidhub_bench_none", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
