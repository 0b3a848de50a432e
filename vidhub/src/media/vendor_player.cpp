/*
 * Decodes live video on numbered ports and hands each picture to a callback as packed YV12. A
 * caller takes a port, opens its stream, sets the callback, starts play and then feeds bytes,
 * which wait in a bounded FIFO. The port's own thread drains that FIFO, decides between an MPEG
 * program stream and raw H.264, decodes and calls back. The lock input_lock_ guards what both
 * sides touch, and quit_ ends every wait. Open, play, stop and close on one port must not overlap,
 * because the thread handle and the open flag have no lock.
 */
#include "vendor_player.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "ext_mem.h"
#include "yuv420_planes.h"

namespace vh::vendor_player {

namespace {

constexpr int kIoBufferSize = 32768;
constexpr int kRawChunk = 16384;
// Largest picture a port decodes (pixels); larger ones are dropped.
constexpr int kMaxPixels = 4096 * 2304;
// The demuxer buffers this much at most while it finds out what a program
// stream's video is.
constexpr int64_t kStreamProbeBytes = 1 << 20;
// The H.264 parser is restarted when it swallowed this many bytes without
// finding a unit, so input without start codes cannot grow it.
constexpr int64_t kParserResyncBytes = 4 * 1024 * 1024;
// Errors of the demuxer in a row after which the port stops reading.
constexpr int kDemuxErrorLimit = 1000;
constexpr uint8_t kPackStart[4] = {0x00, 0x00, 0x01, 0xBA};

// True when the bytes hold a pack header or the start of a video packet
// (00 00 01 E0..EF): in H.264 those bytes would be a unit with its forbidden
// bit set, so they do not occur in a raw H.264 stream.
bool has_program_stream_start(const uint8_t* p, int n)
{
    for (int i = 0; i + 3 < n; i++)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] == 0xBA || (p[i + 3] & 0xF0) == 0xE0))
            return true;
    return false;
}

// Rounds a rate to whole frames, so 30000/1001 gives 30; 0 means unknown. The upper bound of 1000
// keeps the frame time 1000 / rate in deliver at 1 ms or more.
int32_t whole_rate(AVRational r)
{
    if (r.num <= 0 || r.den <= 0)
        return 0;
    const double fps = av_q2d(r);
    return fps >= 1 && fps <= 1000 ? int32_t(std::lround(fps)) : 0;
}

// One port: its stream state, input buffer and the decode thread that reads
// it. The decode thread's libav state lives in run() and the calls below it.
class Port {
public:
    explicit Port(int32_t id) : id_(id) {}
    // The thread must be joined before its handle is destroyed, otherwise the program terminates.
    ~Port() { close(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Only the real-time mode is accepted, and nothing is stored.
    bool set_mode(int32_t mode) { return mode == kStreamModeRealTime; }
    bool open(const uint8_t* header, int32_t header_size, int32_t buffer_bytes);
    bool set_callback(DecodeCallback callback, void* user);
    bool play();
    bool input(const uint8_t* bytes, int32_t length);
    void stop();
    void close();
    int32_t buffered();

private:
    // -- Decode thread.
    void run();
    // Waits until n bytes are buffered; false when the port is stopping.
    bool wait_for(int32_t n);
    static int read_packet(void* opaque, uint8_t* buf, int size);
    static int interrupted(void* opaque);
    void run_program_stream();
    void run_raw_h264();
    bool open_codec(AVCodecID id, AVCodecContext** ctx);
    void decode(AVCodecContext* ctx, const AVPacket* pkt, AVRational time_base, int32_t stream_rate);
    void deliver(const AVFrame* frame, AVRational time_base, int32_t frame_rate);

    const int32_t id_;
    std::thread thread_;
    bool stream_open_ = false;  // owner's side only
    std::vector<uint8_t> header_;

    // -- Guarded by input_lock_.
    std::mutex input_lock_;
    std::condition_variable input_cv_;  // input arrived, or quit
    // Null while no stream is open, which input and buffered use as their test.
    std::unique_ptr<Tfifo_Mem_stream> input_;
    int32_t capacity_ = 0;
    bool quit_ = false;
    DecodeCallback callback_ = nullptr;
    void* user_ = nullptr;

    // -- Decode thread only.
    AVFrame* frame_ = nullptr;
    TYuv420_Planes planes_;
    // Reused for every picture, so the pointer given to the callback holds that picture only until
    // the callback returns.
    std::vector<uint8_t> picture_;
    int32_t frames_ = 0;
    int64_t stamp_ms_ = 0;  // of the last picture
};

// An open stream has to be closed before it can be opened again. A buffer size outside the limits
// is moved to the nearest limit, not refused.
bool Port::open(const uint8_t* header, int32_t header_size, int32_t buffer_bytes)
{
    if (stream_open_ || !header || header_size <= 0)
        return false;
    header_.assign(header, header + header_size);
    std::lock_guard<std::mutex> g(input_lock_);
    capacity_ = std::clamp(buffer_bytes, kMinBufferBytes, kMaxBufferBytes);
    input_ = std::make_unique<Tfifo_Mem_stream>(capacity_);
    stream_open_ = true;
    return true;
}

// May be called at any time, even during play. The new pair counts from the next picture; a
// callback already running finishes with the old one.
bool Port::set_callback(DecodeCallback callback, void* user)
{
    std::lock_guard<std::mutex> g(input_lock_);
    callback_ = callback;
    user_ = user;
    return true;
}

bool Port::play()
{
    if (!stream_open_)
        return false;
    // A second play changes nothing. A thread that ended by itself is still joinable, so a fresh
    // start needs stop first.
    if (thread_.joinable())
        return true;
    {
        std::lock_guard<std::mutex> g(input_lock_);
        // Clears what an earlier stop left behind; the new thread would otherwise leave at its
        // first wait.
        quit_ = false;
    }
    thread_ = std::thread(&Port::run, this);
    return true;
}

// Takes a block whole or not at all: with a capacity of 100 and 90 bytes waiting, 20 more are
// refused and the caller may try again later. Bytes are accepted before play too and wait for the
// thread.
bool Port::input(const uint8_t* bytes, int32_t length)
{
    if (length < 0 || (length > 0 && !bytes))
        return false;
    {
        std::lock_guard<std::mutex> g(input_lock_);
        // The sum is made in 64 bits, so a huge length cannot overflow and slip under the limit.
        if (!input_ || int64_t(input_->data_size()) + length > capacity_)
            return false;
        if (length > 0 && input_->Write(bytes, length) != length)
            return false;
    }
    input_cv_.notify_all();
    return true;
}

// Ends the thread and drops the waiting bytes, but leaves the stream open so that play can start
// again. It must not be called from the decode callback, because the thread would then join
// itself.
void Port::stop()
{
    {
        std::lock_guard<std::mutex> g(input_lock_);
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        quit_ = true;
    }
    input_cv_.notify_all();
    // The lock must be free during the join, since the thread takes it for reading input, polling
    // quit_ and fetching the callback.
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> g(input_lock_);
    if (input_)
        input_->clear();
}

void Port::close()
{
    // The thread has to be gone before the FIFO it reads is destroyed. Calling close again does no
    // harm, which the destructor relies on after free_port.
    stop();
    std::lock_guard<std::mutex> g(input_lock_);
    input_.reset();
    capacity_ = 0;
    header_.clear();
    stream_open_ = false;
}

int32_t Port::buffered()
{
    std::lock_guard<std::mutex> g(input_lock_);
    return input_ ? input_->data_size() : -1;
}

// Nothing is consumed, so the same bytes can be read again afterwards. A request above capacity_
// could be ended only by quit_.
bool Port::wait_for(int32_t n)
{
    std::unique_lock<std::mutex> g(input_lock_);
    input_cv_.wait(g, [&] { return quit_ || (input_ && input_->data_size() >= n); });
    return !quit_;
}

// Serves libavformat as its read callback and run_raw_h264 as a direct call. It blocks until at
// least one byte is there and may return fewer than size. An empty FIFO is not the end of the
// stream; only quit_ ends it.
int Port::read_packet(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<Port*>(opaque);
    std::unique_lock<std::mutex> g(self->input_lock_);
    self->input_cv_.wait(g, [&] { return self->quit_ || (self->input_ && self->input_->data_size() > 0); });
    // Tested before the data, so bytes still waiting at a stop are not decoded.
    if (self->quit_)
        return AVERROR_EXIT;
    const int n = std::min(size, self->input_->data_size());
    std::memcpy(buf, self->input_->data(), size_t(n));
    self->input_->consume(n);
    return n;
}

// libavformat polls this during long operations, so a stop also breaks off probing.
int Port::interrupted(void* opaque)
{
    auto* self = static_cast<Port*>(opaque);
    std::lock_guard<std::mutex> g(self->input_lock_);
    return self->quit_ ? 1 : 0;
}

void Port::run()
{
    // Numbering and time start over with each play, so the first picture has number 1.
    frames_ = 0;
    stamp_ms_ = 0;
    frame_ = av_frame_alloc();
    if (frame_ && wait_for(int32_t(sizeof kPackStart))) {
        // A stream that starts with a pack header is a program stream at
        // once. Anything else is looked at once enough of it is buffered: a
        // pack or video packet header in it (a stream taken up in the middle)
        // or libavformat's probe decide.
        bool program_stream;
        {
            std::lock_guard<std::mutex> g(input_lock_);
            // The bytes are only looked at, so the demuxer or parser still gets the stream from
            // its beginning.
            program_stream = std::memcmp(input_->data(), kPackStart, sizeof kPackStart) == 0;
        }
        if (!program_stream && wait_for(kProbeBytes)) {
            // The probe functions may read past the data and expect zeros there.
            std::vector<uint8_t> probe(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
            {
                std::lock_guard<std::mutex> g(input_lock_);
                std::memcpy(probe.data(), input_->data(), kProbeBytes);
            }
            program_stream = has_program_stream_start(probe.data(), kProbeBytes);
            if (!program_stream) {
                AVProbeData pd{};
                pd.filename = "";
                pd.buf = probe.data();
                pd.buf_size = kProbeBytes;
                int score = 0;
                const AVInputFormat* fmt = av_probe_input_format2(&pd, 1, &score);
                // "mpeg" is libavformat's name for its program stream demuxer; any other result,
                // or none, is treated as raw H.264.
                program_stream = fmt && std::strcmp(fmt->name, "mpeg") == 0;
            }
        }
        // When a stop cut the second wait short, the raw path is entered, and its first read ends
        // it at once.
        if (program_stream)
            run_program_stream();
        else
            run_raw_h264();
    }
    av_frame_free(&frame_);
    planes_.Free();
}

// On failure *ctx is null, provided the caller passed in a null pointer. Callers can therefore
// free it without a check and try again with a later packet.
bool Port::open_codec(AVCodecID id, AVCodecContext** ctx)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        return false;
    *ctx = avcodec_alloc_context3(codec);
    if (!*ctx)
        return false;
    (*ctx)->thread_count = 1;
    (*ctx)->max_pixels = kMaxPixels;
    if (avcodec_open2(*ctx, codec, nullptr) < 0) {
        avcodec_free_context(ctx);
        return false;
    }
    return true;
}

void Port::run_program_stream()
{
    // Must come from av_malloc, since libavformat may free or replace this buffer.
    auto* io_buf = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    AVIOContext* io = io_buf ? avio_alloc_context(io_buf, kIoBufferSize, 0, this, &Port::read_packet, nullptr, nullptr)
                             : nullptr;
    AVFormatContext* fmt = io ? avformat_alloc_context() : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVCodecContext* ctx = nullptr;
    // Without an I/O context nobody else owns the buffer yet.
    if (!io)
        av_free(io_buf);
    if (fmt && pkt) {
        fmt->pb = io;
        // Tells libavformat that pb belongs to the caller, so avformat_close_input leaves it alone
        // and it is freed at the end here.
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        fmt->interrupt_callback = {&Port::interrupted, this};
        fmt->probesize = kStreamProbeBytes;
        // avformat_open_input frees the context when it fails.
        if (avformat_open_input(&fmt, nullptr, av_find_input_format("mpeg"), nullptr) < 0)
            fmt = nullptr;
    }
    int video = -1;
    for (int errors = 0; fmt && pkt && errors < kDemuxErrorLimit;) {
        const int r = av_read_frame(fmt, pkt);
        // The extra look at quit_ catches a stop that the demuxer reported under another error
        // code.
        if (r == AVERROR_EXIT || r == AVERROR_EOF || interrupted(this))
            break;
        if (r < 0) {
            errors++;
            continue;
        }
        // Only errors in a row count: 999 failures followed by one good packet start again from
        // zero.
        errors = 0;
        // Looked up for each packet, because this demuxer can add streams while it reads.
        const AVStream* st = fmt->streams[pkt->stream_index];
        // The first video stream whose decoder opens is kept for the whole run; packets of other
        // streams are dropped.
        if (video < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->codecpar->codec_id != AV_CODEC_ID_NONE &&
            open_codec(st->codecpar->codec_id, &ctx))
            video = pkt->stream_index;
        if (pkt->stream_index == video)
            decode(ctx, pkt, st->time_base, whole_rate(st->avg_frame_rate));
        av_packet_unref(pkt);
    }
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    if (io) {
        // The buffer is freed through io, since io_buf may no longer point to the current one.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

void Port::run_raw_h264()
{
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket* pkt = av_packet_alloc();
    // Reads fill at most kRawChunk bytes, so the zeroed padding that the parser may read stays
    // untouched.
    std::vector<uint8_t> chunk(kRawChunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    int64_t without_unit = 0;
    if (parser && pkt && open_codec(AV_CODEC_ID_H264, &ctx)) {
        while (parser) {
            const int n = read_packet(this, chunk.data(), kRawChunk);
            if (n <= 0)
                break;
            const uint8_t* p = chunk.data();
            int left = n;
            while (left > 0) {
                uint8_t* unit = nullptr;
                int unit_size = 0;
                // The parser joins units that are split across chunks and gives one out only when
                // it sees the next begin, so most calls may yield no unit. Raw H.264 has no
                // timestamps to pass along.
                const int used = av_parser_parse2(parser, ctx, &unit, &unit_size, p, left, AV_NOPTS_VALUE,
                                                  AV_NOPTS_VALUE, 0);
                if (used < 0)
                    break;
                p += used;
                left -= used;
                without_unit = unit_size > 0 ? 0 : without_unit + used;
                // 256 full chunks reach exactly 4194304 bytes, and the next one goes past the
                // limit. The rest of the current chunk goes to the new parser.
                if (without_unit > kParserResyncBytes) {
                    av_parser_close(parser);
                    parser = av_parser_init(AV_CODEC_ID_H264);
                    without_unit = 0;
                    // Leaves the inner loop; the outer one then ends because parser is null.
                    if (!parser)
                        break;
                }
                if (unit_size > 0) {
                    av_packet_unref(pkt);
                    // The packet only borrows the parser's memory, which is valid until the next
                    // parse call, so the unit is decoded right away.
                    pkt->data = unit;
                    pkt->size = unit_size;
                    decode(ctx, pkt, AVRational{1, 1000}, 0);
                }
            }
        }
    }
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    if (parser)
        av_parser_close(parser);
}

void Port::decode(AVCodecContext* ctx, const AVPacket* pkt, AVRational time_base, int32_t stream_rate)
{
    if (avcodec_send_packet(ctx, pkt) < 0)
        return;  // the unit is lost; decoding goes on with the next
    // All finished pictures are taken out before the next packet, since a decoder with a full
    // output refuses input. The container's rate goes before the decoder's own.
    while (avcodec_receive_frame(ctx, frame_) == 0) {
        if (frame_->width > 0 && frame_->height > 0)
            deliver(frame_, time_base, stream_rate ? stream_rate : whole_rate(ctx->framerate));
        av_frame_unref(frame_);
    }
}

void Port::deliver(const AVFrame* pic, AVRational time_base, int32_t frame_rate)
{
    const int w = pic->width, h = pic->height;
    const uint8_t* data[3];
    int linesize[3];
    // A picture whose planes cannot be obtained is skipped without using up a frame number.
    if (!planes_.Get(pic, data, linesize))
        return;
    // YV12: Y, then V, then U.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma sizes round up: a 5x3 picture needs 15 + 2 * 3 * 2 = 27 bytes.
    picture_.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t* out = picture_.data();
    auto copy_plane = [&](const uint8_t* src, int stride, int pw, int ph) {
        // Copying line by line removes the decoder's padding at the end of each line.
        for (int y = 0; y < ph; y++, out += pw)
            std::memcpy(out, src + size_t(y) * stride, size_t(pw));
    };
    copy_plane(data[0], linesize[0], w, h);
    copy_plane(data[2], linesize[2], cw, ch);
    copy_plane(data[1], linesize[1], cw, ch);

    FrameInfo info{};
    info.width = w;
    info.height = h;
    // A program stream stamps only the packets that begin a picture; pictures
    // without a stamp of their own follow the last one by one frame time.
    const int64_t ts = pic->best_effort_timestamp;
    // With a 1/90000 time base, 90000 becomes 1000 ms. Without a stamp, a rate of 25 adds 40 ms; a
    // first picture gets 0, and an unknown rate repeats the last stamp.
    if (ts != AV_NOPTS_VALUE)
        stamp_ms_ = av_rescale_q(ts, time_base, AVRational{1, 1000});
    else if (frames_ > 0 && frame_rate > 0)
        stamp_ms_ += 1000 / frame_rate;
    info.stamp = int32_t(stamp_ms_);
    info.type = int32_t(pic->pict_type);
    info.frame_rate = frame_rate;
    info.frame_number = ++frames_;
    DecodeCallback callback;
    void* user;
    {
        // The pair is copied under the lock and called without it, so the callback may itself feed
        // input or ask for the buffered size.
        std::lock_guard<std::mutex> g(input_lock_);
        callback = callback_;
        user = user_;
    }
    if (callback)
        callback(id_, picture_.data(), int32_t(picture_.size()), &info, user, 0);
}

// The port table. A port object stays alive while a call on it runs, even
// when another thread frees the port meanwhile.
struct PortTable {
    std::mutex ports_lock;
    std::array<std::shared_ptr<Port>, kMaxPorts> ports;
};

PortTable& table()
{
    static PortTable t;
    return t;
}

// Returns a counted reference, so the table lock is held only for the copy and not during the call
// on the port.
std::shared_ptr<Port> find(int32_t port)
{
    if (port < 0 || port >= kMaxPorts)
        return nullptr;
    PortTable& t = table();
    std::lock_guard<std::mutex> g(t.ports_lock);
    return t.ports[size_t(port)];
}

}  // namespace

bool get_port(int32_t* port)
{
    if (!port)
        return false;
    *port = kNoPort;
    PortTable& t = table();
    std::lock_guard<std::mutex> g(t.ports_lock);
    // The lowest free slot is taken; with all of them in use, *port stays kNoPort.
    for (int32_t i = 0; i < kMaxPorts; i++) {
        if (!t.ports[size_t(i)]) {
            t.ports[size_t(i)] = std::make_shared<Port>(i);
            *port = i;
            return true;
        }
    }
    return false;
}

bool set_stream_open_mode(int32_t port, int32_t mode)
{
    auto p = find(port);
    return p && p->set_mode(mode);
}

bool open_stream(int32_t port, const uint8_t* header, int32_t header_size, int32_t buffer_bytes)
{
    auto p = find(port);
    return p && p->open(header, header_size, buffer_bytes);
}

bool set_decode_callback(int32_t port, DecodeCallback callback, void* user)
{
    auto p = find(port);
    return p && p->set_callback(callback, user);
}

bool play(int32_t port, void*)
{
    auto p = find(port);
    return p && p->play();
}

bool input_data(int32_t port, const uint8_t* bytes, int32_t length)
{
    auto p = find(port);
    return p && p->input(bytes, length);
}

// True for any port that exists, even when nothing was playing.
bool stop(int32_t port)
{
    auto p = find(port);
    if (!p)
        return false;
    p->stop();
    return true;
}

bool close_stream(int32_t port)
{
    auto p = find(port);
    if (!p)
        return false;
    p->close();
    return true;
}

bool free_port(int32_t port)
{
    std::shared_ptr<Port> p;
    {
        if (port < 0 || port >= kMaxPorts)
            return false;
        PortTable& t = table();
        std::lock_guard<std::mutex> g(t.ports_lock);
        // The swap empties the slot, so of two threads freeing the same port only one gets the
        // object. The number can be given out again before the old thread has ended.
        p.swap(t.ports[size_t(port)]);
    }
    if (!p)
        return false;
    p->close();  // the thread ends here, outside the table lock
    return true;
}

int32_t buffered_bytes(int32_t port)
{
    auto p = find(port);
    // Gives -1 both for an unknown port and for one without an open stream.
    return p ? p->buffered() : -1;
}

int32_t ports_in_use()
{
    PortTable& t = table();
    std::lock_guard<std::mutex> g(t.ports_lock);
    return int32_t(std::count_if(t.ports.begin(), t.ports.end(), [](const auto& p) { return p != nullptr; }));
}

}  // namespace vh::vendor_player
