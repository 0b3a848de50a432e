#include "session_listen.h"

#include "cli_media_thread.h"
#include "jov_decoder_audio.h"
#include "jov_frames.h"

namespace vh {

TSession_Listen::~TSession_Listen()
{
    Stop();
}

void TSession_Listen::Start(int32_t cam, int32_t file)
{
    std::lock_guard lock(player_lock_);
    start_locked(cam, file);
}

void TSession_Listen::start_locked(int32_t cam, int32_t file)
{
    // player_ must be tested too: cam_ and file_ are 0 when stopped, so Start(0, 0) would
    // otherwise match and create no player.
    if (player_ && cam_ == cam && file_ == file)
        return;
    stop_locked();
    player_ = new TJOv_Audio_Decode_Thread();
    cam_ = cam;
    file_ = file;
}

void TSession_Listen::Stop()
{
    std::lock_guard lock(player_lock_);
    stop_locked();
}

void TSession_Listen::stop_locked()
{
    if (!player_)
        return;
    player_->Stop();
    player_ = nullptr;
    cam_ = file_ = 0;
}

bool TSession_Listen::listening() const
{
    std::lock_guard lock(player_lock_);
    return player_ != nullptr;
}

int32_t TSession_Listen::cam() const
{
    std::lock_guard lock(player_lock_);
    return cam_;
}

int32_t TSession_Listen::file() const
{
    std::lock_guard lock(player_lock_);
    return file_;
}

void TSession_Listen::StreamAudio(int32_t cam, int32_t file, const TStream_Frame* frame, int32_t len)
{
    std::lock_guard lock(player_lock_);
    if (player_ && cam_ == cam && file_ == file && frame)
        feed_locked(frame->payload, len);
}

void TSession_Listen::LocalAudio(const uint8_t* frame, int32_t len)
{
    std::lock_guard lock(player_lock_);
    if (!player_)
        start_locked(kLocalCam, kLocalFile);
    if (cam_ == kLocalCam && file_ == kLocalFile)
        feed_locked(frame, len);
}

void TSession_Listen::feed_locked(const uint8_t* frame, int32_t len)
{
    // A 2-byte frame is only a head and is dropped; a 10-byte frame feeds 8 bytes.
    if (!frame || len <= kFrameHead)
        return;
    if (!player_->started())
        player_->SetCodec(jov_codec_of_encoder(frame[0]));
    player_->Feed(frame + kFrameHead, size_t(len - kFrameHead));
}

void TSession_Listen::Flush()
{
    std::lock_guard lock(player_lock_);
    if (player_)
        player_->Clear();
}

void TSession_Listen::WithPlayer(const std::function<void(TJOv_Audio_Decode_Thread*)>& f) const
{
    std::lock_guard lock(player_lock_);
    // f must not call this object's locking methods, as player_lock_ is already held.
    f(player_);
}

}  // namespace vh
