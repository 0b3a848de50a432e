// The core's sound devices on SDL2: a playback stream fed from a byte buffer,
// and a capture that hands out fixed-size chunks.
//
// Sample-format codes used between the audio classes: 1 = 32-bit float,
// 8 = signed 16-bit, 16 = unsigned 8-bit (any other code: 8-bit bytes).
#ifndef VIDHUB_JOV_BASS_H
#define VIDHUB_JOV_BASS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "ext_mem.h"

namespace vh {

enum JovSampleFormat : int { kSampleFloat = 1, kSampleS16 = 8, kSampleU8 = 16 };

// Bytes of one sample of `format` (4, 2, else 1).
int jov_bytes_per_sample(int format);

// The process-wide output gain (0..1, default 1) that every playback device
// applies when the system has no mixer control to turn.
void jov_set_output_gain(double gain);
double jov_output_gain();

// SDL keeps per-thread state for threads it did not start and frees it only
// when asked: a thread of ours that used the devices calls this as it ends.
void jov_audio_thread_done();

class TJOV_Bass_Audio {
public:
    // Called on SDL's capture thread with one whole chunk at a time.
    using ChunkHook = std::function<void(const uint8_t* data, size_t len)>;

    // Decoding pauses while more than this many bytes wait to be played.
    static constexpr int64_t kFullAbove = 2000000;

    TJOV_Bass_Audio();
    ~TJOV_Bass_Audio();  // stops capture and playback
    TJOV_Bass_Audio(const TJOV_Bass_Audio&) = delete;
    TJOV_Bass_Audio& operator=(const TJOV_Bass_Audio&) = delete;

    // Opens the default output device for interleaved samples and starts
    // playing the buffer. False when no device opens: the buffer still takes
    // data (so decoding goes on and pauses when full), nothing is heard.
    bool StartPlayback(int frequency, int format, int channels);
    bool playing() const;
    // Appends PCM to the playback buffer.
    void Append(const uint8_t* data, size_t len);
    // More than kFullAbove bytes wait.
    bool BufferFull() const;
    int64_t Pending() const;
    // Drops what waits to be played (seek).
    void Clear();

    // Opens the default capture device: chunks of bytes-per-sample * rate *
    // channels / chunks_per_second bytes, one period per chunk. False when no
    // capture device opens (nothing is delivered then).
    bool StartCapture(int rate, int format, int chunks_per_second, int channels);
    void SetChunkHook(ChunkHook hook);
    size_t chunk_size() const { return chunk_size_; }

    // Stops capture and playback and closes both devices.
    void Stop();

    // The device side, public so that tests drive it without a sound card.
    // Fills `out` with n bytes from the buffer's head and returns n; when
    // fewer than n wait, takes nothing and returns 0 (the caller plays
    // silence).
    size_t FillPlayback(uint8_t* out, size_t n);
    // Cuts captured bytes into whole chunks for the hook, in order; a partial
    // chunk waits for the next call.
    void OnCaptured(const uint8_t* data, size_t len);

private:
    static void playback_callback(void* self, uint8_t* stream, int len);
    static void capture_callback(void* self, uint8_t* stream, int len);
    void close_playback();
    void close_capture();

    mutable std::mutex playback_lock_;  // guards playback_buffer_
    Tfifo_Mem_stream playback_buffer_;
    uint32_t playback_device_ = 0;  // SDL device id, 0 = none
    int playback_format_ = kSampleS16;
    uint32_t capture_device_ = 0;
    size_t chunk_size_ = 0;
    std::mutex capture_lock_;  // guards capture_pending_ and chunk_hook_
    std::string capture_pending_;
    ChunkHook chunk_hook_;
};

}  // namespace vh

#endif
