// One client's stream connection to the simulator's media port. The client
// speaks first, in text frames (8-byte media frame header with the text bit,
// then the text; no greeting, no scrambling):
//   getsm ct=T,k=K,cam=C,,type=win32,                live video of camera C
//   getf ct=T,k=K,cam=C,f=F,,type=win32,             recorded file F, played
//   getf ...,f=F,dl=1,,type=win32,                   recorded file F, downloaded
//   getf ...,f=1,dl=1,clf=1,fname=NAME,,type=win32,  a file by name, downloaded
//   lsa t=T,k=K,,v=1.0,p=1,d=0,,type=win32,          a camera agent's video (agent_cameras.h)
// T must be a token that a login handed out and K that login's stream key.
// The server accepts with "setsm v=1," or "setf v=1,..." (refuses with v=0)
// and then sends media frames. After acceptance the client may send
// "sekp ...,k=K,...,pos=P," (played file: go to P seconds), "speed++" (played
// file: twice the rate, up to kMaxSpeed times), "upload_cap_pic ..." (uploads)
// and a new request, which replaces the stream on the same connection. Live
// streams carry the channel's audio blocks as type-15 frames before the video
// frame they were recorded with (with --audio, live streams and played files
// carry that file's coded audio instead); type-15 frames of the client (talk) go to
// the camera's talk file. The live video of an agent camera is the agent's
// media frames as the agent sent them; a watcher that leaves more than
// kRelayMaxQueued bytes of them unread is closed.
//
// A session does no socket work: the media listener feeds it received bytes
// and sends what it queues. Single-threaded (the server loop's thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "download.h"
#include "session.h"
#include "stream_source.h"
#include "talk_relay.h"
#include "uploads.h"
#include "vendor_camera.h"

namespace mediasim {

using SteadyTime = std::chrono::steady_clock::time_point;

// The media side's settings and state shared by its sessions.
struct MediaOptions {
    UploadLimits uploads;
    UploadBudget upload_budget;
    bool shuffle = false; // named-file blocks out of order
    // Where upstream talk audio is kept (talk_relay.h); empty: only logged.
    std::filesystem::path talk_dir;
    // Cameras whose live stream is a vendor-format stream (vendor_camera.h).
    std::set<int32_t> vendor_cameras;
    // Cameras whose live request is accepted but which never send a frame,
    // as a camera without signal does.
    std::set<int32_t> silent_cameras;
    // Coded audio that live streams and played files carry instead of the
    // channels' own (talk_relay.h); not set: live streams carry the channels'.
    StreamAudio audio;
};

// Where the frames of a camera's recorded file come from.
FrameFileSpec spec_of(const Camera &cam, const RecFile &f);

class MediaSession {
public:
    inline static constexpr int kMaxSpeed = 16;
    inline static constexpr int kDefaultFrameRate = 25;
    inline static constexpr size_t kPacedHighWater = 512 * 1024;   // queued bytes that hold a stream back
    inline static constexpr size_t kDownloadLowWater = 256 * 1024; // a download is topped up below this
    inline static constexpr size_t kDownloadHighWater = 1024 * 1024;
    inline static constexpr std::chrono::seconds kRequestWait{30};
    inline static constexpr size_t kRelayMaxQueued = 2u << 20;

    MediaSession(Shared &shared, MediaOptions &options, std::string peer, SteadyTime now);
    ~MediaSession();

    // Takes received bytes. False when they are not frames, or a text frame
    // is longer than a text frame may be: the client is to be dropped
    // (drop_reason() says why).
    bool Receive(const uint8_t *data, size_t n);
    // Queues what is due at `now`: paced video frames, download frames.
    void Produce(SteadyTime now);
    // When Produce has something to do next; time_point::max() when it
    // waits for the client (to read its output, or to send something).
    SteadyTime due() const;

    std::string &output() { return output_; }
    bool downloading() const { return kind_ == Kind::download; }
    // Set when the client is to be closed (also after a failed Receive).
    const std::string &drop_reason() const { return drop_reason_; }
    const std::string &peer() const { return peer_; }
    // What the connection serves, for the operator ("live 101", ...).
    std::string describe() const;

    // An agent camera's frame (header and payload) for a watcher.
    void Deliver(const uint8_t *frame, size_t n);
    // The agent camera's stream ended: the connection is closed (the table has already forgotten it).
    void EndStream(const std::string &why);

private:
    // relay: a client watching an agent camera; agent: an agent's media connection.
    enum class Kind { none, live, file, download, relay, agent };

    void HandleText(std::string_view text);
    void HandleTalk(const uint8_t *payload, size_t n);
    void Request(const std::string &word, std::string_view params);
    bool Live(int32_t camera_id, std::string &why);
    // "lsa": the agent's media connection of the stream its token and key name.
    void AgentStream(std::string_view params);
    bool PlayFile(int32_t camera_id, int32_t file_id, std::string &why);
    // A recorded file (named false) or the served file called `name`.
    bool Download(int32_t camera_id, int32_t file_id, bool named, std::string_view name, std::string &why);
    void Seek(std::string_view params);
    void Faster();
    void SendText(std::string_view text);
    // Queues one video frame (cut into pieces of at most 65,535 bytes); false at the end.
    bool SendVideo();
    std::chrono::nanoseconds interval() const;
    void Stop();

    Shared &shared_;
    MediaOptions &options_;
    std::string peer_;
    std::string in_, output_;
    std::string drop_reason_;
    SteadyTime connected_at_;
    bool requested_ = false;
    uint64_t talk_frames_ = 0; // upstream audio frames relayed
    int agent_streams_ = 0;    // "lsa" accepted on this connection, the "t" of "rlsa"

    // The accepted stream.
    Kind kind_ = Kind::none;
    std::string key_; // the stream key it was accepted with
    int32_t camera_id_ = 0, file_id_ = 0;
    int frame_rate_ = 0; // header byte 3 of its video frames
    int speed_ = 1;
    size_t audio_at_ = 0; // where the stream is in options_.audio
    SteadyTime due_{};
    std::unique_ptr<LiveSource> live_;
    std::unique_ptr<VendorLive> vendor_; // a vendor camera's live stream
    std::unique_ptr<FrameFile> file_;
    std::unique_ptr<FileSender> sender_;
    Uploads uploads_;
};

} // namespace mediasim
