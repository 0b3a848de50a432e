// One client of the simulated direct camera. Everything travels in P2P
// frames (the core's net/p2p_frames.h); the camera speaks first:
//   camera  a 16-character challenge, scrambled under the challenge key
//   client  "login cli_id=ID,cam_user=U,cam_pass=P,key=LINK,"  (link key)
//   camera  "login_ret success=1," (or success=0 for a wrong user, password
//           or link key)
//   client  "stream v=1,a=1,"
//   camera  the camera's live video in media frames (type 0, pieces of at
//           most 65,527 bytes), each chain-scrambled with the seed
// Any other text of a logged-in client is a camera command: it is logged.
// Media frames from the client (talk) are logged with their type and size.
//
// A session does no socket work: the direct camera's loop feeds it received
// bytes and sends what it queues. Single-threaded (that loop's thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim_log.h"
#include "stream_source.h"

namespace mediasim {

// What the direct camera serves and whom it lets in.
struct DirectCameraSpec {
    std::vector<FrameFileSpec> files; // the live video's recording files
    int frame_rate = 25;
    std::string user = "admin", password = "admin";
    std::string challenge_key;
    uint8_t seed_constant = 0;
};

class DirectSession {
public:
    using Time = std::chrono::steady_clock::time_point;
    inline static constexpr size_t kMaxInput = 256 * 1024; // a client that sends more without a frame is dropped
    inline static constexpr size_t kPacedHighWater = 512 * 1024;

    // `challenge`: the text the camera opens with (at least 9 characters).
    DirectSession(const DirectCameraSpec &spec, Log &log, std::string peer, std::string challenge);

    // Takes received bytes; false when the client broke the framing (it is
    // to be dropped, drop_reason() says why).
    bool Receive(const uint8_t *data, size_t n);
    // Queues the video frames due at `now`.
    void Produce(Time now);
    // When Produce has something to do; time_point::max() when nothing.
    Time due() const;

    std::string &output() { return output_; }
    const std::string &drop_reason() const { return drop_reason_; }
    const std::string &peer() const { return peer_; }
    bool logged_in() const { return logged_in_; }
    bool streaming() const { return live_ != nullptr; }

private:
    void HandleText(std::string_view scrambled);
    void Login(const std::string &params);
    void SendText(std::string_view text);
    bool SendVideo();

    const DirectCameraSpec &spec_;
    Log &log_;
    std::string peer_;
    std::string link_key_;
    uint8_t seed_ = 0;
    std::string in_, output_, drop_reason_;
    bool logged_in_ = false;
    std::unique_ptr<LiveSource> live_;
    Time due_ = Time::max();
};

} // namespace mediasim
