// The container writer and the H.264 packaging rules.
#include "jov_format_stream.h"

#include <strings.h>

#include <cstring>

#include "core_settings.h"
#include "ext_mem.h"
#include "jov_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace vh {

namespace {

constexpr int32_t kPacketFifoSize = 65536;
constexpr const char* kDefaultWebsite = "http://www.vorlan.com";

// The lengths are compared first, so strncasecmp never reads past the view, which need not end in
// a zero byte.
bool ieq(std::string_view a, const char* b)
{
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

bool ends_with_ci(std::string_view s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && strncasecmp(s.data() + s.size() - n, tail, n) == 0;
}

// Writes the length field that replaces a start code, highest byte first: 0x00000123 goes out as
// 00 00 01 23.
void put_be32(Tfifo_Mem_stream& out, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.Write(b, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// H.264 packaging

std::vector<uint8_t> avc::ParamSets::record() const
{
    // Builds the decoder configuration block that write_unit stores as extradata. With a 25-byte
    // SPS and a 4-byte PPS it is 6 + 2 + 25 + 1 + 2 + 4 = 40 bytes.
    std::vector<uint8_t> r;
    if (!complete())
        return r;
    // The profile, compatibility and level bytes are copied from the SPS. The low two bits of 0xFF
    // announce four-byte lengths, which must match what put_be32 writes; the low bits of 0xE1 and
    // the later 0x01 announce one SPS and one PPS.
    r = {0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    r.push_back(uint8_t(sps.size() >> 8));
    r.push_back(uint8_t(sps.size()));
    r.insert(r.end(), sps.begin(), sps.end());
    r.push_back(0x01);
    r.push_back(uint8_t(pps.size() >> 8));
    r.push_back(uint8_t(pps.size()));
    r.insert(r.end(), pps.begin(), pps.end());
    return r;
}

bool avc::starts_with_start_code(const uint8_t* u, int32_t n)
{
    if (n >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] == 1)
        return true;
    return n >= 3 && u[0] == 0 && u[1] == 0 && u[2] == 1;
}

bool avc::has_idr(const uint8_t* u, int32_t n)
{
    bool idr = false;
    for_each_nal(u, n, [&](const uint8_t* nal, int32_t) {
        // The low five bits of a NAL's first byte are its type: 0x65 & 0x1F = 5, an IDR slice.
        if ((nal[0] & 0x1F) == kNalIdr)
            idr = true;
    });
    return idr;
}

// Appends to out without clearing it. A 3-byte NAL 65 88 84 becomes 00 00 00 03 65 88 84.
// Parameter sets are left out of the result whether or not collect takes them, so a unit made only
// of those, or one without a leading start code, adds nothing.
void avc::to_length_prefixed(const uint8_t* u, int32_t n, Tfifo_Mem_stream& out, ParamSets* collect)
{
    if (n <= 4 || !starts_with_start_code(u, n))
        return;
    for_each_nal(u, n, [&](const uint8_t* nal, int32_t size) {
        const int type = nal[0] & 0x1F;
        if (type == kNalSps || type == kNalPps) {
            // Only the first set of each kind is kept; the record's 16-bit
            // lengths and the SPS's profile bytes bound what is accepted.
            if (!collect || size > 0xFFFF)
                return;
            if (type == kNalSps && collect->sps.empty() && size >= 4)
                collect->sps.assign(nal, nal + size);
            else if (type == kNalPps && collect->pps.empty())
                collect->pps.assign(nal, nal + size);
            // Leaves only the lambda; the scan goes on with the next NAL of the unit.
            return;
        }
        put_be32(out, uint32_t(size));
        out.Write(nal, size);
    });
}

// ---------------------------------------------------------------------------
// Writer

std::string TJOV_Create_Format_Stream::website()
{
    return core_setting("website", kDefaultWebsite);
}

TJOV_Create_Format_Stream::TJOV_Create_Format_Stream(std::string kind_name, int32_t audio_codec, int32_t video_codec)
    : kind_name_(std::move(kind_name)), audio_codec_(audio_codec), video_codec_(video_codec)
{
    video_index_ = video_codec_ == -1 ? -1 : 0;
    audio_index_ = audio_codec_ == -1 ? -1 : (video_codec_ != -1 ? 1 : 0);
    // Decided by the kind name, while Open lets libavformat pick the muxer from the file name, so
    // the two have to agree.
    length_prefixed_ = ieq(kind_name_, "mp4") || ieq(kind_name_, "flv") || ieq(kind_name_, "mov") ||
                       ieq(kind_name_, "m4v") || ieq(kind_name_, "mkv");
    packet_fifo_ = mem_stream_acquire(kPacketFifoSize);
}

TJOV_Create_Format_Stream::~TJOV_Create_Format_Stream()
{
    // Close may still push the parser's last unit through packet_fifo_, so the fifo is released
    // only afterwards.
    Close();
    mem_stream_release(packet_fifo_);
}

// Sets up muxer, output and parser but writes no header: that waits in write_unit until the
// picture size and, for length-prefixed kinds, both parameter sets are known. Each early return
// leaves open_ false, so Write and Close then do nothing.
void TJOV_Create_Format_Stream::Open(int32_t frame_rate)
{
    if (open_)
        return;
    frame_rate_ = frame_rate > 0 ? frame_rate : kDefaultFrameRate;
    output_name_ = target_name_;

    error_ = 0;
    if (const int err = avformat_alloc_output_context2(&oc_, nullptr, nullptr, output_name_.c_str()); err < 0 || !oc_) {
        oc_ = nullptr;
        error_ = err < 0 ? err : AVERROR(EINVAL);
        return;
    }
    // FLV writes this guessed duration into its header; the trailer corrects it.
    oc_->duration = 999999999900LL;
    // Every packet goes to the file at once: a recording that stops (or a
    // disk that fills) leaves what was received on disk, and a write error
    // shows with the packet that met it.
    oc_->flush_packets = 1;

    av_dict_set(&oc_->metadata, "server", "vorlan-media_svr-v2", 0);
    av_dict_set(&oc_->metadata, "author", "vorlan tech. co.", 0);
    av_dict_set(&oc_->metadata, "website", website().c_str(), 0);
    if (ends_with_ci(output_name_, ".mp4") || ends_with_ci(output_name_, ".m4v")) {
        av_dict_set(&oc_->metadata, "major_brand", "isom", 0);
        av_dict_set(&oc_->metadata, "minor_version", "1", 0);
        av_dict_set(&oc_->metadata, "compatible_brands", "isomavc1", 0);
    }

    const std::string_view fmt = oc_->oformat->name;
    // libavformat names its mkv muxer "matroska", hence the extra test.
    global_header_ = ieq(fmt, "flv") || ieq(fmt, "mp4") || ieq(fmt, "3gp") || ieq(fmt, "mov") || ieq(fmt, "mkv") ||
                     ieq(fmt, "matroska");
    if (video_codec_ != -1) {
        video_stream_ = avformat_new_stream(oc_, nullptr);
        if (!video_stream_) {
            free_muxer();
            return;
        }
        AVCodecParameters* par = video_stream_->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = jov_av_codec_id(video_codec_);
        par->bit_rate = kBitRate;
        // May still be unset here; write_header stores the size again once the parser has found
        // it.
        par->width = width_;
        par->height = height_;
        par->format = AV_PIX_FMT_YUV420P;
        par->codec_tag = 0;
        // Only a wish: the muxer may replace it when the header is written, so write_unit reads
        // the stream's time base again for each packet.
        video_stream_->time_base = AVRational{1, frame_rate_};
        video_stream_->avg_frame_rate = AVRational{frame_rate_, 1};
        video_stream_->r_frame_rate = AVRational{frame_rate_, 1};
    }

    av_dump_format(oc_, 0, output_name_.c_str(), 1);

    if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
        if (const int err = avio_open(&oc_->pb, output_name_.c_str(), AVIO_FLAG_WRITE); err < 0) {
            error_ = err;
            free_muxer();
            return;
        }
    }

    parser_ = av_parser_init(AV_CODEC_ID_H264);
    parser_ctx_ = avcodec_alloc_context3(nullptr);
    if (!parser_ || !parser_ctx_) {
        if (parser_)
            av_parser_close(parser_);
        parser_ = nullptr;
        avcodec_free_context(&parser_ctx_);
        avio_closep(&oc_->pb);
        free_muxer();
        return;
    }
    // State of a previous file must go: its parameter sets would otherwise end up in the new
    // file's header.
    param_sets_ = {};
    if (packet_fifo_)
        packet_fifo_->clear();
    header_written_ = false;
    failed_ = false;
    packets_written_ = 0;
    open_ = true;
}

// Keeps the first error, since later ones are often its consequences: when a packet fails on a
// full disk and the trailer then fails too, the disk error stays. Setting failed_ also stops
// further units.
void TJOV_Create_Format_Stream::fail(int err)
{
    if (!failed_ || error_ == 0)
        error_ = err;
    failed_ = true;
}

std::string TJOV_Create_Format_Stream::error_text() const
{
    if (error_ == 0)
        return failed_ ? "the file could not be written" : std::string();
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error_, buf, sizeof buf);
    return buf;
}

// Blocks may be cut anywhere, because the parser collects bytes until an access unit is complete.
// If a new unit begins in the middle of a block, one pass hands out the finished unit and the loop
// feeds the rest.
void TJOV_Create_Format_Stream::Write(int32_t kind, const uint8_t* bytes, int32_t length)
{
    // The writer has no audio stream; audio blocks would reach the H.264 parser.
    if (!open_ || failed_ || !bytes || length <= 0)
        return;
    if (kind == kKindAudio && audio_index_ < 0)
        return;
    while (length > 0) {
        uint8_t* unit = nullptr;
        int unit_size = 0;
        // The returned unit is only valid until the next parser call, so write_unit has to finish
        // with it at once. The timestamps are passed as 0 because write_unit counts frames itself.
        const int used = av_parser_parse2(parser_, parser_ctx_, &unit, &unit_size, bytes, length, 0, 0, 0);
        if (used < 0)
            break;
        bytes += used;
        length -= used;
        if (unit_size > 0)
            write_unit(kind, unit, unit_size);
        // Neither input taken nor a unit returned means no progress; without this the loop would
        // never end.
        if (used == 0 && unit_size == 0)
            break;
    }
}

void TJOV_Create_Format_Stream::write_unit(int32_t kind, const uint8_t* unit, int32_t size)
{
    if (failed_ || !packet_fifo_ || !video_stream_)
        return;
    if (parser_->width > 0 && parser_->height > 0) {
        width_ = parser_->width;
        height_ = parser_->height;
    }
    packet_fifo_->clear();
    if (length_prefixed_) {
        // Collecting stops with the header, because the extradata is fixed from then on.
        avc::to_length_prefixed(unit, size, *packet_fifo_, header_written_ ? nullptr : &param_sets_);
        if (!header_written_ && param_sets_.complete()) {
            const std::vector<uint8_t> rec = param_sets_.record();
            AVCodecParameters* par = video_stream_->codecpar;
            // Must come from libav's allocator, since freeing the muxer frees it too; the zeroed
            // padding is for readers that run past the end. This happens once per file: afterwards
            // either the header is written or failed_ is set.
            par->extradata = static_cast<uint8_t*>(av_mallocz(rec.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) {
                fail(AVERROR(ENOMEM));
                return;
            }
            std::memcpy(par->extradata, rec.data(), rec.size());
            par->extradata_size = int(rec.size());
            // The unit that completed the sets is not lost: with SPS, PPS and IDR in one unit, the
            // IDR goes on to become frame 0.
            if (!write_header())
                return;
        }
        if (!header_written_)
            return;  // units before both parameter sets are dropped
    } else {
        // Here start codes and parameter sets stay in the stream, so the header can go out with
        // the first unit.
        if (!header_written_ && !write_header())
            return;
        packet_fifo_->Write(unit, size);
    }
    if (packet_fifo_->data_size() == 0)
        return;  // nothing but parameter sets

    // One access unit is one frame: frame n is shown at n / frame rate.
    const AVRational frame_tb{1, frame_rate_};
    AVStream* st = video_stream_;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) {
        fail(AVERROR(ENOMEM));
        return;
    }
    // The packet only borrows the fifo's memory. As it has no reference-counted buffer, the muxer
    // copies the data when it queues the packet, and the fifo can be cleared for the next unit.
    pkt->data = packet_fifo_->data();
    pkt->size = packet_fifo_->data_size();
    pkt->stream_index = kind == kKindAudio ? audio_index_ : video_index_;
    // Looks at the original unit, because the converted data no longer has the start codes the
    // scan needs.
    if (avc::has_idr(unit, size))
        pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->pts = pkt->dts = av_rescale_q(packets_written_, frame_tb, st->time_base);
    // Taken as the difference of two rounded times so that rounding never adds up: at 30 frames
    // per second in milliseconds, the frames start at 0, 33, 67 and 100 and last 33, 34 and 33.
    pkt->duration = av_rescale_q(packets_written_ + 1, frame_tb, st->time_base) - pkt->pts;
    ++packets_written_;
    // The muxer reports the output's write errors with a later packet at the
    // latest (it writes through a buffer); the trailer and close see the rest.
    if (const int err = av_interleaved_write_frame(oc_, pkt); err < 0)
        fail(oc_->pb && oc_->pb->error < 0 ? oc_->pb->error : err);
    av_packet_free(&pkt);
}

bool TJOV_Create_Format_Stream::write_header()
{
    AVCodecParameters* par = video_stream_->codecpar;
    par->width = width_;
    par->height = height_;
    if (const int err = avformat_write_header(oc_, nullptr); err < 0) {
        fail(err);
        return false;
    }
    header_written_ = true;
    return true;
}

// The order matters: the last unit, then the trailer, then the output, then parser and muxer. A
// second call returns at once.
void TJOV_Create_Format_Stream::Close()
{
    if (!open_)
        return;
    // The parser holds the last access unit until it sees the next one.
    if (!failed_) {
        uint8_t* unit = nullptr;
        int unit_size = 0;
        // Empty input tells the parser that the stream has ended, so it hands out what it holds.
        av_parser_parse2(parser_, parser_ctx_, &unit, &unit_size, nullptr, 0, 0, 0, 0);
        if (unit_size > 0)
            write_unit(kKindVideo, unit, unit_size);
    }
    // The trailer goes before anything it needs is freed; after a failure it
    // still runs, to let the muxer finish, but its result no longer matters.
    if (header_written_) {
        // Only valid after a written header; a file that never got both parameter sets skips it.
        if (const int err = av_write_trailer(oc_); err < 0)
            fail(err);
    }
    if (oc_ && !(oc_->oformat->flags & AVFMT_NOFILE)) {
        if (oc_->pb && oc_->pb->error < 0)
            fail(oc_->pb->error);
        // Closing flushes the remaining buffer, so a write error can first show here.
        if (const int err = avio_closep(&oc_->pb); err < 0)
            fail(err);
    }
    av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&parser_ctx_);
    free_muxer();
    open_ = false;
}

void TJOV_Create_Format_Stream::free_muxer()
{
    // Also frees the streams, so video_stream_ must be cleared with it; a null oc_ is accepted.
    avformat_free_context(oc_);
    oc_ = nullptr;
    video_stream_ = nullptr;
}

}  // namespace vh
