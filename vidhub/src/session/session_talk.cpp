#include "session_talk.h"

#include <algorithm>
#include <string>

#include "jov_frames.h"

namespace vh {

TSession_Talk::TSession_Talk(SendHook send) : send_(std::move(send)) {}

TSession_Talk::~TSession_Talk()
{
    std::lock_guard command(command_lock_);
    if (encoder_)
        encoder_->Stop();
}

void TSession_Talk::Talk(int32_t cam, bool on)
{
    std::lock_guard command(command_lock_);
    if (on) {
        if (!encoder_) {
            encoder_ = std::make_unique<TJOV_Audio_Encoder>(jov_codec::kAmrNb);
            encoder_->SetFrameHook([this](int32_t, const uint8_t* data, size_t len) { OnEncodedFrame(data, len); });
        }
        {
            std::lock_guard lock(talk_lock_);
            if (targets_.empty()) {
                buffer_.clear();
                counter_ = 0;
            }
            talking_ = true;
            if (cam == kAllStreams)
                targets_.assign(1, kAllStreams);
            else if (std::find(targets_.begin(), targets_.end(), cam) == targets_.end())
                targets_.push_back(cam);
        }
        // The result is not used: without an encoder or a capture device talk
        // stays on and nothing is sent.
        encoder_->Start();
        return;
    }
    {
        std::lock_guard lock(talk_lock_);
        if (cam == kAllStreams) {
            targets_.clear();
        } else {
            auto it = std::find(targets_.begin(), targets_.end(), cam);
            if (it != targets_.end()) {
                *it = targets_.back();  // the last entry takes its place
                targets_.pop_back();
            }
        }
        if (!targets_.empty())
            return;
        talking_ = false;
        buffer_.clear();
        counter_ = 0;
    }
    if (encoder_)
        encoder_->Stop();
}

bool TSession_Talk::talking()
{
    std::lock_guard lock(talk_lock_);
    return talking_;
}

std::vector<int32_t> TSession_Talk::targets()
{
    std::lock_guard lock(talk_lock_);
    return targets_;
}

TJOV_Audio_Encoder* TSession_Talk::encoder()
{
    std::lock_guard command(command_lock_);
    return encoder_.get();
}

void TSession_Talk::OnEncodedFrame(const uint8_t* data, size_t len)
{
    std::string batch;
    std::vector<int32_t> to;
    {
        std::lock_guard lock(talk_lock_);
        if (!talking_ || targets_.empty())
            return;
        if (counter_ <= 0)
            counter_ = 0;
        ++counter_;
        if (buffer_.GetSize() == 0) {
            const uint8_t head[2] = {kTalkTypeCode, 0x00};
            buffer_.Write(head, sizeof head);
        }
        // Every frame goes into the batch, the one that completes it too, so
        // that no 20 ms of speech is dropped between sendings.
        buffer_.Write(data, static_cast<int64_t>(len));
        if (counter_ % kFramesPerSending != 2)
            return;
        batch.assign(reinterpret_cast<const char*>(buffer_.data()), static_cast<size_t>(buffer_.GetSize()));
        buffer_.clear();
        if (targets_.front() == kAllStreams)
            to.assign(1, kAllStreams);
        else
            to = targets_;
    }
    // Sent outside the lock: only this thread sends, so batches keep their order.
    for (int32_t cam : to)
        send_(cam, reinterpret_cast<const uint8_t*>(batch.data()), batch.size());
}

}  // namespace vh
