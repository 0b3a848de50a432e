// TCli_Download_Task: the list of downloads and the one thread that polls them.
#include "cli_download.h"

#include <algorithm>
#include <iterator>

#include <poll.h>

#include "delay_exec.h"
#include "ext_mem.h"
#include "media_frame.h"
#include "ex_funcs.h"
#include "jov_clock.h"

namespace vh {

TCli_Download_Task::TCli_Download_Task(TJov_Clock* clock, bool start_thread) : clock_(clock)
{
    if (!start_thread)
        return;
    thread_ = TExThread::create();
    // Passes and waits follow each other inside one call: the thread's own
    // 1 ms pause between calls would cap a download at a socket buffer a
    // millisecond. Downloads that step on every pass (clocks that only
    // sleep) leave the loop and take the pause SetPassPause chose.
    thread_->set_method([this](TExThread* self) {
        do {
            PollStep();
        } while (WaitForWork() && !stopping_ && !self->terminated());
        self->pause_after_pass(PassPauseMs());
    });
    thread_->start();
}

TCli_Download_Task::~TCli_Download_Task()
{
    // A connect that hangs would hold the polling thread, and stop() with it,
    // for the whole connect time-out.
    stopping_ = true;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& d : downloads_)
            d->AbortConnect();
    }
    wake_.Signal();
    if (thread_)
        thread_->stop();
    std::vector<std::unique_ptr<TCli_Download_Conn>> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        gone.swap(downloads_);
    }
}

void TCli_Download_Task::SetDownloadFolder(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        folder_ = folder;
    }
    force_folders(folder);
}

std::string TCli_Download_Task::DownloadFolder() const
{
    std::lock_guard<std::mutex> g(lock_);
    return folder_;
}

void TCli_Download_Task::SetMediaFileServer(const std::string& address, const std::string& key)
{
    std::lock_guard<std::mutex> g(lock_);
    address_ = address;
    key_ = key;
    ++login_generation_;
    wake_.Signal();
}

void TCli_Download_Task::SetToken(const std::string& token)
{
    std::lock_guard<std::mutex> g(lock_);
    token_ = token;
    ++login_generation_;
    wake_.Signal();
}

void TCli_Download_Task::SetProgressHook(ProgressHook hook)
{
    std::lock_guard<std::mutex> g(lock_);
    hook_ = std::move(hook);
}

void TCli_Download_Task::SetFailureHook(FailureHook hook)
{
    std::lock_guard<std::mutex> g(lock_);
    failure_hook_ = std::move(hook);
}

void TCli_Download_Task::SetConnectTimeout(int32_t ms)
{
    std::lock_guard<std::mutex> g(lock_);
    connect_timeout_ms_ = ms;
}

bool TCli_Download_Task::DownloadFile(int32_t cam, int32_t file, const std::string& save_path)
{
    std::unique_lock<std::mutex> g(lock_);
    auto conn = std::make_unique<TCli_Download_Conn>(kModeDownload, token_, cam, file, key_, clock_);
    g.unlock();
    return Start(std::move(conn), save_path, save_path, save_folder_of(save_path));
}

bool TCli_Download_Task::DownloadNamedFile(int32_t cam, const std::string& server_name, const std::string& target)
{
    const std::string save_path = named_save_path(target, server_name);
    if (save_path.empty()) {
        StartFailed(server_name, target, cam, 1, "the server name \"" + server_name + "\" names no file");
        return false;
    }
    std::unique_lock<std::mutex> g(lock_);
    auto conn = std::make_unique<TCli_Download_Conn>(kModeNamedFile, token_, cam, 1, key_, clock_);
    g.unlock();
    conn->SetNamedFile(last_path_component(server_name));
    return Start(std::move(conn), last_path_component(server_name), save_path, save_folder_of(save_path));
}

bool TCli_Download_Task::Start(std::unique_ptr<TCli_Download_Conn> conn, const std::string& name,
                               const std::string& save_path, const std::string& folder)
{
    force_folders(folder);
    std::string why;
    if (!conn->OpenTarget(save_path, folder, &why)) {
        StartFailed(name, save_path, conn->cam(), conn->file(), why);
        return false;
    }
    std::lock_guard<std::mutex> g(lock_);
    conn->OnDownloadProgress = hook_;
    conn->OnDownloadFailed = failure_hook_;
    conn->SetConnectTimeout(connect_timeout_ms_);
    conn->Relogin(token_, key_, address_, login_generation_);
    conn->SetActive(true);  // connects during the next poll step
    downloads_.push_back(std::move(conn));
    wake_.Signal();
    if (thread_)
        thread_->wake();
    return true;
}

void TCli_Download_Task::StartFailed(const std::string& name, const std::string& save_path, int32_t cam, int32_t file,
                                     const std::string& why)
{
    FailureHook hook;
    {
        std::lock_guard<std::mutex> g(lock_);
        hook = failure_hook_;
    }
    if (!hook)
        return;
    try {
        hook(name, save_path, cam, file, 0, why);
    } catch (...) {
        trace_caught("download failure");
    }
}

size_t TCli_Download_Task::Count() const
{
    std::lock_guard<std::mutex> g(lock_);
    return downloads_.size();
}

void TCli_Download_Task::PollStep()
{
    // Only this pass removes downloads, so the pointers stay valid while the
    // connections are polled outside the lock (a connect may take seconds,
    // and adding a download must not wait for it).
    std::vector<TCli_Download_Conn*> now;
    std::string token, key, address;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        now.reserve(downloads_.size());
        for (auto& d : downloads_)
            now.push_back(d.get());
        token = token_;
        key = key_;
        address = address_;
        generation = login_generation_;
    }
    const int64_t now_ms = (clock_ ? clock_ : jov_system_clock())->now_ms();
    bool finished = false;
    bool polled = false;
    int64_t first_retry_ms = TJov_Clock::kNoDeadline;
    for (TCli_Download_Conn* d : now) {
        if (stopping_)
            return;
        if (!d->Active()) {
            finished = true;
            continue;
        }
        if (d->LoginGeneration() != generation)
            d->Relogin(token, key, address, generation);
        if (d->RetryNotBefore() > now_ms) {
            first_retry_ms = std::min(first_retry_ms, d->RetryNotBefore());
            continue;
        }
        polled = true;
        try {
            // A file arriving faster than one step's reads per 20 ms heartbeat
            // is read on every pass until the burst is taken; waiting on
            // events, a download steps when its socket was ready.
            if (d->EventWaits())
                d->PollPass(d->ReadBudgetUsed() || std::find(ready_.begin(), ready_.end(), d) != ready_.end());
            else
                d->Poll(d->ReadBudgetUsed());
            // Frames beyond the 100 of one receive must not wait for more bytes:
            // the server may have sent the whole rest of the file already.
            if (d->Active() && d->Connected())
                d->HandleBuffered();
        } catch (...) {
            trace_caught("download poll");
        }
        if (!d->Active())
            finished = true;
    }
    SetPassPause(polled, first_retry_ms, now_ms);
    if (!finished)
        return;
    std::vector<std::unique_ptr<TCli_Download_Conn>> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto keep = std::stable_partition(downloads_.begin(), downloads_.end(),
                                          [&](const auto& d) { return d->Active(); });
        std::move(keep, downloads_.end(), std::back_inserter(gone));
        downloads_.erase(keep, downloads_.end());
    }
    // Destroyed outside the lock: closing the files does not hold up new downloads.
}

void TCli_Download_Task::SetPassPause(bool polled, int64_t first_retry_ms, int64_t now_ms)
{
    TJov_Clock* clock = clock_ ? clock_ : jov_system_clock();
    if (polled || (first_retry_ms != TJov_Clock::kNoDeadline && !clock->waits()))
        pass_pause_ms_ = 1;  // a clock that only sleeps has no deadline the thread could wait for
    else if (first_retry_ms != TJov_Clock::kNoDeadline)
        pass_pause_ms_ = int32_t(std::clamp<int64_t>(first_retry_ms - now_ms, 1, 60000));
    else
        pass_pause_ms_ = TExThread::kUntilWoken;
}

bool TCli_Download_Task::WaitForWork()
{
    ready_.clear();
    std::vector<TCli_Download_Conn*> now;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& d : downloads_) {
            if (!d->EventWaits())
                return false;  // stepped every pass, as before
            now.push_back(d.get());
        }
    }
    if (stopping_)
        return false;
    const int64_t now_ms = (clock_ ? clock_ : jov_system_clock())->now_ms();
    int64_t wait = TExt_TCP_Conn::kMaxWaitMs;
    std::vector<pollfd> fds{{wake_.fd(), POLLIN, 0}};
    std::vector<TCli_Download_Conn*> owner{nullptr};
    for (TCli_Download_Conn* d : now) {
        if (!d->Active()) {
            wait = 0;  // removed by the next pass
            continue;
        }
        if (d->RetryNotBefore() > now_ms) {
            wait = std::min(wait, d->RetryNotBefore() - now_ms);
            continue;
        }
        // Frames beyond one pass's hundred are handled by the next pass at once.
        const Tfifo_Mem_stream* const buf = d->ReceiveBuffer();
        const uint8_t* header = nullptr;
        const uint8_t* payload = nullptr;
        const bool framed = d->Connected() && ParseFrame(buf->data(), buf->data_size(), &header, &payload) != 0;
        wait = std::min(wait, d->ReadBudgetUsed() || framed ? 0 : d->MsToNextDeadline());
        short events = 0;
        const int fd = d->WaitFd(&events);
        if (fd >= 0) {
            fds.push_back({fd, events, 0});
            owner.push_back(d);
        }
    }
    const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait)));
    ++wakeups_;
    if (r <= 0)
        return true;
    if (fds[0].revents != 0)
        wake_.Drain();
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            ready_.push_back(owner[i]);
    return true;
}

}  // namespace vh
