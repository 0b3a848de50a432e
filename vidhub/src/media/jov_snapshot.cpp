/*
 * Turns a bitmap file into a JPEG file through FFmpeg, all in memory until the last step.
 * bmp_to_jpeg loads the file, decode_bmp makes a frame of it, encode_jpeg converts the pixels and
 * compresses them into a packet, and the packet is written out and renamed into place. Small
 * holder structs free the FFmpeg objects on every return path. The helpers report a bare reason,
 * to which bmp_to_jpeg adds the file name.
 */
#include "jov_snapshot.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace vh {

namespace {

// FFmpeg's free functions accept a null pointer, so a holder may go out of scope before its object
// was made. The holders must not be copied, or the object would be freed twice.
struct CodecCtx {
    AVCodecContext* p = nullptr;
    ~CodecCtx() { avcodec_free_context(&p); }
};
struct Frame {
    AVFrame* p = av_frame_alloc();
    ~Frame() { av_frame_free(&p); }
};
struct Packet {
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};

// Returns false in every case, so a caller can report and leave in one statement; a null error
// drops the text.
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// The bitmap's picture in the decoder's own pixel format.
bool decode_bmp(const std::vector<uint8_t>& bytes, AVFrame* out, std::string* error)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_BMP);
    if (!codec)
        return fail(error, "no bitmap decoder");
    CodecCtx ctx;
    ctx.p = avcodec_alloc_context3(codec);
    if (!ctx.p || avcodec_open2(ctx.p, codec, nullptr) < 0)
        return fail(error, "cannot open the bitmap decoder");
    // av_new_packet adds the zeroed padding that decoders may read past the end of the data, which
    // the file's own vector lacks.
    Packet pkt;
    if (!pkt.p || av_new_packet(pkt.p, int(bytes.size())) < 0)
        return fail(error, "out of memory");
    std::copy(bytes.begin(), bytes.end(), pkt.p->data);
    if (avcodec_send_packet(ctx.p, pkt.p) < 0)
        return fail(error, "not a readable bitmap");
    // The null packet starts draining, so the decoder gives out its picture without waiting for
    // more input.
    avcodec_send_packet(ctx.p, nullptr);
    if (avcodec_receive_frame(ctx.p, out) < 0 || out->width <= 0 || out->height <= 0)
        return fail(error, "not a readable bitmap");
    return true;
}

// One JPEG picture of src in the bytes of the packet.
bool encode_jpeg(const AVFrame* src, int quality, Packet& pkt, std::string* error)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return fail(error, "no JPEG encoder");
    CodecCtx ctx;
    ctx.p = avcodec_alloc_context3(codec);
    if (!ctx.p)
        return fail(error, "out of memory");
    ctx.p->width = src->width;
    ctx.p->height = src->height;
    // JPEG uses full-range samples, which this format stands for.
    ctx.p->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx.p->time_base = AVRational{1, 25};
    // A fixed quantiser scale: every macroblock uses the same scale, taken
    // from global_quality (a lambda) and the frame's quality.
    const int q = jpeg_qscale_of_quality(quality);
    ctx.p->flags |= AV_CODEC_FLAG_QSCALE;
    ctx.p->global_quality = FF_QP2LAMBDA * q;
    // Equal limits leave rate control no choice of scale. They have to be set before avcodec_open2
    // reads them.
    ctx.p->qmin = ctx.p->qmax = q;
    if (avcodec_open2(ctx.p, codec, nullptr) < 0)
        return fail(error, "cannot open the JPEG encoder");

    Frame yuv;
    if (!yuv.p)
        return fail(error, "out of memory");
    // Format and size must be known before av_frame_get_buffer, which works out the planes from
    // them.
    yuv.p->format = AV_PIX_FMT_YUVJ420P;
    yuv.p->width = src->width;
    yuv.p->height = src->height;
    if (av_frame_get_buffer(yuv.p, 0) < 0)
        return fail(error, "out of memory");
    // Source and target have the same size, so only the pixel format changes.
    SwsContext* sws = sws_getContext(src->width, src->height, AVPixelFormat(src->format), src->width, src->height,
                                     AV_PIX_FMT_YUVJ420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                     nullptr, nullptr);
    if (!sws)
        return fail(error, "cannot convert the bitmap's pixels");
    sws_scale(sws, src->data, src->linesize, 0, src->height, yuv.p->data, yuv.p->linesize);
    sws_freeContext(sws);
    yuv.p->quality = ctx.p->global_quality;
    yuv.p->pts = 0;

    // The null frame ends the input, so the single packet can be fetched at once. The packet holds
    // its own reference to the data and outlives the encoder context.
    if (avcodec_send_frame(ctx.p, yuv.p) < 0 || avcodec_send_frame(ctx.p, nullptr) < 0 ||
        avcodec_receive_packet(ctx.p, pkt.p) < 0 || pkt.p->size <= 0)
        return fail(error, "the JPEG encoder failed");
    return true;
}

}  // namespace

int jpeg_qscale_of_quality(int quality)
{
    // Quality 100 is the finest scale (2), quality 1 the coarsest (31), linear
    // between: 90 gives 4, close to what a quality-90 JPEG table yields.
    if (quality < 1)
        quality = 1;
    if (quality > 100)
        quality = 100;
    // Multiplying before dividing keeps the fraction: quality 50 gives 50 * 29 / 99 = 14, so scale
    // 16.
    return 2 + (100 - quality) * 29 / 99;
}

bool bmp_to_jpeg(const std::string& bmp, const std::string& jpg, int quality, std::string* error)
{
    std::ifstream in(bmp, std::ios::binary);
    if (!in)
        return fail(error, "cannot open " + bmp);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The size is tested first, so an empty file never reaches the index.
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M')
        return fail(error, bmp + " is not a bitmap");

    Frame picture;
    Packet jpeg;
    if (!picture.p || !jpeg.p)
        return fail(error, "out of memory");
    std::string why;
    if (!decode_bmp(bytes, picture.p, &why) || !encode_jpeg(picture.p, quality, jpeg, &why))
        return fail(error, bmp + ": " + why);

    // Complete or nothing: the JPEG appears under its name only when written.
    const std::string part = jpg + ".part" + std::to_string(getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(jpeg.p->data), jpeg.p->size);
        // Closing flushes the buffered bytes, so a full disk may show up only here. The check that
        // follows also catches a failed open or write.
        out.close();
        if (!out) {
            std::remove(part.c_str());
            return fail(error, "cannot write " + jpg);
        }
    }
    if (std::rename(part.c_str(), jpg.c_str()) != 0) {
        std::remove(part.c_str());
        return fail(error, "cannot write " + jpg);
    }
    return true;
}

}  // namespace vh
