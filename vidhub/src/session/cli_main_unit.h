// The client's session with the media server: the login, the server's
// messages (lists, stream locations, replies for the host), the host's
// commands as server lines or direct-camera commands, the pending playback
// positions, and the one place where events of streams and players become
// host events. Stream events reach the host only while the connection is
// started; pictures of local players and the session's own events always do.
// Streams, talk and downloads go through TSession_Streams; the listening
// player is TSession_Listen.
#ifndef VIDHUB_CLI_MAIN_UNIT_H
#define VIDHUB_CLI_MAIN_UNIT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cam_lists.h"
#include "cli_main_base_unit.h"
#include "cli_play_localfile.h"
#include "ext_list.h"
#include "p2p_frames.h"
#include "session_listen.h"
#include "session_streams.h"
#include "stored_cams.h"
#include "jov_format_stream.h"
#include "vidhub.h"

namespace vh {

class Tcli_conn_main : public TCli_conn_base {
public:
    static bool IsDirectCamera(int32_t cam) { return IsDirectCameraId(cam); }

    static constexpr uint32_t kFirstWriterHandle = VIDHUB_WRITER_BASE;
    static constexpr int32_t kDefaultWriterFrameRate = 15;
    // Command 43's result when no player took the frame.
    static constexpr int32_t kFrameNotTaken = 1;

    // Host events (code, data, length), called on the session's worker and
    // on stream, player and download threads, never under the message lock:
    // events made while it is held are handed over once the thread releases
    // it, in the order made. So the sink may send any command, 1 and 2
    // included.
    using EventSink = std::function<void(int32_t code, void* data, int32_t len)>;

    // clock: the pacing clock of the local players; net_clock: the
    // connection's (keep-alive, reconnection); nullptr: the system clock.
    // with_worker false: the owner polls (PollStep), as tests do.
    explicit Tcli_conn_main(TJov_Clock* clock = nullptr, bool with_worker = true, TJov_Clock* net_clock = nullptr,
                            std::string stored_cams_folder = {});
    ~Tcli_conn_main() override;
    Tcli_conn_main(const Tcli_conn_main&) = delete;
    Tcli_conn_main& operator=(const Tcli_conn_main&) = delete;

    void SetEventSink(EventSink sink);
    // Whether the server connection is started (commands 1 and 2).
    bool started() const { return Started() || force_started_; }
    // Tests of the forwarding rule without a server.
    void set_started(bool started) { force_started_ = started; }
    bool logged_in() const { return LoggedIn(); }
    // Replaces the stream seam (nullptr: the empty one; the session starts
    // with its network streams). The old one closes its streams.
    void SetStreams(std::unique_ptr<TSession_Streams> streams);
    TSession_Streams& streams() { return *streams_; }

    // -- Server commands (any thread).
    // Direct camera: CameraCommand; otherwise the line word + " " + text.
    void RouteCommand(const std::string& word, const std::string& text, int32_t cam);
    // Word not empty: the direct stream (cam, 0, 0) gets it, if it exists.
    // Empty word: codes 1005 to 1008 with the stored cameras.
    void CameraCommand(int32_t code, int32_t cam, const std::string& text, const std::string& word);
    void SendLine(const std::string& word, const std::string& text);
    void RequestDeviceList();
    void RequestFileList(int32_t cam);
    void RequestLive(int32_t cam);
    void RequestPlayback(int32_t cam, int32_t file, int32_t pos, std::string text);
    void SendRs(int32_t cam);
    void ChangePassword(const std::string& old_pass, const std::string& new_pass);
    void Listen(int32_t cam, int32_t file, int32_t op);
    void SendCv(int32_t cam, int32_t op);
    void SetStreamRecordFile(const std::string& text);
    void DownloadFile(int32_t cam, int32_t file, const std::string& save_path);
    void DownloadNamedFile(const std::string& text);
    TStored_Cams& stored_cams() { return stored_; }
    // The pending start parameters of (file, cam); empty when none.
    std::string PendingPlayback(int32_t file, int32_t cam);
    bool media_file_server_known() const { return mfs_known_; }
    bool listening() const { return listen_.listening(); }
    TSession_Listen& listen() { return listen_; }

    // -- Local playback (host's command thread).
    void PlayLocalFile(const std::string& file);                                                        // command 32
    void LocalPlayback(int32_t file_id, const std::string& fname, int32_t pos, const std::string& op);  // 42
    void LocalSpeed(int32_t file_id, int32_t speed);  // 39 with cam_id -1
    // Command 43: one frame copied from `media`. Result 1, or the player's
    // input fill minus 1,024,000.
    int32_t LocalFrame(int32_t file_id, const uint8_t* media, int32_t len, int32_t fr, int32_t encoder, int32_t pos,
                       int64_t stamp = jov_packet::kNoStamp);
    TLocalFile_Playlist* playlist() { return playlist_.get(); }

    // -- Container writers (host's command thread). Handles are
    // VIDHUB_WRITER_BASE or more.
    // Command 110: a new writer's handle, or VIDHUB_NO_RESULT when its file
    // could not be created (no writer is kept then).
    int32_t CreateWriter(const std::string& saveto, int32_t video_id, int32_t frame_rate);
    // Commands 111 and 112: VIDHUB_WRITER_FAILED when the writer has failed
    // (for 112 also when its trailer or close failed), else VIDHUB_NO_RESULT;
    // VIDHUB_NO_RESULT for a handle that names no writer.
    int32_t WriteWriter(uint32_t handle, int32_t video_or_audio, const uint8_t* data, int32_t len);
    int32_t CloseWriter(uint32_t handle);
    TJOV_Create_Format_Stream* writer(uint32_t handle);
    size_t writer_count() const { return writers_.size(); }

    // Picture report of a network stream: event 13 while started.
    void ReportStreamPicture(int32_t cam, int32_t file, const uint8_t* header, TVideoFrame* frame);
    // Event 107 with the text: the download task's polling thread, no session lock.
    void ReportDownloadProgress(const std::string& text);
    // Stream-event handler of streams and local players (their threads).
    void OnStreamEvent(int32_t cam_id, int32_t file_id, int32_t mode, int32_t code, const char* data, int32_t len);

protected:
    void DoReady() override;
    void DoDisconnected() override;
    void DoMessage(const std::string& word, const std::string& params) override;

private:
    void HandleMessage(const std::string& word, const std::string& params);
    // "getsms" for the camera's live video.
    void SendLiveRequest(int32_t cam);
    // "getfs" for the file, keeping `text` (with "pos") as its pending start.
    void SendFileRequest(int32_t cam, int32_t file, const std::string& text);
    // After a login: asks again for the streams lost with the last connection.
    void ReopenLostStreams();
    void FileSwitch(const std::string& params);
    void ensure_playlist();
    void local_picture(Tjov_Video_Dec_Thread* sender, TVideoFrame* frame, const uint8_t* header);
    // Hands an event to the sink, after the message lock when this thread
    // holds it: `data` must then stay valid until that release (list cells,
    // a stream's record during its event); emit_text keeps its own copy.
    void emit(int32_t code, void* data, int32_t len);
    void emit_text(int32_t code, std::string text);
    void deliver(int32_t code, void* data, int32_t len);

    TJov_Clock* clock_;
    std::unique_ptr<TLocalFile_Playlist> playlist_;
    std::map<uint32_t, std::unique_ptr<TJOV_Create_Format_Stream>> writers_;
    uint32_t next_writer_handle_ = kFirstWriterHandle;
    std::atomic<bool> force_started_{false};
    std::unique_ptr<TSession_Streams> streams_;
    TCam_Lists lists_;
    TStored_Cams stored_;
    std::atomic<bool> mfs_known_{false};
    TSession_Listen listen_;

    // -- Guarded by the message lock: the pending playback.
    TDictionary pending_;
    // Deliveries read the sink under sink_lock_ alone; changes take both.
    EventSink sink_;
    std::mutex sink_lock_;
};

}  // namespace vh

#endif
