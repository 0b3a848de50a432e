// The camera agent: the camera side of the text command protocol. It logs in
// as a camera, tracks which of its channels clients watch, publishes the
// host's frames on one media connection and hands the server's camera
// commands to the host.
//
//   agent   "cam_lg u=USER,p=PASSWORD,t=1,s=SN,type=win32,"
//   server  "rlg t=TOKEN,r=1,"            agent  "cinfo s=,e=,t=wince,sn=,"
//   server  "rls s=MEDIA,k=KEY,ch_id=N,"  a client wants channel N: the agent
//                                         publishes to MEDIA with KEY
//   server  "cc ch_id=N,"                 channel N closed
//   server  "redt LIST"                   reconnect to another server
//   server  "up"                          agent  "ls TOKEN "
//   server  "settime ...", camera commands ("zoom ...", "live ...", ...)
//
// Threads: the session's worker polls the command connection and the media
// connection and runs every slot and host callback. On events (the system
// clock) it blocks in poll() on both connections' sockets and wake-up
// descriptors until bytes arrive, bytes are queued, or the first deadline of
// either comes (once-a-second checks, countdowns, the retry after a refused
// "lsa"). Setup, SendKind and CloseAgent come from the host's thread.
#ifndef VIDHUB_SESSION_CAM_MAIN_UNIT_H
#define VIDHUB_SESSION_CAM_MAIN_UNIT_H

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cam_media_conn.h"
#include "cli_main_base_unit.h"
#include "vidhub_cam.h"

namespace vh {

class Tcam_conn_main : public TCli_conn_base {
public:
    static constexpr int kChannels = 256;
    // The camera command words; only whole words count.
    static constexpr std::string_view kCommandWords = ",zoom,sr,su,sf,cv,ca,va,live,getsms,scan,sa,sl,";
    static constexpr std::string_view kLogCategory = "cam evnet";

    // Relayed talk audio: (agent, payload, payload length - 20, payload + 20,
    // audio type of payload byte 18). On the worker.
    using DownstreamHook =
        std::function<void(Tcam_conn_main* agent, const uint8_t* payload, int32_t len, const uint8_t* data, int type)>;

    // with_worker: as TCli_conn_base (tests poll themselves). clock: nullptr
    // for the system clock; it must outlive the agent.
    explicit Tcam_conn_main(bool with_worker, TJov_Clock* clock = nullptr);
    ~Tcam_conn_main() override;

    // What the host knows the agent by: the user data of events when the
    // setup record gives none (default: this object).
    void SetIdentity(void* identity) { identity_ = identity; }

    // -- Host's thread.
    // Copies the record, enables the callback and connects (Open).
    void Setup(const TCamSetup& record);
    // VIDHUB_CAM_SEND_FRAME (data: TCamFrame) or VIDHUB_CAM_SEND_RECONNECT;
    // other kinds do nothing. Result 0.
    int32_t SendKind(int32_t kind, const void* data);
    // Close, and the media connection goes too.
    void CloseAgent();

    // Slot 5: the command connection, then the media connection.
    void PollStep() override;

    // -- For inspection (tests).
    bool ChannelOpen(int ch_id) const;
    std::shared_ptr<Tcam_Media_conn> MediaConn() const;
    const TCamSetup& SetupRecord() const { return setup_; }
    void SetDownstreamHook(DownstreamHook hook) { downstream_ = std::move(hook); }

protected:
    void DoReady() override;
    void DoDisconnected() override;
    void DoMessage(const std::string& word, const std::string& params) override;
    void DoTick() override;
    bool WaitForWork(TExt_cmd_Conn& conn, int64_t max_ms) override;

private:
    // The media connection is stepped on events (as the command connection).
    bool MediaWaits(const Tcam_Media_conn& media) const;
    void HandleChannelLine(const std::string& word, const std::string& rest);
    void OpenMedia(const std::string& address_list, const std::string& token, const std::string& key);
    void CloseMedia();
    void ClearChannels();
    // One agent event to the host; failures of the host are ignored.
    void Raise(int32_t code, const std::string* text);
    void OnMediaFrame(const uint8_t* header, const uint8_t* payload);

    void* identity_;
    // Camera information of "cinfo": nothing sets them yet, so they go out empty.
    std::string info_s_, info_e_, info_sn_;

    // -- Guarded by callback_lock_: written by Setup, read by Raise.
    mutable std::mutex callback_lock_;
    bool callback_enabled_ = false;
    TCamSetup setup_{};
    void* user_data_ = nullptr;

    // -- Guarded by media_lock_: replaced on the worker, used by SendKind.
    mutable std::mutex media_lock_;
    std::shared_ptr<Tcam_Media_conn> media_;

    // -- Worker (and the thread that closes): 1 = a client watches the channel.
    std::array<std::atomic<uint8_t>, kChannels> channels_{};
    DownstreamHook downstream_;
    bool media_ready_ = false;  // worker: the last wait ended for the media connection
};

}  // namespace vh

#endif
