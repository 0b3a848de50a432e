// Local playback: players of video that does not come from the media server.
// A file player reads and paces a raw H.264 file or a local video file
// (vid_file.h) itself; a pushed-frame player decodes frames that the host
// pushes one by one. The players of a session are listed by a file id that
// the host chooses.
#ifndef VIDHUB_CLI_PLAY_LOCALFILE_H
#define VIDHUB_CLI_PLAY_LOCALFILE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jov_dec_thread.h"
#include "vid_file.h"
#include "vidhub.h"

namespace vh {

// Report codes of a local player: the numbers of the host events they become
// (26 never reaches the host).
constexpr int32_t kLocalReportEnd = VIDHUB_EV_STREAM_END;  // text: the file name
constexpr int32_t kLocalReportOpenFail =
    VIDHUB_EV_PLAYER_OPEN_FAIL;  // "code=-1,fname=...," missing, "code=-2,..." bad head

// Stream-status handler: (camera id, file id, delivery mode, code, text,
// length). Called on the player's thread.
using LocalStatusCallback =
    std::function<void(int32_t cam_id, int32_t file_id, int32_t mode, int32_t code, const char* text, int32_t len)>;

class TPlayLocal_Media_Thread : public Tjov_Video_Dec_Thread {
public:
    static constexpr int32_t kRawReadSize = 1024;
    static constexpr int32_t kRecordBufferSize = 65535;
    static constexpr int32_t kRawFrameRate = 12;
    static constexpr int32_t kPushResultBase = 1024000;
    static constexpr int kIdleSleepMs = 10;

    explicit TPlayLocal_Media_Thread(TJov_Clock* clock = nullptr);
    ~TPlayLocal_Media_Thread() override;

    // Host thread. Starts reading the named file on this player's thread.
    void start_file(const std::string& name);
    // start_file without launching the thread (the first turn opens the file).
    void set_file(const std::string& name);
    // Read position in the open file; -1 when no file is open.
    int64_t file_position();
    // Host thread. One frame of kind 0 (H.264) or 1 (MPEG-4) at `position`
    // percent; the bytes are copied. Returns the decoder's input fill minus
    // 1,024,000 (positive: that many bytes more than 1,024,000 wait). The
    // picture of the frame carries `stamp` (the host's number for it) as its
    // timestamp, so the host can tell which frame is on screen.
    int32_t push_frame(int32_t kind, const uint8_t* bytes, int32_t position, int32_t frame_rate, int32_t length,
                       int64_t stamp = jov_packet::kNoStamp);
    // Host thread. Percent of the file (clamped to 0..100); the reader
    // resynchronises on the next record or start code.
    void seek(int32_t percent);
    // Host thread or this thread: stop the decoder, stop reading, close the file.
    void stop_playing();

    void set_pushed_frames(bool pushed) { pushed_frames_ = pushed; }
    void set_file_id(int32_t id) { file_id_ = id; }
    int32_t file_id() const { return file_id_; }
    LocalStatusCallback OnStatus;  // set before the thread runs

    // The media header given with every pushed packet. Other threads read
    // its bytes with media_header_byte (the host's thread rewrites them).
    const uint8_t* media_header() const { return header_; }
    static uint8_t media_header_byte(const uint8_t* header, int i)
    {
        return __atomic_load_n(header + i, __ATOMIC_RELAXED);
    }
    bool reading() const { return reading_; }
    bool container() const { return container_; }

protected:
    void hook() override;
    // B-frames show pictures out of file order: the percent a file
    // player's picture reports never drops below the one shown before it,
    // until a seek or a new start of the file.
    void before_show(TVideoFrame* frame) override;

private:
    void set_header(int i, uint8_t v) { __atomic_store_n(header_ + i, v, __ATOMIC_RELAXED); }
    // Opens the file at the first turn; the text of report 26 when it was
    // refused (the player is then stopped), else empty.
    std::string open_file_locked();
    void report(int32_t code, const std::string& text);
    void stop_locked();
    void sleep_idle() { clock_->sleep_ms(kIdleSleepMs); }

    TJov_Clock* clock_;

    uint8_t header_[8] = {};  // byte 3 frame rate, byte 4 kind, byte 5 percent

    // -- Guarded by file_lock_ (the reader's turn against seek and stop).
    std::mutex file_lock_;
    std::unique_ptr<TVid_file> file_;
    std::vector<uint8_t> read_buf_;
    bool container_ = false;
    bool tail_flushed_ = false;  // the end-of-stream record was pushed
    std::string file_name_;

    std::atomic<bool> reading_{false};
    std::atomic<bool> pushed_frames_{false};
    std::atomic<int32_t> file_id_{-1};
    std::atomic<int32_t> shown_percent_{0};  // of the latest picture shown
    int64_t start_offset_ = 0;
};

// The local players of one session. The list does not own its players: they
// free themselves when their threads end. The playlist itself must be used
// from one thread (the host's command thread); its destructor stops every
// player and waits until their threads have finished with the callbacks.
class TLocalFile_Playlist {
public:
    using PictureCallback = Tjov_Video_Dec_Thread::FrameCallback;

    TLocalFile_Playlist(LocalStatusCallback on_status, PictureCallback on_picture, TJov_Clock* clock = nullptr);
    ~TLocalFile_Playlist();
    TLocalFile_Playlist(const TLocalFile_Playlist&) = delete;
    TLocalFile_Playlist& operator=(const TLocalFile_Playlist&) = delete;

    // File id 0: the first player (nullptr when none); other ids: that player.
    TPlayLocal_Media_Thread* find(int32_t file_id);
    // Nothing when a player with that id exists.
    void add(int32_t file_id, const std::string& file_name, bool pushed_frames, bool start);
    void remove(int32_t file_id);
    void clear();
    size_t size() const { return players_.size(); }

private:
    LocalStatusCallback on_status_;
    PictureCallback on_picture_;
    TJov_Clock* clock_;
    std::vector<TPlayLocal_Media_Thread*> players_;

    // Players whose threads have not ended yet (shared with them).
    struct Live {
        std::mutex lock;
        std::condition_variable ended;  // signalled when count drops
        int count = 0;
    };
    std::shared_ptr<Live> live_ = std::make_shared<Live>();
};

}  // namespace vh

#endif
