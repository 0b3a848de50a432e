// The camera agent's media connection: it publishes the camera's frames to the
// media server that the command server named. It keeps the frame handling and
// the 12 s and 20 s checks of Text_Media_conn and replaces the request:
//
//   agent   "lsa t=TOKEN,k=KEY,,v=1.0,p=1,d=0,,type=win32,"
//   server  "rlsa ret=1,cam_id=ID,t=N,"   (the word in any case; ret other
//           than 1 refuses, and the agent asks again 2 s later)
//   agent   media frames; "popo" as keep-alive
//
// Frames that the server relays back (talk audio) go to the media frame hook.
//
// Threads: the agent's polling thread runs Step, KeepAlive and every slot;
// SendFrame may be called from any thread (the host's).
#ifndef VIDHUB_STREAM_CAM_MEDIA_CONN_H
#define VIDHUB_STREAM_CAM_MEDIA_CONN_H

#include <atomic>
#include <cstdint>
#include <string>

#include "cli_media_conns.h"

namespace vh {

class Tcam_Media_conn : public Text_Media_conn {
public:
    // The keep-alive interval is given in minutes: in practice the agent
    // sends "popo" once, on the first tick after the connection is made.
    static constexpr int64_t kKeepAliveMinutes = 10000;

    // clock: nullptr for the system clock; it must outlive the connection.
    Tcam_Media_conn(std::string address_list, std::string token, std::string key, TJov_Clock* clock = nullptr);
    ~Tcam_Media_conn() override;

    const std::string& address_list() const { return address_list_; }
    // The server's "t" of an accepted "rlsa".
    int32_t server_t() const { return server_t_; }

    // -- Polling thread.
    // One poll of the connection, then the reconnect that a refusal asked for
    // once its 2 s have passed (the wait never blocks the polling thread).
    void Step();
    // The same for an owner that waits on events: PollPass(ready) instead of
    // the poll, `ready` telling that the wait ended for this connection.
    void StepPass(bool ready);
    // Milliseconds until StepPass has something due (the connection's own
    // deadlines and the reconnect after a refusal); 0: due now.
    int64_t MsToNextWork();
    // The agent's once-a-second keep-alive: "popo" when none went out for
    // 10,000 minutes (so once per connection object), counted only once it
    // could be queued.
    void KeepAlive();

    // -- Any thread.
    // One media frame from the 8 header bytes (made a media frame header: size
    // byte 8, second byte 0, text flag clear) and PayloadLength(header) bytes
    // of payload, queued as one block. Not connected: the frame is dropped and
    // a reconnect is asked for. Returns the bytes queued.
    int32_t SendFrame(const uint8_t* header, const uint8_t* payload);

protected:
    void SendRequest() override;
    void HandleFrame(const uint8_t* header, const uint8_t* payload) override;

private:
    void RetryWhenDue();

    const std::string address_list_;
    std::atomic<int32_t> server_t_{0};
    // -- Polling thread.
    int64_t last_popo_ = 0;  // 0: none sent yet
    int64_t retry_due_ = 0;  // 0: no refusal waiting
};

}  // namespace vh

#endif
