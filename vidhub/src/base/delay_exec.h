// Delayed execution on pooled threads, and the repeating worker thread.
//
// run_delayed() calls a method once, after a delay, on a pooled TDelay_Thread
// while holding the process-wide delay lock: delayed methods never run at the
// same time as each other. The lock is re-entrant, so a delayed method may
// call run_delayed() again. Pooled threads live from library load to unload.
#ifndef VIDHUB_DELAY_EXEC_H
#define VIDHUB_DELAY_EXEC_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vh {

// A delayed method: called with the sender given to run_delayed.
using TDelayMethod = std::function<void(void* sender)>;

// Carrier of a delayed job's arguments: allocated by the caller and passed as
// the sender; the delayed method reads it and frees it.
struct TDelay_Exec_object {
    int32_t op = 0;
    int32_t cam_id = 0;
    int32_t file_id = 0;
    std::string text1;
    std::string text2;
};

// Calls method(sender) once on a pooled thread after delay_ms milliseconds,
// holding the delay lock; exceptions from the method are caught and ignored.
// Returns at once. Before load or after unload the job is dropped; a job whose
// delay has not run out at unload is dropped too (its sender is not touched).
void run_delayed(int32_t delay_ms, void* sender, TDelayMethod method);

// The delay lock, for code that must not run alongside delayed methods.
std::recursive_mutex& delay_lock();

// Library load: the pool and the delay lock come into use.
void delay_exec_init();
// Library unload: asks every pooled thread to end, wakes the waiting ones and
// waits up to wait_ms for them to be gone. Jobs not yet started are dropped.
void delay_exec_done(int32_t wait_ms = 3000);

// For tests and diagnostics.
size_t delay_pool_size();   // pooled threads
size_t delay_pool_idle();   // pooled threads without a job
int delay_threads_alive();  // pooled threads whose loop has not ended

// One pooled worker. Other threads call only give_job() and terminate(); the
// worker frees itself when its loop ends (the pool holds a shared reference
// until unload).
class TDelay_Thread : public std::enable_shared_from_this<TDelay_Thread> {
public:
    // Job steps: (user object, address of the argument).
    using Method = std::function<void(void* user, void** arg)>;
    using Callback = void (*)(TDelay_Thread* thread, void* user, void** arg);

    // Starts a worker that waits for its first job; nullptr when no thread
    // could be made.
    static std::shared_ptr<TDelay_Thread> spawn();

    // Hands over a job. A job handed over while the previous one still runs
    // starts as soon as the worker is free (the signal is not lost).
    void give_job(Method before, Method main, Callback callback, Method after, void* user, void* arg);
    // Asks the worker to end after its current step; wakes it when it waits.
    void terminate();
    bool terminated() const { return terminated_; }
    // Sleeps up to ms, ending early on terminate(); false when terminated.
    bool sleep_ms(int32_t ms);

    // Set (under the delay lock) when a job is given; cleared by the worker
    // when the job has run.
    std::atomic<bool> busy{false};

private:
    TDelay_Thread() = default;
    void run();

    struct Job {
        Method before, main, after;
        Callback callback = nullptr;
        void* user = nullptr;
        void* arg = nullptr;
    };

    std::mutex job_lock_;                       // guards job_ and job_pending_
    std::condition_variable job_or_terminate_;  // signalled by give_job and terminate
    Job job_;
    bool job_pending_ = false;
    std::atomic<bool> terminated_{false};
};

// A worker that calls its method with itself as argument, again and again
// with pauses between the passes (1 ms unless the method chose another, or
// until woken), until terminated; exceptions from the method are ignored.
// Created suspended: the owner sets the method and starts it. The running
// thread holds a reference to itself, so it outlives the owner's reference
// until its loop ends.
class TExThread : public std::enable_shared_from_this<TExThread> {
public:
    using Method = std::function<void(TExThread*)>;

    static std::shared_ptr<TExThread> create();

    // Any thread; none makes the passes idle.
    void set_method(Method method);
    // Waits until a pass in progress has returned (nothing on the worker
    // itself): after set_method(nullptr) and this, the old method is never
    // called again. Do not hold locks the method takes.
    void wait_for_pass();
    // Starts the loop once; false when already started, terminated, or no
    // thread could be made.
    bool start();
    // Asks the loop to end; returns at once.
    void terminate();
    // Any thread: the pause after the current pass (or the one under way)
    // ends at once.
    void wake();
    // From the method: the pause after this pass lasts ms (kUntilWoken: until
    // wake() or terminate()). Each pass starts with the 1 ms pause.
    static constexpr int32_t kUntilWoken = -1;
    void pause_after_pass(int32_t ms) { pause_ms_ = ms; }
    // Passes the loop has made.
    uint64_t passes() const { return passes_; }
    // terminate(), then waits until a pass in progress has returned, so the
    // method is never called again once stop() returns. Called from inside
    // the method it only terminates. Do not hold locks the method takes.
    void stop();
    bool terminated() const { return terminated_; }

private:
    TExThread() = default;
    void run();

    std::mutex method_lock_;  // guards method_
    Method method_;
    std::mutex pass_lock_;  // held while a pass calls the method
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<std::thread::id> worker_id_{};
    std::atomic<int32_t> pause_ms_{1};
    std::atomic<uint64_t> passes_{0};
    std::mutex wake_lock_;             // guards wake_pending_
    std::condition_variable wake_cv_;  // signalled by wake() and terminate()
    bool wake_pending_ = false;
};

// Starts `body` on a detached thread, once, for an object that frees itself
// when its loop ends: false when `launched` was already set. When no thread
// can be made, `launched` is cleared again (so that the owner's stop frees
// the object itself) and the failure is traced under `what`.
bool launch_self_freeing(std::atomic<bool>& launched, std::function<void()> body, const char* what);

}  // namespace vh

#endif
