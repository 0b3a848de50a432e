// Delayed execution on pooled threads, and the repeating worker.
#include "delay_exec.h"

#include "ex_funcs.h"

#include <chrono>
#include <system_error>
#include <vector>

namespace vh {

namespace {

// Runs jobs on detached threads and lets their owners end them without joining. run_delayed gives
// a job to an idle pooled worker, or to a new one, and that worker sleeps out the delay, takes the
// delay lock and calls the method. delay_exec_init must come first, since jobs are dropped while
// the pool is inactive; delay_exec_done stops the workers and waits for the live count to reach
// zero. The repeating worker instead loops over its own method, with a pass lock that lets an
// owner wait for the pass in progress.
template <class F>
void guarded(F&& f)
{
    try {
        f();
    } catch (...) {
        // Failures of jobs and passes are ignored; the thread goes on.
        trace_caught("delayed job");
    }
}

struct TDelay_Pool {
    // The delay lock: guards `threads` and `active`, and is held during every
    // delayed method call.
    std::recursive_mutex delay_lock;
    std::vector<std::shared_ptr<TDelay_Thread>> threads;
    bool active = false;

    std::mutex live_lock;                  // guards `live`
    std::condition_variable live_changed;  // signalled when a worker's loop ends
    int live = 0;
};

// Never destroyed: workers that outlive an unload wait may still take the
// delay lock and count themselves out.
TDelay_Pool& pool()
{
    static TDelay_Pool* p = new TDelay_Pool;
    return *p;
}

// The job record of run_delayed; owned by the main job's closure, so it is
// freed whether or not the job runs.
struct TDelay_Record {
    void* sender = nullptr;
    TDelayMethod method;
    int32_t delay_ms = 0;
    bool no_lock = false;  // every caller leaves it clear
};

// Runs on the worker as the main step of a job. The delay is slept before the lock is taken, so a
// long delay does not hold up other delayed methods.
void delayed_call_step(TDelay_Thread* self, TDelay_Record& rec)
{
    if (rec.delay_ms > 0 && !self->sleep_ms(rec.delay_ms))
        return;  // unloading: the job is dropped
    std::unique_lock<std::recursive_mutex> lk(pool().delay_lock, std::defer_lock);
    if (!rec.no_lock)
        lk.lock();
    // Checked again under the lock: delay_exec_done terminates the workers while holding it, so a
    // job that was waiting for the lock meanwhile is dropped here.
    if (self->terminated())
        return;
    if (rec.method)
        guarded([&] { rec.method(rec.sender); });
}

}  // namespace

// ---------------------------------------------------------------------------

std::shared_ptr<TDelay_Thread> TDelay_Thread::spawn()
{
    std::shared_ptr<TDelay_Thread> t(new TDelay_Thread);
    TDelay_Pool& p = pool();
    {
        // Counted before the thread exists, so that a worker ending at once cannot decrement first
        // and delay_exec_done cannot miss one that is just starting.
        std::lock_guard<std::mutex> lk(p.live_lock);
        ++p.live;
    }
    try {
        std::thread([t] { t->run(); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lk(p.live_lock);
        --p.live;
        p.live_changed.notify_all();
        return nullptr;
    }
    return t;
}

void TDelay_Thread::give_job(Method before, Method main, Callback callback, Method after, void* user, void* arg)
{
    std::lock_guard<std::mutex> lk(job_lock_);
    job_.before = std::move(before);
    job_.main = std::move(main);
    job_.callback = callback;
    job_.after = std::move(after);
    job_.user = user;
    job_.arg = arg;
    job_pending_ = true;
    job_or_terminate_.notify_one();
}

// The flag is set under job_lock_, so a worker between testing its wait condition and going to
// sleep cannot miss the signal.
void TDelay_Thread::terminate()
{
    std::lock_guard<std::mutex> lk(job_lock_);
    terminated_ = true;
    job_or_terminate_.notify_all();
}

bool TDelay_Thread::sleep_ms(int32_t ms)
{
    std::unique_lock<std::mutex> lk(job_lock_);
    // wait_for returns the condition's final value: true means terminated, hence the negation. A
    // signal from give_job only makes it test again, so a new job does not cut the sleep short.
    return !job_or_terminate_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

void TDelay_Thread::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lk(job_lock_);
            job_or_terminate_.wait(lk, [this] { return job_pending_ || terminated_; });
            // Termination wins over a pending job, which is then never started.
            if (terminated_)
                break;
            job = std::move(job_);
            // Resets the plain pointers too, which a move only copies.
            job_ = Job{};
            job_pending_ = false;
        }
        if (job.before)
            guarded([&] { job.before(job.user, &job.arg); });
        if (terminated_)
            break;
        if (job.main)
            guarded([&] { job.main(job.user, &job.arg); });
        if (job.callback)
            guarded([&] { job.callback(this, job.user, &job.arg); });
        if (terminated_)
            break;
        if (job.after)
            guarded([&] { job.after(job.user, &job.arg); });
        job = Job{};  // frees the job's record before the thread is offered again
        busy = false;
    }
    TDelay_Pool& p = pool();
    std::lock_guard<std::mutex> lk(p.live_lock);
    --p.live;
    p.live_changed.notify_all();
}

// ---------------------------------------------------------------------------

void run_delayed(int32_t delay_ms, void* sender, TDelayMethod method)
{
    // Shared because std::function needs a copyable closure; the record goes when the last copy of
    // the closure does.
    auto rec = std::make_shared<TDelay_Record>();
    rec->sender = sender;
    rec->method = std::move(method);
    rec->delay_ms = delay_ms;

    TDelay_Pool& p = pool();
    std::lock_guard<std::recursive_mutex> lk(p.delay_lock);
    if (!p.active)
        return;
    std::shared_ptr<TDelay_Thread> th;
    // The first idle worker is taken, and the pool grows only when all are busy: three overlapping
    // jobs make three threads, and a fourth job after they finish reuses the first.
    for (auto& t : p.threads) {
        if (!t->busy) {
            th = t;
            break;
        }
    }
    if (!th) {
        th = TDelay_Thread::spawn();
        if (!th)
            return;  // no thread could be made: the job is dropped
        p.threads.push_back(th);
    }
    // Set before the job is handed over; set afterwards, it could overwrite the worker's clearing
    // of the flag and leave an idle worker marked busy for good.
    th->busy = true;
    TDelay_Thread* self = th.get();
    th->give_job(
        nullptr, [self, rec](void*, void**) { delayed_call_step(self, *rec); }, nullptr, nullptr, sender, rec.get());
}

std::recursive_mutex& delay_lock()
{
    return pool().delay_lock;
}

void delay_exec_init()
{
    TDelay_Pool& p = pool();
    std::lock_guard<std::recursive_mutex> lk(p.delay_lock);
    p.active = true;
}

void delay_exec_done(int32_t wait_ms)
{
    TDelay_Pool& p = pool();
    {
        std::lock_guard<std::recursive_mutex> lk(p.delay_lock);
        p.active = false;
        for (auto& t : p.threads)
            t->terminate();
        p.threads.clear();  // the workers hold their own references
    }
    // Waits on live_lock with the delay lock already released, because workers may still need the
    // delay lock on their way out.
    std::unique_lock<std::mutex> lk(p.live_lock);
    p.live_changed.wait_for(lk, std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0), [&] { return p.live == 0; });
}

size_t delay_pool_size()
{
    std::lock_guard<std::recursive_mutex> lk(pool().delay_lock);
    return pool().threads.size();
}

size_t delay_pool_idle()
{
    std::lock_guard<std::recursive_mutex> lk(pool().delay_lock);
    size_t n = 0;
    for (auto& t : pool().threads)
        n += t->busy ? 0 : 1;
    return n;
}

int delay_threads_alive()
{
    std::lock_guard<std::mutex> lk(pool().live_lock);
    return pool().live;
}

// ---------------------------------------------------------------------------

std::shared_ptr<TExThread> TExThread::create()
{
    return std::shared_ptr<TExThread>(new TExThread);
}

void TExThread::set_method(Method method)
{
    std::lock_guard<std::mutex> lk(method_lock_);
    method_ = std::move(method);
}

bool TExThread::start()
{
    // terminated_ is tested first, and the exchange lets just one of several concurrent callers go
    // on.
    if (terminated_ || started_.exchange(true))
        return false;
    try {
        // The closure's own reference keeps the object alive while the loop runs. shared_from_this
        // needs an object already held by a shared_ptr, which create() provides.
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error&) {
        terminated_ = true;
        return false;
    }
    return true;
}

void TExThread::terminate()
{
    std::lock_guard<std::mutex> g(wake_lock_);
    terminated_ = true;
    wake_cv_.notify_all();
}

void TExThread::wake()
{
    std::lock_guard<std::mutex> g(wake_lock_);
    wake_pending_ = true;
    wake_cv_.notify_all();
}

void TExThread::wait_for_pass()
{
    // pass_lock_ is not re-entrant and the worker holds it during a pass, so locking it here would
    // deadlock.
    if (worker_id_.load() == std::this_thread::get_id())
        return;  // from inside a pass
    std::lock_guard<std::mutex> wait(pass_lock_);
}

void TExThread::stop()
{
    // The order matters: once the flag is set, run() tests it under pass_lock_ and begins no
    // further pass after the wait.
    terminate();
    wait_for_pass();  // from inside a pass the loop ends when the pass returns
}

void TExThread::run()
{
    worker_id_ = std::this_thread::get_id();
    while (!terminated_) {
        {
            std::lock_guard<std::mutex> pass(pass_lock_);
            if (terminated_)
                break;
            // Calls a copy, so method_lock_ is free during the pass and the method may itself call
            // set_method. A replacement takes effect from the next pass.
            Method m;
            {
                std::lock_guard<std::mutex> lk(method_lock_);
                m = method_;
            }
            // Reset before the call, so that a pause chosen by the method survives and one from an
            // earlier pass does not.
            pause_ms_ = 1;
            passes_++;
            if (m)
                guarded([&] { m(this); });
        }
        const int32_t pause = pause_ms_;
        std::unique_lock<std::mutex> g(wake_lock_);
        const auto woken = [this] { return wake_pending_ || terminated_; };
        if (pause < 0)
            wake_cv_.wait(g, woken);
        else
            wake_cv_.wait_for(g, std::chrono::milliseconds(pause), woken);
        // A wake() during the pass left this set and ended the wait at once; clearing it makes
        // each wake count for one pause.
        wake_pending_ = false;
    }
}

bool launch_self_freeing(std::atomic<bool>& launched, std::function<void()> body, const char* what)
{
    bool expected = false;
    // Only the caller that changes the flag from false to true starts a thread.
    if (!launched.compare_exchange_strong(expected, true))
        return false;
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (...) {
        trace_caught(what);
        launched = false;
        return false;
    }
}

}  // namespace vh
