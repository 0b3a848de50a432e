// The anchor of the live benchmarks: libavcodec's H.264 decoder on one thread
// decoding raw recording files as fast as it can. FFmpeg reads them through
// its H.264 parser, so the recorder's chunk headers and audio pass as
// trailing bytes of the NAL units.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace benchff {

struct Decoded {
    long pictures = 0;
    double cpu_s = 0; // user + system time of the decode
    // % of one core that decoding `streams` streams at `fps` needs.
    double cpu_percent(int streams, int fps) const
    {
        return pictures > 0 ? 100.0 * cpu_s / double(pictures) * fps * streams : 0;
    }
};

inline double process_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline std::string read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A one-thread H.264 decoder fed `bytes` through the parser until it gave
// `max_pictures` pictures (0: all, and then what it holds back too). The
// pictures it gave; the caller frees `ctx`.
inline long decode_bytes(AVCodecContext *&ctx, const std::string &bytes, long max_pictures, AVPacket *pkt,
                         AVFrame *frame)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    const auto *at = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t left = bytes.size();
    long got = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0)
            ++got;
    };
    while (max_pictures == 0 || got < max_pictures) {
        uint8_t *out = nullptr;
        int out_size = 0;
        const int used = av_parser_parse2(parser, ctx, &out, &out_size, left ? at : nullptr, int(left),
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += used;
        left -= size_t(used);
        if (out_size > 0) {
            pkt->data = out;
            pkt->size = out_size;
            avcodec_send_packet(ctx, pkt);
            drain();
        }
        if (left == 0 && out_size == 0)
            break;
    }
    if (max_pictures == 0) {
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    av_parser_close(parser);
    return got;
}

// Decodes each file (read into memory first) on this thread, at most
// `max_pictures` pictures of each (0: all).
inline Decoded decode_files(const std::vector<std::filesystem::path> &files, long max_pictures = 0)
{
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::string> data;
    for (const auto &p : files)
        data.push_back(read_file(p));
    Decoded r;
    const double cpu0 = process_cpu_s();
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    for (const std::string &bytes : data) {
        AVCodecContext *ctx = nullptr;
        r.pictures += decode_bytes(ctx, bytes, max_pictures, pkt, frame);
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    r.cpu_s = process_cpu_s() - cpu0;
    return r;
}

} // namespace benchff
