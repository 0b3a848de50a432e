// The headless clip: the recording library replays a time range of every
// channel at disk speed and hands each frame over (reports 11, 13, 12); the
// media core's container writers (commands 110, 111, 112) turn them into
// one file per channel, as the player and its control do.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clip_audio.h"
#include "clip_timing.h"
#include "commands.h"
#include "rec_runs.h"
#include "rec_set.h"

namespace dvrtool {

struct ClipJob {
    std::string file;           // any file of the set, as given by the user
    TimeRange range;            // seconds from..to-1 are cut
    std::string format = "flv"; // flv, avi, mp4 or mkv
    std::filesystem::path out;  // created when missing
    bool progress = true;       // a progress line while stderr is a terminal
    bool audio = false;         // keep each channel's audio frames (ClipResult::audio)
    // The clip fails when the library reports nothing for this long.
    std::chrono::milliseconds stall_limit{30'000};
    // libdvrfeed.so and libvidhub.so; empty: the program's folder.
    std::filesystem::path library_folder;
    // SIGINT and SIGTERM end the clip (the command line); a program with its
    // own handlers (the player) turns this off.
    bool catch_signals = true;
    // Set from any thread to end the clip early: cut_clip then throws
    // ClipCancelled and leaves no files.
    const std::atomic<bool> *cancel = nullptr;
    // Called on the thread that runs cut_clip, about five times a second, with
    // the seconds of the range read so far and the range's length.
    std::function<void(long long done, long long total)> on_progress;
};

// The clip (or the package around it) was cancelled through ClipJob::cancel.
struct ClipCancelled : ToolError {
    using ToolError::ToolError;
};

struct ClipFile {
    int channel = 0; // 1..35
    std::filesystem::path path;
    int frame_rate = 0;   // of the channel's file name
    long long frames = 0; // video frames in the file
    Span seconds;         // of the recording, from the first to the last second in the file
    std::vector<Span> runs; // the recorded runs in the file (its times jump between them)
};

struct ClipAudio {
    int channel = 0; // 1..35
    std::vector<AudioStep> steps;
};

struct ClipResult {
    std::chrono::system_clock::time_point when; // of the cut; names the files
    RangeRuns recorded;              // what the set records in the range, with its gaps
    std::vector<ClipFile> files;     // by channel, then time (an AVI is cut at every gap)
    std::vector<ClipAudio> audio;    // with ClipJob::audio: by channel, those with audio frames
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

// Cuts the clip. Its files keep the recording's time (see clip_timing.h).
// Throws ToolError; a failed clip leaves no files behind.
ClipResult cut_clip(const RecSet &set, const ClipJob &job);

// A warning on stderr for every file with more frames than the range holds
// (the library positions a channel at a key frame before the range's start
// when it finds none closer).
void warn_long_clips(const ClipResult &r, const TimeRange &range);

// Lines for standard output naming the gaps of the range: the set's and
// each channel's own; none when everything is recorded.
std::vector<std::string> gap_lines(const RangeRuns &r);

// Creates `dir` when missing and makes sure files can be created in it.
void prepare_out_dir(const std::filesystem::path &dir);

} // namespace dvrtool
