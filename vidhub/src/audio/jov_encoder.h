// TJOV_Audio_Encoder: the operator's voice for talk. The default capture
// device is read in 20 ms chunks (16-bit mono, 8,000 Hz for AMR-NB and
// 16,000 Hz for AMR-WB), and every chunk is encoded to one AMR frame in
// storage format (table-of-contents byte first): AMR-NB at 10.2 kbit/s with
// opencore-amrnb, AMR-WB at 15.85 kbit/s with vo-amrwbenc (FFmpeg has no AMR
// encoder of its own).
#ifndef VIDHUB_JOV_ENCODER_H
#define VIDHUB_JOV_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "jov_bass.h"

namespace vh {

class TJOV_Audio_Encoder {
public:
    // Called on the capture thread (SDL's, or whoever feeds the capture's
    // OnCaptured) with one encoded frame; data is valid during the call only.
    using FrameHook = std::function<void(int32_t codec, const uint8_t* data, size_t len)>;

    static constexpr int kChunksPerSecond = 50;
    // One frame encodes 20 ms: 160 samples at 8 kHz (AMR-NB), 320 at 16 kHz.
    static constexpr int kNbRate = 8000;
    static constexpr int kWbRate = 16000;
    static constexpr int kNbBitRate = 10200;
    static constexpr int kWbBitRate = 15850;

    // codec: jov_codec::kAmrNb or kAmrWb; any other has no encoder.
    explicit TJOV_Audio_Encoder(int32_t codec);
    ~TJOV_Audio_Encoder();  // stops
    TJOV_Audio_Encoder(const TJOV_Audio_Encoder&) = delete;
    TJOV_Audio_Encoder& operator=(const TJOV_Audio_Encoder&) = delete;

    // Set before Start.
    void SetFrameHook(FrameHook hook);

    // 0 when already started (nothing else happens). Otherwise opens the
    // encoder and the capture: 0 when both open; -1 when the codec has no
    // encoder or it does not open (not started then), and -1 when no capture
    // device opens: the encoder is started all the same, encodes whatever
    // the capture is handed (OnCaptured) and nothing comes from a device.
    int Start();
    // Closes the capture and the encoder; Start may follow again.
    void Stop();
    bool started();

    int32_t codec() const { return codec_; }
    // Capture rate of the codec (0 without an encoder).
    int sample_rate() const { return sample_rate_; }
    // The capture wrapper, whose OnCaptured tests use to feed samples.
    TJOV_Bass_Audio& capture() { return capture_; }

    // Encodes every whole 20 ms frame of signed 16-bit samples in the chunk
    // (the capture's chunk hook) and hands each to the frame hook.
    void EncodeChunk(const uint8_t* data, size_t len);

private:
    void close_codec_locked();

    const int32_t codec_;
    int sample_rate_ = 0;
    int format_ = kSampleS16;
    TJOV_Bass_Audio capture_;
    FrameHook frame_hook_;  // set before Start, read on the capture thread

    // -- Guarded by codec_lock_ (Start/Stop on the host's side, encoding on
    // the capture thread). The frame hook is called without it, so that the
    // hook may wait for whoever stops the encoder.
    std::mutex codec_lock_;
    bool started_ = false;
    void* state_ = nullptr;  // the library's encoder state
};

}  // namespace vh

#endif
