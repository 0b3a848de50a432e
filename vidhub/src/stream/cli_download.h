// Downloads from the media server into local files while the operator keeps
// working. Each download is one stream connection that asks for a file and
// writes what arrives:
//   recorded file (mode 1)  every media frame's payload in order; header
//                           byte 5 is the server's progress, 100 on the last
//                           frame (whose payload belongs to the file);
//   named file (mode 2)     type-13 frames, each one block of the file at its
//                           own offset (layout below).
// One TCli_Download_Task polls all downloads from one thread and destroys a
// download (closing its file) once it has completed.
//
// Named-file block, little-endian:
//   offset 0   1 byte   status; 0 = data, anything else is not handled
//          1   32       file name, zero-padded (ends at the first zero)
//          33  6        total file size, 48-bit unsigned
//          39  6        offset of this block in the file, 48-bit unsigned
//          45  5        unused
//          50  2        block length n
//          52  n        block data
#ifndef VIDHUB_STREAM_CLI_DOWNLOAD_H
#define VIDHUB_STREAM_CLI_DOWNLOAD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli_media_conns.h"

namespace vh {

class TExThread;
class TShareFile;

inline constexpr int kNamedBlockType = 13;
inline constexpr int32_t kNamedBlockHead = 52;
inline constexpr int32_t kNamedNameSize = 32;
inline constexpr uint64_t kNamedSizeLimit = uint64_t(1) << 48;  // sizes and offsets stay below

struct TNamed_Block {
    uint8_t status = 0;
    std::string name;
    uint64_t total = 0;
    uint64_t offset = 0;
    uint16_t length = 0;
    const uint8_t* data = nullptr;  // into the parsed payload
};

// False, and nothing to write, when the payload is shorter than the head or
// than the data it claims, or when the offset lies beyond a total size that is
// not 0.
bool ParseNamedBlock(const uint8_t* payload, size_t n, TNamed_Block* out);
// Empty when the name is longer than 32 bytes, a size is 2^48 or more, or the
// block does not fit one media frame.
std::vector<uint8_t> BuildNamedBlock(uint8_t status, std::string_view name, uint64_t total, uint64_t offset,
                                     const uint8_t* data, size_t n);

// The part after the last "/" or "\".
std::string last_path_component(std::string_view name);
// Where a named-file download writes: a target ending in "/" or "\" is a
// folder and gets the server name's last component; any other target is the
// path itself. Empty (refused) when that component is empty, "." or ".." or
// holds a zero byte, so a download never writes outside the folder it was given.
std::string named_save_path(std::string_view target, std::string_view server_name);
// floor(100 * done / total) in 64 bits, at most 100; 100 when total is 0.
int32_t progress_percent(uint64_t done, uint64_t total);

// At most one progress report a second, plus the final one.
class TProgress_Meter {
public:
    static constexpr int64_t kReportEveryMs = 1000;

    explicit TProgress_Meter(int64_t start_ms = 0) : last_ms_(start_ms) {}
    void Add(uint64_t bytes) { bytes_ += bytes; }
    // True for the first report, when more than 1,000 ms have passed since the
    // last one that went out, or at 100 percent; then *speed = bytes since that
    // report / milliseconds (at least 1), rounded, and counting starts again.
    bool Due(int64_t now_ms, int32_t percent, int32_t* speed);
    uint64_t Pending() const { return bytes_; }

private:
    int64_t last_ms_;
    uint64_t bytes_ = 0;
    bool reported_ = false;
};

class TCli_Download_Conn : public Text_Media_conn {
public:
    // (name, save path, camera, file, percent 0..100, speed in bytes per ms);
    // called on the polling thread.
    using ProgressHook = std::function<void(const std::string& name, const std::string& save_path, int32_t cam,
                                            int32_t file, int32_t percent, int32_t speed)>;

    // mode kModeDownload (file = the recorded file) or kModeNamedFile (file 1,
    // SetNamedFile gives the name). clock: nullptr for the system clock.
    TCli_Download_Conn(int32_t mode, std::string token, int32_t cam, int32_t file, std::string key,
                       TJov_Clock* clock = nullptr);
    ~TCli_Download_Conn() override;

    ProgressHook OnDownloadProgress;

    // Opens save_path for writing and cuts it to 0 bytes: an older, longer file
    // leaves no tail. False when it cannot be opened. Before activating.
    bool OpenTarget(const std::string& save_path, const std::string& save_folder);
    const std::string& SavePath() const { return save_path_; }
    const std::string& SaveFolder() const { return save_folder_; }
    // The whole file has arrived (the connection is inactive from then on).
    bool Complete() const { return complete_; }

    // The media frame handlers (installed by the constructor); header and
    // payload as the frame hook gets them.
    void HandleNamedFrame(const uint8_t* header, const uint8_t* payload);
    void HandleRecordedFrame(const uint8_t* header, const uint8_t* payload);

protected:
    // A recorded file is sent again from its start on every connection, so
    // the file is rewritten from position 0.
    void DoConnected() override;

private:
    void Report(const std::string& name, int32_t percent);
    void Finish();

    std::unique_ptr<TShareFile> target_;
    TProgress_Meter meter_;
    std::string save_folder_;
    std::string save_path_;
    bool complete_ = false;
};

class TCli_Download_Task {
public:
    using ProgressHook = TCli_Download_Conn::ProgressHook;

    // Starts the polling thread. clock: nullptr for the system clock; it is
    // given to every download and must outlive the task.
    explicit TCli_Download_Task(TJov_Clock* clock = nullptr, bool start_thread = true);
    // Stops the polling thread first, then destroys every download (closing
    // its file).
    ~TCli_Download_Task();
    TCli_Download_Task(const TCli_Download_Task&) = delete;
    TCli_Download_Task& operator=(const TCli_Download_Task&) = delete;

    // -- Any thread. Address, key, token and hook apply to downloads started
    // after the call.
    void SetDownloadFolder(const std::string& folder);  // also creates it
    std::string DownloadFolder() const;
    void SetMediaFileServer(const std::string& address, const std::string& key);
    void SetToken(const std::string& token);
    void SetProgressHook(ProgressHook hook);
    // False when the save path cannot be opened (or, for a named file, when
    // the name is refused); nothing is started then.
    bool DownloadFile(int32_t cam, int32_t file, const std::string& save_path);
    bool DownloadNamedFile(int32_t cam, const std::string& server_name, const std::string& target);
    size_t Count() const;

    // One pass over the downloads: polls the active ones, removes and
    // destroys the others. The polling thread runs it; so may a test that
    // started no thread. Never from two threads at once.
    void PollStep();

private:
    bool Start(std::unique_ptr<TCli_Download_Conn> conn, const std::string& save_path, const std::string& folder);

    TJov_Clock* clock_;
    std::shared_ptr<TExThread> thread_;

    // -- Guarded by lock_ (the list is also walked by the polling thread).
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TCli_Download_Conn>> downloads_;
    std::string folder_;
    std::string address_;
    std::string key_;
    std::string token_;
    ProgressHook hook_;
};

}  // namespace vh

#endif
