// Direct-camera receive path: a buffer of P2P media frames walked, each
// chain-unscrambled in place and its media frame parsed, as the direct
// connection does; against a plain memcpy of the same bytes. Arg: the media
// payload size (small audio-like frames to large video pieces).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "media_frame.h"
#include "p2p_frames.h"

namespace {

constexpr uint8_t kSeed = 0x3C;
constexpr size_t kBufferBytes = 1 << 20;

// About 1 MiB of media P2P frames of the given payload size.
std::string media_frames(size_t payload)
{
    std::vector<uint8_t> body(payload);
    for (size_t i = 0; i < payload; ++i)
        body[i] = static_cast<uint8_t>(i * 31 + 7);
    std::string out;
    while (out.size() < kBufferBytes) {
        std::vector<uint8_t> f = vh::BuildMediaFrame(0, 25, 0, body.data(), body.size());
        vh::ChainScramble(f.data(), f.size(), kSeed);
        out += vh::BuildP2PFrame(vh::kP2PKindMedia, f.data(), f.size());
    }
    return out;
}

}  // namespace

static void BM_P2PUnscrambleAndParse(benchmark::State& state)
{
    const std::string wire = media_frames(static_cast<size_t>(state.range(0)));
    std::string work;
    for (auto _ : state) {
        state.PauseTiming();
        work = wire;  // unscrambling is in place: every round starts from the wire bytes
        state.ResumeTiming();
        auto* p = reinterpret_cast<uint8_t*>(work.data());
        auto left = static_cast<int32_t>(work.size());
        int frames = 0;
        vh::TP2P_Frame f;
        for (int32_t r; (r = vh::ParseP2PFrame(p, left, &f)) > 0; p += r, left -= r) {
            uint8_t* block = p + vh::kP2PHeaderSize;
            vh::ChainUnscramble(block, static_cast<size_t>(f.length), kSeed);
            const uint8_t* h = nullptr;
            const uint8_t* payload = nullptr;
            if (vh::ParseFrame(block, f.length, &h, &payload) > 0)
                ++frames;
            benchmark::DoNotOptimize(payload);
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_P2PUnscrambleAndParse)->Arg(160)->Arg(1400)->Arg(16384)->Arg(65000);

static void BM_P2PMemcpyBaseline(benchmark::State& state)
{
    const std::string wire = media_frames(static_cast<size_t>(state.range(0)));
    std::string copy(wire.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_P2PMemcpyBaseline)->Arg(160)->Arg(1400)->Arg(16384)->Arg(65000);

BENCHMARK_MAIN();
