/*
 * Turns captured 16-bit samples into AMR frames and passes each one to the frame hook. Start opens
 * the library's encoder first and the capture second; from then on the capture's chunk hook calls
 * EncodeChunk, which cuts the chunk into 20 ms frames. codec_lock_ covers the encoder state, so
 * Stop, having stopped the capture, can close it only between two frames.
 */
#include "jov_encoder.h"

#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <array>
#include <cstring>

#include "jov_frames.h"

namespace vh {

namespace {

// Mode 6 of AMR-WB is 15.85 kbit/s.
constexpr int kWbMode = 6;
// The largest AMR frame in storage format is 61 bytes (AMR-WB mode 8).
constexpr size_t kFrameCapacity = 64;

int rate_of(int32_t codec)
{
    switch (codec) {
    case jov_codec::kAmrNb: return TJOV_Audio_Encoder::kNbRate;
    case jov_codec::kAmrWb: return TJOV_Audio_Encoder::kWbRate;
    default: return 0;
    }
}

}  // namespace

TJOV_Audio_Encoder::TJOV_Audio_Encoder(int32_t codec) : codec_(codec), sample_rate_(rate_of(codec))
{
    capture_.SetChunkHook([this](const uint8_t* data, size_t len) { EncodeChunk(data, len); });
}

TJOV_Audio_Encoder::~TJOV_Audio_Encoder()
{
    // The chunk hook holds a raw this, so the capture has to stop while the members are still
    // whole.
    Stop();
}

void TJOV_Audio_Encoder::SetFrameHook(FrameHook hook)
{
    frame_hook_ = std::move(hook);
}

int TJOV_Audio_Encoder::Start()
{
    {
        std::lock_guard lock(codec_lock_);
        if (started_)
            return 0;
        if (codec_ == jov_codec::kAmrNb)
            state_ = Encoder_Interface_init(0);
        else if (codec_ == jov_codec::kAmrWb)
            state_ = E_IF_init();
        if (state_ == nullptr)
            return -1;
        started_ = true;
    }
    // Called with codec_lock_ released, because EncodeChunk takes that lock on the capture thread.
    return capture_.StartCapture(sample_rate_, format_, kChunksPerSecond, 1) ? 0 : -1;
}

void TJOV_Audio_Encoder::Stop()
{
    // The device first: once it is closed no chunk is being encoded by it.
    capture_.Stop();
    std::lock_guard lock(codec_lock_);
    close_codec_locked();
}

bool TJOV_Audio_Encoder::started()
{
    std::lock_guard lock(codec_lock_);
    return started_;
}

void TJOV_Audio_Encoder::close_codec_locked()
{
    if (state_ != nullptr) {
        if (codec_ == jov_codec::kAmrNb)
            Encoder_Interface_exit(state_);
        else
            E_IF_exit(state_);
        state_ = nullptr;
    }
    started_ = false;
}

void TJOV_Audio_Encoder::EncodeChunk(const uint8_t* data, size_t len)
{
    // For AMR-WB this is 16000 / 50 = 320 samples or 640 bytes. A chunk of 1500 bytes then gives
    // two frames, and the last 220 bytes are dropped, not kept for the next chunk.
    const size_t samples = static_cast<size_t>(sample_rate_ / kChunksPerSecond);
    const size_t frame_bytes = samples * sizeof(int16_t);
    // A codec without an encoder has rate 0; a frame of 0 bytes would keep the loop below from
    // ever advancing.
    if (samples == 0)
        return;
    std::array<int16_t, kWbRate / kChunksPerSecond> speech{};
    std::array<uint8_t, kFrameCapacity> out{};
    for (size_t at = 0; at + frame_bytes <= len; at += frame_bytes) {
        std::memcpy(speech.data(), data + at, frame_bytes);  // the chunk need not be aligned
        int n = 0;
        {
            std::lock_guard lock(codec_lock_);
            if (!started_)
                return;
            if (codec_ == jov_codec::kAmrNb)
                n = Encoder_Interface_Encode(state_, MR102, speech.data(), out.data(), 0);
            else
                n = E_IF_encode(state_, kWbMode, speech.data(), out.data(), 0);
        }
        if (n <= 0 || !frame_hook_)
            continue;
        try {
            frame_hook_(codec_, out.data(), static_cast<size_t>(n));
        } catch (...) {
            // a failing consumer loses this frame only
        }
    }
}

}  // namespace vh
