// The folder side of a recording set: listing its files, the channel scan of
// command 1 with the repair of names whose end time is missing or wrong, and
// the search for the next file start.
#pragma once

#include "playback_state.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dvr::feed {

// Names of regular files in `folder` that belong to the set (channel -1: any),
// sorted by name. Empty when the folder cannot be listed.
std::vector<std::string> list_set(const std::string &folder, const std::string &date_prefix,
                                  const std::string &extension, int channel = -1);

// Whether a name's end field (positions 14-19) needs a repair.
bool end_is_suspect(const std::string &name);

// The recorded span of a file in whole seconds: from its first video chunk to
// its last acceptable key frame of channel `channel` dated month/day. None
// when that cannot be proven (unreadable file, no first video chunk, no such
// key frame, span over 3 hours). Reads the file in bounded windows.
std::optional<int> recorded_span(const std::string &path, int channel, int month, int day);

// Repairs one name in `folder` when its span can be proven: the end field
// becomes start + span. Never replaces an existing file. Returns the new name
// when the file was renamed.
std::optional<std::string> repair_name(const std::string &folder, const std::string &name, int month, int day);

// How the scan tells a file that a recorder is still writing: its size or
// modification time changes between two looks `settle` apart, or it was
// modified within `recent` of now (either way: a modification time far from
// now is a clock or time-zone difference, not a write). Such a file keeps its
// name and plays with the end it has so far; renaming it would fix a wrong
// end for good. Tests give their own clock and wait.
struct WriteWatch {
    std::chrono::milliseconds settle{250};
    std::chrono::seconds recent{5};
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::function<void(std::chrono::milliseconds)> wait; // empty: the thread sleeps
};

// Command 1's scan: marks the present channels of the set described by the
// state's folder, date prefix, extension, month and day, repairing suspect
// names on the way, except those of files still being written (one wait of
// `watch.settle` for all of them, none when no name is suspect). Returns the
// number of present channels, or -1 when the listing finds nothing.
int channel_scan(playback_state &s, const WriteWatch &watch = {});

// Moves the play clock to the earliest file start of the set after it, or to
// 0:00:00 when there is none.
void next_file_start(playback_state &s);

// folder + "/" + name
std::string join_path(const std::string &folder, const std::string &name);

} // namespace dvr::feed
