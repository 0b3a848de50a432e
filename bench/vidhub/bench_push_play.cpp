// Pushed-frame playback with pacing off: frames pushed into a "stream_play"
// player (commands 42/43 path), decoded on its thread and handed out through
// the picture callback, against libavcodec's own single-threaded decode of
// the same H.264 packets. Compare items_per_second (pictures per second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "h264_fixture.h"
#include "cli_play_localfile.h"

namespace {

// Every picture is due at once; the turn sleeps are skipped.
class NoPacingClock : public vh::TJov_Clock {
public:
    int64_t now_ms() override { return t_ += 1000; }
    void sleep_ms(int) override {}

private:
    std::atomic<int64_t> t_{0};
};

constexpr int kFrames = 250;

// The host's waits sleep briefly, so that they leave the CPU to the player.
void host_wait() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

const std::vector<fixture::Packet>& stream(int w, int h)
{
    static std::map<std::pair<int, int>, std::vector<fixture::Packet>> cache;
    auto& s = cache[{w, h}];
    if (s.empty())
        s = fixture::encode("libx264", w, h, kFrames, 0, AV_PIX_FMT_YUV420P, 50);
    return s;
}

void BM_PushedFramePlayer(benchmark::State& state)
{
    const auto& packets = stream(int(state.range(0)), int(state.range(1)));
    static const uint8_t kDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};  // pushes the last unit out of the parser
    NoPacingClock clock;
    int64_t pictures_total = 0;
    for (auto _ : state) {
        std::atomic<int> shown{0};
        vh::TLocalFile_Playlist list(
            nullptr,
            [&](vh::Tjov_Video_Dec_Thread*, int, vh::TVideoFrame*, const uint8_t*) {
                shown.fetch_add(1, std::memory_order_relaxed);
            },
            &clock);
        list.add(1, std::string(), true, false);
        vh::TPlayLocal_Media_Thread* p = list.find(1);
        for (const auto& pkt : packets) {
            // The host's flow control: after a positive result, wait until no
            // more than 1,024,000 bytes wait.
            if (p->push_frame(0, pkt.data(), 50, 25, int32_t(pkt.size())) > 0)
                while (p->decoder().input_bytes() > vh::TPlayLocal_Media_Thread::kPushResultBase)
                    host_wait();
        }
        p->push_frame(0, kDelimiter, 100, 25, sizeof kDelimiter);
        // Bounded: a picture the decoder cannot produce must not hang the run.
        for (int waits = 0; shown.load() < int(packets.size()) && waits < 2000000; ++waits)
            host_wait();
        if (shown.load() < int(packets.size())) {
            state.SkipWithError(("pictures missing: " + std::to_string(shown.load())).c_str());
            break;
        }
        pictures_total += shown.load();
    }
    state.SetItemsProcessed(pictures_total);
}

void BM_LibavcodecDecode(benchmark::State& state)
{
    const auto& packets = stream(int(state.range(0)), int(state.range(1)));
    int64_t pictures_total = 0;
    for (auto _ : state)
        fixture::plain_decode(AV_CODEC_ID_H264, packets, [&](const AVFrame*) { ++pictures_total; });
    state.SetItemsProcessed(pictures_total);
}

}  // namespace

BENCHMARK(BM_PushedFramePlayer)->Args({720, 576})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibavcodecDecode)->Args({720, 576})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
