// Downloads from the media server into local files while the operator keeps
// working. Each download is one stream connection that asks for a file and
// writes what arrives:
//   recorded file (mode 1)  every media frame's payload in order; header
//                           byte 5 is the server's progress, 100 on the last
//                           frame (whose payload belongs to the file);
//   named file (mode 2)     type-13 frames, each one block of the file at its
//                           own offset (layout below).
// One TCli_Download_Task polls all downloads from one thread and destroys a
// download (closing its file) once it has completed or failed.
//
// A target is cut only when the first byte arrives; a recorded file that the
// server sends again after a reconnect goes into "TARGET.part", which
// replaces the target once whole. A write that fails ends the download with
// a failure report and keeps what was written.
//
// Pieces that follow each other in the file are gathered and written with
// one positional write of up to kWriteGather bytes: frames carry at most
// 64 KiB (named-file blocks often a few KiB) and rarely end on a page of the
// file, and one large write costs the system less than the copy into the
// gathering buffer saves. What is gathered reaches the file once the frames
// at hand are handled (at most 100, one receive's worth), and always before
// a progress report goes out, the download completes or it stops: the file
// holds what has arrived, and all of it when 100 is reported.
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

#include <atomic>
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
// The folder part of a path (before its last separator); empty for a bare name.
std::string save_folder_of(std::string_view path);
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
    static constexpr size_t kWriteGather = size_t(1) << 20;

    // (name, save path, camera, file, percent 0..100, speed in bytes per ms);
    // called on the polling thread.
    using ProgressHook = std::function<void(const std::string& name, const std::string& save_path, int32_t cam,
                                            int32_t file, int32_t percent, int32_t speed)>;
    // (name, save path, camera, file, last percent reported, why); called once
    // when the download cannot go on (a write that failed, a target that
    // cannot be opened), on the polling thread or on the thread that started
    // the download. What was written stays on disk.
    using FailureHook = std::function<void(const std::string& name, const std::string& save_path, int32_t cam,
                                           int32_t file, int32_t percent, const std::string& error)>;

    // mode kModeDownload (file = the recorded file) or kModeNamedFile (file 1,
    // SetNamedFile gives the name). clock: nullptr for the system clock.
    TCli_Download_Conn(int32_t mode, std::string token, int32_t cam, int32_t file, std::string key,
                       TJov_Clock* clock = nullptr);
    // An unfinished download keeps the longer of its target and its part file;
    // a target that it created and never wrote is removed again.
    ~TCli_Download_Conn() override;

    ProgressHook OnDownloadProgress;
    FailureHook OnDownloadFailed;

    // Opens save_path for writing without changing it (a missing file is
    // created empty). The file is cut to 0 bytes only when the first byte of
    // the download arrives, so a server that refuses or never answers leaves
    // an older file as it was. False, with *error saying why, when it cannot
    // be opened. Before activating.
    bool OpenTarget(const std::string& save_path, const std::string& save_folder, std::string* error = nullptr);
    const std::string& SavePath() const { return save_path_; }
    const std::string& SaveFolder() const { return save_folder_; }
    // Where a recorded file that the server sends again after a reconnect is
    // written until it is whole; it then replaces the target.
    static std::string PartPath(const std::string& save_path) { return save_path + ".part"; }
    // The whole file has arrived (the connection is inactive from then on).
    bool Complete() const { return complete_; }
    // The download stopped on a failure (inactive from then on); Error() says why.
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

    // -- Polling thread (or before activating).
    // A new login: requests from now on carry this token and key and go to
    // this address list. `generation` is the caller's count of logins.
    void Relogin(const std::string& token, const std::string& key, const std::string& address, uint64_t generation);
    uint64_t LoginGeneration() const { return login_generation_; }
    // A refused request pauses this download until then (0: no pause); its
    // owner polls other downloads meanwhile.
    int64_t RetryNotBefore() const { return retry_at_; }

    // The media frame handlers (installed by the constructor); header and
    // payload as the frame hook gets them.
    void HandleNamedFrame(const uint8_t* header, const uint8_t* payload);
    void HandleRecordedFrame(const uint8_t* header, const uint8_t* payload);
    // The frames at hand, then what they gathered goes to the file.
    void HandleBuffered() override;
    // The end of a batch of frames handled one by one: what they gathered
    // goes to the file. False (and the download failed) when that write fails.
    bool EndOfFrames() { return !failed_ && WriteGathered(); }

protected:
    // A recorded file is sent again from its start on every connection: once
    // bytes have arrived, the new transmission goes into the part file.
    void DoConnected() override;
    void Refused() override;

private:
    void Report(const std::string& name, int32_t percent);
    // Writes n bytes at `offset` (-1: at the position) into the file that
    // receives now, cutting the target first when nothing was written yet;
    // false (and the download failed) when the write fails.
    bool Store(int64_t offset, const uint8_t* data, size_t n);
    // Writes what is gathered; false (and the download failed) when that fails.
    bool WriteGathered();
    bool Begin();
    void Finish();
    void Fail(const std::string& why);
    void Settle();

    std::unique_ptr<TShareFile> target_;
    std::unique_ptr<TShareFile> part_;  // a recorded file sent again, until whole
    TProgress_Meter meter_;
    TNamed_Block block_;             // the block at hand; its name keeps its room from block to block
    std::vector<uint8_t> gathered_;  // bytes not yet written, for gathered_at_ on in the receiving file
    int64_t gathered_at_ = 0;
    std::string save_folder_;
    std::string save_path_;
    std::string address_;
    std::string error_;
    uint64_t login_generation_ = 0;
    int64_t retry_at_ = 0;
    int32_t last_percent_ = 0;
    bool created_ = false;  // the target did not exist before this download
    bool started_ = false;  // the target was cut for the first byte
    bool complete_ = false;
    bool failed_ = false;
    bool settled_ = false;
};

class TCli_Download_Task {
public:
    using ProgressHook = TCli_Download_Conn::ProgressHook;
    using FailureHook = TCli_Download_Conn::FailureHook;

    // Starts the polling thread. clock: nullptr for the system clock; it is
    // given to every download and must outlive the task.
    explicit TCli_Download_Task(TJov_Clock* clock = nullptr, bool start_thread = true);
    // Cuts every connect in progress short, stops the polling thread, then
    // destroys every download (closing its file): it never waits for a
    // server that does not answer.
    ~TCli_Download_Task();
    TCli_Download_Task(const TCli_Download_Task&) = delete;
    TCli_Download_Task& operator=(const TCli_Download_Task&) = delete;

    // -- Any thread. The hooks apply to downloads started after the call; a
    // new token, key or address also reaches the running downloads, which use
    // it from their next connection on (a server that restarted knows only
    // its new login).
    void SetDownloadFolder(const std::string& folder);  // also creates it
    std::string DownloadFolder() const;
    void SetMediaFileServer(const std::string& address, const std::string& key);
    void SetToken(const std::string& token);
    void SetProgressHook(ProgressHook hook);
    void SetFailureHook(FailureHook hook);
    // Connect time-out of each attempt of downloads started later.
    void SetConnectTimeout(int32_t ms);
    // False when the save path cannot be opened (or, for a named file, when
    // the name is refused); nothing is started then and the failure hook is
    // told why.
    bool DownloadFile(int32_t cam, int32_t file, const std::string& save_path);
    bool DownloadNamedFile(int32_t cam, const std::string& server_name, const std::string& target);
    size_t Count() const;

    // One pass over the downloads: polls the active ones (except those in a
    // refusal's pause), removes and destroys the others. The polling thread
    // runs it; so may a test that started no thread. Never from two threads
    // at once.
    void PollStep();
    // The pause the polling thread takes after the last pass, in ms
    // (TExThread::kUntilWoken when no download is active); used when some
    // download steps on every pass instead of waiting on events.
    int32_t PassPauseMs() const { return pass_pause_ms_; }
    // Waits of the polling thread that returned, for tests that count them.
    int64_t Wakeups() const { return wakeups_; }

private:
    // The pause after a pass of downloads that do not wait on events:
    // downloads polled this pass are polled again after 1 ms; downloads all
    // in a refusal's pause wait until the first pause ends; without downloads
    // the thread waits until one is started.
    void SetPassPause(bool polled, int64_t first_retry_ms, int64_t now_ms);
    // The polling thread between passes, when every download waits on events:
    // blocks until one of their sockets is ready, a download is added or
    // stopped, or the earliest deadline of any download comes. False (no
    // wait) when some download steps on every pass instead.
    bool WaitForWork();
    bool Start(std::unique_ptr<TCli_Download_Conn> conn, const std::string& name, const std::string& save_path,
               const std::string& folder);
    void StartFailed(const std::string& name, const std::string& save_path, int32_t cam, int32_t file,
                     const std::string& why);

    TJov_Clock* clock_;
    std::shared_ptr<TExThread> thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int32_t> pass_pause_ms_{1};
    TWake_Fd wake_;  // a download was added, a login changed, or the task stops
    std::atomic<int64_t> wakeups_{0};
    // -- Polling thread: downloads whose socket the last wait found ready.
    std::vector<TCli_Download_Conn*> ready_;

    // -- Guarded by lock_ (the list is also walked by the polling thread).
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TCli_Download_Conn>> downloads_;
    std::string folder_;
    std::string address_;
    std::string key_;
    std::string token_;
    uint64_t login_generation_ = 1;  // counts changes of address, key and token
    int32_t connect_timeout_ms_ = kConnectTimeoutMs;
    ProgressHook hook_;
    FailureHook failure_hook_;
};

}  // namespace vh

#endif
