// The recording set around one file: every file in its folder with the same
// date prefix and extension, grouped by channel. Read-only: unlike the
// library's open command, finding a set never renames anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "rec_format.h"

namespace dvrtool {

// A failure the user must hear about in one line; main prints it and exits 1.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SetFile {
    std::string name;
    std::filesystem::path path;
    dvr::rec::Name times;     // start, end (lifted past midnight), channel, frame rate
    bool suspect_end = false; // the end field cannot be trusted (the library repairs such names)
    std::uintmax_t size = 0;
    dvr::rec::Header header; // blank-filled fields; all three empty when unreadable
    bool header_read = false;
};

struct Channel {
    int index = 0;              // 0..34; the channel number is index + 1
    std::vector<SetFile> files; // by start time, then name
};

struct RecSet {
    std::filesystem::path folder;
    std::string date_prefix; // YYMMDD
    std::string extension;
    int month = 0, day = 0;
    std::vector<Channel> channels; // by index; only present ones
};

// Finds the set of `file`. Throws ToolError for a missing folder or file, a
// name outside the recording layout, a file without a video chunk near its
// start, or a set without channels.
RecSet find_set(const std::string &file);

// The end field of a name is suspect when it equals the start, holds "-",
// lies before the start or more than an hour and a minute after it.
bool end_is_suspect(std::string_view name);

// "HH:MM:SS" of seconds of the day (hours past 23 are kept, as in names).
std::string hms(long long seconds);

// The timestamp of the file's first video chunk, found as the library finds
// it before playing a file; false when there is none.
bool first_video_timestamp(const std::filesystem::path &path, std::uint64_t &timestamp);

} // namespace dvrtool
