/*
 * Turns clip requests into a run of playback whose frames go to the host's writers.
 * handle_clip_requests takes the request flags set by the commands and start_clip moves the
 * channels to the clip's start. The first frame of each channel then asks the host for a stream
 * handle, which goes with that channel's frames until clip_end_check closes it. The reports share
 * s.report_text, so each text is built directly before it is sent.
 */
#include "clip.h"

#include "paramstr.h"
#include "playback_thread.h"
#include "reports.h"
#include "text_out.h"

namespace dvr::feed {

namespace {

void start_clip(playback_state &s)
{
    // Positioning comes before clip_running is set and before the host hears that the clip has
    // started.
    position_channels(s, kAllChannels, seconds_from_hhmmss(s.clip_start.load().hhmmss()));
    s.clip_running = true;
    s.paused = false;
    report_clip_state(s, 0);
    // Handles of an earlier clip are not reused: each present channel asks again at its first
    // frame.
    for (Channel &ch : s.channels)
        if (ch.present)
            ch.conv_needed = true;
}

// Report 11; the host writes "set_conv=N," into the text before it returns.
void ask_output_stream(playback_state &s, int i)
{
    Channel &ch = s.channels[i];
    TextOut(s.report_text, sizeof s.report_text)
        .text("frame_rate=")
        .integer(ch.frame_rate)
        .text(",video_id=0,audio_id=")
        .integer(DVR_AUDIO_CODEC)
        .text(",num=")
        .integer(i + 1)
        .text(",");
    s.report(DVR_REPORT_CLIP_OPEN);
    ch.conv_needed = false;
    s.report_text[sizeof s.report_text - 1] = 0; // the host's reply may lack its end
    // The report text doubles as the reply buffer. A reply without "set_conv" gives 0.
    ch.conv = param_get_int(s.report_text, "set_conv");
}

void report_clip_frame(playback_state &s, int i, const std::uint8_t *data, int n, int video_or_audio)
{
    TextOut(s.report_text, sizeof s.report_text)
        .text("conv=")
        .integer(s.channels[i].conv)
        .text(",data=")
        .integer(address_value(data))
        .text(",datalen=")
        .integer(n)
        .text(",video_or_audio=")
        .integer(video_or_audio)
        .text(",");
    s.report(DVR_REPORT_CLIP_FRAME);
}

} // namespace

void handle_clip_requests(playback_state &s)
{
    // exchange(false) takes each request once. The marks are stored before a start is handled, so
    // a mark and a start seen in the same pass work with the new time.
    if (s.mark_start_request.exchange(false))
        s.clip_start.store(s.clock);
    if (s.mark_end_request.exchange(false))
        s.clip_end.store(s.clock);
    if (s.clip_request.exchange(false))
        start_clip(s);
    if (s.clip_again_request.exchange(false))
        start_clip(s);
}

void clip_video_frame(playback_state &s, int i, const std::uint8_t *data, int n, bool key)
{
    Channel &ch = s.channels[i];
    // The handle must be known before the frame report, which carries it as "conv=".
    if (ch.conv_needed)
        ask_output_stream(s, i);
    report_clip_frame(s, i, data, n, 0);
    ch.frame_sent = true;
    // The host's picture moves on once per clip minute.
    if (key && s.clock.second == 0)
        report_media(s, data, n, ch.frame_rate, ch.file_id, kVideoEncoder);
}

void clip_audio_frame(playback_state &s, int i, const std::uint8_t *data, int n)
{
    if (s.channels[i].conv_needed)
        ask_output_stream(s, i);
    report_clip_frame(s, i, data, n, 1);
}

bool clip_end_check(playback_state &s)
{
    if (s.clip_running && s.clock == s.clip_end.load()) {
        for (Channel &ch : s.channels) {
            // A channel that still needs its handle had no frame in this clip, so there is no
            // stream to close.
            if (!ch.present || ch.conv_needed)
                continue;
            TextOut(s.report_text, sizeof s.report_text).text("conv=").integer(ch.conv).text(",");
            s.report(DVR_REPORT_CLIP_CLOSE);
        }
        s.clip_running = false;
        // Playback stays paused at the clip's end until something clears the flag, such as command
        // 12 or a new clip.
        s.paused = true;
        report_clip_state(s, 1);
    }
    return s.clip_running;
}

} // namespace dvr::feed
