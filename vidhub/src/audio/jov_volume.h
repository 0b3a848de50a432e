// The system output volume of commands 113 and 114: the "Master" playback
// control of the default ALSA mixer when the system has one, otherwise the
// process-wide gain that every playback device of the core applies.
#ifndef VIDHUB_JOV_VOLUME_H
#define VIDHUB_JOV_VOLUME_H

#include <cstdint>
#include <string>

namespace vh {

// Volume 0..100: the control's (or the gain's) level, rounded to the
// nearest integer, ties to even.
int32_t jov_get_volume();
// Sets the control (or the gain) to volume / 100; clamped to 0..100.
void jov_set_volume(int32_t volume);
// The ALSA mixer device the volume looks for "Master" on ("default" unless
// set); a device that does not open leaves the gain in charge (tests).
void jov_set_volume_mixer(const std::string& device);
// Whether the last get or set found the "Master" control.
bool jov_volume_has_master();
// Routes ALSA's own error output (the mixer's, and the sound devices' when
// they run on ALSA) to the trace hook, category "alsa"; once per process,
// before the first use of ALSA. The volume calls it itself.
void jov_quiet_alsa();
// Whether ALSA's errors go to the trace hook (tests).
bool jov_alsa_quieted();

}  // namespace vh

#endif
