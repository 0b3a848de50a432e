#include "session_downloads.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "cli_download.h"
#include "delay_exec.h"
#include "ex_funcs.h"

namespace vh {

namespace {

constexpr int32_t kOpNamed = 1;
constexpr int32_t kOpRecorded = 2;

}  // namespace

std::string download_progress_text(const std::string& name, const std::string& save_path, int32_t cam, int32_t file,
                                   int32_t percent, int32_t speed)
{
    std::string text;
    param_set(text, "fname", url_encode(last_path_component(name)));
    param_set(text, "saveto", url_encode(save_path));  // goes to the front
    // The longest tail, with four 11-character numbers, is 78 characters, so 96 bytes are enough.
    char tail[96];
    std::snprintf(tail, sizeof tail, ",cam_id=%d,file_id=%d,percent=%d,speed=%d,", cam, file, percent, speed);
    return text + tail;
}

std::string download_failure_text(const std::string& name, const std::string& save_path, int32_t cam, int32_t file,
                                  int32_t percent, const std::string& error)
{
    return download_progress_text(name, save_path, cam, file, percent, 0) + "error=" + url_encode(error) + ",";
}

struct TSession_Downloads::State {
    explicit State(TJov_Clock* clock) : task(clock) {}
    TCli_Download_Task task;
    std::atomic<bool> known{false};
    // -- Guarded by waiting_lock: starts asked for before the media file
    // server was known, started by its answer or dropped after the wait.
    std::mutex waiting_lock;
    std::vector<std::shared_ptr<const TDelay_Exec_object>> waiting;

    void Begin(const TDelay_Exec_object& o)
    {
        if (o.op == kOpRecorded)
            task.DownloadFile(o.cam_id, o.file_id, o.text1);
        else
            task.DownloadNamedFile(o.cam_id, o.text1, o.text2);
    }
    // True when `o` was still waiting (and is no more).
    bool Unqueue(const std::shared_ptr<const TDelay_Exec_object>& o)
    {
        std::lock_guard<std::mutex> g(waiting_lock);
        const auto it = std::find(waiting.begin(), waiting.end(), o);
        if (it == waiting.end())
            return false;
        waiting.erase(it);
        return true;
    }
    // Starts at once when the server is known, else waits for its answer
    // for at most the start delay.
    void Ask(std::shared_ptr<const TDelay_Exec_object> o, const std::shared_ptr<State>& self)
    {
        bool wait;
        {
            std::lock_guard<std::mutex> g(waiting_lock);
            wait = !known;
            if (wait)
                waiting.push_back(o);
        }
        if (!wait) {
            Begin(*o);
            return;
        }
        // Outside the lock: the delayed job takes it under the delay lock.
        std::weak_ptr<State> weak = self;
        run_delayed(kStartDelayMs, nullptr, [weak, o](void*) {
            if (auto s = weak.lock())
                s->Unqueue(o);  // no answer in time: nothing is started
        });
    }
};

TSession_Downloads::TSession_Downloads(const std::string& folder, ProgressSink sink, TJov_Clock* clock)
    : state_(std::make_shared<State>(clock))
{
    state_->task.SetDownloadFolder(folder);
    if (sink) {
        state_->task.SetProgressHook(
            [sink](const std::string& name, const std::string& path, int32_t cam, int32_t file, int32_t percent,
                   int32_t speed) { sink(download_progress_text(name, path, cam, file, percent, speed)); });
        state_->task.SetFailureHook(
            [sink](const std::string& name, const std::string& path, int32_t cam, int32_t file, int32_t percent,
                   const std::string& error) { sink(download_failure_text(name, path, cam, file, percent, error)); });
    }
}

TSession_Downloads::~TSession_Downloads()
{
    // A delayed start that runs now holds the state until it returns; taking
    // the delay lock waits for it, so the task ends here, on this thread.
    std::lock_guard<std::recursive_mutex> g(delay_lock());
    state_.reset();
}

void TSession_Downloads::SessionToken(const std::string& token)
{
    // Cleared before the token changes, so a job that checks from here on does not pair the new
    // token with the old server.
    state_->known = false;
    state_->task.SetToken(token);
}

void TSession_Downloads::MediaFileServer(const std::string& address, const std::string& key)
{
    state_->task.SetMediaFileServer(address, key);
    std::vector<std::shared_ptr<const TDelay_Exec_object>> now;
    {
        std::lock_guard<std::mutex> g(state_->waiting_lock);
        state_->known = true;
        now.swap(state_->waiting);
    }
    for (const auto& o : now)
        state_->Begin(*o);
}

bool TSession_Downloads::MediaFileServerKnown() const
{
    return state_->known;
}

TCli_Download_Task& TSession_Downloads::task()
{
    return state_->task;
}

void TSession_Downloads::Download(int32_t cam, int32_t file, const std::string& save_path)
{
    // The job's arguments live in the method, so a job dropped at unload
    // frees them too.
    state_->Ask(std::make_shared<const TDelay_Exec_object>(TDelay_Exec_object{kOpRecorded, cam, file, save_path, {}}),
                state_);
}

void TSession_Downloads::DownloadNamed(int32_t cam, const std::string& name, const std::string& folder)
{
    state_->task.SetDownloadFolder(folder);
    state_->Ask(std::make_shared<const TDelay_Exec_object>(TDelay_Exec_object{kOpNamed, cam, 0, name, folder}), state_);
}

}  // namespace vh
