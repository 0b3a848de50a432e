// Talk: the operator's voice to cameras. Talk on adds a camera to the
// targets (or makes every open stream the target with kAllStreams) and
// starts the AMR-NB encoder on the default capture device; the encoded
// 20 ms frames are batched and sent as upstream audio (media type 15) to the
// targets' streams. Talk off removes a target; the last one stops capture.
#ifndef VIDHUB_SESSION_SESSION_TALK_H
#define VIDHUB_SESSION_SESSION_TALK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ext_mem.h"
#include "jov_encoder.h"

namespace vh {

class TSession_Talk {
public:
    // The target that stands for every open stream.
    static constexpr int32_t kAllStreams = -999;
    // A batch: the AMR-NB type code, a zero byte, then storage frames.
    static constexpr uint8_t kTalkTypeCode = 0x26;
    // One sending per this many encoded frames.
    static constexpr int64_t kFramesPerSending = 3;
    static constexpr int32_t kBufferCapacity = 2048;

    // Hands one batch to the stream (cam, 0, 0) when it exists, or with
    // kAllStreams to every open stream. Called on the capture thread; data
    // is valid during the call only.
    using SendHook = std::function<void(int32_t cam, const uint8_t* data, size_t len)>;

    explicit TSession_Talk(SendHook send);
    ~TSession_Talk();  // stops the encoder
    TSession_Talk(const TSession_Talk&) = delete;
    TSession_Talk& operator=(const TSession_Talk&) = delete;

    // Talk on or off for a camera, or with kAllStreams for every stream (off
    // with kAllStreams ends talk whatever cameras were added).
    void Talk(int32_t cam, bool on);

    bool talking();
    std::vector<int32_t> targets();
    // The encoder, created by the first talk on and kept; nullptr before.
    TJOV_Audio_Encoder* encoder();

private:
    // The encoder's frame hook (capture thread).
    void OnEncodedFrame(const uint8_t* data, size_t len);

    SendHook send_;

    // -- Guarded by command_lock_, which serialises talk on and off and is
    // held while the encoder starts or stops (never by the capture thread,
    // so that stopping may wait for a chunk being encoded).
    std::mutex command_lock_;
    std::unique_ptr<TJOV_Audio_Encoder> encoder_;

    // -- Guarded by talk_lock_ (talk on/off and the capture thread).
    std::mutex talk_lock_;
    bool talking_ = false;
    std::vector<int32_t> targets_;
    Tfifo_Mem_stream buffer_{kBufferCapacity};
    int64_t counter_ = 0;
};

}  // namespace vh

#endif
