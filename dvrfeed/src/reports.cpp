/*
 * Formats playback events as comma-terminated key=value text in the state's one report_text buffer
 * and hands them on through s.report with the matching code. Each new text overwrites the one
 * before, so it has to be built directly before its report call.
 */
#include "reports.h"

#include "text_out.h"

namespace dvr::feed {

void report_media(playback_state &s, const std::uint8_t *data, int len, int fr, int file_id, int encoder)
{
    TextOut(s.report_text, sizeof s.report_text)
        .text("media=")
        .integer(address_value(data))
        .text(",len=")
        .integer(len)
        .text(",fr=")
        .integer(fr)
        .text(",file_id=")
        .integer(file_id)
        .text(",pos=200,encoder=")
        .integer(encoder)
        .text(",");
    s.report(DVR_REPORT_MEDIA);
}

void report_position(playback_state &s)
{
    // The position is a percentage of a day: 86400 / 864 is 100, so 08:00:00 gives 28800 / 864,
    // about 33.33.
    TextOut(s.report_text, sizeof s.report_text)
        .text("pos=")
        .fixed18(s.clock.seconds() / 864.0)
        .text(",time=")
        .two_digits(s.clock.hour)
        .text(":")
        .two_digits(s.clock.minute)
        .text(":")
        .two_digits(s.clock.second)
        .text(",");
    s.report(DVR_REPORT_POSITION);
}

void report_repositioned(playback_state &s)
{
    // Without this the report would carry the previous report's text.
    s.report_text[0] = 0;
    s.report(DVR_REPORT_REPOSITIONED);
}

void report_end(playback_state &s) { s.report(DVR_REPORT_END, true); }

void report_clip_state(playback_state &s, int state)
{
    TextOut(s.report_text, sizeof s.report_text).text("state=").integer(state).text(",");
    s.report(DVR_REPORT_CLIP_STATE);
}

} // namespace dvr::feed
