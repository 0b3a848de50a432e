// Byte-queue throughput: a steady producer/consumer pair (the decoder input
// pattern) and line splitting with read_until (the text connection pattern).
#include "ext_mem.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

static void BM_FifoSteadyPair(benchmark::State& state)
{
    const auto chunk = static_cast<int64_t>(state.range(0));
    std::vector<uint8_t> in(static_cast<size_t>(chunk), 0x5A);
    vh::Tfifo_Mem_stream s(65536);
    // Both writes come before both consumes, so the queue peaks at two chunks (32,768 bytes for
    // 16384) and holds nothing between rounds.
    for (auto _ : state) {
        s.Write(in.data(), chunk);
        s.Write(in.data(), chunk);
        benchmark::DoNotOptimize(s.data());
        s.consume(chunk);
        s.consume(chunk);
    }
    state.SetBytesProcessed(state.iterations() * chunk * 2);
}
BENCHMARK(BM_FifoSteadyPair)->Arg(188)->Arg(1316)->Arg(16384);

static void BM_FifoReadUntilLines(benchmark::State& state)
{
    // 64 lines of 37 bytes, 2,368 in all; the ids keep eight digits, so the lines are equally
    // long.
    std::string block;
    for (int i = 0; i < 64; ++i)
        block += "cmd=play,cam_id=" + std::to_string(90000000 + i) + ",file_id=0,\r\n";
    vh::Tfifo_Mem_stream s(65536);
    std::string line;
    for (auto _ : state) {
        s.Write(block.data(), static_cast<int64_t>(block.size()));
        // The loop ends only because read_until takes each line out with its line end. The block
        // closes with one, so nothing carries over to the next round.
        while (s.find("\r\n", 0) >= 0) {
            s.read_until("\r\n", 0, line);
            benchmark::DoNotOptimize(line.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_FifoReadUntilLines);

BENCHMARK_MAIN();
