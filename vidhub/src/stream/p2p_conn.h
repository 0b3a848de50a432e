// Tp2p_conn: the direct connection to a camera (ids 90,000,000 to
// 99,999,999). It keeps everything of Text_Media_conn (hooks, frame count,
// the 12 s and 20 s checks, the stream thread around it) and replaces the
// wire with the P2P frames of p2p_frames.h:
//
//   camera  challenge, scrambled under the challenge key
//   client  "login cli_id=ID,cam_user=U,cam_pass=P,key=LINK,"   (link key)
//   camera  "login_ret success=1,..." (or "logout")
//   client  "stream v=1,a=1,"
//   camera  media frames, chain-scrambled with the seed
//
// Only the camera's challenge and media frames count as received: a camera
// that has not accepted the login 12 s after the connection, or that sends
// no media for 20 s once it has, is connected again.
//
// Threads: the stream thread polls; SendP2PText and SendMediaFrame may be
// called from any thread (camera commands, talk audio).
#ifndef VIDHUB_STREAM_P2P_CONN_H
#define VIDHUB_STREAM_P2P_CONN_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "cli_media_conns.h"

namespace vh {

class Tp2p_conn : public Text_Media_conn {
public:
    // challenge_key, seed_constant: shared with the cameras (the settings of
    // p2p_frames.h). clock: nullptr for the system clock.
    Tp2p_conn(int32_t cam, std::string user, std::string password, std::string challenge_key, uint8_t seed_constant,
              TJov_Clock* clock = nullptr);
    ~Tp2p_conn() override;

    // The number that names this connection in its login, unique in the process.
    uint64_t client_id() const { return client_id_; }
    bool KeyKnown() const { return key_known_; }
    std::string LinkKey() const;

    void HandleBuffered() override;

    // -- Any thread.
    // One text frame scrambled under the link key; 0 (nothing sent) before
    // the link is known or when not connected.
    int32_t SendP2PText(std::string_view text);
    // A camera command: word, a blank, the parameter text.
    int32_t SendCameraText(const std::string& word, const std::string& text);
    // The media frame chain-scrambled with the seed, in a media P2P frame.
    int32_t SendMediaFrame(const uint8_t* frame, int32_t len) override;
    // Texts of the base (uploads) go out as P2P texts too, never as media
    // server frames that the camera could not read.
    int32_t SendTextFrame(std::string_view text) override { return SendP2PText(text); }

protected:
    // The camera is asked for its stream after the login, not by a request.
    void SendRequest() override {}
    void DoConnected() override;
    void DoData(Tfifo_Mem_stream* received) override;

private:
    void HandleText(const uint8_t* payload, int32_t len);
    void HandleChallenge(const uint8_t* payload, int32_t len);
    // in place: the payload lies in the receive buffer.
    void HandleMedia(uint8_t* payload, int32_t len);

    const std::string user_;
    const std::string password_;
    const std::string challenge_key_;
    const uint8_t seed_constant_;
    const uint64_t client_id_;
    std::atomic<bool> key_known_{false};

    // -- Guarded by link_lock_: set by the stream thread, read by senders.
    mutable std::mutex link_lock_;
    std::string link_key_;
    uint8_t seed_ = 0;
};

}  // namespace vh

#endif
