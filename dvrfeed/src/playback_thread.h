// The playback thread: keeps the play clock, reads every channel in step with
// it, paces the steps to the speed and reports frames, positions and events.
#pragma once

#include "playback_state.h"

namespace dvr::feed {

inline constexpr int kAllChannels = -1;

// Sets the play clock to `seconds` of the day and reopens and positions the
// file of one present channel (or of all with kAllChannels) there; report 22.
void position_channels(playback_state &s, int channel, int seconds);
// The two forms of the time: HHMMSS as a decimal number, or percent of the day.
int seconds_from_hhmmss(int hhmmss);
int seconds_from_percent(double pos);

// The thread body, started by command 3; returns when stop_requested is seen,
// after closing every channel file and clearing stop_requested.
int playback_thread(playback_state &s);

// Step length in ms for a speed code: 1000 / speed when > 0, -speed * 1000 otherwise.
int step_interval_ms(int speed);

} // namespace dvr::feed
