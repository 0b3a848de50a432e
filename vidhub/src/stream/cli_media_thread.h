// TMedia_conn_Thread: the decode thread of one network stream. It owns the
// stream's connection and polls it every turn, so the connection's frames,
// events and reconnections all happen on this thread; on the system clock it
// rests in poll() on the connection's socket until bytes arrive, a picture is
// due or the connection's next deadline comes. It feeds the decoder,
// writes the video to a file while recording, and reports the end of a
// recorded file.
//
// Like every decode thread it frees itself: the owner calls Close() (or
// Terminate()) and forgets it. The connection and the writer are released
// on the thread's own side, after its last turn.
#ifndef VIDHUB_STREAM_CLI_MEDIA_THREAD_H
#define VIDHUB_STREAM_CLI_MEDIA_THREAD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "cli_media_conns.h"
#include "jov_dec_thread.h"

namespace vh {

class TJOV_Create_Format_Stream;

// Data of events 999 and 19001: the frame's header and a pointer to its
// payload (valid only during the event); the event's length is the
// payload's.
struct TStream_Frame {
    uint8_t header[8];
    const uint8_t* payload;
};

// Media types of stream frames (low 4 bits of header byte 4).
inline constexpr int kMediaH264 = 0;
inline constexpr int kMediaLastVideo = 9;
inline constexpr int kMediaType11 = 11;
inline constexpr int kMediaNamedBlock = 13;
inline constexpr int kMediaInfo = 14;
inline constexpr int kMediaAudio = 15;

// Events of the stream thread itself, text "key=value," data:
// the recording ended because its file could not be written:
//   "cam_id=%d,file_id=%d,saveto=<url-encoded path>,error=<url-encoded cause>,"
inline constexpr int32_t kStreamEvRecordFailed = 38;
// a stream re-opened after its server connection was lost shows video again:
//   "cam_id=%d,file_id=%d,gap_ms=%lld,pos=%d," and, while recording,
//   "saveto=<url-encoded path>," (the recording went on in that file)
inline constexpr int32_t kStreamEvResumed = 902;

// What a closed stream hands to the one that replaces it: its recording (the
// open writer goes on into the same file) and its place in a recorded file.
struct TStream_Recording {
    std::string path;
    std::unique_ptr<TJOV_Create_Format_Stream> writer;
    bool writer_tried = false;
};

class TMedia_conn_Thread : public Tjov_Video_Dec_Thread {
public:
    // Info records (payload of a type-14 frame): kind at bytes 1..2, data
    // length at 3..4, data from byte 8.
    static constexpr int32_t kInfoHead = 8;
    static constexpr int32_t kInfoVendorHeader = 4;
    static constexpr int32_t kInfoShort = 11;
    static constexpr int32_t kInfoLong = 12;
    static constexpr int32_t kShortRecord = 32;
    static constexpr int32_t kLongRecord = 88;
    static constexpr int32_t kUpstreamHead = 18;
    static constexpr uint8_t kUpstreamMark = 0x77;

    // clock: the decode pacing (nullptr: the system clock).
    explicit TMedia_conn_Thread(TJov_Clock* clock = nullptr);
    ~TMedia_conn_Thread() override;

    // Before Resume: takes the connection and becomes its media frame hook.
    void SetConnection(std::unique_ptr<Text_Media_conn> conn);
    Text_Media_conn* connection() { return conn_.get(); }
    void SetIds(int32_t cam, int32_t file, int32_t mode);
    void set_p2p(bool on) { p2p_ = on; }

    // -- Any thread.
    int32_t cam() const { return cam_; }
    int32_t file() const { return file_; }
    int32_t mode() const { return mode_; }
    bool p2p() const { return p2p_; }
    // True from SwitchFile until the thread has dropped what it held of the
    // old file: pictures shown meanwhile are not reported under the new ids.
    bool switching() const { return switching_.load(std::memory_order_acquire); }
    // Serial number of the thread in this process (1, 2, ...).
    uint64_t serial() const { return serial_; }
    // Seek to pos seconds from the file's start (server streams only).
    void Seek(int32_t pos);
    // The values change at once; the request for them goes out on the
    // stream's next turn, on the same connection.
    void SwitchFile(int32_t cam, int32_t file, int32_t mode);
    // Empty: recording off. ".flv" or ".avi" (any case): a writer of that
    // kind, opened with the first video frame; any other name is kept but
    // nothing is written. A recording whose file cannot be written ends
    // with kStreamEvRecordFailed, raised on the stream's thread (a failure
    // met here, when the file's end is written, on its next turn).
    void SetRecordFile(const std::string& path);
    bool recording();
    std::string record_path();
    // Kind of the current writer ("flv", "avi"), empty without one.
    std::string writer_kind();
    // Takes the recording out of the thread (recording is off afterwards);
    // its writer stays open for the stream that goes on with it.
    TStream_Recording TakeRecording();
    // Before Resume: goes on with a recording taken from a closed stream.
    void ResumeRecording(TStream_Recording rec);
    // Before Resume: the stream replaces one lost at `lost_at_ms` of `clock`
    // (nullptr: the system clock); its first video frame raises
    // kStreamEvResumed with the gap.
    void SetResumed(int64_t lost_at_ms, TJov_Clock* clock);
    // Any thread: when the gap this stream has not yet reported began, or
    // `now` when it has none (a stream lost again before its video came back
    // keeps the first loss).
    int64_t lost_since(int64_t now) const { return resumed_ ? lost_at_ms_ : now; }
    // Seconds from a recorded file's start: the last seek (or start)
    // position plus the video frames received since, at their frame rate.
    int32_t position() const { return static_cast<int32_t>(position_ms_.load() / 1000); }
    // Before Resume: the position a re-opened file starts from.
    void set_position(int32_t pos) { position_ms_ = int64_t(pos) * 1000; }
    // An upstream frame of `type` (talk audio), only while the connection is
    // logged in: header, the 18-byte sub-header (0x77, camera, 0, word2,
    // word1, 0), then the data. False when nothing was queued.
    bool SendUpstreamMedia(int type, int byte3, uint32_t word1, uint32_t word2, const uint8_t* data, int32_t len);
    // A command for the camera of a direct stream: word, a blank, the text,
    // scrambled under the link. False (nothing sent) on a server stream or
    // before the camera's link is known.
    bool SendCameraText(const std::string& word, const std::string& text);
    // "speed++" on a recorded file: the decoder ran dry.
    void SendSpeedUp();
    // Stops handling the connection and ends the thread, which frees itself
    // (and the connection) on its own side. The object must not be used
    // afterwards.
    void Close();

protected:
    // Polls the connection; stops the decoder and raises event 21 once a
    // recorded file has arrived completely and everything has been shown.
    void hook() override;
    // The connection's media frame hook.
    virtual void HandleMediaFrame(const uint8_t* header, const uint8_t* payload);

    // On the system clock with a connection that waits on events: the rest
    // blocks in poll() on the connection's socket and its wake-up descriptor
    // until its next deadline. A live stream whose next picture is already
    // decoded waits for that picture only and then reads what has arrived.
    bool rest_on_events(int64_t due) override;
    void wake_events() override;

private:
    bool event_waits() const;
    // Whether arriving bytes need not end the rest, which then ends when the
    // next picture is due: a live server stream, accepted and pacing, that
    // has shown no other kind of frame (audio, relayed frames, info: they
    // reach the host as they come), with a decoded picture waiting, or ahead
    // of its pictures (the last one was there before it was due, so the next
    // one is read at its time without a wake-up of its own).
    bool input_can_wait(int64_t* picture_due);
    // The connection's wait: the time of this thread's clock by which the
    // connection must be polled again. Connected: its next poll step, which
    // comes kPollIntervalMs after the last; connecting or counting down to a
    // reconnect (its own clock may run faster): the next millisecond. Only
    // without event waits (test clocks); otherwise the socket wakes the
    // thread and the connection's own deadlines bound the rest.
    int64_t connection_due_ms();
    void HandleInfo(const uint8_t* p, int32_t n);
    void Record(const uint8_t* header, const uint8_t* payload);
    void report_resumed();
    void report_record_failure(const std::string& path, const std::string& cause);
    void raise(int32_t code, const void* data, int32_t len, int32_t mode);

    std::unique_ptr<Text_Media_conn> conn_;
    TStream_Frame frame_{};  // the last media frame; the decoder keeps pointers to its header
    std::atomic<int32_t> cam_{0};
    std::atomic<int32_t> file_{0};
    std::atomic<int32_t> mode_{0};
    std::atomic<bool> p2p_{false};
    std::atomic<bool> closing_{false};
    const uint64_t serial_;

    // -- Guarded by record_lock_ (the host sets, this thread writes).
    std::mutex record_lock_;
    std::string record_path_;
    std::unique_ptr<TJOV_Create_Format_Stream> writer_;
    bool writer_tried_ = false;  // opened (or failed to) with the first frame
    std::pair<std::string, std::string> late_failure_;  // path and cause of a failed end, to report

    // -- Set before Resume; resumed_ is cleared by this thread.
    std::atomic<bool> resumed_{false};  // kStreamEvResumed is due with the first video frame
    int64_t lost_at_ms_ = 0;
    TJov_Clock* resume_clock_ = nullptr;
    std::atomic<int64_t> position_ms_{0};
    int64_t conn_step_due_ms_ = 0;  // this thread only
    bool conn_ready_ = false;       // this thread only: the last rest ended for the socket or a wake-up
    bool other_frames_ = false;     // this thread only: a frame other than video came
    bool ahead_ = false;            // this thread only: the last turn showed a picture without waking for input
    bool woke_for_input_ = false;   // this thread only: the last rest ended for the socket or a wake-up
    uint32_t shown_at_rest_ = 0;    // this thread only: pictures shown at the last rest

    // -- A switch waiting for the next turn, guarded by switch_lock_.
    std::mutex switch_lock_;
    bool switch_pending_ = false;
    std::atomic<bool> switching_{false};
};

}  // namespace vh

#endif
