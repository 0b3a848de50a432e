// The commands of common_interface_cmd. They run on the caller's thread and
// touch the channel table only while no playback thread runs; everything else
// they do is to set request fields for the playback thread.
#pragma once

#include "playback_state.h"

namespace dvr::feed {

// Carries out one command; 1 when done, 0 when refused or unknown.
int run_command(playback_state &s, int code, char *text);

// Command 2: ends the playback thread and waits for it. Called on the
// playback thread itself (from a report), it only asks the thread to end; a
// later command 1 or 2 or the release waits for it (command 3 refuses until then).
int stop_playback(playback_state &s);

} // namespace dvr::feed
