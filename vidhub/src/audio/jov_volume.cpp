/*
 * Reads and sets the playback volume as a percentage, through the "Master" element of an ALSA
 * mixer or, where that element is not usable, through the program's own output gain. Each get or
 * set copies the device name under its lock, opens the mixer afresh and closes it on return, so a
 * new device name counts from the next call. Both also record which of the two ways they took.
 */
#include "jov_volume.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "ex_funcs.h"
#include "jov_bass.h"

namespace vh {

namespace {

std::mutex g_mixer_lock;  // guards g_mixer_device
std::string g_mixer_device = "default";
// Outcome of the latest get or set; false until the first one.
std::atomic<bool> g_has_master{false};

// ALSA's own error lines ("cannot find card '0'", ...) go to the trace hook
// instead of the host's standard error.
void alsa_error_to_trace(const char* file, int line, const char* function, int err, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    std::string where = std::string(file ? file : "?") + ":" + std::to_string(line);
    if (function)
        where += " (" + std::string(function) + ")";
    std::string message = where + ": " + text;
    if (err != 0)
        message += std::string(": ") + snd_strerror(err);
    trace("alsa", message);
}

// The open mixer of the device with its "Master" element, closed on scope exit.
class Master_Control {
public:
    // A failure after the open leaves mixer_ set for the destructor to close and elem_ null, so
    // found() is false.
    explicit Master_Control(const std::string& device)
    {
        jov_quiet_alsa();
        if (snd_mixer_open(&mixer_, 0) < 0) {
            mixer_ = nullptr;
            return;
        }
        if (snd_mixer_attach(mixer_, device.c_str()) < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
            snd_mixer_load(mixer_) < 0)
            return;
        snd_mixer_selem_id_t* id = nullptr;
        if (snd_mixer_selem_id_malloc(&id) < 0)
            return;
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, "Master");
        snd_mixer_elem_t* e = snd_mixer_find_selem(mixer_, id);
        snd_mixer_selem_id_free(id);
        // An empty range is refused because level() divides by max_ - min_.
        if (e && snd_mixer_selem_has_playback_volume(e) &&
            snd_mixer_selem_get_playback_volume_range(e, &min_, &max_) == 0 && max_ > min_)
            elem_ = e;
    }
    ~Master_Control()
    {
        if (mixer_)
            snd_mixer_close(mixer_);
    }
    Master_Control(const Master_Control&) = delete;
    Master_Control& operator=(const Master_Control&) = delete;

    bool found() const { return elem_ != nullptr; }
    // Needs found(). The front left channel stands for all; v starts at min_, so a failed read
    // gives 0. In a range of 0 to 87, a value of 40 gives about 0.46.
    double level() const
    {
        long v = min_;
        snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &v);
        return double(v - min_) / double(max_ - min_);
    }
    void set_level(double level)
    {
        snd_mixer_selem_set_playback_volume_all(elem_, min_ + std::lround(level * double(max_ - min_)));
    }

private:
    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* elem_ = nullptr;
    long min_ = 0, max_ = 0;
};

// Returns a copy, so the lock is not held while the mixer opens.
std::string mixer_device()
{
    std::lock_guard lock(g_mixer_lock);
    return g_mixer_device;
}

}  // namespace

void jov_quiet_alsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(alsa_error_to_trace); });
}

bool jov_alsa_quieted()
{
    // False again if other code installs its own handler, since call_once does not repeat ours.
    return snd_lib_error == &alsa_error_to_trace;
}

int32_t jov_get_volume()
{
    Master_Control master(mixer_device());
    g_has_master = master.found();
    const double level = master.found() ? master.level() : jov_output_gain();
    return int32_t(std::nearbyint(level * 100.0));  // the default rounding: ties to even
}

void jov_set_volume(int32_t volume)
{
    // Out-of-range input is limited: 150 gives 1.0, -5 gives 0.0.
    const double level = std::clamp(volume, 0, 100) / 100.0;
    Master_Control master(mixer_device());
    g_has_master = master.found();
    // Only one of the two is changed; with a master the output gain keeps its value.
    if (master.found())
        master.set_level(level);
    else
        jov_set_output_gain(level);
}

void jov_set_volume_mixer(const std::string& device)
{
    std::lock_guard lock(g_mixer_lock);
    g_mixer_device = device;
}

bool jov_volume_has_master()
{
    return g_has_master;
}

}  // namespace vh
