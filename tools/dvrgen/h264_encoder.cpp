/*
 * Wraps a libx264 context with one reusable frame and one reusable packet. The caller fills
 * picture(), then calls encode() with the next index; encode stamps the frame, sends it and
 * gathers the packets into out_, which the next call overwrites. The low-delay settings of the
 * constructor are what let encode expect output for each picture at once.
 */
#include "h264_encoder.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace dvrgen {

namespace {

std::string av_error(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

} // namespace

H264Encoder::H264Encoder(int width, int height, int frame_rate) : frame_rate_(frame_rate)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw std::runtime_error("libavcodec has no libx264 encoder");
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_)
        throw std::runtime_error("out of memory");
    ctx_->width = width;
    ctx_->height = height;
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx_->time_base = AVRational{1, frame_rate};
    ctx_->framerate = AVRational{frame_rate, 1};
    // The longest and shortest key-frame distance are both one second, so the encoder adds no key
    // frames between those encode asks for.
    ctx_->gop_size = frame_rate;
    ctx_->keyint_min = frame_rate;
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 1;
    // No target bit rate: crf=28 below sets the quality instead.
    ctx_->bit_rate = 0;
    av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);
    // No scene-cut key frames, SPS/PPS before every IDR, start codes (annex B).
    av_opt_set(ctx_->priv_data, "x264-params", "scenecut=0:repeat-headers=1:annexb=1:crf=28", 0);
    if (const int err = avcodec_open2(ctx_, codec, nullptr); err < 0)
        throw std::runtime_error("cannot open libx264: " + av_error(err));

    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    if (av_frame_get_buffer(frame_, 0) < 0)
        throw std::runtime_error("out of memory");
}

H264Encoder::~H264Encoder()
{
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

// If the buffer is still held, frame_ moves to a fresh one, so data pointers from an earlier call
// may be stale.
AVFrame *H264Encoder::picture()
{
    // The encoder may still hold the previous picture's buffer.
    if (av_frame_make_writable(frame_) < 0)
        throw std::runtime_error("out of memory");
    return frame_;
}

const std::vector<std::uint8_t> &H264Encoder::encode(std::int64_t index, bool &key)
{
    frame_->pts = index;
    frame_->pict_type = index % frame_rate_ == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (const int err = avcodec_send_frame(ctx_, frame_); err < 0)
        throw std::runtime_error("encoding failed: " + av_error(err));
    // Zero latency: each picture comes straight back as one packet.
    out_.clear();
    key = false;
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
        out_.insert(out_.end(), packet_->data, packet_->data + packet_->size);
        key = key || (packet_->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(packet_);
    }
    if (out_.empty())
        throw std::runtime_error("the encoder held a picture back");
    return out_;
}

} // namespace dvrgen
