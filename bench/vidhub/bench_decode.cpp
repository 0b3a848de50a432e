// Decode throughput of the core's decoder (the step loop without pacing)
// against libavcodec's own single-threaded decode of the same H.264 stream.
// Compare items_per_second (pictures per second) of the pairs.
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "h264_fixture.h"
#include "jov_decoder.h"

namespace {

// Camera-like content: the moving pattern plus noise, so the stream carries
// a realistic amount of residual data.
std::vector<fixture::Packet> make_stream(int w, int h, int frames)
{
    std::vector<fixture::Packet> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    // A key picture comes at least every 50 pictures, 2 s at 25 fps. Without B-frames the packets
    // leave the encoder in display order.
    ctx->gop_size = 50;
    ctx->max_b_frames = 0;
    ctx->bit_rate = int64_t(w) * h * 25 / 10;  // about 2 Mbit/s at 720x576
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    // The fixed seed repeats the same noise on every run.
    std::mt19937 rng(1);
    // One turn more than there are pictures: with 150 frames, turn 150 sends a null frame, which
    // makes the encoder give out what it still holds.
    for (int i = 0; i <= frames; i++) {
        if (i < frames) {
            // The encoder may still hold a reference to the last picture's buffer, so f needs one
            // of its own before it is drawn over.
            av_frame_make_writable(f);
            fixture::fill_pattern(f, i);
            // Every third luma sample gets 0 to 15 added, wrapping modulo 256: 250 + 10 becomes 4.
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x += 3)
                    f->data[0][y * f->linesize[0] + x] += uint8_t(rng() & 15);
            f->pts = i;
        }
        avcodec_send_frame(ctx, i < frames ? f : nullptr);
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            // Copied before the unref, which drops the packet's hold on these bytes.
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}

const std::vector<fixture::Packet>& stream(int w, int h)
{
    static std::map<int, std::vector<fixture::Packet>> cache;
    // 720x576 gives the key 7200576; keys stay distinct while the height is below 10000. Both
    // benchmarks of a size share one stream, encoded ahead of the timed loop, and references into
    // the map stay valid as it grows.
    auto& s = cache[w * 10000 + h];
    if (s.empty())
        s = make_stream(w, h, 150);
    return s;
}

void BM_CoreDecoder(benchmark::State& state)
{
    av_log_set_level(AV_LOG_ERROR);
    const auto& packets = stream(int(state.range(0)), int(state.range(1)));
    int64_t pictures = 0;
    for (auto _ : state) {
        // Each round builds a fresh decoder, so its setup and the queueing of the whole stream
        // count in the measured time.
        vh::TJOV_Video_Decoder d;
        d.open(vh::jov_codec::kH264);
        for (const auto& p : packets)
            d.enqueue(p.data(), int32_t(p.size()), 0, nullptr);
        while (d.input_bytes() > 0) {
            d.step();
            // Popped until null, since a step need not yield exactly one picture; each goes back
            // to the pool before the next is taken.
            while (vh::TVideoFrame* f = d.pop_picture()) {
                benchmark::DoNotOptimize(f->picture.y[0]);
                vh::jov_frame_pool_put(f);
                pictures++;
            }
        }
    }
    state.SetItemsProcessed(pictures);
}

void BM_FfmpegPlain(benchmark::State& state)
{
    av_log_set_level(AV_LOG_ERROR);
    const auto& packets = stream(int(state.range(0)), int(state.range(1)));
    int64_t pictures = 0;
    for (auto _ : state)
        fixture::plain_decode(AV_CODEC_ID_H264, packets, [&](const AVFrame* f) {
            benchmark::DoNotOptimize(f->data[0][0]);
            pictures++;
        });
    state.SetItemsProcessed(pictures);
}

}  // namespace

// Interleaved, so that load from elsewhere on the machine hits both sides alike.
BENCHMARK(BM_CoreDecoder)->Args({720, 576})->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_FfmpegPlain)->Args({720, 576})->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_CoreDecoder)->Args({1280, 720})->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_FfmpegPlain)->Args({1280, 720})->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK_MAIN();
