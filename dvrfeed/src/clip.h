// Clip extraction: the clip requests of command 23, the hand-shake that gets
// an output stream per channel from the host, clip frames and the clip's end.
// All of it runs on the playback thread.
#pragma once

#include "playback_state.h"

namespace dvr::feed {

// Start of a pass: carries out the mark and clip-start requests, in this order.
void handle_clip_requests(playback_state &s);
// A video frame of channel i (n bytes at data) while a clip runs.
void clip_video_frame(playback_state &s, int i, const std::uint8_t *data, int n, bool key);
// An audio frame of channel i (prefix and payload, n bytes at data) while a clip runs.
void clip_audio_frame(playback_state &s, int i, const std::uint8_t *data, int n);
// After the step's position report: ends the clip when the clock meets its end.
// True while the clip still runs.
bool clip_end_check(playback_state &s);

} // namespace dvr::feed
