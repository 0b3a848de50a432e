// Listening: the audio decoder (coded audio in, PCM to the playback device)
// and the audio thread that drives it. Both sit beside the sound devices
// because the decoder owns its playback device.
//
// Input is coded audio without any framing of the core: a run of AMR frames
// in storage format (table-of-contents byte first), ADPCM blocks, MP3 or ADTS
// AAC bytes, A-law bytes. The decoder takes a fixed number of bytes per
// decode, set by the codec (and for AMR by the waiting frame's type).
#ifndef VIDHUB_JOV_DECODER_AUDIO_H
#define VIDHUB_JOV_DECODER_AUDIO_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ext_mem.h"
#include "jov_bass.h"

struct AVCodecContext;
struct AVCodec;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace vh {

// Bytes one decode takes for the codec (core identifier) when `first` is the
// first waiting byte; never 0.
int32_t jov_audio_bytes_per_decode(int32_t codec_id, uint8_t first);

class TJOV_Audio_decoder {
public:
    static constexpr int32_t kOutputBytes = 192000;
    static constexpr int32_t kInputChunkBytes = 65536;
    static constexpr int32_t kInputInitialBytes = 655360;
    // Fed data beyond this many waiting bytes push out the oldest: a codec
    // without decoder, or a feeder faster than the device, would otherwise
    // grow the buffer without end.
    static constexpr int64_t kInputLimit = 4 * 1024 * 1024;
    static constexpr int kDecodesPerStep = 3;

    // Instead of the device (tests, fuzzing): receives every PCM block the
    // decoder would play, on the decoding thread.
    using PcmSink = std::function<void(const uint8_t* pcm, size_t len)>;

    TJOV_Audio_decoder();
    ~TJOV_Audio_decoder();  // closes
    TJOV_Audio_decoder(const TJOV_Audio_decoder&) = delete;
    TJOV_Audio_decoder& operator=(const TJOV_Audio_decoder&) = delete;

    // -- The decoding thread (or, before it runs, its creator).
    // Opens the decoder for the codec; nothing when already open. A codec
    // without a decoder leaves it closed: fed data only wait (bounded).
    void Open(int32_t codec_id);
    // Stops playback, closes the device and the codec.
    void Close();
    // One pass: up to three decodes of bytes_per_decode() bytes each, unless
    // the device holds more than 2,000,000 bytes, the decoder is closed or
    // no input waits. True when it decoded (got past those checks).
    bool DecodeStep();

    // -- Any thread.
    // Appends to the input buffer (dropping the oldest beyond kInputLimit).
    void Feed(const uint8_t* data, size_t len);
    // Empties the input and the playback buffer (seek).
    void Clear();
    int64_t InputSize() const;
    // Bytes the next decode takes; 0 when no input waits.
    int32_t bytes_per_decode() const;
    // Bytes dropped from the input buffer's head by the limit so far.
    int64_t dropped() const { return dropped_; }

    // Before decoding starts.
    void SetPcmSink(PcmSink sink) { pcm_sink_ = std::move(sink); }

    bool opened() const { return opened_; }
    int32_t codec_id() const { return codec_id_; }
    bool output_started() const { return output_started_; }
    // The device's format, valid once output started.
    int sample_rate() const { return out_rate_; }
    int channels() const { return out_channels_; }
    int sample_format() const { return out_format_; }
    TJOV_Bass_Audio& device() { return *device_; }

private:
    // Decodes len bytes of chunk_ into out_; returns the bytes consumed.
    int32_t decode(int32_t len);
    void decode_packet(AVPacket* pkt);
    void append_frame(const AVFrame* frame);
    void play(const uint8_t* pcm, size_t len);

    AVCodecContext* ctx_ = nullptr;
    const AVCodec* codec_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;  // MP3 and AAC: frames cut across chunks
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> out_;    // PCM of one decode, at most kOutputBytes
    std::vector<uint8_t> chunk_;  // the bytes of one decode

    mutable std::mutex input_lock_;  // guards input_ and head_pos_
    Tfifo_Mem_stream input_;
    int64_t head_pos_ = 0;  // stream position of input_'s first byte
    std::atomic<int64_t> dropped_{0};

    std::unique_ptr<TJOV_Bass_Audio> device_;
    PcmSink pcm_sink_;
    bool output_started_ = false;
    std::atomic<bool> opened_{false};
    std::atomic<int32_t> codec_id_{0};
    int out_rate_ = 0, out_channels_ = 0, out_format_ = kSampleS16;
};

// The audio thread of one listening player. Created suspended; SetCodec
// with the first frame, Feed launches the thread. Between decode steps it
// waits: 2 ms after a step that decoded, 10 ms while the device's buffer is
// full, and otherwise until Feed, Clear or Stop wakes it. The thread frees itself:
// the owner calls Stop() and forgets the object. Feed, Clear and Stop may be
// called from any thread, but not after Stop.
class TJOv_Audio_Decode_Thread {
public:
    TJOv_Audio_Decode_Thread();
    TJOv_Audio_Decode_Thread(const TJOv_Audio_Decode_Thread&) = delete;
    TJOv_Audio_Decode_Thread& operator=(const TJOv_Audio_Decode_Thread&) = delete;

    // Stores the codec and opens the decoder (before the thread runs).
    void SetCodec(int32_t codec_id);
    void Feed(const uint8_t* data, size_t len);
    void Clear();
    // The loop ends, closes the decoder and frees the object; a thread never
    // launched is freed at once. The decoder is closed only by the loop
    // itself, after its last decode step.
    void Stop();

    // Launches the loop if it is not running yet.
    void Resume();
    bool started() const { return launched_; }
    int32_t codec_id() const { return codec_id_; }
    // Bytes fed since creation (tests).
    int64_t fed() const { return fed_; }
    // Only while the thread object lives; tests use it before Stop.
    TJOV_Audio_decoder& decoder() { return *decoder_; }
    // Called on the loop's thread right after the object freed itself.
    std::function<void()> OnEnded;
    // Audio threads not yet freed, in the whole process (tests wait for 0
    // before they end).
    static int live_count() { return live_; }
    // Turns the loop has made (each one a wake-up of the thread).
    uint64_t wakeups() const { return wakeups_; }
    static constexpr int kDecodedPauseMs = 2;
    static constexpr int kFullBufferPauseMs = 10;

private:
    ~TJOv_Audio_Decode_Thread() { --live_; }
    static inline std::atomic<int> live_{0};
    void run();
    void wake();

    std::mutex wake_lock_;             // guards wake_pending_
    std::condition_variable wake_cv_;  // signalled by Feed, Clear and Stop
    bool wake_pending_ = false;
    std::atomic<uint64_t> wakeups_{0};
    std::atomic<int32_t> codec_id_{0};
    std::unique_ptr<TJOV_Audio_decoder> decoder_;
    std::atomic<bool> launched_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<int64_t> fed_{0};
};

}  // namespace vh

#endif
