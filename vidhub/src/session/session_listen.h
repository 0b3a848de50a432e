// The session's listening player: one audio thread for the camera and file
// being listened to. Audio frames reach it as the type code of their codec,
// one further byte and the coded audio; the first frame names the codec.
// Local playback's audio blocks play as camera -1, file 1.
#ifndef VIDHUB_SESSION_SESSION_LISTEN_H
#define VIDHUB_SESSION_SESSION_LISTEN_H

#include <cstdint>
#include <functional>
#include <mutex>

namespace vh {

class TJOv_Audio_Decode_Thread;
struct TStream_Frame;

class TSession_Listen {
public:
    static constexpr int32_t kLocalCam = -1;
    static constexpr int32_t kLocalFile = 1;
    // Type code byte and the byte after it, ahead of the coded audio.
    static constexpr int32_t kFrameHead = 2;

    TSession_Listen() = default;
    ~TSession_Listen();  // stops listening
    TSession_Listen(const TSession_Listen&) = delete;
    TSession_Listen& operator=(const TSession_Listen&) = delete;

    // -- Any thread.
    // Listens to (cam, file): nothing when already listening to it, else the
    // old player stops and a new one waits (suspended) for the first frame.
    void Start(int32_t cam, int32_t file);
    // The player stops playing and its thread ends and frees itself.
    void Stop();
    bool listening() const;
    int32_t cam() const;
    int32_t file() const;

    // A stream's audio frame (stream threads): the frame record of the
    // stream's audio event and its payload length. Played only when (cam,
    // file) is being listened to, and only then is the record read. Payloads
    // shorter than their head are ignored.
    void StreamAudio(int32_t cam, int32_t file, const TStream_Frame* frame, int32_t len);
    // A local audio block (host's command thread): starts listening to
    // camera -1, file 1 when nothing is being listened to; played only
    // while that is what is listened to.
    void LocalAudio(const uint8_t* frame, int32_t len);
    // Drops the queued audio (local seek).
    void Flush();

    // Runs f with the player (nullptr when not listening) under the player
    // lock, so that the player cannot end meanwhile (tests).
    void WithPlayer(const std::function<void(TJOv_Audio_Decode_Thread*)>& f) const;

private:
    void start_locked(int32_t cam, int32_t file);
    void stop_locked();
    void feed_locked(const uint8_t* frame, int32_t len);

    mutable std::mutex player_lock_;              // guards player_, cam_ and file_
    TJOv_Audio_Decode_Thread* player_ = nullptr;  // frees itself after Stop
    int32_t cam_ = 0;
    int32_t file_ = 0;
};

}  // namespace vh

#endif
