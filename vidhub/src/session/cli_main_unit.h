// The client's session: owner of the local playlist and of the container
// writers, and the one place where events of players become host events.
// The connection to the media server joins it later; until then the session
// is never "started", so stream events (21) do not reach the host while
// pictures of local players (13) always do.
#ifndef VIDHUB_CLI_MAIN_UNIT_H
#define VIDHUB_CLI_MAIN_UNIT_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli_play_localfile.h"
#include "jov_format_stream.h"
#include "vidhub.h"

namespace vh {

class Tcli_conn_main {
public:
    static constexpr uint32_t kFirstWriterHandle = VIDHUB_WRITER_BASE;
    static constexpr int32_t kDefaultWriterFrameRate = 15;
    // Command 43's result when no player took the frame.
    static constexpr int32_t kFrameNotTaken = 1;

    // Host events (code, data, length). Called on player threads; event 13
    // without any session lock, all others under the message lock.
    using EventSink = std::function<void(int32_t code, void* data, int32_t len)>;

    // clock: the pacing clock of the local players (nullptr: the system clock).
    explicit Tcli_conn_main(TJov_Clock* clock = nullptr);
    ~Tcli_conn_main();
    Tcli_conn_main(const Tcli_conn_main&) = delete;
    Tcli_conn_main& operator=(const Tcli_conn_main&) = delete;

    void SetEventSink(EventSink sink);
    // Whether the server connection is started (commands 1 and 2).
    bool started() const { return started_; }
    void set_started(bool started) { started_ = started; }
    bool logged_in() const { return false; }

    // -- Local playback (host's command thread).
    void PlayLocalFile(const std::string& file);  // command 32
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

    // Stream-event handler of streams and local players (their threads).
    void OnStreamEvent(int32_t cam_id, int32_t file_id, int32_t mode, int32_t code, const char* data, int32_t len);

private:
    void ensure_playlist();
    void local_picture(Tjov_Video_Dec_Thread* sender, TVideoFrame* frame, const uint8_t* header);
    void emit(int32_t code, void* data, int32_t len);

    TJov_Clock* clock_;
    std::unique_ptr<TLocalFile_Playlist> playlist_;
    std::map<uint32_t, std::unique_ptr<TJOV_Create_Format_Stream>> writers_;
    uint32_t next_writer_handle_ = kFirstWriterHandle;
    std::atomic<bool> started_{false};

    // -- Guarded by message_lock_: the sink and every host event but 13.
    std::recursive_mutex message_lock_;
    EventSink sink_;
    // Event 13 reads the sink without the message lock; sink changes take both.
    std::mutex sink_lock_;
};

}  // namespace vh

#endif
