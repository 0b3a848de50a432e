// The state behind one handle: the recording set, the play clock, the channel
// table, the request fields that commands set for the playback thread, and the
// buffers every report is built in.
#pragma once

#include "clock.h"
#include "dvrfeed.h"
#include "rec_file.h"
#include "rec_format.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace dvr::feed {

// A time of the play clock. The hour may pass 23 while a clock is taken from a
// chunk's timestamp; the playback step wraps it at midnight.
struct Hms {
    int hour = 0, minute = 0, second = 0;

    int seconds() const { return hour * 3600 + minute * 60 + second; }
    int hhmmss() const { return hour * 10000 + minute * 100 + second; }
    static Hms from_seconds(int s) { return {s / 3600, s % 3600 / 60, s % 60}; }
    // A time of day as the clip marks take it: hour 0..23, minute and second
    // 0..59. Only such times are stored as marks, so the arithmetic above
    // cannot overflow on them.
    bool time_of_day() const
    {
        return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
    }
    bool operator==(const Hms &) const = default;
};

// A time written by one thread and read by another (clip marks).
struct AtomicHms {
    std::atomic<int> hour{0}, minute{0}, second{0};

    void store(const Hms &t)
    {
        hour.store(t.hour, std::memory_order_relaxed);
        minute.store(t.minute, std::memory_order_relaxed);
        second.store(t.second, std::memory_order_relaxed);
    }
    Hms load() const
    {
        return {hour.load(std::memory_order_relaxed), minute.load(std::memory_order_relaxed),
                second.load(std::memory_order_relaxed)};
    }
};

struct Channel {
    bool present = false;
    int file_id = 0;
    RecFile file;                     // the file being read; closed when none
    int frame_rate = 0;               // 0..36, from the file name
    int conv = 0;                     // the host's clip output stream
    bool conv_needed = false;         // the clip must still ask for `conv`
    bool frame_sent = false;          // a frame went out in this step
    int base_seconds = 0;             // start of the open file, seconds of the day
    std::uint64_t base_timestamp = 0; // first video timestamp of the open file (us)
    std::string open_name;            // name of the open file
    int last_second = 0;              // second of the day of its last video frame
    // A file read to its end covers nothing after its last frame, whatever its
    // name claims: it is not opened again for a later time (a file left open
    // by the recorder would otherwise replay from its start every step).
    std::string ended_name;
    int ended_last_second = 0;
};

inline constexpr std::size_t kMediaBufferSize = 2 * 1024 * 1024;
inline constexpr std::size_t kReportTextSize = DVR_REPORT_TEXT_SIZE;
inline constexpr double kNoSeek = -1.0;

struct playback_state {
    dvr_report_fn report_fn = nullptr;
    Clock *ticks = nullptr; // tick count and sleeps of the playback thread

    // -- Owned by the command caller; the playback thread only reads the set's
    //    names, and only while it runs (command 1 stops it first).
    std::string folder, extension, date_prefix;
    int month = 0, day = 0;
    Hms start_time;
    bool running = false;
    std::thread thread;

    // -- Request fields: commands write them on the caller's thread, the
    //    playback thread reads them at fixed points of its loop.
    std::atomic<int> speed{1};
    std::atomic<bool> speed_changed{false};
    std::atomic<bool> stop_requested{false}; // set by command 2, cleared by the thread when it ends
    std::atomic<bool> paused{false};         // also set by the thread at the end of a clip
    std::atomic<double> seek_request{kNoSeek};
    std::atomic<int> audio_file_id{0};
    std::atomic<bool> audio_enabled{false};
    std::atomic<bool> mark_start_request{false}, mark_end_request{false};
    std::atomic<bool> clip_again_request{false}, clip_request{false};
    AtomicHms clip_start, clip_end; // set 3 writes them; set 1 and 2 are carried out by the thread

    // Written by the playback thread while it runs (by command 1 otherwise);
    // command 11 reads it to refuse seeks while a clip is being read.
    std::atomic<bool> clip_running{false};

    // -- Owned by the playback thread while it runs; by the command caller otherwise.
    Hms clock;
    bool positioned = false;
    Channel channels[rec::kMaxChannels];
    std::unique_ptr<std::uint8_t[]> media_buffer; // kMediaBufferSize bytes
    char report_text[kReportTextSize] = {};
    std::uint8_t info_buffer[rec::kMaxInfo] = {};
    // The last track record built: consecutive chunks mostly carry the same
    // values, so their text is copied instead of formatted again.
    struct TrackCache {
        bool valid = false;
        int file_id = 0;
        rec::Info info;
        char text[256] = {};
        std::size_t length = 0;
    } track_cache;
    // Set by the playback thread when it begins and cleared by it as it ends,
    // so the id never outlives the thread (ids are reused once a thread is joined).
    std::atomic<std::thread::id> thread_id{};

    // Sends a report with report_text as its text (null for report 33).
    void report(int code, bool null_text = false)
    {
        if (report_fn)
            report_fn(this, code, null_text ? nullptr : report_text, 0);
    }
    bool on_playback_thread() const { return std::this_thread::get_id() == thread_id.load(); }
};

// Creates a state with its buffers, or null when memory is short. `ticks` must
// outlive the state.
playback_state *create_state(dvr_report_fn report, Clock &ticks);
void destroy_state(playback_state *s);

} // namespace dvr::feed
