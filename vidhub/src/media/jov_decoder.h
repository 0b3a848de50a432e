// Video decoder of one player: queued compressed packets in, planar YUV 4:2:0
// pictures out, kept in a short queue until the decode thread shows them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "ext_mem.h"
#include "jov_frames.h"
#include "vendor_player.h"
#include "yuv420_planes.h"

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct AVBufferRef;

namespace vh {

// Decoder base: the input queue of packet records and the decoded-frame
// queue. enqueue, pop_picture, flush and the counters may be called from any
// thread; open, close and step belong to the decoder's owner.
class TNewJOV_Decoder {
public:
    static constexpr int32_t kInputCapacity = 65536;
    static constexpr int32_t kPacketBufferStart = 4096;
    static constexpr int32_t kPacketBufferSlack = 2048;
    // A packet is dropped when the input would grow past this many bytes:
    // a decoder that cannot keep up (or could not open) must not pin memory
    // without bound.
    static constexpr int32_t kInputLimit = 32 * 1024 * 1024;
    static constexpr int kStepPictureLimit = 10;  // no decoding while more wait
    static constexpr int kStepAttempts = 50;

    TNewJOV_Decoder();
    virtual ~TNewJOV_Decoder();
    TNewJOV_Decoder(const TNewJOV_Decoder&) = delete;
    TNewJOV_Decoder& operator=(const TNewJOV_Decoder&) = delete;

    // Decodes until one new picture is queued or a limit is hit.
    virtual void step();
    // Ignored when already open: the codec stays fixed until close.
    virtual void open(int32_t codec_id);
    // Ignored when not open.
    virtual void close();

    int32_t queued_count();
    // Bytes in the input queue, packet heads included.
    int32_t input_bytes();
    // Queues one packet record; false when it was dropped (negative length,
    // or the input limit would be passed). header is the packet's 8-byte
    // media header (copied; nullptr: the pictures keep the latest one); the
    // picture decoded from the packet carries stamp as its timestamp.
    bool enqueue(const void* bytes, int32_t n, int32_t kind, const uint8_t* header,
                 int64_t stamp = jov_packet::kNoStamp);
    // The oldest queued picture, or nullptr; the caller owns it afterwards.
    TVideoFrame* pop_picture();
    // Frees all queued pictures and empties the input queue.
    virtual void flush();
    // Appends a filled frame to the decoded-frame queue (the decoder owns it
    // until it is popped). Any thread: the vendor layer calls it from its own.
    void queue_picture(TVideoFrame* frame);

    // Called after a packet or a picture was queued, on the queuing thread
    // (the vendor layer's for its pictures), without the decoder's locks:
    // the decode thread wakes on it. Set before other threads use the decoder.
    void set_on_queued(std::function<void()> on_queued) { on_queued_ = std::move(on_queued); }

    bool drained() const { return drained_.load(std::memory_order_relaxed); }
    // True once an end-of-stream record has been decoded and nothing was
    // queued after it: no picture is held back, none will come.
    bool ended() const { return ended_.load(std::memory_order_relaxed); }
    bool is_open() const { return open_.load(std::memory_order_relaxed); }
    int32_t codec_id() const { return codec_id_; }
    // Pictures that have arrived but wait for the next input to come out (an
    // H.264 parser hands out a unit only when the next one begins): 0 or 1.
    virtual int32_t held_pictures() const { return 0; }

protected:
    // One decode attempt of the codec's path; called by step while the
    // decoder is open and input is waiting.
    virtual void decode_once() {}
    // Takes one packet record into packet_buf_ (zero padding behind it):
    // its length (head filled in), or -1 when the queue is empty or the head is bad.
    int32_t dequeue(jov_packet::Head* head);
    // Raw bytes into the input queue, without a packet head (test probes).
    void write_raw_input(const void* bytes, int32_t n);
    void free_queued_pictures();
    // The newest queued picture takes this media header (nothing when none
    // is queued).
    void set_newest_picture_header(const uint8_t media[8]);
    void set_ended() { ended_ = true; }

    uint8_t* packet_buf_ = nullptr;  // av_malloc; owned by the decoding side
    int32_t packet_buf_size_ = 0;

private:
    bool grow_packet_buffer(int32_t n);

    void notify_queued()
    {
        if (on_queued_)
            on_queued_();
    }

    std::function<void()> on_queued_;
    int32_t codec_id_ = 0;
    std::atomic<bool> drained_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> open_{false};

    // -- Guarded by decoder_lock_.
    std::mutex decoder_lock_;
    Tfifo_Mem_stream* input_ = nullptr;  // packet records
    TVideoFrames queue_;                 // decoded pictures, not owned while queued
    uint64_t pictures_queued_ = 0;       // counts every append, for step's stop test
};

// The libavcodec decoder with the H.264, packet and raw paths, the video-loss
// picture and field mode. open, close and step are serialised by the codec
// lock, so a player may stop the decoder from another thread.
class TJOV_Video_Decoder : public TNewJOV_Decoder {
public:
    static constexpr int kParseRounds = 50;
    // Input buffer of a vendor stream.
    static constexpr int32_t kVendorBufferBytes = 409600;
    // Largest picture accepted from a stream (pixels); larger ones are dropped.
    static constexpr int kMaxPixels = 4096 * 2304;
    // The parser is restarted when it swallowed this many bytes without
    // finding a unit, so garbage without start codes cannot grow it.
    static constexpr int64_t kParserResyncBytes = 4 * 1024 * 1024;

    TJOV_Video_Decoder() = default;
    ~TJOV_Video_Decoder() override;

    void step() override;
    void open(int32_t codec_id) override;
    void close() override;
    // Also forgets the unit the parser holds and the pictures the codec
    // holds back, so that nothing from before a seek or a file switch is shown.
    void flush() override;

    int32_t last_width() const { return last_width_; }
    int32_t last_height() const { return last_height_; }
    int32_t held_pictures() const override { return holds_unit_.load(std::memory_order_relaxed) ? 1 : 0; }
    // On: pictures carry the frame rate of the stream's own timing (the VUI
    // of the H.264 sequence parameters), 0 when it has none. Off (the
    // default): 0, since streams of the equipment bring their rate along.
    void set_stream_frame_rate(bool on) { stream_frame_rate_ = on; }

    // Field mode: a 720- or 704-wide picture of 240 to 288 lines is one field
    // of an interlaced standard-definition frame.
    static bool field_mode(int width, int height);
    // True when unit holds the video-loss marker 00 00 00 01 02 80 00 F0.
    static bool has_video_loss_marker(const uint8_t* unit, int size);

protected:
    void decode_once() override;

private:
    void h264_path();
    void packet_path();
    void vendor_path();
    void open_vendor_stream(const uint8_t* header, int32_t n);
    void close_vendor_stream();
    // The vendor layer's decode callback; runs on the port's decode thread.
    static void vendor_picture(int32_t port, const uint8_t* bytes, int32_t count, const vendor_player::FrameInfo* info,
                               void* user, int32_t reserved);
    // What the pictures of a packet report: its stamp and media header. The
    // parser and the codec carry the packet's sequence number as the pts, so
    // a picture finds the packet that held the start of its unit.
    struct PacketTag {
        int64_t seq = -1;
        int64_t stamp = jov_packet::kNoStamp;
        uint8_t media[8] = {};
        bool has_media = false;
    };
    static constexpr int kTagRing = 64;  // packets in flight in parser and codec
    int64_t tag_packet(const jov_packet::Head& head);
    const PacketTag* tag_of(int64_t seq) const;
    void stamp_frame(TVideoFrame* f, int64_t seq) const;

    void decode_unit(const uint8_t* data, int size, bool h264_path, int64_t seq);
    // A reference-counted copy of a unit: the codec takes a reference instead
    // of allocating and copying each packet itself. nullptr when memory ran out.
    AVBufferRef* unit_buffer(const uint8_t* data, int size);
    // Takes every picture the codec has ready.
    void receive_pictures(bool h264_path);
    // The end of the stream: the parser's last unit and the pictures the
    // codec holds for reordering come out; the newest picture reports the
    // end record's header; then parser and codec start afresh.
    void drain(const jov_packet::Head& end, bool h264_path);
    void restart_parser();
    void convert(const AVFrame* pic, int number, bool field, int64_t seq);
    void queue_black_picture(int64_t seq);
    void release_codec();

    std::mutex codec_lock_;  // guards everything below
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    // The unit buffer, reused while the codec holds no reference to it.
    AVBufferRef* unit_buf_ = nullptr;
    static constexpr int kUnitBufferStart = 65536;
    const AVCodec* codec_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    TYuv420_Planes planes_;
    int64_t parser_bytes_without_unit_ = 0;
    std::atomic<bool> holds_unit_{false};  // the parser has taken bytes of a unit it has not handed out
    int32_t picture_number_ = 0;  // pictures that came out of the decoder since open
    PacketTag tags_[kTagRing];
    int64_t packet_seq_ = 0;
    uint8_t last_media_[8] = {};  // of the latest packet that had a media header
    bool has_last_media_ = false;
    std::atomic<int32_t> last_width_{0};
    std::atomic<int32_t> last_height_{0};
    std::atomic<bool> stream_frame_rate_{false};

    // Vendor stream state. The port is read by the layer's decode thread;
    // the picture counter belongs to that thread while the stream is open.
    uint8_t vendor_header_[vendor_player::kStreamHeaderSize] = {};
    std::atomic<int32_t> vendor_port_{vendor_player::kNoPort};
    int32_t vendor_pictures_ = 0;
    bool vendor_open_ = false;
    std::mutex vendor_media_lock_;  // guards the two below
    uint8_t vendor_media_[8] = {};  // of the latest vendor data packet with a media header
    bool has_vendor_media_ = false;
};

}  // namespace vh
