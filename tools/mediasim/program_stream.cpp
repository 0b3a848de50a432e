/*
 * Wraps H.264 access units into an MPEG program stream held in memory. The constructor prepares
 * libavformat's muxer with an output that ends in write_out, and the header waits until a unit
 * reveals the picture size. From then on add turns each unit into a timed packet and returns
 * whatever bytes write_out has gathered in out_ by then. Calling finish writes the trailer and
 * closes the stream to further units. A null fmt_ marks a muxer that could not be set up, and add
 * and finish then return nothing.
 */
#include "program_stream.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace mediasim {

namespace {
constexpr int kIoBufferSize = 4096;
}

ProgramStreamMuxer::ProgramStreamMuxer(int frame_rate)
{
    // The rate becomes the denominator of the time base, so zero or a negative value is replaced
    // by 25.
    rate_ = frame_rate > 0 ? frame_rate : 25;
    pkt_ = av_packet_alloc();
    parser_ = av_parser_init(AV_CODEC_ID_H264);
    parse_ctx_ = avcodec_alloc_context3(nullptr);
    if (parser_)
        parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES; // every unit given is a whole access unit
    auto *buf = static_cast<uint8_t *>(av_malloc(kIoBufferSize));
    io_ = buf ? avio_alloc_context(buf, kIoBufferSize, 1, this, nullptr, &ProgramStreamMuxer::write_out, nullptr)
              : nullptr;
    if (!io_) {
        av_free(buf);
        return;
    }
    // The format context is allocated last, so a non-null fmt_ implies that the packet, parser and
    // I/O context exist too.
    if (!pkt_ || !parser_ || !parse_ctx_ || avformat_alloc_output_context2(&fmt_, nullptr, "mpeg", nullptr) < 0 ||
        !fmt_)
        return;
    fmt_->pb = io_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream *st = avformat_new_stream(fmt_, nullptr);
    if (!st) {
        avformat_free_context(fmt_);
        fmt_ = nullptr;
        return;
    }
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->time_base = AVRational{1, rate_};
    st->avg_frame_rate = AVRational{rate_, 1};
}

bool ProgramStreamMuxer::start(const uint8_t *unit, size_t size)
{
    // The muxer wants the picture size, which the first sequence parameter
    // set tells; units before it could not be decoded anyway.
    const uint8_t *p = unit;
    int left = int(size);
    // The parser may consume a unit in several steps. Its width stays unset until it has met a
    // sequence parameter set, so a unit without one makes start return false and add drops it.
    while (left > 0 && parser_->width <= 0) {
        uint8_t *out = nullptr;
        int out_size = 0;
        const int used = av_parser_parse2(parser_, parse_ctx_, &out, &out_size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                                          0);
        if (used <= 0)
            break;
        p += used;
        left -= used;
    }
    if (parser_->width <= 0 || parser_->height <= 0)
        return false;
    fmt_->streams[0]->codecpar->width = parser_->width;
    fmt_->streams[0]->codecpar->height = parser_->height;
    if (avformat_write_header(fmt_, nullptr) < 0) {
        // After a failed header fmt_ stays null: ok() turns false and later units are ignored.
        avformat_free_context(fmt_);
        fmt_ = nullptr;
        return false;
    }
    started_ = true;
    return true;
}

ProgramStreamMuxer::~ProgramStreamMuxer()
{
    if (fmt_ && started_ && !finished_)
        av_write_trailer(fmt_);
    avformat_free_context(fmt_);
    if (parser_)
        av_parser_close(parser_);
    avcodec_free_context(&parse_ctx_);
    // The buffer is freed through io_->buffer because libavformat may have replaced the one
    // allocated in the constructor.
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    av_packet_free(&pkt_);
}

int ProgramStreamMuxer::write_out(void *opaque, uint8_t *buf, int size)
{
    auto *self = static_cast<ProgramStreamMuxer *>(opaque);
    self->out_.insert(self->out_.end(), buf, buf + size);
    return size;
}

std::vector<uint8_t> ProgramStreamMuxer::take()
{
    // Bytes still in the I/O buffer reach out_ only through this flush; the swap then empties
    // out_, so no byte is returned twice.
    avio_flush(io_);
    std::vector<uint8_t> out;
    out.swap(out_);
    return out;
}

std::vector<uint8_t> ProgramStreamMuxer::add(const uint8_t *unit, size_t size, bool key)
{
    if (!fmt_ || finished_ || !unit || size == 0)
        return {};
    if (!started_ && !start(unit, size))
        return {};
    // The muxer takes the packet's data as it is; av_packet_from_data would
    // need an av_malloc'ed copy, so the unit is copied once.
    if (av_new_packet(pkt_, int(size)) < 0)
        return {};
    std::memcpy(pkt_->data, unit, size);
    AVStream *st = fmt_->streams[0];
    // Writing the header may change the stream's time base, hence the rescaling: at 25 frames a
    // second and a 1/90000 base, frame 2 gets 7200. Dropped leading units use up no frame number.
    pkt_->pts = pkt_->dts = av_rescale_q(next_pts_++, AVRational{1, rate_}, st->time_base);
    pkt_->stream_index = 0;
    if (key)
        pkt_->flags |= AV_PKT_FLAG_KEY;
    av_write_frame(fmt_, pkt_);
    av_packet_unref(pkt_);
    return take();
}

std::vector<uint8_t> ProgramStreamMuxer::finish()
{
    if (!fmt_ || !started_ || finished_)
        return {};
    // Keeps the destructor from writing a second trailer.
    finished_ = true;
    av_write_trailer(fmt_);
    return take();
}

std::vector<uint8_t> program_stream_of(const std::vector<std::vector<uint8_t>> &units, int frame_rate)
{
    ProgramStreamMuxer mux(frame_rate);
    std::vector<uint8_t> out;
    bool first = true;
    for (const auto &u : units) {
        auto b = mux.add(u.data(), u.size(), first);
        first = false;
        out.insert(out.end(), b.begin(), b.end());
    }
    auto b = mux.finish();
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace mediasim
