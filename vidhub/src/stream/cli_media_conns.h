// Stream connections to a media server: the text request protocol over media
// frames. One Text_Media_conn asks for one stream (live video of a camera, a
// recorded file, or a download) and hands every media frame to its frame hook.
// The stream threads, the stream list, downloads and the camera agent build on
// it.
//
// Requests are text frames; "," separates the keys and every request ends with
// an empty item before ",type=win32,":
//   live      getsm ct=TOKEN,k=KEY,cam=CAM,,type=win32,
//   file      getf ct=TOKEN,k=KEY,cam=CAM,f=FILE,,type=win32,
//   download  getf ...,f=FILE,dl=1,,type=win32,
//   named     getf ...,f=FILE,dl=1,clf=1,fname=NAME,,type=win32,
// The server accepts with "setsm v=1," or "setf v=1,..." (the word in any
// case), answered "rsetsm v=1," or "rsetf v=1,".
//
// Threads: everything except the "any thread" calls runs on the polling
// thread, inside Poll().
#ifndef VIDHUB_STREAM_CLI_MEDIA_CONNS_H
#define VIDHUB_STREAM_CLI_MEDIA_CONNS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ext_tcp_conn.h"

namespace vh {

// Delivery modes: the server's "dl" value.
inline constexpr int32_t kModePlay = 0;
inline constexpr int32_t kModeDownload = 1;
inline constexpr int32_t kModeNamedFile = 2;

// Stream events raised by the connection and its thread.
inline constexpr int32_t kStreamEvAccepted = 12;
inline constexpr int32_t kStreamEvFileReply = 19;
inline constexpr int32_t kStreamEvFileEnd = 21;
inline constexpr int32_t kStreamEvInfoShort = 42;
inline constexpr int32_t kStreamEvInfoLong = 43;
inline constexpr int32_t kStreamEvFrameCount = 101;
inline constexpr int32_t kStreamEvType11 = 999;
inline constexpr int32_t kStreamEvAudio = 19001;

class Text_Media_conn : public TExt_TCP_Conn {
public:
    static constexpr int64_t kAcceptTimeoutMs = 12000;  // no acceptance since the last receive
    static constexpr int64_t kIdleTimeoutMs = 20000;    // no traffic while accepted
    static constexpr int32_t kRefusalWaitMs = 2000;
    static constexpr int32_t kFramesPerReceive = 100;
    static constexpr int32_t kCountedFrames = 100;
    static constexpr int32_t kUploadChunk = 1400;  // prefix included

    // (cam, file, mode, code, data, len); called on the polling thread.
    using StreamEventHook =
        std::function<void(int32_t cam, int32_t file, int32_t mode, int32_t code, const void* data, int32_t len)>;
    // header: the 8 header bytes; payload: PayloadLength(header) bytes. Both
    // point into the receive buffer and are valid only during the call.
    using MediaFrameHook = std::function<void(Text_Media_conn* sender, const uint8_t* header, const uint8_t* payload)>;

    // clock: nullptr for the system clock; it must outlive the connection.
    Text_Media_conn(int32_t mode, std::string token, int32_t cam, int32_t file, std::string key,
                    TJov_Clock* clock = nullptr);
    ~Text_Media_conn() override;

    // Set before activating.
    StreamEventHook OnStreamEvent;
    MediaFrameHook OnMediaFrame;
    void SetNamedFile(std::string name) { named_file_ = std::move(name); }

    int32_t cam() const { return cam_; }
    int32_t file() const { return file_; }
    int32_t mode() const { return mode_; }
    const std::string& token() const { return token_; }
    const std::string& key() const { return key_; }
    bool LoggedIn() const { return logged_in_; }

    // The request text for the current values (without the frame header).
    std::string RequestText() const;
    // Another file on the same connection: stores the values and sends the
    // request again.
    void SwitchFile(int32_t cam, int32_t file, int32_t mode);

    // Handles up to 100 complete frames waiting in the receive buffer: the
    // owner calls it after Poll so that frames left over by a large batch do
    // not wait for the next bytes to arrive.
    virtual void HandleBuffered();

    // -- Any thread.
    // One text frame; the bytes queued (0 when not connected).
    virtual int32_t SendTextFrame(std::string_view text);
    // The file in chunks of at most 1,400 bytes: "WORD 1 ID NAME", then
    // "WORD 2 ID " + bytes, then "WORD 3 ID cam_id=CAM,". False when the
    // file cannot be read.
    bool UploadFile(const std::string& word, const std::string& path);
    // One complete media frame (header and payload) as one block, so that
    // frames queued by several threads never interleave; the bytes queued.
    virtual int32_t SendMediaFrame(const uint8_t* frame, int32_t len);

protected:
    // The request on every connection (slot 4).
    virtual void SendRequest();
    // One complete frame (slot 5).
    virtual void HandleFrame(const uint8_t* header, const uint8_t* payload);
    // The server refused the request: by default the polling thread waits
    // 2 s and reconnects; an owner that polls other connections too overrides it.
    virtual void Refused();

    void DoConnected() override;
    void DoData(Tfifo_Mem_stream* received) override;
    void DoTick() override;

    void raise(int32_t code, const void* data, int32_t len);
    // A received media frame: traffic now, then the media frame hook
    // (failures ignored), and the frame counted as event 101.
    void DeliverMediaFrame(const uint8_t* header, const uint8_t* payload);

    std::string named_file_;
    std::string token_;
    std::string key_;
    int32_t file_;
    int32_t cam_;
    int32_t mode_;
    std::atomic<bool> logged_in_{false};
    std::atomic<int64_t> last_traffic_{0};  // also set by sends from any thread
    int64_t last_receive_ = 0;
    int32_t frames_counted_ = 0;
    bool switched_ = false;  // media frames are the old file's until the new one is accepted
};

}  // namespace vh

#endif
