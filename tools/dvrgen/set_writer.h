// Writes a recording set: for each channel a run of files, each a 176-byte
// header and then, second by second, a key frame with a full info block,
// the other frames of that second with short info blocks, and audio chunks
// interleaved after the frames. On request the files carry the damage that
// real disks show; in-file damage goes into one chosen second of every file
// of the damaged channels, tail damage into each damaged channel's last file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rec_format.h"
#include "route.h"

namespace dvrgen {

struct Damage {
    std::vector<int> channels = {0}; // channel indices whose files are damaged
    int at = -1;                     // second within each file; -1: the middle
    int garbage = 0;                 // bytes of garbage before that second's key frame
    bool foreign = false;            // a key-frame chunk of another channel before it
    bool wrong_date = false;         // that second's info blocks carry another month and day
    long long truncate = 0;          // bytes cut off the end of the last file
    bool open_end = false;           // last file's name ends "------"
    int wrong_end = -1;              // last file's name ends at these seconds of the day
    bool any() const { return garbage > 0 || foreign || wrong_date || truncate > 0 || open_end || wrong_end >= 0; }
};

struct SetOptions {
    std::string folder;
    std::string date = "110601";              // YYMMDD
    std::vector<int> channels = {0, 1, 2, 3}; // indices 0..34
    int start = 8 * 3600;                     // first file's start, seconds of the day
    int length = 60;                          // seconds per file
    int files = 1;                            // files per channel
    int gap = 0;                              // seconds between one file's end and the next start
    char frame_rate_char = 'p';               // 'p' is 25 frames per second
    int width = 352, height = 288;
    std::string extension = "h264";
    dvr::rec::Header header{"DEMO TRANSIT", "BUS-0042", "J. SMITH"};
    RouteSettings route;
    SensorPattern sensors = SensorPattern::toggle;
    std::vector<int> audio_channels = {0};
    std::uint32_t seed = 1; // garbage bytes
    Damage damage;
};

// Checks the options; returns an empty text or the first problem in one line.
std::string check_options(const SetOptions &o);

// Writes every file; `progress` hears each finished file's name and size.
// Throws std::runtime_error with a one-line message on failure.
void write_set(const SetOptions &o, const std::function<void(const std::string &, std::uintmax_t)> &progress);

// The recorder-clock timestamp of the first frame of a file starting at
// `start` seconds of the day on `date`; later frames add 1e6 * k / fps.
std::uint64_t file_base_timestamp(const std::string &date, int start);

} // namespace dvrgen
