// The recording's time in a clip file. The media core's writer counts
// frames (frame k at k / frame rate), so a clip over unrecorded time would
// close the gap. The clip session notes which second of the recording each
// handed frame belongs to (the library's step, ended by its position
// report); from that the file is remuxed so that time 0 is the range's start
// and the times jump over every gap. AVI has no timestamps of its own: it is
// cut into one file per recorded run instead.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "rec_runs.h"

namespace dvrtool {

// The frames the library handed over in one step (one second of the recording).
struct ClipStep {
    long long second = 0; // seconds of the day
    int frames = 0;
};

// The seconds the steps cover, joined where one follows the other.
std::vector<Span> step_runs(const std::vector<ClipStep> &steps);

struct ClipPart {
    std::filesystem::path path;
    Span seconds;         // of the recording
    long long frames = 0; // in the file
};

// Makes the clip file `file` (format "flv", "mp4", "mkv" or "avi") keep the
// recording's time as above. A file whose frames already lie where the
// frame count puts them is left alone. An AVI over several runs is replaced
// by one file per run, named "<stem>-HHMMSS.avi" after the run's first
// second. Returns the resulting files in time order; throws ToolError (and
// leaves `file` as it was) when the file cannot be read or rewritten.
std::vector<ClipPart> keep_recording_time(const std::filesystem::path &file, const std::string &format,
                                          int frame_rate, long long from, const std::vector<ClipStep> &steps);

} // namespace dvrtool
