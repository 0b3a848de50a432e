// The headless clip: the recording library replays a time range of every
// channel at disk speed and hands each frame over (reports 11, 13, 12); the
// media core's container writers (commands 110, 111, 112) turn them into
// one file per channel, as the player and its control do.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "rec_set.h"

namespace dvrtool {

struct ClipJob {
    std::string file;           // any file of the set, as given by the user
    TimeRange range;            // seconds from..to-1 are cut
    std::string format = "flv"; // flv, avi, mp4 or mkv
    std::filesystem::path out;  // created when missing
    bool progress = true;       // a progress line while stderr is a terminal
    // The clip fails when the library reports nothing for this long.
    std::chrono::milliseconds stall_limit{30'000};
};

struct ClipFile {
    int channel = 0; // 1..35
    std::filesystem::path path;
    int frame_rate = 0;   // of the channel's file name
    long long frames = 0; // video frames handed to the writer
};

struct ClipResult {
    std::vector<ClipFile> files;     // by channel
    std::vector<int> empty_channels; // channels of the set without a usable picture in the range
};

// Checks that the range can be cut from `set`: something is recorded in it,
// and the second before its end is recorded (otherwise the library's clock
// would pass the end without meeting it). Throws ToolError.
void check_clip_range(const RecSet &set, const TimeRange &range);

// The file name rule of the player: "<time text>-<channel>.<format>", with
// the time text of `when` as "YYYY-MM-DD HH'MM'SS" (":" cannot stand in names
// on every system).
std::string clip_file_name(std::chrono::system_clock::time_point when, int channel, const std::string &format);

// Cuts the clip. Throws ToolError; a failed clip leaves no files behind.
ClipResult cut_clip(const RecSet &set, const ClipJob &job);

// A warning on stderr for every file with more frames than the range holds
// (the library positions a channel at a key frame before the range's start
// when it finds none closer).
void warn_long_clips(const ClipResult &r, const TimeRange &range);

// Creates `dir` when missing and makes sure files can be created in it.
void prepare_out_dir(const std::filesystem::path &dir);

} // namespace dvrtool
