#include "jov_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace vh {

namespace {

// Whole frames per second of a stream's timing; 0 when it is unknown or
// outside what the decode thread can pace.
int32_t whole_rate(AVRational r)
{
    if (r.num <= 0 || r.den <= 0)
        return 0;
    const double fps = av_q2d(r);
    return fps >= 1 && fps <= 1000 ? int32_t(std::lround(fps)) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TNewJOV_Decoder

TNewJOV_Decoder::TNewJOV_Decoder()
{
    input_ = mem_stream_acquire(kInputCapacity);
    queue_.reserve(20);
}

TNewJOV_Decoder::~TNewJOV_Decoder()
{
    free_queued_pictures();
    av_freep(&packet_buf_);
    mem_stream_release(input_);
}

void TNewJOV_Decoder::open(int32_t codec_id)
{
    {
        std::lock_guard<std::mutex> g(decoder_lock_);
        if (input_)
            input_->clear();
    }
    codec_id_ = codec_id;
    av_freep(&packet_buf_);
    packet_buf_ = static_cast<uint8_t*>(av_malloc(kPacketBufferStart));
    packet_buf_size_ = packet_buf_ ? kPacketBufferStart : 0;
    drained_ = false;
    ended_ = false;
    open_ = true;
}

void TNewJOV_Decoder::close()
{
    {
        std::lock_guard<std::mutex> g(decoder_lock_);
        if (input_)
            input_->clear();
    }
    av_freep(&packet_buf_);
    packet_buf_size_ = 0;
    open_ = false;
}

void TNewJOV_Decoder::step()
{
    int q;
    bool empty;
    uint64_t queued_at_entry;
    {
        std::lock_guard<std::mutex> g(decoder_lock_);
        q = int(queue_.size());
        empty = !input_ || input_->data_size() == 0;
        queued_at_entry = pictures_queued_;
    }
    if (empty) {
        if (q < 1)
            drained_ = true;
        return;
    }
    if (q > kStepPictureLimit)
        return;
    for (int i = 0; i < kStepAttempts && open_; i++) {
        {
            std::lock_guard<std::mutex> g(decoder_lock_);
            if (pictures_queued_ != queued_at_entry || !input_ || input_->data_size() == 0)
                break;
        }
        decode_once();
    }
}

int32_t TNewJOV_Decoder::queued_count()
{
    std::lock_guard<std::mutex> g(decoder_lock_);
    return int32_t(queue_.size());
}

int32_t TNewJOV_Decoder::input_bytes()
{
    std::lock_guard<std::mutex> g(decoder_lock_);
    return input_ ? input_->data_size() : 0;
}

bool TNewJOV_Decoder::enqueue(const void* bytes, int32_t n, int32_t kind, const uint8_t* header, int64_t stamp)
{
    drained_ = false;
    ended_ = false;
    if (n < 0 || (n > 0 && !bytes))
        return false;
    uint8_t head[jov_packet::kHeadSize];
    jov_packet::write_head(head, kind, n, stamp, header);
    {
        std::lock_guard<std::mutex> g(decoder_lock_);
        if (!input_ || int64_t(input_->data_size()) + jov_packet::kHeadSize + n > kInputLimit)
            return false;
        if (input_->Write(head, jov_packet::kHeadSize) != jov_packet::kHeadSize)
            return false;
        if (n > 0 && input_->Write(bytes, n) != n) {
            // Take the head back so that no record claims bytes it does not have.
            input_->SetSize(input_->GetSize() - jov_packet::kHeadSize);
            return false;
        }
    }
    notify_queued();
    return true;
}

bool TNewJOV_Decoder::grow_packet_buffer(int32_t n)
{
    // The decoders read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet.
    if (packet_buf_ && int64_t(n) + AV_INPUT_BUFFER_PADDING_SIZE <= packet_buf_size_)
        return true;
    int64_t size = int64_t(n) + kPacketBufferSlack;
    uint8_t* buf = static_cast<uint8_t*>(av_malloc(size_t(size)));
    if (!buf)
        return false;
    av_free(packet_buf_);
    packet_buf_ = buf;
    packet_buf_size_ = int32_t(size);
    return true;
}

int32_t TNewJOV_Decoder::dequeue(jov_packet::Head* head)
{
    std::lock_guard<std::mutex> g(decoder_lock_);
    if (!input_ || input_->data_size() == 0)
        return -1;
    if (input_->data_size() < jov_packet::kHeadSize) {
        input_->clear();
        return -1;
    }
    jov_packet::Head h = jov_packet::read_head(input_->data());
    input_->consume(jov_packet::kHeadSize);
    if (h.magic != jov_packet::kMagic)
        return -1;
    if (h.length < 0 || h.length > input_->data_size()) {
        input_->clear();  // a head that claims more than is queued: nothing behind it can be trusted
        return -1;
    }
    // The packet buffer grows here, on the decoding side, so that a producer
    // never frees the buffer a decode is reading.
    if (!grow_packet_buffer(h.length)) {
        input_->consume(h.length);
        return -1;
    }
    std::memcpy(packet_buf_, input_->data(), size_t(h.length));
    std::memset(packet_buf_ + h.length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    input_->consume(h.length);
    *head = h;
    return h.length;
}

TVideoFrame* TNewJOV_Decoder::pop_picture()
{
    std::lock_guard<std::mutex> g(decoder_lock_);
    if (queue_.empty())
        return nullptr;
    TVideoFrame* f = queue_.front();
    queue_.erase(queue_.begin());
    return f;
}

void TNewJOV_Decoder::queue_picture(TVideoFrame* frame)
{
    {
        std::lock_guard<std::mutex> g(decoder_lock_);
        queue_.push_back(frame);
        pictures_queued_++;
    }
    notify_queued();
}

void TNewJOV_Decoder::set_newest_picture_header(const uint8_t media[8])
{
    std::lock_guard<std::mutex> g(decoder_lock_);
    if (queue_.empty())
        return;
    std::memcpy(queue_.back()->media_header, media, sizeof queue_.back()->media_header);
    queue_.back()->has_media_header = true;
}

void TNewJOV_Decoder::write_raw_input(const void* bytes, int32_t n)
{
    {
        std::lock_guard<std::mutex> g(decoder_lock_);
        if (input_)
            input_->Write(bytes, n);
        drained_ = false;
    }
    notify_queued();
}

void TNewJOV_Decoder::free_queued_pictures()
{
    TVideoFrames frames;
    {
        std::lock_guard<std::mutex> g(decoder_lock_);
        frames.swap(queue_);
        queue_.reserve(20);
    }
    for (TVideoFrame* f : frames)
        delete f;
}

void TNewJOV_Decoder::flush()
{
    free_queued_pictures();
    std::lock_guard<std::mutex> g(decoder_lock_);
    if (input_)
        input_->clear();
    ended_ = false;
}

// ---------------------------------------------------------------------------
// TJOV_Video_Decoder

TJOV_Video_Decoder::~TJOV_Video_Decoder()
{
    close();
    std::lock_guard<std::mutex> g(codec_lock_);
    release_codec();
}

void TJOV_Video_Decoder::release_codec()
{
    if (parser_) {
        av_parser_close(parser_);
        parser_ = nullptr;
    }
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    planes_.Free();
    av_packet_free(&packet_);
    av_buffer_unref(&unit_buf_);
    codec_ = nullptr;
}

void TJOV_Video_Decoder::open(int32_t codec_id)
{
    std::lock_guard<std::mutex> g(codec_lock_);
    if (is_open())
        return;
    release_codec();
    AVCodecID av_id = jov_av_codec_id(codec_id);
    if (codec_id != jov_codec::kVendor) {
        codec_ = av_id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(av_id);
        if (!codec_)
            return;  // unknown codec: the decoder stays closed
        ctx_ = avcodec_alloc_context3(codec_);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!ctx_ || !frame_ || !packet_) {
            release_codec();
            return;
        }
        ctx_->thread_count = 1;
        ctx_->max_pixels = kMaxPixels;
        avcodec_open2(ctx_, codec_, nullptr);  // on failure nothing will be decoded
        // Always the H.264 parser, whatever the codec.
        parser_ = av_parser_init(AV_CODEC_ID_H264);
    }
    parser_bytes_without_unit_ = 0;
    picture_number_ = 0;
    free_queued_pictures();
    vendor_port_ = vendor_player::kNoPort;
    vendor_pictures_ = 0;
    vendor_open_ = false;
    {
        std::lock_guard<std::mutex> m(vendor_media_lock_);
        has_vendor_media_ = false;
    }
    TNewJOV_Decoder::open(codec_id);
}

void TJOV_Video_Decoder::close()
{
    std::lock_guard<std::mutex> g(codec_lock_);
    if (!is_open())
        return;
    TNewJOV_Decoder::close();
    release_codec();
    // The vendor thread may still queue a picture until it has ended, so the
    // stream closes before the queue is emptied.
    close_vendor_stream();
    free_queued_pictures();
}

void TJOV_Video_Decoder::step()
{
    std::lock_guard<std::mutex> g(codec_lock_);
    TNewJOV_Decoder::step();
}

void TJOV_Video_Decoder::flush()
{
    std::lock_guard<std::mutex> g(codec_lock_);
    TNewJOV_Decoder::flush();
    restart_parser();
    if (ctx_ && avcodec_is_open(ctx_))
        avcodec_flush_buffers(ctx_);
}

void TJOV_Video_Decoder::restart_parser()
{
    if (parser_) {
        av_parser_close(parser_);
        parser_ = av_parser_init(AV_CODEC_ID_H264);
    }
    parser_bytes_without_unit_ = 0;
    holds_unit_ = false;
}

void TJOV_Video_Decoder::decode_once()
{
    switch (codec_id()) {
    case jov_codec::kVendor: vendor_path(); break;
    case jov_codec::kH264: h264_path(); break;
    default: packet_path(); break;  // 13 and 72; other codecs take the raw path, see packet_path
    }
}

bool TJOV_Video_Decoder::field_mode(int width, int height)
{
    return (width == 720 || width == 704) && height >= 240 && height <= 288;
}

bool TJOV_Video_Decoder::has_video_loss_marker(const uint8_t* unit, int size)
{
    static const uint8_t marker[8] = {0x00, 0x00, 0x00, 0x01, 0x02, 0x80, 0x00, 0xF0};
    if (!unit || size < 8)
        return false;
    return ::memmem(unit, size_t(size), marker, sizeof marker) != nullptr;
}

int64_t TJOV_Video_Decoder::tag_packet(const jov_packet::Head& head)
{
    if (head.has_media) {
        std::memcpy(last_media_, head.media, sizeof last_media_);
        has_last_media_ = true;
    }
    PacketTag& t = tags_[packet_seq_ % kTagRing];
    t.seq = packet_seq_;
    t.stamp = head.stamp;
    std::memcpy(t.media, last_media_, sizeof t.media);
    t.has_media = has_last_media_;
    return packet_seq_++;
}

const TJOV_Video_Decoder::PacketTag* TJOV_Video_Decoder::tag_of(int64_t seq) const
{
    if (seq < 0)
        return nullptr;
    const PacketTag& t = tags_[seq % kTagRing];
    return t.seq == seq ? &t : nullptr;
}

void TJOV_Video_Decoder::stamp_frame(TVideoFrame* f, int64_t seq) const
{
    // A unit whose packet left the ring reports the latest header and no stamp.
    const PacketTag* t = tag_of(seq);
    f->timestamp = t && t->stamp != jov_packet::kNoStamp ? t->stamp : 0;
    f->picture.timestamp = f->timestamp;
    std::memcpy(f->media_header, t ? t->media : last_media_, sizeof f->media_header);
    f->has_media_header = t ? t->has_media : has_last_media_;
}

void TJOV_Video_Decoder::h264_path()
{
    jov_packet::Head head{};
    int32_t n = dequeue(&head);
    if (n >= 0 && head.kind == jov_packet::kKindEndOfStream)
        return drain(head, true);
    if (n <= 0 || !parser_)
        return;
    const int64_t seq = tag_packet(head);
    const uint8_t* p = packet_buf_;
    int left = n;
    for (int rounds = 0; is_open() && left > 0 && rounds < kParseRounds; rounds++) {
        uint8_t* unit = nullptr;
        int unit_size = 0;
        // The parser hands out a unit once the next one begins, with the
        // sequence number of the packet that held the unit's start.
        int used = av_parser_parse2(parser_, ctx_, &unit, &unit_size, p, left, seq, jov_packet::kNoStamp, 0);
        if (used < 0)
            break;
        p += used;
        left -= used;
        parser_bytes_without_unit_ += used;
        if (unit_size <= 0) {
            if (parser_bytes_without_unit_ > kParserResyncBytes) {
                restart_parser();
                if (!parser_)
                    return;
            }
            continue;
        }
        parser_bytes_without_unit_ = 0;
        if (has_video_loss_marker(unit, unit_size)) {
            queue_black_picture(parser_->pts == AV_NOPTS_VALUE ? -1 : parser_->pts);
            continue;
        }
        decode_unit(unit, unit_size, true, parser_->pts == AV_NOPTS_VALUE ? -1 : parser_->pts);
    }
    holds_unit_ = parser_bytes_without_unit_ > 0;
}

// Codecs 13 and 72 take one packet as one unit. Every other codec (the raw
// path) is fed the queued bytes without their packet heads, which is again
// one packet per attempt, since only packet records are ever queued.
void TJOV_Video_Decoder::packet_path()
{
    jov_packet::Head head{};
    int32_t n = dequeue(&head);
    if (n >= 0 && head.kind == jov_packet::kKindEndOfStream)
        return drain(head, false);
    if (n <= 0)
        return;
    decode_unit(packet_buf_, n, false, tag_packet(head));
}

void TJOV_Video_Decoder::drain(const jov_packet::Head& end, bool h264_path)
{
    if (h264_path && parser_) {
        // An empty input tells the parser that no next unit will begin.
        uint8_t* unit = nullptr;
        int unit_size = 0;
        av_parser_parse2(parser_, ctx_, &unit, &unit_size, nullptr, 0, jov_packet::kNoStamp, jov_packet::kNoStamp, 0);
        const int64_t seq = parser_->pts == AV_NOPTS_VALUE ? -1 : parser_->pts;
        if (unit_size > 0 && has_video_loss_marker(unit, unit_size))
            queue_black_picture(seq);
        else if (unit_size > 0)
            decode_unit(unit, unit_size, true, seq);
        restart_parser();
    }
    if (ctx_ && avcodec_is_open(ctx_) && ctx_->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (avcodec_send_packet(ctx_, nullptr) == 0)
            receive_pictures(h264_path);
        // A drained codec takes no packets until it is flushed; what comes
        // next starts a new stream (its first pictures need a key frame).
        avcodec_flush_buffers(ctx_);
    }
    if (end.has_media)
        set_newest_picture_header(end.media);
    set_ended();
}

void TJOV_Video_Decoder::vendor_path()
{
    jov_packet::Head head{};
    int32_t n = dequeue(&head);
    if (n < 0)
        return;
    if (head.kind == jov_packet::kKindEndOfStream) {
        set_ended();  // the vendor layer decodes as it goes: nothing is held here
        return;
    }
    if (head.kind == jov_packet::kKindVendorHeader) {
        if (!vendor_open_)
            open_vendor_stream(packet_buf_, n);  // a header while a stream is open is ignored
        return;
    }
    if (!vendor_open_ || n == 0)
        return;  // data before the stream header cannot be decoded
    if (head.has_media) {
        std::lock_guard<std::mutex> m(vendor_media_lock_);
        std::memcpy(vendor_media_, head.media, sizeof vendor_media_);
        has_vendor_media_ = true;
    }
    vendor_player::input_data(vendor_port_, packet_buf_, n);
}

void TJOV_Video_Decoder::open_vendor_stream(const uint8_t* header, int32_t n)
{
    // A header shorter than 40 bytes is padded with zeros, never read past.
    std::memset(vendor_header_, 0, sizeof vendor_header_);
    std::memcpy(vendor_header_, header, size_t(std::min<int32_t>(n, sizeof vendor_header_)));
    int32_t port = vendor_player::kNoPort;
    if (!vendor_player::get_port(&port))
        return;  // no port free: a later header tries again
    vendor_pictures_ = 0;
    vendor_port_ = port;
    if (!vendor_player::set_stream_open_mode(port, vendor_player::kStreamModeRealTime) ||
        !vendor_player::open_stream(port, vendor_header_, sizeof vendor_header_, kVendorBufferBytes) ||
        !vendor_player::set_decode_callback(port, &TJOV_Video_Decoder::vendor_picture, this) ||
        !vendor_player::play(port, nullptr)) {
        vendor_player::free_port(port);
        vendor_port_ = vendor_player::kNoPort;
        return;
    }
    vendor_open_ = true;
}

void TJOV_Video_Decoder::close_vendor_stream()
{
    if (vendor_open_) {
        const int32_t port = vendor_port_;
        vendor_player::stop(port);
        vendor_player::close_stream(port);
        vendor_player::free_port(port);
    }
    vendor_open_ = false;
    vendor_port_ = vendor_player::kNoPort;
}

void TJOV_Video_Decoder::vendor_picture(int32_t port, const uint8_t* bytes, int32_t count,
                                        const vendor_player::FrameInfo* info, void* user, int32_t)
{
    auto* self = static_cast<TJOV_Video_Decoder*>(user);
    if (!self || !bytes || !info || port != self->vendor_port_)
        return;
    const int w = info->width, h = info->height;
    // Only whole YV12 pictures of even size have the plane layout the bytes are read with.
    if (w <= 0 || h <= 0 || (w | h) & 1 || int64_t(w) * h > kMaxPixels || int64_t(count) != int64_t(w) * h * 3 / 2)
        return;
    self->vendor_pictures_++;
    TVideoFrame* f = jov_frame_pool_get();
    if (!f->Allocate(w, h)) {
        delete f;
        return;
    }
    f->frame_number = self->vendor_pictures_;
    f->timestamp = int64_t(info->stamp);
    f->picture.timestamp = f->timestamp;
    f->frame_rate = info->frame_rate;
    f->picture.width = w;
    f->picture.height = h;
    // The layer delivers Y, V, U; each chroma plane goes to its own place so
    // that the frame's layout stays plain YUV 4:2:0 when the pool reuses it.
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    std::memcpy(f->planes[0], bytes, luma);
    std::memcpy(f->planes[2], bytes + luma, chroma);
    std::memcpy(f->planes[1], bytes + luma + chroma, chroma);
    f->picture.y_stride = f->linesizes[0];
    f->picture.uv_stride = f->linesizes[1];
    {
        std::lock_guard<std::mutex> m(self->vendor_media_lock_);
        std::memcpy(f->media_header, self->vendor_media_, sizeof f->media_header);
        f->has_media_header = self->has_vendor_media_;
    }
    self->last_width_ = w;
    self->last_height_ = h;
    self->queue_picture(f);
}

void TJOV_Video_Decoder::decode_unit(const uint8_t* data, int size, bool h264_path, int64_t seq)
{
    // A zero-sized packet would put the decoder into draining mode for good.
    if (!ctx_ || size <= 0 || !avcodec_is_open(ctx_) || ctx_->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    av_packet_unref(packet_);
    AVBufferRef* buf = unit_buffer(data, size);
    packet_->buf = buf;
    packet_->data = buf ? buf->data : const_cast<uint8_t*>(data);
    packet_->size = size;
    packet_->pts = seq;
    const int sent = avcodec_send_packet(ctx_, packet_);
    // The codec took its own reference: the packet gives the buffer back to
    // unit_buf_ without dropping the reference that member holds.
    packet_->buf = nullptr;
    if (sent < 0)
        return;  // the unit is lost, decoding goes on with the next
    receive_pictures(h264_path);
}

AVBufferRef* TJOV_Video_Decoder::unit_buffer(const uint8_t* data, int size)
{
    // The decoders read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet.
    const int need = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!unit_buf_ || !av_buffer_is_writable(unit_buf_) || unit_buf_->size < need) {
        av_buffer_unref(&unit_buf_);
        unit_buf_ = av_buffer_alloc(size_t(std::max(need, int(kUnitBufferStart))));
        if (!unit_buf_)
            return nullptr;
    }
    std::memcpy(unit_buf_->data, data, size_t(size));
    std::memset(unit_buf_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return unit_buf_;
}

void TJOV_Video_Decoder::receive_pictures(bool h264_path)
{
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
        picture_number_++;
        if (frame_->width > 0 && frame_->height > 0) {
            bool field = field_mode(frame_->width, frame_->height);
            // The H.264 path keeps only every other field picture.
            if (!h264_path || !field || (picture_number_ & 1))
                convert(frame_, picture_number_, field, frame_->pts == AV_NOPTS_VALUE ? -1 : frame_->pts);
        }
        av_frame_unref(frame_);
    }
}

void TJOV_Video_Decoder::convert(const AVFrame* pic, int number, bool field, int64_t seq)
{
    const int w = pic->width, h = pic->height;
    const uint8_t* src[3];
    int src_stride[3];
    if (!planes_.Get(pic, src, src_stride))
        return;

    const int out_h = field ? 2 * h : h;
    TVideoFrame* f = jov_frame_pool_get();
    if (!f->Allocate(w, out_h)) {
        delete f;
        return;
    }
    f->frame_number = number;
    f->picture.width = w;
    f->picture.height = out_h;
    stamp_frame(f, seq);
    f->frame_rate = stream_frame_rate_ ? whole_rate(ctx_->framerate) : 0;
    if (field) {
        bool odd = (number & 1) != 0;
        jov_place_field(f, src, src_stride, w, h, odd);
        if (odd)
            jov_deinterlace_inplace(f);
    } else {
        av_image_copy(f->planes, f->linesizes, src, src_stride, AV_PIX_FMT_YUV420P, w, h);
    }
    f->picture.y_stride = f->linesizes[0];
    f->picture.uv_stride = f->linesizes[1];
    last_width_ = w;
    last_height_ = out_h;
    queue_picture(f);
}

void TJOV_Video_Decoder::queue_black_picture(int64_t seq)
{
    const int w = last_width_, h = last_height_;
    if (w * h == 0)
        return;  // no picture decoded yet
    TVideoFrame* f = jov_frame_pool_get();
    if (!f->Allocate(w, h)) {
        delete f;
        return;
    }
    const int luma = f->linesizes[0] * h;
    std::memset(f->planes[0], 1, size_t(luma));
    std::memset(f->planes[1], 128, size_t(f->buffer_size - luma));  // U then V, contiguous
    f->frame_number = 1;
    f->picture.width = w;
    f->picture.height = h;
    stamp_frame(f, seq);
    f->frame_rate = 0;
    f->picture.y_stride = f->linesizes[0];
    f->picture.uv_stride = f->linesizes[1];
    queue_picture(f);
}

}  // namespace vh
