// The decode thread of one player: runs the player's per-turn hook, lets the
// decoder decode, and shows each picture when it is due. Between turns it
// sleeps on a condition variable until the next picture or deadline is due
// or something wakes it (input, a picture of the vendor layer, start, pause,
// speed, seek, terminate); with a clock that only sleeps (test clocks) it
// sleeps 1 ms turns instead, as it always did.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "jov_clock.h"
#include "jov_decoder.h"

namespace vh {

// The trace text of one shown picture.
std::string jov_decode_trace_text(int64_t elapsed, int32_t interval, int32_t queue_len, int32_t buf, uint32_t losts,
                                  int32_t frame_rate, int32_t picture_frame_rate);

// The thread frees itself: the owner never deletes a launched thread, it
// calls Terminate() and forgets the object. Created suspended: the thread is
// launched by start() or Resume().
class Tjov_Video_Dec_Thread {
public:
    static constexpr int32_t kBacklogBytes = 500000;
    static constexpr int32_t kPrebufferStart = 3;
    // Stall watch: OnStall after this long with a drained decoder (the time
    // that 1,700 turns of 1 ms took; each turn counts at least 1 ms).
    static constexpr int64_t kStallMs = 1700;
    static constexpr int32_t kEarlyShowLosts = 5;
    static constexpr int32_t kEarlyShowBytes = 10000;
    static constexpr int kLateSlackMs = 10;
    static constexpr int kEarlyMs = 5;
    static constexpr int kLateRoundMs = 20;

    // Runs on this thread while the process-wide frame lock is held; frame is
    // valid only during the call.
    using FrameCallback =
        std::function<void(Tjov_Video_Dec_Thread* sender, int kind, TVideoFrame* frame, const uint8_t* media_header)>;
    // Runs on this thread.
    using StallCallback = std::function<void(Tjov_Video_Dec_Thread* sender)>;
    using TerminateCallback = std::function<void(Tjov_Video_Dec_Thread* sender)>;

    // clock nullptr: the system clock. The clock must outlive the thread.
    explicit Tjov_Video_Dec_Thread(TJov_Clock* clock = nullptr);
    virtual ~Tjov_Video_Dec_Thread();
    Tjov_Video_Dec_Thread(const Tjov_Video_Dec_Thread&) = delete;
    Tjov_Video_Dec_Thread& operator=(const Tjov_Video_Dec_Thread&) = delete;

    // Opens the decoder (first call only), sets the pacing and launches the
    // thread. A speed the host gave earlier holds at the new rate.
    void start(int32_t codec_id, int32_t frame_rate);
    // Any thread. Failures are swallowed. The picture decoded from the bytes
    // carries stamp as its timestamp.
    void push(const void* bytes, int32_t n, int32_t kind, const uint8_t* media_header,
              int64_t stamp = jov_packet::kNoStamp);
    void stop();
    bool is_started() const { return started_; }
    // Any thread: true when the decoder's input holds more than 500,000 bytes.
    bool backlog();
    // Host thread (seek): clears the counters and the decoder's queues.
    void reset();
    void pause(bool paused);
    // Any thread. The factor holds until the next call, across start and a
    // rate taken from the stream's own timing; only a faster picture rate
    // of a stream whose timing is not followed drops it.
    void speed(int32_t s);
    // Before start. On (raw streams): pictures carry the stream's own frame
    // rate when its timing holds one, and the thread takes that rate, lower
    // or higher than its own. Off: only a faster picture rate is taken.
    void follow_stream_rate(bool on);

    // Launches the thread if it is not running yet.
    virtual void Resume();
    // Tells the loop to end; the thread then stops and frees itself. A thread
    // that was never launched is freed at once. The object must not be used
    // afterwards.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The lateness counter after a picture shown elapsed ms after the one
    // before it, at the given interval (unsigned: a decrement from 0 wraps).
    static uint32_t count_lateness(uint32_t losts, int64_t elapsed, int32_t interval);

    // One turn of the loop and the rest after it (the thread calls it;
    // tests drive it directly).
    void turn();
    // Any thread: ends the rest between two turns at once.
    void wake();
    // Turns the loop has made (each one a wake-up of the thread).
    uint64_t wakeups() const { return wakeups_; }

    // Set before start; called on this thread.
    FrameCallback OnFrame;
    StallCallback OnStall;
    // Called on this thread right after the object freed itself; the pointer
    // only identifies the thread that ended.
    TerminateCallback OnTerminate;

    TJOV_Video_Decoder& decoder() { return decoder_; }
    bool live() const { return live_; }
    void set_live(bool live) { live_ = live; }
    int32_t base_interval() const { return base_interval_; }
    int32_t interval() const { return interval_; }
    int32_t frame_rate() const { return frame_rate_; }
    int32_t codec() const { return codec_id_; }
    uint32_t shown() const { return shown_; }
    uint32_t losts() const { return losts_; }
    void set_losts(uint32_t v) { losts_ = v; }
    int32_t speed_value() const { return speed_; }
    bool prebuffering() const { return prebuffering_; }
    int32_t prebuffer_count() const { return prebuffer_count_; }
    // Milliseconds the decoder has been drained after pictures were shown
    // (on a clock that only sleeps at least 1 per turn), 0 when it is not.
    // On a clock that waits, the time since its input ran out.
    int stall_turns() const;
    std::chrono::system_clock::time_point start_time() const { return start_time_; }

protected:
    // Runs at the start of every turn, whether started or not; players
    // override it to read their file or connection. Failures are swallowed.
    virtual void hook() {}
    // Runs on this thread for each picture right before OnFrame, under the
    // frame lock; players may adjust what the picture reports.
    virtual void before_show(TVideoFrame*) {}
    // From the hook: the next turn comes by `ms` of the clock at the latest
    // (now or earlier: at once). Without it the hook runs when the thread
    // wakes for its own reasons.
    TJov_Clock* clock() const { return clock_; }
    void next_turn_by(int64_t ms)
    {
        if (ms < hook_due_ms_)
            hook_due_ms_ = ms;
    }
    // The rest of a thread whose hook polls a socket: it waits on its own
    // descriptors instead of the condition variable until `due` of the clock
    // (kNoDeadline: none) or wake_events(); this thread, clocks that wait
    // only. False: the rest waits on the condition variable.
    virtual bool rest_on_events(int64_t /*due*/) { return false; }
    // Any thread, under the wake lock: ends a rest_on_events in progress, or
    // the next one, at once.
    virtual void wake_events() {}
    // This thread, after a turn: when the thread paces its pictures (started,
    // not paused, not prebuffering, not behind), the time its next picture
    // is due, and whether a decoded picture waits for that time.
    bool next_picture_due(int64_t* due, bool* waiting);

private:
    // What a turn leaves to do: its deadline, and for clocks that only sleep
    // whether it slept the idle turn of 11 ms.
    struct Rest {
        int64_t due = TJov_Clock::kNoDeadline;
        bool idle = false;
    };
    Rest work();
    // The deadline of a started turn: `due`, the hook's, the stall watch's,
    // and now when the decoder can take more input.
    Rest started_rest(int64_t due, int64_t now);
    void rest(const Rest& r);
    void run();
    // Under pace_lock_: base interval from the frame rate, then the speed
    // factor (or none) on top of it.
    void set_rate_interval_locked();
    void apply_speed_locked();

    // Guards wake_pending_; declared before the decoder, whose vendor
    // thread may wake this one until the decoder has closed.
    std::mutex wake_lock_;
    std::condition_variable wake_cv_;  // signalled by wake() and Terminate()
    bool wake_pending_ = false;

    TJOV_Video_Decoder decoder_;
    TJov_Clock* clock_;

    // Serialises the writers of frame_rate_, base_interval_, interval_,
    // speed_ and speed_factor_ (the host's speed against the loop's rate
    // changes); the loop reads them without it.
    std::mutex pace_lock_;
    int32_t speed_factor_ = 0;  // the factor in force: -32..32, 0 for none

    // -- Written by the owner's threads, read by the loop.
    std::atomic<bool> started_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> live_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> launched_{false};
    std::atomic<int32_t> base_interval_{0};
    std::atomic<int32_t> interval_{0};
    std::atomic<int32_t> speed_{0};  // the last value given
    std::atomic<int32_t> prebuffer_count_{0};
    std::atomic<uint32_t> shown_{0};
    std::atomic<uint32_t> losts_{0};
    std::atomic<int32_t> frame_rate_{0};
    std::atomic<std::chrono::system_clock::time_point> start_time_{};
    std::atomic<int32_t> codec_id_{0};
    std::atomic<bool> prebuffering_{false};
    std::atomic<bool> follow_stream_rate_{false};

    // -- Loop only.
    int64_t last_shown_ms_ = 0;
    int64_t turn_ms_ = 0;          // drained turns so far, the stall watch's time on a clock that only sleeps
    // The turn before the first drained one (on a clock that waits: the turn
    // that took the last input); -1 when not drained. Read by stall_turns().
    std::atomic<int64_t> stall_since_ms_{-1};
    std::atomic<int> stall_ms_{0};
    int64_t hook_due_ms_ = TJov_Clock::kNoDeadline;
    std::atomic<uint64_t> wakeups_{0};
    std::atomic<std::thread::id> loop_thread_{};  // set by run()
};

}  // namespace vh
