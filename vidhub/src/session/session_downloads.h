// The session's downloads: the download task, started as soon as the server
// has named its media file server ("get_mfs"; a start asked for before that
// waits half a second for the answer, then is dropped), and
// the progress text that the host gets as event 107:
//   saveto=PATH,fname=NAME,,cam_id=C,file_id=F,percent=P,speed=S,
// with PATH and NAME url-encoded and NAME the last component of the name. A
// download that cannot go on (its file cannot be written) ends with one more
// event 107 that adds "error=WHY," (url-encoded) to that text; its percent is
// the last one reported.
#ifndef VIDHUB_SESSION_SESSION_DOWNLOADS_H
#define VIDHUB_SESSION_SESSION_DOWNLOADS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vh {

class TCli_Download_Task;
class TJov_Clock;

std::string download_progress_text(const std::string& name, const std::string& save_path, int32_t cam, int32_t file,
                                   int32_t percent, int32_t speed);

// The event-107 text of a failed download.
std::string download_failure_text(const std::string& name, const std::string& save_path, int32_t cam, int32_t file,
                                  int32_t percent, const std::string& error);

class TSession_Downloads {
public:
    static constexpr int32_t kStartDelayMs = 500;

    // The event-107 text; called on the task's polling thread, or for a
    // download that cannot start on the thread that starts it.
    using ProgressSink = std::function<void(const std::string& text)>;

    // folder: the task's download folder (created). clock: the downloads'
    // connections; nullptr for the system clock.
    TSession_Downloads(const std::string& folder, ProgressSink sink, TJov_Clock* clock = nullptr);
    // Downloads still running are destroyed with their files closed; a start
    // still waiting for its half second does nothing any more.
    ~TSession_Downloads();
    TSession_Downloads(const TSession_Downloads&) = delete;
    TSession_Downloads& operator=(const TSession_Downloads&) = delete;

    // -- Any thread.
    // A new login: the token for later downloads and for the reconnections of
    // running ones; the media file server is unknown until its next "get_mfs"
    // reply.
    void SessionToken(const std::string& token);
    void MediaFileServer(const std::string& address, const std::string& key);
    bool MediaFileServerKnown() const;
    // Both start at once when the media file server is known, else when its
    // answer comes within 500 ms; otherwise nothing is started and nothing
    // reported.
    void Download(int32_t cam, int32_t file, const std::string& save_path);
    // The folder also becomes the task's download folder at once.
    void DownloadNamed(int32_t cam, const std::string& name, const std::string& folder);

    TCli_Download_Task& task();

private:
    struct State;
    std::shared_ptr<State> state_;  // the delayed starts hold it weakly
};

}  // namespace vh

#endif
