#include "playback_thread.h"

#include "clip.h"
#include "rec_reader.h"
#include "rec_scan.h"
#include "reports.h"

#include <algorithm>

namespace dvr::feed {

namespace {

constexpr std::uint8_t kAudioPrefix[2] = {DVR_AUDIO_CODEC, 0x00};

bool normal_audio_speed(int speed) { return speed == 1 || speed == 0 || speed == -1; }

// Opens channel i's file that covers `seconds` and moves it to the key frame
// at or before that second; the play clock is left alone. False when none.
bool open_positioned(playback_state &s, int i, int seconds)
{
    Channel &ch = s.channels[i];
    ch.file.close();
    OpenedFile f;
    if (!open_channel_file(s, i, seconds, f))
        return false;
    // Coarse: whole bytes per second of the file times the seconds since its start.
    const std::uint64_t per_second = f.size / static_cast<std::uint64_t>(f.end - f.start);
    ch.file.seek(per_second * static_cast<std::uint64_t>(seconds - f.start));
    align_to_key_frame(s, i, seconds); // fine: the key frame at or before that second
    return true;
}

// How a wait between steps ended.
enum class Woken {
    elapsed, // the wait ran its length
    seek,    // a seek was carried out: the new place is read at once
    request  // stop, pause or a new speed: the next pass takes it up
};

// One playback thread's loop; the values it holds are its own.
class PlaybackLoop {
public:
    explicit PlaybackLoop(playback_state &s) : s_(s) {}
    void run();

private:
    void step(std::uint64_t step_start);
    Woken wait(long long ms, long long &overrun);
    bool any_file_open() const;
    void read_key_frame(int i);
    void read_frames(int i, int speed);
    void clock_from_timestamp(Channel &ch, std::uint64_t ts);
    static void end_of_file(Channel &ch);
    bool open_next_file(int i);
    void advance_clock();
    void position_missing_channels();
    std::uint64_t now() { return s_.ticks->now_ms(); }

    playback_state &s_;
    long long lag_ = 0;   // ms by which the last wait overran, at most one step
    int step_second_ = 0; // the second of the day that the current step reads
};

void PlaybackLoop::run()
{
    do {
        const std::uint64_t step_start = now();
        if (!s_.positioned) {
            position_channels(s_, kAllChannels, s_.start_time.seconds());
            s_.positioned = true;
        }
        double seek = s_.seek_request.exchange(kNoSeek);
        if (s_.clip_running)
            seek = kNoSeek; // command 11 refuses seeks during a clip; one that crossed its start is dropped
        if (seek != kNoSeek) {
            position_channels(s_, kAllChannels, seconds_from_percent(seek));
        } else {
            handle_clip_requests(s_);
            if (s_.paused) {
                s_.ticks->sleep_ms(1);
                continue;
            }
        }
        step(step_start);
    } while (!s_.stop_requested);

    for (Channel &ch : s_.channels)
        ch.file.close();
}

void PlaybackLoop::step(std::uint64_t step_start)
{
    for (;;) { // a seek during the wait reads the new place at once
        const int speed = s_.speed;
        const long long interval = step_interval_ms(speed);
        // A running clip is read frame by frame at any speed: key frames alone
        // would leave most of its frames out.
        const bool key_frames = speed >= DVR_KEYFRAME_SPEED && !s_.clip_running;
        bool any_file = false;
        step_second_ = s_.clock.seconds();
        for (Channel &ch : s_.channels)
            ch.frame_sent = false;
        for (int i = 0; i < rec::kMaxChannels; ++i) {
            Channel &ch = s_.channels[i];
            if (!ch.present || !ch.file.is_open())
                continue;
            any_file = true;
            if (key_frames)
                read_key_frame(i);
            else if (ch.frame_rate > 0)
                read_frames(i, speed);
        }
        for (Channel &ch : s_.channels)
            if (ch.present && !ch.frame_sent)
                report_media(s_, kPlaceholderFrame, sizeof kPlaceholderFrame, ch.frame_rate, ch.file_id, kVideoEncoder);
        if (!any_file) {
            // A gap or the end of the set: jump to the next file start. Where
            // the jump finds nothing to read, wait a step rather than race round
            // the set: files without a video chunk near their start, or a
            // folder that lists no file at all any more (a removed disk).
            const bool from_midnight = s_.clock == Hms{};
            long long overrun = 0;
            next_file_start(s_);
            if (s_.clock == Hms{}) {
                report_end(s_);
                if (from_midnight)
                    wait(std::max<long long>(interval, 1), overrun);
                return;
            }
            position_missing_channels();
            if (!any_file_open())
                wait(std::max<long long>(interval, 1), overrun);
            return;
        }
        advance_clock();
        position_missing_channels(); // channels whose next file starts now join in
        report_position(s_);

        const std::uint64_t step_end = now();
        if (s_.clip_running && clip_end_check(s_))
            return; // a clip is read as fast as the disk allows
        const long long wait_ms = interval - static_cast<long long>(step_end - step_start) - lag_;
        if (wait_ms <= 0) {
            lag_ = 0; // skipping this wait has made up for the lag
            return;
        }
        long long overrun = 0;
        const Woken woken = wait(wait_ms, overrun);
        if (woken == Woken::seek)
            continue; // to the step, without a new step start
        if (woken == Woken::elapsed) {
            // A stall (a stopped process, a busy disk) is not made up by
            // playing on unpaced: at most one step of lag carries over.
            lag_ = std::min(overrun, interval);
        }
        return;
    }
}

// Sleeps 1 ms at a time until `ms` have passed. Stop, a seek, pause and a new
// speed end the wait at once, so that even a ten-second step of slow motion
// answers within a few milliseconds. `overrun`: ms past the end, plus 1.
Woken PlaybackLoop::wait(long long ms, long long &overrun)
{
    const std::uint64_t t0 = now();
    for (;;) {
        if (s_.stop_requested)
            return Woken::request;
        const double seek = s_.seek_request.exchange(kNoSeek);
        if (seek != kNoSeek) {
            position_channels(s_, kAllChannels, seconds_from_percent(seek));
            return Woken::seek;
        }
        if (s_.paused || s_.speed_changed.exchange(false))
            return Woken::request;
        s_.ticks->sleep_ms(1);
        const long long elapsed = static_cast<long long>(now() - t0);
        if (elapsed >= ms) {
            overrun = elapsed - ms + 1;
            return Woken::elapsed;
        }
    }
}

bool PlaybackLoop::any_file_open() const
{
    for (const Channel &ch : s_.channels)
        if (ch.present && ch.file.is_open())
            return true;
    return false;
}

void PlaybackLoop::read_key_frame(int i)
{
    Channel &ch = s_.channels[i];
    Chunk c;
    int n = read_chunk(s_, i, true, c);
    if (n == 0) {
        end_of_file(ch);
        if (!open_next_file(i))
            return;
        n = read_chunk(s_, i, true, c);
        if (n == 0) {
            end_of_file(ch);
            return;
        }
    }
    if (n < 0)
        return;
    clock_from_timestamp(ch, c.timestamp);
    report_media(s_, c.data, n, 1, ch.file_id, kVideoEncoder);
    ch.frame_sent = true;
}

void PlaybackLoop::read_frames(int i, int speed)
{
    Channel &ch = s_.channels[i];
    std::uint8_t *buf = s_.media_buffer.get();
    int frames = 0;
    bool switched = false; // one file switch per step: a file ending at once cannot loop
    for (;;) {
        Chunk c;
        const int n = read_chunk(s_, i, false, c);
        if (n == 0) {
            end_of_file(ch);
            if (switched || !open_next_file(i))
                return;
            switched = true;
            continue; // the step goes on in the next file
        }
        if (n < 0)
            return;
        if (c.kind == ChunkKind::audio) {
            buf[0] = kAudioPrefix[0];
            buf[1] = kAudioPrefix[1];
            const int len = n + 2;
            const int audio_id = s_.audio_file_id;
            if (s_.clip_running)
                clip_audio_frame(s_, i, buf, len);
            else if (s_.audio_enabled && audio_id != 0 && ch.file_id == audio_id && normal_audio_speed(speed))
                report_media(s_, buf, len, ch.frame_rate, ch.file_id, kAudioEncoder);
            continue; // audio is not a frame of the step
        }
        clock_from_timestamp(ch, c.timestamp);
        if (s_.clip_running) {
            clip_video_frame(s_, i, c.data, n, c.key);
        } else {
            report_media(s_, c.data, n, ch.frame_rate, ch.file_id, kVideoEncoder);
            ch.frame_sent = true;
        }
        if (++frames >= ch.frame_rate)
            return;
    }
}

void PlaybackLoop::clock_from_timestamp(Channel &ch, std::uint64_t ts)
{
    const auto seconds = static_cast<int>((ts - ch.base_timestamp) / 1'000'000) + ch.base_seconds;
    ch.last_second = seconds;
    s_.clock = Hms::from_seconds(seconds); // the hour is not wrapped here
}

// The end of a file or a read error: the channel has no file until one
// covering the clock is found.
void PlaybackLoop::end_of_file(Channel &ch)
{
    ch.ended_name = ch.open_name;
    ch.ended_last_second = ch.last_second;
    ch.file.close();
}

// A file that ends inside a step hands over at once to the channel's next
// file when that one covers the step's second, so the second at a file
// boundary is read whole. Only a file ended before that second hands over:
// the step then never reads past its own second, and the clock cannot jump.
// Report 22 when a file was opened; nothing happens in a gap.
bool PlaybackLoop::open_next_file(int i)
{
    const Channel &ch = s_.channels[i];
    const int t = step_second_;
    if (t <= ch.ended_last_second || t >= rec::kSecondsPerDay || !open_positioned(s_, i, t))
        return false;
    report_repositioned(s_);
    return true;
}

void PlaybackLoop::advance_clock()
{
    Hms &c = s_.clock;
    if (++c.second >= 60) {
        c.second = 0;
        ++c.minute;
    }
    if (c.minute >= 60) {
        c.minute = 0;
        ++c.hour;
    }
    if (c.hour >= 24) { // midnight ends the day's files
        c = Hms{};
        for (Channel &ch : s_.channels)
            ch.file.close();
    }
}

void PlaybackLoop::position_missing_channels()
{
    for (int i = 0; i < rec::kMaxChannels; ++i)
        if (s_.channels[i].present && !s_.channels[i].file.is_open())
            position_channels(s_, i, s_.clock.seconds());
}

} // namespace

int seconds_from_hhmmss(int hhmmss) { return hhmmss / 10000 * 3600 + hhmmss % 10000 / 100 * 60 + hhmmss % 100; }

int seconds_from_percent(double pos) { return static_cast<int>(pos * 864.0); }

int step_interval_ms(int speed)
{
    const long long ms = speed > 0 ? 1000 / speed : -static_cast<long long>(speed) * 1000;
    return static_cast<int>(std::min<long long>(ms, 1LL << 30));
}

void position_channels(playback_state &s, int channel, int seconds)
{
    s.clock = Hms::from_seconds(seconds);
    for (int i = 0; i < rec::kMaxChannels; ++i)
        if (s.channels[i].present && (channel == kAllChannels || channel == i))
            open_positioned(s, i, seconds);
    report_repositioned(s);
}

int playback_thread(playback_state &s)
{
    PlaybackLoop(s).run();
    s.stop_requested = false; // tells command 2 that the thread has ended
    return 0;
}

} // namespace dvr::feed
