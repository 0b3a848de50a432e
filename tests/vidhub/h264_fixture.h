// Test streams made with the project's own encoders: H.264 through libx264
// and MPEG-4 part 2 through FFmpeg's encoder, plus a plain libavcodec decode
// of the same packets as the reference picture source.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace fixture {

using Packet = std::vector<uint8_t>;

// A decoded reference picture, tightly packed YUV 4:2:0.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
};

// Pattern of frame i: moving luma gradient, chroma that varies per line so
// that misplaced lines are visible.
inline void fill_pattern(AVFrame* f, int i)
{
    for (int y = 0; y < f->height; y++)
        for (int x = 0; x < f->width; x++)
            f->data[0][y * f->linesize[0] + x] = uint8_t((x * 2 + y * 3 + i * 5) & 0xFF);
    const int ch = f->format == AV_PIX_FMT_YUV444P ? f->height : (f->height + 1) / 2;
    const int cw = f->format == AV_PIX_FMT_YUV444P ? f->width : (f->width + 1) / 2;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            f->data[1][y * f->linesize[1] + x] = uint8_t(64 + ((y * 4 + i) & 63));
            f->data[2][y * f->linesize[2] + x] = uint8_t(128 + ((x + y + i) & 63));
        }
}

// Encodes `frames` pictures of width x height; one packet per picture.
// encoder: "libx264" (ultrafast, zerolatency, Annex B) or "mpeg4".
// Returns an empty list when the encoder is missing.
inline std::vector<Packet> encode(const char* encoder, int width, int height, int frames, int first_index = 0,
                                  AVPixelFormat fmt = AV_PIX_FMT_YUV420P, int gop = 12)
{
    std::vector<Packet> out;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = fmt;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->gop_size = gop;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    if (std::strcmp(encoder, "libx264") == 0) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    } else {
        ctx->bit_rate = 2000000;
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->format = fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < frames; i++) {
        av_frame_make_writable(f);
        fill_pattern(f, first_index + i);
        f->pts = i;
        avcodec_send_frame(ctx, f);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}

inline std::vector<Packet> h264(int width, int height, int frames, int first_index = 0)
{
    return encode("libx264", width, height, frames, first_index);
}

inline std::vector<Packet> mpeg4(int width, int height, int frames, int first_index = 0)
{
    return encode("mpeg4", width, height, frames, first_index);
}

// Plain libavcodec decode of whole packets, one thread, to the end of the
// stream: the reference. Every picture goes to on_picture(const AVFrame*).
template <class F>
inline void plain_decode(AVCodecID id, const std::vector<Packet>& packets, F&& on_picture)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> padded;
    auto take = [&] {
        while (avcodec_receive_frame(ctx, f) == 0) {
            on_picture(static_cast<const AVFrame*>(f));
            av_frame_unref(f);
        }
    };
    for (const Packet& p : packets) {
        padded.assign(p.begin(), p.end());
        padded.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = int(p.size());
        avcodec_send_packet(ctx, pkt);
        take();
    }
    avcodec_send_packet(ctx, nullptr);
    take();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
}

// The reference decode as tightly packed planes.
inline std::vector<Picture> decode(AVCodecID id, const std::vector<Packet>& packets)
{
    std::vector<Picture> out;
    plain_decode(id, packets, [&](const AVFrame* f) {
        Picture p;
        p.width = f->width;
        p.height = f->height;
        const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
        for (int y = 0; y < f->height; y++)
            p.y.insert(p.y.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + f->width);
        for (int y = 0; y < ch; y++) {
            p.u.insert(p.u.end(), f->data[1] + y * f->linesize[1], f->data[1] + y * f->linesize[1] + cw);
            p.v.insert(p.v.end(), f->data[2] + y * f->linesize[2], f->data[2] + y * f->linesize[2] + cw);
        }
        out.push_back(std::move(p));
    });
    return out;
}

}  // namespace fixture
