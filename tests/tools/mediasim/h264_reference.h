// FFmpeg's own decode of an H.264 byte stream, the reference that the core's
// pictures and the simulator's streams are held against. Pictures are packed
// 4:2:0 planes (Y, then U and V of (w+1)/2 x (h+1)/2), as event 13 gives them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace simtest {

struct Picture {
    int width = 0, height = 0;
    std::string yuv;
    bool operator==(const Picture &) const = default;
};

inline void PrintTo(const Picture &p, std::ostream *os)
{
    *os << p.width << "x" << p.height << " picture #" << std::hash<std::string>{}(p.yuv) % 100000;
}

inline std::string pack_yuv420(const uint8_t *y, int y_stride, const uint8_t *u, const uint8_t *v, int uv_stride,
                               int width, int height)
{
    std::string out;
    const auto plane = [&](const uint8_t *p, int stride, int w, int h) {
        for (int row = 0; row < h; ++row)
            out.append(reinterpret_cast<const char *>(p) + static_cast<size_t>(row) * stride, static_cast<size_t>(w));
    };
    plane(y, y_stride, width, height);
    plane(u, uv_stride, (width + 1) / 2, (height + 1) / 2);
    plane(v, uv_stride, (width + 1) / 2, (height + 1) / 2);
    return out;
}

// Every picture of the stream in output order, found with FFmpeg's parser.
inline std::vector<Picture> decode_h264(const std::string &stream)
{
    std::vector<Picture> pictures;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (ctx && parser && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0) {
        std::vector<uint8_t> in(stream.begin(), stream.end());
        const size_t size = in.size();
        in.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        const auto receive = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0)
                pictures.push_back({frame->width, frame->height,
                                    pack_yuv420(frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                                                frame->linesize[1], frame->width, frame->height)});
        };
        // A call with no bytes left flushes the parser's last access unit;
        // the stream ends when such a call gives nothing.
        for (size_t at = 0;;) {
            uint8_t *out = nullptr;
            int out_size = 0;
            const int left = static_cast<int>(size - at);
            const int used = av_parser_parse2(parser, ctx, &out, &out_size, in.data() + at, left, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            at += static_cast<size_t>(std::max(used, 0));
            if (out_size > 0) {
                pkt->data = out;
                pkt->size = out_size;
                if (avcodec_send_packet(ctx, pkt) == 0)
                    receive();
            }
            if (left == 0 && out_size == 0)
                break;
        }
        avcodec_send_packet(ctx, nullptr);
        receive();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return pictures;
}

} // namespace simtest
