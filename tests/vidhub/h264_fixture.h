// Test streams made with the project's own encoders: H.264 through libx264
// and MPEG-4 part 2 through FFmpeg's encoder, plus a plain libavcodec decode
// of the same packets as the reference picture source.
#pragma once

#include <algorithm>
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

// ---------------------------------------------------------------------------
// A stream without frame-rate timing: libx264 always writes the timing of its
// VUI, so the sequence parameter sets are rewritten with timing_info_present
// cleared (the rest of the VUI stays). Handles the SPS syntax libx264 writes:
// any profile, flat scaling lists.

namespace sps_edit {

struct BitReader {
    const std::vector<uint8_t>& b;
    size_t bit = 0;
    bool ok = true;
    uint32_t u(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            if (bit >= b.size() * 8) {
                ok = false;
                return 0;
            }
            v = v << 1 | ((b[bit / 8] >> (7 - bit % 8)) & 1);
            bit++;
        }
        return v;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (ok && u(1) == 0 && zeros < 32) zeros++;
        return (uint32_t(1) << zeros) - 1 + u(zeros);
    }
};

struct BitWriter {
    std::vector<uint8_t> b;
    size_t bit = 0;
    void u(int n, uint32_t v)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (bit % 8 == 0) b.push_back(0);
            b.back() |= uint8_t(((v >> i) & 1) << (7 - bit % 8));
            bit++;
        }
    }
    void ue(uint32_t v)
    {
        int len = 0;
        while ((v + 1) >> (len + 1)) len++;
        u(len, 0);
        u(len + 1, v + 1);
    }
};

// The RBSP of a NAL unit (emulation prevention bytes taken out) and back.
inline std::vector<uint8_t> unescape(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (size_t i = 0; i < n; i++) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}
inline std::vector<uint8_t> escape(const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t c : rbsp) {
        if (zeros >= 2 && c <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The SPS RBSP (after the NAL header byte) with timing_info_present_flag
// cleared; empty when the syntax is not one this editor follows.
inline std::vector<uint8_t> clear_timing(const std::vector<uint8_t>& rbsp)
{
    BitReader r{rbsp};
    BitWriter w;
    auto copy = [&](int n) { w.u(n, r.u(n)); };
    auto copy_ue = [&] { w.ue(r.ue()); };
    const uint32_t profile = r.u(8);
    w.u(8, profile);
    copy(16);  // constraint flags, level
    copy_ue();  // seq_parameter_set_id
    static const uint32_t high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(high), std::end(high), profile) != std::end(high)) {
        const uint32_t chroma = r.ue();
        w.ue(chroma);
        if (chroma == 3) copy(1);
        copy_ue();  // bit depths
        copy_ue();
        copy(1);  // qpprime_y_zero_transform_bypass
        const uint32_t scaling = r.u(1);
        if (scaling) return {};
        w.u(1, 0);
    }
    copy_ue();  // log2_max_frame_num_minus4
    const uint32_t poc = r.ue();
    w.ue(poc);
    if (poc == 0) {
        copy_ue();
    } else if (poc == 1) {
        copy(1);
        copy_ue();  // offsets are se(v): copied as their ue code
        copy_ue();
        const uint32_t cycle = r.ue();
        w.ue(cycle);
        for (uint32_t i = 0; i < cycle; i++) copy_ue();
    }
    copy_ue();  // max_num_ref_frames
    copy(1);    // gaps_in_frame_num_allowed
    copy_ue();  // width and height in macroblocks
    copy_ue();
    const uint32_t frame_mbs_only = r.u(1);
    w.u(1, frame_mbs_only);
    if (!frame_mbs_only) copy(1);
    copy(1);  // direct_8x8_inference
    if (const uint32_t crop = r.u(1); w.u(1, crop), crop)
        for (int i = 0; i < 4; i++) copy_ue();
    if (!r.u(1)) return {};  // no VUI: nothing to clear
    w.u(1, 1);
    if (const uint32_t aspect = r.u(1); w.u(1, aspect), aspect)
        if (const uint32_t idc = r.u(8); w.u(8, idc), idc == 255) copy(32);
    if (const uint32_t overscan = r.u(1); w.u(1, overscan), overscan) copy(1);
    if (const uint32_t signal = r.u(1); w.u(1, signal), signal) {
        copy(4);  // video_format, video_full_range
        if (const uint32_t colour = r.u(1); w.u(1, colour), colour) copy(24);
    }
    if (const uint32_t chroma_loc = r.u(1); w.u(1, chroma_loc), chroma_loc) {
        copy_ue();
        copy_ue();
    }
    if (r.u(1)) r.u(32), r.u(32), r.u(1);  // the timing: dropped
    w.u(1, 0);
    // The rest up to the stop bit, then a new stop bit and alignment.
    size_t stop = rbsp.size() * 8;
    while (stop > r.bit && !((rbsp[(stop - 1) / 8] >> (7 - (stop - 1) % 8)) & 1)) stop--;
    if (stop <= r.bit) return {};
    while (r.bit < stop - 1) copy(1);
    w.u(1, 1);
    while (w.bit % 8) w.u(1, 0);
    return r.ok ? w.b : std::vector<uint8_t>{};
}

}  // namespace sps_edit

// The packet with every SPS rewritten without frame-rate timing; empty when
// an SPS could not be rewritten.
inline Packet without_timing(const Packet& p)
{
    Packet out;
    size_t i = 0;
    auto next_start = [&](size_t from) {
        for (size_t k = from; k + 3 <= p.size(); k++)
            if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1) return k;
        return p.size();
    };
    size_t sc = next_start(0);
    out.insert(out.end(), p.begin(), p.begin() + std::min(sc + 3, p.size()));
    while (sc < p.size()) {
        i = sc + 3;
        size_t end = next_start(i);
        size_t nal_end = end;
        while (nal_end > i && end < p.size() && p[nal_end - 1] == 0) nal_end--;  // zeros of the next start code
        if (i < nal_end && (p[i] & 0x1F) == 7) {
            const std::vector<uint8_t> edited =
                sps_edit::clear_timing(sps_edit::unescape(p.data() + i + 1, nal_end - i - 1));
            if (edited.empty()) return {};
            out.push_back(p[i]);
            const std::vector<uint8_t> escaped = sps_edit::escape(edited);
            out.insert(out.end(), escaped.begin(), escaped.end());
        } else {
            out.insert(out.end(), p.begin() + i, p.begin() + nal_end);
        }
        out.insert(out.end(), p.begin() + nal_end, p.begin() + std::min(end + 3, p.size()));
        sc = end;
    }
    return out;
}

inline std::vector<Packet> without_timing(const std::vector<Packet>& packets)
{
    std::vector<Packet> out;
    for (const Packet& p : packets) out.push_back(without_timing(p));
    return out;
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
