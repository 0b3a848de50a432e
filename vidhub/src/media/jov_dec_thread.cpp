#include "jov_dec_thread.h"

#include "delay_exec.h"
#include "ex_funcs.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace vh {

std::string jov_decode_trace_text(int64_t elapsed, int32_t interval, int32_t queue_len, int32_t buf, uint32_t losts,
                                  int32_t frame_rate, int32_t picture_frame_rate)
{
    char text[200];
    std::snprintf(
        text, sizeof text, "get_frame msec=%d,sleep=%d,  Queue_len=%d, buf=%d, losts=%d, frame_rate= %d, f.fr=%d, ",
        int(elapsed), int(interval), int(queue_len), int(buf), int(losts), int(frame_rate), int(picture_frame_rate));
    return text;
}

Tjov_Video_Dec_Thread::Tjov_Video_Dec_Thread(TJov_Clock* clock) : clock_(clock ? clock : jov_system_clock())
{
    decoder_.set_on_queued([this] { wake(); });
}

Tjov_Video_Dec_Thread::~Tjov_Video_Dec_Thread()
{
    stop();
}

void Tjov_Video_Dec_Thread::set_rate_interval_locked()
{
    // A frame rate above 1000 would give a zero interval, which the loop
    // divides by: the interval never drops below 1 ms.
    int32_t iv = 1000 / frame_rate_ - (live_ ? 1 : 0);
    if (iv < 1)
        iv = 1;
    base_interval_ = iv;
    apply_speed_locked();
}

void Tjov_Video_Dec_Thread::apply_speed_locked()
{
    const int32_t s = speed_factor_;
    const int32_t base = base_interval_;
    if (s >= 2)
        interval_ = std::max(base / s, 1);
    else if (s <= -2)
        interval_ = -s * base;
    else
        interval_ = base;
}

void Tjov_Video_Dec_Thread::start(int32_t codec_id, int32_t frame_rate)
{
    if (started_)
        return;
    // The decoder is opened before the loop can see the started flag.
    try {
        decoder_.open(codec_id);
    } catch (...) {
        trace_caught("decode thread: open");
    }
    codec_id_ = codec_id;
    {
        std::lock_guard<std::mutex> g(pace_lock_);
        frame_rate_ = frame_rate > 0 ? frame_rate : 12;  // a negative rate counts as unknown too
        // The host may set the speed before the first frame or file opens it.
        set_rate_interval_locked();
    }
    prebuffer_count_ = kPrebufferStart;
    prebuffering_ = true;
    losts_ = 0;
    shown_ = 0;
    paused_ = false;
    start_time_ = std::chrono::system_clock::now();
    started_ = true;
    wake();  // a thread already running starts pacing at once
    Resume();
}

void Tjov_Video_Dec_Thread::push(const void* bytes, int32_t n, int32_t kind, const uint8_t* media_header, int64_t stamp)
{
    try {
        decoder_.enqueue(bytes, n, kind, media_header, stamp);
    } catch (...) {
        trace_caught("decode thread: push");
    }
}

void Tjov_Video_Dec_Thread::stop()
{
    if (!started_)
        return;
    started_ = false;
    try {
        decoder_.close();
    } catch (...) {
        trace_caught("decode thread: close");
    }
    shown_ = 0;
}

bool Tjov_Video_Dec_Thread::backlog()
{
    return decoder_.input_bytes() > kBacklogBytes;
}

void Tjov_Video_Dec_Thread::reset()
{
    shown_ = 0;
    losts_ = 0;
    prebuffer_count_ = 0;
    start_time_ = std::chrono::system_clock::now();
    decoder_.flush();
    wake();
}

void Tjov_Video_Dec_Thread::pause(bool paused)
{
    paused_ = paused;
    wake();
}

void Tjov_Video_Dec_Thread::wake()
{
    // The loop's own changes (input its hook pushed, pictures its step
    // decoded, a start from its hook) are seen by the turn under way.
    if (loop_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return;
    std::lock_guard<std::mutex> g(wake_lock_);
    wake_pending_ = true;
    wake_cv_.notify_one();
    wake_events();
}

void Tjov_Video_Dec_Thread::speed(int32_t s)
{
    std::lock_guard<std::mutex> g(pace_lock_);
    speed_ = s;
    if (s < -32 || s > 32)
        return;  // no factor: the interval and the factor in force stay
    speed_factor_ = s;
    apply_speed_locked();
    wake();  // the next picture's time changed
}

void Tjov_Video_Dec_Thread::follow_stream_rate(bool on)
{
    follow_stream_rate_ = on;
    decoder_.set_stream_frame_rate(on);
}

void Tjov_Video_Dec_Thread::Resume()
{
    // Without a thread, Terminate frees the object itself.
    launch_self_freeing(launched_, [this] { run(); }, "decode thread: launch");
}

void Tjov_Video_Dec_Thread::Terminate()
{
    bool expected = false;
    if (launched_.compare_exchange_strong(expected, true)) {
        // Never launched: no loop will free it.
        terminated_ = true;
        TerminateCallback ended = std::move(OnTerminate);
        delete this;
        if (ended)
            ended(this);
        return;
    }
    // The last access to the object: once the loop sees the flag it frees
    // it, after taking the wake lock (so not before this returns).
    std::lock_guard<std::mutex> g(wake_lock_);
    terminated_ = true;
    wake_cv_.notify_one();
    wake_events();
}

void Tjov_Video_Dec_Thread::run()
{
    loop_thread_ = std::this_thread::get_id();
    while (!terminated_) {
        try {
            turn();
        } catch (...) {
            trace_caught("decode thread: turn");
        }
    }
    {
        std::lock_guard<std::mutex> g(wake_lock_);  // Terminate has let go of the object
    }
    try {
        stop();
    } catch (...) {
        trace_caught("decode thread: stop");
    }
    TerminateCallback ended = std::move(OnTerminate);
    delete this;
    if (ended) {
        try {
            ended(this);
        } catch (...) {
            trace_caught("decode thread: end callback");
        }
    }
}

int Tjov_Video_Dec_Thread::stall_turns() const
{
    if (!clock_->waits())
        return stall_ms_;
    const int64_t since = stall_since_ms_;
    return since < 0 ? 0 : int(std::max<int64_t>(clock_->now_ms() - since, 0));
}

bool Tjov_Video_Dec_Thread::next_picture_due(int64_t* due, bool* waiting)
{
    if (!started_ || paused_ || prebuffering_ || losts_ >= uint32_t(kEarlyShowLosts))
        return false;
    *due = last_shown_ms_ + interval_;
    *waiting = decoder_.queued_count() > 0;
    return true;
}

uint32_t Tjov_Video_Dec_Thread::count_lateness(uint32_t losts, int64_t elapsed, int32_t interval)
{
    const int64_t iv = interval > 0 ? interval : 1;
    const int64_t late = elapsed - iv;
    if (late >= iv - kLateSlackMs)
        losts += uint32_t((late + kLateRoundMs) / iv);
    if (late < -kEarlyMs)
        losts--;  // from 0 it wraps, which then counts as far behind
    return losts;
}

void Tjov_Video_Dec_Thread::turn()
{
    wakeups_++;
    rest(work());
}

void Tjov_Video_Dec_Thread::rest(const Rest& r)
{
    if (!clock_->waits()) {
        // A clock that only sleeps: the turns of 1 ms (11 ms when idle) that
        // tests step through.
        if (r.idle)
            clock_->sleep_ms(10);
        clock_->sleep_ms(1);
        return;
    }
    if (rest_on_events(r.due)) {
        // A wake-up that came meanwhile left its descriptor readable.
        std::lock_guard<std::mutex> g(wake_lock_);
        wake_pending_ = false;
        return;
    }
    std::unique_lock<std::mutex> g(wake_lock_);
    clock_->wait_until(g, wake_cv_, r.due, [this] { return wake_pending_ || terminated_; });
    wake_pending_ = false;
}

Tjov_Video_Dec_Thread::Rest Tjov_Video_Dec_Thread::started_rest(int64_t due, int64_t now)
{
    // One look at the queues: what changes after it (input, a vendor
    // picture) wakes the thread.
    const int32_t queued = decoder_.queued_count();
    const int32_t input = decoder_.input_bytes();
    // A live stream's next picture is shown when it has arrived: with nothing
    // queued and nothing to decode, its time is no reason to wake (the input
    // or the vendor layer's picture wakes the thread, and it is then due).
    if (live_ && clock_->waits() && queued == 0 && input == 0)
        due = TJov_Clock::kNoDeadline;
    due = std::min(due, hook_due_ms_);
    if (stall_since_ms_ < 0 && shown_ > 1 && !decoder_.drained() && input == 0 && queued == 0) {
        // Input taken without a picture left: the next step finds the decoder
        // drained. A clock that waits starts the stall watch now rather than
        // waking 1 ms later to find it; a clock that only sleeps takes the turn.
        if (clock_->waits())
            stall_since_ms_ = now;
        else
            due = std::min(due, now + 1);
    }
    if (stall_since_ms_ >= 0)
        due = std::min(due, stall_since_ms_ + kStallMs + 1);
    // The step decodes at most one picture per turn while no more than its
    // limit wait; a decoder that did not open never takes its input.
    if (decoder_.is_open() && input > 0 && queued <= TNewJOV_Decoder::kStepPictureLimit)
        due = now;
    return {due, false};
}

Tjov_Video_Dec_Thread::Rest Tjov_Video_Dec_Thread::work()
{
    hook_due_ms_ = TJov_Clock::kNoDeadline;
    try {
        hook();
    } catch (...) {
        trace_caught("decode thread: per-turn hook");
    }
    if (!started_ || paused_)
        return {hook_due_ms_, true};

    try {
        decoder_.step();
        // Stall watch: a drained decoder after pictures were shown, for
        // longer than kStallMs; the first drained turn counts 1 ms. A clock
        // that only sleeps counts the 1 ms turns themselves (one that jumps
        // a second a reading would otherwise stall on every turn).
        if (decoder_.drained() && shown_ > 1) {
            const int64_t t = clock_->waits() ? clock_->now_ms() : ++turn_ms_;
            if (stall_since_ms_ < 0)
                stall_since_ms_ = t - 1;
            if (t - stall_since_ms_ > kStallMs) {
                stall_since_ms_ = t;
                if (OnStall)
                    OnStall(this);
            }
            stall_ms_ = int(t - stall_since_ms_);
        } else {
            stall_since_ms_ = -1;
            stall_ms_ = 0;
        }
    } catch (...) {
        trace_caught("decode thread: decoder step");
    }

    const int64_t now = clock_->now_ms();
    const int64_t elapsed = now - last_shown_ms_;
    const int32_t interval = interval_;
    if (interval > elapsed) {
        const bool behind =
            losts_ >= uint32_t(kEarlyShowLosts) && decoder_.input_bytes() > kEarlyShowBytes && live_;
        const bool early = elapsed > interval / 2 && behind;
        if (!early) {
            // Due one interval after the last one, or halfway for a live
            // stream that is behind.
            return started_rest(last_shown_ms_ + (behind ? interval / 2 + 1 : interval), now);
        }
    }
    if (prebuffering_) {
        // At the end of a stream no more pictures come: show what there is.
        // The prebuffer counts the pictures that have arrived: the one the
        // parser holds until the next begins counts too.
        prebuffering_ =
            decoder_.queued_count() + decoder_.held_pictures() <= prebuffer_count_ && !decoder_.ended();
        return started_rest(prebuffering_ ? TJov_Clock::kNoDeadline : now, now);
    }
    TVideoFrame* frame = decoder_.pop_picture();
    if (!frame)
        return started_rest(TJov_Clock::kNoDeadline, now);
    // The next picture is due one interval after this one was due, not after
    // it was shown: waking overshoots its deadline, and measuring from the
    // moment of showing would let a 25 fps stream drift a picture behind
    // every few seconds. A picture late by a whole interval restarts the pace.
    last_shown_ms_ = elapsed >= interval && elapsed < 2 * int64_t(interval) ? last_shown_ms_ + interval : now;
    shown_++;
    // Frame-rate adaptation: a stream's own timing, when it is followed,
    // replaces the rate the thread started with and keeps the host's speed;
    // otherwise a faster stream sets the pace and drops the speed factor. A
    // picture that does not know its rate gets the thread's.
    if (follow_stream_rate_ && frame->frame_rate > 0 && frame->frame_rate != frame_rate_) {
        std::lock_guard<std::mutex> g(pace_lock_);
        frame_rate_ = frame->frame_rate;
        set_rate_interval_locked();
    } else if (frame->frame_rate > frame_rate_) {
        std::lock_guard<std::mutex> g(pace_lock_);
        frame_rate_ = frame->frame_rate;
        speed_factor_ = 0;
        set_rate_interval_locked();
    } else if (frame_rate_ > frame->frame_rate) {
        frame->frame_rate = frame_rate_;
    }

    if (shown_ > 20)
        losts_ = count_lateness(losts_, elapsed, interval_);

    {
        std::lock_guard<std::recursive_mutex> g(jov_frame_lock());
        frame->owner = this;
        try {
            before_show(frame);
        } catch (...) {
            trace_caught("decode thread: before show");
        }
        if (OnFrame) {
            try {
                OnFrame(this, 1, frame, frame->has_media_header ? frame->media_header : nullptr);
            } catch (...) {
                trace_caught("decode thread: frame callback");
            }
        }
    }
    if (tracing()) {
        const std::string text = jov_decode_trace_text(elapsed, interval_, decoder_.queued_count(),
                                                       decoder_.input_bytes(), losts_, frame_rate_, frame->frame_rate);
        jov_frame_pool_put(frame);
        trace("decode", text);
    } else {
        jov_frame_pool_put(frame);
    }
    return started_rest(last_shown_ms_ + interval_, now);
}

}  // namespace vh
