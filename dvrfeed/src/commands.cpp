/*
 * Carries out the host's command codes on a playback state. Opening a set stops the playback,
 * fills the channel table and resets the play state; starting gives the present channels their
 * file ids and launches the thread. Most other commands only store a value or raise a request flag
 * for the playback thread to pick up, so they return before the effect is seen. Stopping raises a
 * flag too, but also joins the thread when called from outside it.
 */
#include "commands.h"

#include "paramstr.h"
#include "playback_thread.h"
#include "rec_scan.h"
#include "text_out.h"

#include <cmath>
#include <string>
#include <system_error>

namespace dvr::feed {

namespace {

constexpr std::size_t kPathSize = 4096;

int open_set(playback_state &s, char *text)
{
    if (s.on_playback_thread())
        return 0; // the channel table belongs to the running thread
    // The thread must be gone before the channel table is changed below.
    stop_playback(s);
    for (Channel &ch : s.channels)
        ch.present = false;

    // Static storage keeps 8 KB off the stack, and thread_local gives each calling thread its own
    // pair.
    static thread_local char raw[kPathSize], path[kPathSize];
    if (!param_get_text(text, "file", ',', raw, sizeof raw))
        return 0;
    url_form_decode(raw, path, sizeof path);
    const std::string full = path;
    // Both separators are accepted, and the last one of either kind splits folder from name.
    const auto sep = full.find_last_of("\\/");
    if (sep == std::string::npos)
        return 0;
    const std::string name = full.substr(sep + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return 0;
    const std::string base = name.substr(0, dot);
    if (!rec::base_name_fits(base))
        return 0;

    // For "/name.ext" the separator is at 0 and the folder would come out empty, so the root is
    // named explicitly.
    s.folder = sep == 0 ? "/" : full.substr(0, sep);
    s.extension = name.substr(dot + 1);
    s.date_prefix = base.substr(0, rec::kDatePrefixLength);
    // The prefix is YYMMDD: "240315" gives month 3 from offset 2 and day 15 from offset 4.
    s.month = rec::pair_value(s.date_prefix.c_str() + 2);
    s.day = rec::pair_value(s.date_prefix.c_str() + 4);
    if (channel_scan(s) <= 0)
        return 0;

    s.start_time = {rec::pair_value(base.c_str() + 7), rec::pair_value(base.c_str() + 9),
                    rec::pair_value(base.c_str() + 11)};
    // From here on nothing of the previous set may carry over: a pending seek, clip request or
    // open file would act on the new one.
    s.seek_request = kNoSeek;
    s.speed = 1;
    s.clock = Hms{};
    s.paused = false;
    s.audio_file_id = 0;
    s.mark_start_request = s.mark_end_request = s.clip_again_request = s.clip_request = false;
    s.clip_running = false;
    s.positioned = false;
    s.speed_changed = false;
    s.audio_enabled = true;
    int present = 0;
    for (Channel &ch : s.channels) {
        ch.file.close();
        ch.ended_name.clear();
        present += ch.present;
    }
    // The caller's text held "file=" and a name of 26 or more characters, so
    // it has room for the reply.
    TextOut(text, 16).text("recnum=").integer(present).text(",");
    return 1;
}

int start_playback(playback_state &s, const char *text)
{
    if (s.running)
        return 0;
    s.running = true;
    // Cleared before the thread exists, so a stop left from the previous run cannot end the new
    // one.
    s.stop_requested = false;
    int k = 0;
    for (Channel &ch : s.channels) {
        if (!ch.present)
            continue;
        // The key counts present channels, not table places: with only channels 0 and 2 present,
        // they read "numfileid0" and "numfileid1".
        const std::string key = "numfileid" + std::to_string(k);
        ch.file_id = param_get_int(text, key.c_str());
        ++k;
    }
    // Without a present channel no thread is started, and `running` is taken back so that a later
    // start is not refused.
    if (k == 0) {
        s.running = false;
        return 0;
    }
    try {
        // The thread holds a reference to s, so the state must outlive it. The id is set before
        // playback_thread runs, because host callbacks made there may issue commands that ask
        // which thread they are on.
        s.thread = std::thread([&s] {
            s.thread_id = std::this_thread::get_id();
            playback_thread(s);
            s.thread_id = std::thread::id();
        });
    } catch (const std::system_error &) {
        s.running = false;
        return 0;
    }
    return 1;
}

int seek(playback_state &s, const char *text)
{
    char value[256];
    // param_get_double gives 0.0 for a missing key, which would be a valid position; this lookup
    // tells the two apart.
    if (!param_get_text(text, "pos", ',', value, sizeof value))
        return 0;
    const double pos = param_get_double(text, "pos");
    if (!(pos >= 0.0 && pos < 100.0)) // also refuses "nan"
        return 0;
    // A clip holds every frame of its range: no seek moves its reading
    // elsewhere (the thread drops one that crosses the clip's start).
    if (s.clip_running)
        return 0;
    s.seek_request = pos;
    return 1;
}

// 1, or 0 for set 3 with a time that is no time of day.
int clip_command(playback_state &s, const char *text)
{
    // A text without "set" reads as 0 and so repeats the clip with the stored marks. Numbers
    // outside 0 to 3 are accepted without effect.
    switch (param_get_int(text, "set")) {
    case 0:
        s.clip_again_request = true;
        break;
    case 1:
        s.mark_start_request = true;
        break;
    case 2:
        s.mark_end_request = true;
        break;
    case 3: {
        const Hms start{param_get_int(text, "shh"), param_get_int(text, "smm"), param_get_int(text, "sss")};
        const Hms end{param_get_int(text, "ehh"), param_get_int(text, "emm"), param_get_int(text, "ess")};
        // Both times are checked before either is stored, so a refused command leaves the old
        // marks in place.
        if (!start.time_of_day() || !end.time_of_day())
            return 0;
        s.clip_start.store(start);
        s.clip_end.store(end);
        s.clip_request = true; // after the marks: the thread reads them once it sees the request
        break;
    }
    default:
        break;
    }
    return 1;
}

} // namespace

int stop_playback(playback_state &s)
{
    if (!s.running)
        return 0;
    s.stop_requested = true;
    // A thread cannot join itself. A stop issued from the report callback therefore only raises
    // the flag and leaves `running` set; a later stop from another thread does the join.
    if (s.on_playback_thread())
        return 1;
    if (s.thread.joinable())
        s.thread.join();
    // Cleared only after the join, so a start cannot replace a thread object that is still
    // joinable.
    s.running = false;
    return 1;
}

int run_command(playback_state &s, int code, char *text)
{
    switch (code) {
    case DVR_CMD_OPEN:
        return open_set(s, text);
    case DVR_CMD_STOP:
        return stop_playback(s);
    case DVR_CMD_START:
        return start_playback(s, text);
    case DVR_CMD_SEEK:
        return seek(s, text);
    case DVR_CMD_PAUSE:
        s.paused = param_get_int(text, "bool") != 0;
        return 1;
    case DVR_CMD_SPEED: {
        const int v = param_get_int(text, "speed");
        // 0, also the result of a missing "speed", and -1 both mean normal speed; slow motion
        // begins at -2.
        s.speed = v == 0 || v == -1 ? 1 : v;
        s.speed_changed = true;
        return 1;
    }
    case DVR_CMD_AUDIO_CHANNEL:
        s.audio_file_id = param_get_int(text, "file_id");
        return 1;
    case DVR_CMD_AUDIO_NONE:
        s.audio_file_id = 0;
        return 1;
    case DVR_CMD_CLIP:
        return clip_command(s, text);
    case DVR_CMD_AUDIO_OFF:
        s.audio_enabled = false;
        return 1;
    case DVR_CMD_AUDIO_ON:
        s.audio_enabled = true;
        return 1;
    default:
        return 0;
    }
}

} // namespace dvr::feed
